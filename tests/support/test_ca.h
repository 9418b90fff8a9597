// A certificate authority made at test time, with a server certificate for the build's fixed
// hosts. The test servers present these certificates; clients trust only the CA file, so
// verification stays on in every test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wendral::test_support {

struct CertificateFiles {
  std::filesystem::path cert_file;  // PEM certificate
  std::filesystem::path key_file;   // PEM private key, unencrypted
};

class TestCa {
 public:
  // The one CA of the test process, made on first use (making keys takes a while, so it is
  // shared); its files live until the process ends.
  static const TestCa& shared();

  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate (PEM), the only trust anchor a test client needs.
  const std::filesystem::path& ca_file() const;

  // A certificate for every fixed host of the build, "localhost" and the address 127.0.0.1.
  const CertificateFiles& server() const;

  // A certificate for `dns_name` alone, signed by this CA; the same files on every call.
  // A server presenting it for a fixed host fails the client's name check.
  CertificateFiles issue(const std::string& dns_name) const;

  // The DNS names that server() covers.
  static std::vector<std::string> server_names();

 private:
  TestCa();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wendral::test_support
