// Facts about the machine and the running process: operating system, processor, memory and the
// folders the program keeps its data in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wendral::platform {

// The value of an environment variable; none when it is not set (an empty value is a value).
std::optional<std::string> environment_variable(const char* name);

// The local application data folder by the program's rule, the same on every system: the value of
// LOCALAPPDATA when the variable is set (taken unchanged, even when empty), otherwise the home
// folder followed by "AppData" and "Local".
std::filesystem::path local_app_data_folder(const std::optional<std::string>& localappdata,
                                            const std::filesystem::path& home);

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // The full platform identification text: system, release, machine and C library joined by
  // hyphens ("Linux-6.1.0-18-amd64-x86_64-with-glibc2.36").
  virtual std::string platform_description() const = 0;
  // The operating system's name ("Linux", "Windows").
  virtual std::string os_name() const = 0;
  // The processor architecture as the system names it ("x86_64" here, "AMD64" on Windows).
  virtual std::string architecture() const = 0;
  // Logical processors available; at least 1.
  virtual unsigned processor_count() const = 0;
  // Installed memory visible to the system; none when it cannot be read.
  virtual std::optional<std::uint64_t> total_memory_bytes() const = 0;
  virtual std::uint32_t process_id() const = 0;
  // The running program file; empty when the system does not tell.
  virtual std::filesystem::path executable_path() const = 0;
  virtual std::filesystem::path home_folder() const = 0;
  // local_app_data_folder() of this system's LOCALAPPDATA and home folder.
  virtual std::filesystem::path local_app_data() const = 0;
};

#if !defined(_WIN32)
// Read from uname, sysconf, /proc and the environment on each call (cheap; nothing cached).
class LinuxSystemFacts final : public SystemFacts {
 public:
  std::string platform_description() const override;
  std::string os_name() const override;
  std::string architecture() const override;
  unsigned processor_count() const override;
  std::optional<std::uint64_t> total_memory_bytes() const override;
  std::uint32_t process_id() const override;
  std::filesystem::path executable_path() const override;
  // $HOME, else the account's home folder from the user database.
  std::filesystem::path home_folder() const override;
  std::filesystem::path local_app_data() const override;
};
#else
// Facts from the Windows API and the environment.
class WindowsSystemFacts final : public SystemFacts {
 public:
  std::string platform_description() const override;
  std::string os_name() const override;
  std::string architecture() const override;
  unsigned processor_count() const override;
  std::optional<std::uint64_t> total_memory_bytes() const override;
  std::uint32_t process_id() const override;
  std::filesystem::path executable_path() const override;
  std::filesystem::path home_folder() const override;
  std::filesystem::path local_app_data() const override;
};
#endif

#if defined(_WIN32)
using NativeSystemFacts = WindowsSystemFacts;
#else
using NativeSystemFacts = LinuxSystemFacts;
#endif

// Fixed facts that a test sets as it likes.
struct FakeSystemFactsValues {
  std::string platform_description = "Windows-10-10.0.19045-SP0";
  std::string os_name = "Windows";
  std::string architecture = "AMD64";
  unsigned processor_count = 8;
  std::optional<std::uint64_t> total_memory_bytes = std::uint64_t{16} << 30;
  std::uint32_t process_id = 4242;
  std::filesystem::path executable_path = "C:/Program Files/Wendral/wendral.exe";
  std::filesystem::path home_folder = "/home/tester";
  // The LOCALAPPDATA variable of the fake environment; none = not set.
  std::optional<std::string> localappdata;
};

class FakeSystemFacts final : public SystemFacts {
 public:
  FakeSystemFacts() = default;
  explicit FakeSystemFacts(FakeSystemFactsValues values) : values(std::move(values)) {}

  std::string platform_description() const override { return values.platform_description; }
  std::string os_name() const override { return values.os_name; }
  std::string architecture() const override { return values.architecture; }
  unsigned processor_count() const override { return values.processor_count; }
  std::optional<std::uint64_t> total_memory_bytes() const override {
    return values.total_memory_bytes;
  }
  std::uint32_t process_id() const override { return values.process_id; }
  std::filesystem::path executable_path() const override { return values.executable_path; }
  std::filesystem::path home_folder() const override { return values.home_folder; }
  std::filesystem::path local_app_data() const override {
    return local_app_data_folder(values.localappdata, values.home_folder);
  }

  FakeSystemFactsValues values;
};

}  // namespace wendral::platform
