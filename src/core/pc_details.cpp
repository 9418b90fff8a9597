/*
 * Keeps one table of details behind a mutex and fills it in from a background thread. start()
 * picks up the collector under the lock, the thread runs it without the lock, and merge_details()
 * then puts the result into the table under the lock again. readme() works on a copy from
 * details(), so it can be called before, during or after the collection. A collector set after
 * start() has no effect.
 */
#include "core/pc_details.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/os_calls.h"
#include "core/worker.h"

namespace wendral::core::system_specs {
namespace {

constexpr const char* HARDWARE = "Hardware details";

std::string os_description() {
  const std::optional<os::SystemRelease> names = os::system_release();
  if (!names) return "Unknown";
  return names->system + "-" + names->release + "-" + names->machine;
}

std::string architecture() {
  const std::optional<os::SystemRelease> names = os::system_release();
  return names ? names->machine : "Unknown";
}

// The lock guards the other three members.
struct Unit {
  std::mutex lock;
  // Until the collection has finished: the operating system, the architecture and a placeholder.
  Details table = {
      {"OS", os_description()}, {"Architecture", architecture()}, {HARDWARE, "Not collected yet"}};
  bool started = false;
  Collector collector;
};

// Shared with the collection thread, which may still run while the exit destroys statics.
const std::shared_ptr<Unit>& shared_unit() {
  static const std::shared_ptr<Unit> instance = std::make_shared<Unit>();
  return instance;
}

Unit& unit() { return *shared_unit(); }

Details default_collection() { throw std::runtime_error("No hardware collection on this build."); }

// A control character (or DEL) in one value would make the whole README refused, so every
// such character becomes a space.
std::string value_text(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : to_json_text(value);
  for (char& c : text) {
    // Compared as unsigned: where char is signed, the bytes of a multi-byte UTF-8 character are
    // negative and would count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace

void set_collector(Collector collector) {
  std::lock_guard lock(unit().lock);
  unit().collector = std::move(collector);
}

void start() {
  Collector collector;
  {
    std::lock_guard lock(unit().lock);
    if (unit().started) return;
    // Set under the same lock as the test, so of two concurrent callers only one goes on. It is
    // never reset, so a failed collection is not repeated.
    unit().started = true;
    // Copied out so that the collector runs without the lock; otherwise details() and readme()
    // would wait for the whole collection.
    collector = unit().collector ? unit().collector : Collector(default_collection);
  }
  start_thread("wendral-system-specs", [collector = std::move(collector), shared = shared_unit()] {
    Details collected = collect_or_unavailable(collector);
    std::lock_guard lock(shared->lock);
    merge_details(shared->table, std::move(collected));
  });
}

std::string readme() {
  try {
    Details copy = details();
    std::string text = "\nOS AND PC DETAILS\n";
    bool first = true;
    for (const auto& [key, value] : copy) {
      if (!first) text += "\n";
      first = false;
      text += key + ": " + value_text(value);
    }
    return text + "\n";
  } catch (...) {
    // A failure gives the heading with no details instead of an exception.
    return "\nOS AND PC DETAILS\n\n";
  }
}

Details collect_or_unavailable(const Collector& collector) {
  try {
    return collector();
  } catch (...) {
    return {{HARDWARE, "Unavailable"}};
  }
}

void merge_details(Details& table, Details collected) {
  // The placeholder goes before the merge, so a collected row with that key lands at the end and
  // not in the old place.
  std::erase_if(table, [](const auto& entry) { return entry.first == HARDWARE; });
  for (auto& [key, value] : collected) {
    // A key that comes twice in the collection keeps its first place and its last value.
    auto existing = std::find_if(table.begin(), table.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    if (existing != table.end()) {
      existing->second = std::move(value);
    } else {
      table.emplace_back(std::move(key), std::move(value));
    }
  }
}

Details details() {
  std::lock_guard lock(unit().lock);
  return unit().table;
}

}  // namespace wendral::core::system_specs
