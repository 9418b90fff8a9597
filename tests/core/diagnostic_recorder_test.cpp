/*
 * Runs a real recorder against a throwaway folder and reads back the files it leaves. record()
 * puts an event on a bounded queue, and a writer thread turns it into a JSON line in the session's
 * main file, with filtered copies under apps/ and subsystems/. Because the two run apart, a test
 * waits for flush() before it looks at the disk. Rotation is also checked on its own, with limits
 * small enough to count by hand, and the last test covers the choice of log folder.
 */
#include "core/diagnostic_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/os_calls.h"
#include "core/uuid.h"
#include "core/worker.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/process_threads.h"

namespace fs = std::filesystem;

namespace wendral::core::diagnostics {
namespace {

// A flush behind hundreds of queued records waits for the writer to reach it: several seconds on a
// busy machine under wine, where each write is slow.
constexpr double DRAIN_SECONDS = 30.0;

// Declared ahead of the recorder in these tests, so it is destroyed after it and the folder is
// still there while the recorder shuts down.
class TempFolder {
 public:
  TempFolder() : path_(fs::temp_directory_path() / ("wendral-test-" + random_hex(12))) {
    fs::create_directories(path_);
    // canonical() fails on a path that does not exist, so the folder has to be made first.
    path_ = fs::canonical(path_);
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps the bytes as they are on disk, so the text can be compared with what was
// written on any platform. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The newline that ends a file starts no extra empty line, so the count equals the number of
// records. A missing file gives an empty list.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The path is static, so its text outlives the returned frame. The layout test expects this frame
// to give module "bank_client", function "transfer", app "coffra" and subsystem "payments".
SourceFrame bank_frame() {
  static const std::string file = std::string(WENDRAL_SOURCE_DIR) + "/src/bank/bank_client.cpp";
  return {file, "void wendral::bank::BankClient::transfer()", 77};
}

TEST(RecordTime, IsUtcWithMicrosecondsUnlessTheyAreZero) {
  EXPECT_EQ(record_time_text(1'797'422'755.0), "2026-12-16T12:05:55+00:00");
  EXPECT_EQ(record_time_text(1'797'422'755.123456), "2026-12-16T12:05:55.123456+00:00");
}

TEST(Recorder, WritesTheExactRecordLayoutToTheMainFileAndItsCopies) {
  TempFolder folder;
  // The half second shows up as ".500000": a fraction that is not zero is written with six digits.
  FakeClock clock(1'797'422'755.5);
  Recorder recorder({.directory = folder.path(), .clock = &clock});
  Json fields = Json::object();
  fields["status"] = 200;
  // The nearest double to 2.675 lies just below it, so two decimals give 2.67 and not 2.68.
  fields["duration_ms"] = 2.675;
  fields["endpoint"] = "api/v2/wendral/transfer";
  fields["method"] = "POST now";
  fields["stream"] = false;
  // This field is missing from the expected line altogether, whereas the method above stays with
  // its value replaced.
  fields["token"] = "GRNV_secret";
  fields["report"] = Json{{"name", "caf\xC3\xA9 \xF0\x9F\x98\x80"}};
  recorder.record("bank.transfer_sent", fields, {bank_frame()});
  ASSERT_TRUE(recorder.flush());

  std::vector<std::string> lines = lines_of(recorder.path());
  ASSERT_EQ(lines.size(), 1u);
  // A pattern is needed because event_id is a random version 4 UUID; the rest is literal. It also
  // fixes the order: time and event, the caller's fields as they were inserted, then the values
  // derived from the frame. Characters outside ASCII are escaped, the emoji as a surrogate pair.
  std::regex layout(
      R"(\{"time": "2026-12-16T12:05:55\.500000\+00:00", "event": "bank\.transfer_sent", )"
      R"("status": 200, "duration_ms": 2\.67, "endpoint": "api/v2/wendral/transfer", )"
      R"("method": "\[redacted\]", "stream": false, )"
      R"("report": \{"name": "caf\\u00e9 \\ud83d\\ude00"\}, "module": "bank_client", )"
      R"("function": "transfer", "line": 77, "apps": \["coffra"\], "subsystems": \["payments"\], )"
      R"("event_id": "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
  fs::path name = recorder.path().filename();
  EXPECT_EQ(lines_of(folder.path() / "apps" / "coffra" / name), lines);
  EXPECT_EQ(lines_of(folder.path() / "subsystems" / "payments" / name), lines);
  EXPECT_FALSE(recorder.failed());
}

TEST(AppendWithRotation, RotatesAtTheLimitAndKeepsTwoOlderParts) {
  TempFolder folder;
  fs::path file = folder.path() / "log.jsonl";
  // The size includes the newline, so the sizes below are whole bytes on disk.
  auto line = [](char c, std::size_t size) { return std::string(size - 1, c) + "\n"; };
  append_with_rotation(file, line('a', 60), 100);
  append_with_rotation(file, line('b', 40), 100);  // exactly 100: no rotation
  EXPECT_EQ(fs::file_size(file), 100u);
  EXPECT_FALSE(fs::exists(file.string() + ".1"));
  // 100 + 60 passes the limit, so the a and b lines move to ".1" and c starts a new file. Writing
  // d pushes them to ".2", and writing e drops them, which leaves e, d and c.
  append_with_rotation(file, line('c', 60), 100);
  append_with_rotation(file, line('d', 60), 100);
  append_with_rotation(file, line('e', 60), 100);
  EXPECT_EQ(read_file(file), line('e', 60));
  EXPECT_EQ(read_file(file.string() + ".1"), line('d', 60));
  EXPECT_EQ(read_file(file.string() + ".2"), line('c', 60));
  // A line longer than the limit still gets written, alone in its file.
  append_with_rotation(file, line('f', 150), 100);
  EXPECT_EQ(read_file(file), line('f', 150));
  EXPECT_EQ(read_file(file.string() + ".1"), line('e', 60));
}

TEST(Recorder, FilteredCopiesRotateAtTheSmallerLimit) {
  TempFolder folder;
  Recorder recorder({.directory = folder.path()});
  Json response = Json::object();
  for (int i = 0; i < 60; ++i) response["k" + std::to_string(i)] = std::string(20, 'x');
  // About 1.9 KB a record: 600 of them pass the copies' limit but not the main file's.
  for (int i = 0; i < 600; ++i) {
    recorder.record("map.tile_loaded", Json{{"response", response}},
                    {{"/elsewhere/map_tiles.cpp", "load", 1}});
  }
  ASSERT_TRUE(recorder.flush(DRAIN_SECONDS));
  fs::path copy = folder.path() / "apps" / "maps" / recorder.path().filename();
  EXPECT_TRUE(fs::exists(copy.string() + ".1"));
  EXPECT_LE(fs::file_size(copy), FILTER_BYTES);
  EXPECT_GT(fs::file_size(recorder.path()), FILTER_BYTES);
  EXPECT_FALSE(fs::exists(recorder.path().string() + ".1"));
}

TEST(Recorder, AFullQueueDropsAndCountsWithoutBlocking) {
  TempFolder folder;
  Recorder recorder({.directory = folder.path()});
  // Lets the writer get through its start before the lock is taken, so that x.first is the record
  // it stops on.
  ASSERT_TRUE(recorder.flush());
  // Declared after the recorder, so an ASSERT that returns early releases the lock before the
  // recorder is destroyed.
  std::unique_lock stuck(recorder.io_lock());  // the writer blocks on its next record
  recorder.record("x.first", Json::object(), {});
  // Polls for up to five seconds (1000 times 5 ms) until the writer has taken x.first off the
  // queue.
  for (int i = 0; i < 1000 && recorder.queue_depth() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(recorder.queue_depth(), 0u);  // taken by the writer, waiting for the lock
  // The record held by the writer no longer counts towards the depth, so exactly QUEUE_CAPACITY
  // more fit and the next one is dropped.
  for (std::size_t i = 0; i < QUEUE_CAPACITY; ++i) recorder.record("x.queued", Json::object(), {});
  auto before = std::chrono::steady_clock::now();
  // This thread holds the I/O lock, so a record() that waited for the writer or for that lock
  // would hang here.
  recorder.record("x.dropped", Json::object(), {});
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.dropped(), 1u);
  EXPECT_EQ(recorder.queue_depth(), QUEUE_CAPACITY);
  stuck.unlock();
  ASSERT_TRUE(recorder.flush(DRAIN_SECONDS));
  // x.first plus the full queue; x.dropped leaves no line.
  EXPECT_EQ(lines_of(recorder.path()).size(), QUEUE_CAPACITY + 1);
}

TEST(Recorder, CloseRecordsTheStopAndThenIgnoresEverything) {
  TempFolder folder;
  Recorder recorder({.directory = folder.path()});
  recorder.record("x.before", Json::object(), {});
#if defined(__linux__)
  const std::string writer = thread_name(WRITER_THREAD_NAME);
  ASSERT_TRUE(recorder.flush(DRAIN_SECONDS));
  // Counted after the flush, when the writer is known to be running, and compared as a difference
  // so that other threads of the same name do not matter.
  const std::size_t writers = test_support::threads_named(writer);
  recorder.close();
  // Joined by close, while the recorder is still there.
  EXPECT_TRUE(test_support::eventually(
      [&] { return test_support::threads_named(writer) == writers - 1; }, std::chrono::seconds(5)));
#else
  recorder.close();
#endif
  // A second close must do nothing: the file ends with two lines, x.before and a single stop
  // record.
  recorder.close();
  recorder.record("x.after", Json::object(), {});
  EXPECT_EQ(recorder.dropped(), 0u);
  // After close() a flush reports false, and a late record is ignored without counting as dropped.
  EXPECT_FALSE(recorder.flush(0.2));
  std::vector<std::string> lines = lines_of(recorder.path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(R"("event": "diagnostics.stopped", "dropped": 0)"), std::string::npos);
}

TEST(Recorder, AFolderThatCannotBeMadeSetsFailedForGood) {
  TempFolder folder;
  // A plain file stands where a parent folder is needed, so creating the log folder fails whatever
  // rights the user has.
  std::ofstream(folder.path() / "blocker") << "file";
  Recorder recorder({.directory = folder.path() / "blocker" / "logs"});
  recorder.record("x.lost", Json::object(), {});
  // The flush still succeeds, because the queue was emptied; failed() is what tells that nothing
  // was stored.
  EXPECT_TRUE(recorder.flush());
  EXPECT_TRUE(recorder.failed());
}

TEST(Recorder, KeepsTheFourNewestSessions) {
  TempFolder folder;
  auto now = fs::file_time_type::clock::now();
  std::vector<std::string> older;
  for (int i = 0; i < 6; ++i) {
    std::string name = "wendral-old" + std::to_string(i) + ".jsonl";
    older.push_back(name);
    for (const char* suffix : {"", ".1", ".2"}) {
      std::ofstream(folder.path() / (name + suffix)) << "{}\n";
    }
    fs::create_directories(folder.path() / "apps" / "maps");
    std::ofstream(folder.path() / "apps" / "maps" / name) << "{}\n";
    for (const char* suffix : {"", ".1", ".2"}) {
      // Set after the parts are written, since writing would renew the time. old0 is ten hours old
      // and old5 five, so a higher number means a newer session.
      fs::last_write_time(folder.path() / (name + suffix), now - std::chrono::hours(10 - i));
    }
  }
  // A copy whose session has already gone is left alone.
  std::ofstream(folder.path() / "apps" / "maps" / "wendral-gone.jsonl") << "{}\n";

  Recorder recorder({.directory = folder.path()});
  ASSERT_TRUE(recorder.flush());
  for (int i = 0; i < 6; ++i) {
    // With six old sessions and four to keep, old0 and old1 go at the start, along with their
    // rotated parts and their copies.
    bool kept = i >= 2;
    EXPECT_EQ(fs::exists(folder.path() / older[i]), kept) << older[i];
    EXPECT_EQ(fs::exists(folder.path() / (older[i] + ".2")), kept) << older[i];
    EXPECT_EQ(fs::exists(folder.path() / "apps" / "maps" / older[i]), kept) << older[i];
  }
  // The session's own file comes into being with its first record and then counts as one of the
  // four, so old2 goes as well.
  recorder.record("x.first", Json::object(), {});
  ASSERT_TRUE(recorder.flush());
  EXPECT_FALSE(fs::exists(folder.path() / older[2]));
  EXPECT_TRUE(fs::exists(folder.path() / older[3]));
  EXPECT_TRUE(fs::exists(recorder.path()));
  EXPECT_TRUE(fs::exists(folder.path() / "apps" / "maps" / "wendral-gone.jsonl"));

  // Removing the main file: the next record makes it again.
  fs::remove(recorder.path());
  recorder.record("x.again", Json::object(), {});
  ASSERT_TRUE(recorder.flush());
  EXPECT_EQ(lines_of(recorder.path()).size(), 1u);
}

TEST(LogDirectory, FollowsLocalAppDataOrTheHomeFolder) {
  const char* saved_local = std::getenv("LOCALAPPDATA");
  const char* saved_home = std::getenv(core::os::HOME_VARIABLE);
  // Copied before the environment changes, because that may invalidate what getenv returned. The
  // pointers are later tested only for null, to tell an unset variable from an empty one.
  std::string local = saved_local ? saved_local : "";
  std::string home = saved_home ? saved_home : "";
  test_support::unset_environment("LOCALAPPDATA");
  test_support::set_environment(core::os::HOME_VARIABLE, "/home/someone");
  EXPECT_EQ(log_directory(), fs::path("/home/someone/AppData/Local/Tolvreth/Wendral/logs"));
#if !defined(_WIN32)  // Windows holds no empty variable
  // An empty value counts as set, so the result is a relative path and not the home fallback.
  test_support::set_environment("LOCALAPPDATA", "");
  EXPECT_EQ(log_directory(), fs::path("Tolvreth/Wendral/logs"));
#endif
  if (saved_local)
    test_support::set_environment("LOCALAPPDATA", local);
  else
    test_support::unset_environment("LOCALAPPDATA");
  if (saved_home) test_support::set_environment(core::os::HOME_VARIABLE, home);
}

}  // namespace
}  // namespace wendral::core::diagnostics
