/*
 * Turns small sets of log lines into zip archives and opens them again with read_zip, so entry
 * names, order and bytes are judged from the file itself. Further tests run a live Recorder to
 * check exports, the pruning of old ones and the snapshots of log files. The fixture gives each
 * test a fresh folder, redirects two environment variables into it and restores them afterwards.
 * Those variables belong to the whole process, so tests must not overlap within one process.
 */
#include "core/diagnostic_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/errors.h"
#include "core/os_calls.h"
#include "core/uuid.h"
#include "support/environment.h"

namespace fs = std::filesystem;

namespace wendral::core::diagnostics {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Returns the entries in archive order, which the tests rely on when they index the result. An
// archive that cannot be opened gives an empty list, so check the size first where that could
// happen.
Members read_zip(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return {};
  Members members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // stat.size is the uncompressed length, so the buffer holds the whole entry.
    std::string content(stat.size, '\0');
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    // The name belongs to the open archive, so it is copied into a string before zip_close frees
    // it.
    members.emplace_back(stat.name, content);
  }
  zip_close(archive);
  return members;
}

std::vector<std::string> names_of(const Members& members) {
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.first);
  return names;
}

// Tests compare archived bytes with this text, so its spacing and member order must match what the
// archive writes. The event id has no ten digits in a row; clean_record would replace such an id
// with [redacted].
std::string record_line(int count, const std::string& app = "maps",
                        const std::string& subsystem = "map") {
  return R"({"time": "2026-12-16T12:00:00+00:00", "event": "map.moved", "count": )" +
         std::to_string(count) + R"(, "apps": [")" + app + R"("], "subsystems": [")" + subsystem +
         R"("], "event_id": "0f8fad5b-d9cb-469f-a165-70867728abcd"})";
}

// Every test works in its own folders; HOME and LOCALAPPDATA point there.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : root_(fs::temp_directory_path() / ("wendral-archive-" + random_hex(12))) {
    fs::create_directories(root_);
    // The old values must be read before the calls below replace them. They are copied into
    // strings because a pointer from getenv may not survive a change to the environment.
    for (const char* name : {core::os::HOME_VARIABLE, "LOCALAPPDATA"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    test_support::set_environment(core::os::HOME_VARIABLE, (root_ / "home").string());
    test_support::set_environment("LOCALAPPDATA", (root_ / "local").string());
  }
  ~ArchiveTest() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        test_support::set_environment(name, *value);
      else
        test_support::unset_environment(name);
    }
    // The error_code overload does not throw; an exception leaving a destructor would end the
    // whole test run.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Puts the profile folder under root_, so that it is removed with the rest; a test then changes
  // only the limits it is about.
  ArchiveOptions options() const {
    ArchiveOptions defaults;
    defaults.profile_directory = root_ / "profile";
    return defaults;
  }

  fs::path root_;
  // An empty optional marks a variable that was not set, which the destructor must unset rather
  // than set to empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ArchiveTest, CategorisesTheNewestValidRecordsAndAddsTheReadme) {
  // Source b yields no valid record but still uses up its number, so the names jump from
  // diagnostics-1 to diagnostics-3. Lines are taken from the end of a source, which is why weather
  // comes before maps. The old.line record has no categories and appears only under main.
  std::vector<LogSource> sources = {
      {"a", record_line(1) + "\r\n" + record_line(2, "weather", "ui") + "\n"},
      {"b", "not json\n{\"time\": \"bad\", \"event\": \"a.b\"}\n"},
      {"c",
       record_line(3) + "\n" + R"({"time": "2026-12-16T12:00:00Z", "event": "old.line"})" + "\n"},
  };
  fs::path path = root_ / "out.zip";
  EXPECT_EQ(write_categorized_archive(sources, path, options()), path);
  Members members = read_zip(path);
  EXPECT_EQ(
      names_of(members),
      (std::vector<std::string>{
          "main/diagnostics-1.jsonl", "apps/weather/diagnostics-1.jsonl",
          "subsystems/ui/diagnostics-1.jsonl", "apps/maps/diagnostics-1.jsonl",
          "subsystems/map/diagnostics-1.jsonl", "main/diagnostics-3.jsonl",
          "apps/maps/diagnostics-3.jsonl", "subsystems/map/diagnostics-3.jsonl", "README.txt"}));
  // Oldest first within a member, one LF per line, the same bytes in every copy.
  EXPECT_EQ(members[0].second, record_line(1) + "\n" + record_line(2, "weather", "ui") + "\n");
  EXPECT_EQ(members[3].second, record_line(1) + "\n");
  EXPECT_EQ(members[5].second, record_line(3) + "\n" +
                                   R"({"time": "2026-12-16T12:00:00Z", "event": "old.line"})"
                                   "\n");
  const std::string& readme = members.back().second;
  EXPECT_TRUE(readme.starts_with(std::string(ARCHIVE_README) + "\nOS AND PC DETAILS\nOS: "));
  EXPECT_NE(readme.find("\nHardware details: "), std::string::npos);
  std::string id_line = "\n\nInstallation ID: ";
  ASSERT_NE(readme.find(id_line), std::string::npos);
  EXPECT_EQ(readme.size(), readme.find(id_line) + id_line.size() + 33);
}

TEST_F(ArchiveTest, StopsAtTheFirstRecordThatBreaksALimit) {
  std::string lines =
      record_line(1) + "\n" + record_line(2) + "\n" + record_line(3, "weather") + "\n";
  ArchiveOptions files = options();
  // The README counts too: main, apps/weather, subsystems/map and README.txt make four, and the
  // next record would need apps/maps as a fifth.
  files.max_files = 4;
  Members taken = read_zip(write_categorized_archive({{"a", lines}}, root_ / "f.zip", files));
  // The newest record needs apps/weather: it fits as the first; the next two need apps/maps.
  EXPECT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].second, record_line(3, "weather") + "\n");

  ArchiveOptions records = options();
  // Copies are counted, not log lines: each record goes into three members, so one uses 3 and a
  // second would bring the total to 6.
  records.max_records = 5;
  Members one = read_zip(write_categorized_archive({{"a", lines}}, root_ / "r.zip", records));
  EXPECT_EQ(one[0].second, record_line(3, "weather") + "\n");

  // The newest line not fitting the bytes stops everything, even smaller older ones.
  std::string big = R"({"time": "2026-12-16T12:00:00Z", "event": "a.b", "response": {"t": ")" +
                    std::string(2'000, 'x') + R"("}})";
  ArchiveOptions bytes = options();
  bytes.max_bytes = 2'500;
  try {
    write_categorized_archive({{"a", record_line(1) + "\n" + big + "\n"}}, root_ / "b.zip", bytes);
    FAIL() << "expected ValueError";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "No complete diagnostic records fit in the support archive.");
  }
  EXPECT_FALSE(fs::exists(root_ / "b.zip"));
  // The same limit admits the small record alone, so it was the big newer line that stopped the
  // call above.
  EXPECT_NO_THROW(
      write_categorized_archive({{"a", record_line(1) + "\n"}}, root_ / "b.zip", bytes));
}

TEST_F(ArchiveTest, SkipsLinesThatAreTooLong) {
  // The filler alone is RECORD_BYTES long, so the whole line exceeds that size. Unlike a line that
  // breaks the archive's byte limit, it is passed over and the older record is still taken.
  std::string huge = R"({"time": "2026-12-16T12:00:00Z", "event": "a.b", "x": ")" +
                     std::string(RECORD_BYTES, 'x') + "\"}";
  Members members = read_zip(write_categorized_archive({{"a", record_line(1) + "\n" + huge + "\n"}},
                                                       root_ / "s.zip", options()));
  EXPECT_EQ(members[0].second, record_line(1) + "\n");
}

TEST_F(ArchiveTest, AFailedWriteLeavesNoFile) {
  // The parent folder is missing on purpose: the writer does not create it and reports the failure
  // as OsError.
  fs::path path = root_ / "no-such-folder" / "x.zip";
  EXPECT_THROW(write_categorized_archive({{"a", record_line(1) + "\n"}}, path, options()), OsError);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ArchiveTest, RefusesAnInvalidReadme) {
  for (const std::string& readme :
       {std::string("form\ffeed"), std::string("del\x7f"), std::string(65'500, 'r')}) {
    ArchiveOptions custom = options();
    custom.readme = readme;
    EXPECT_THROW(write_categorized_archive({{"a", record_line(1) + "\n"}}, root_ / "x.zip", custom),
                 ValueError);
  }
  // All three attempts used this path, so a refused readme must not leave even a partial archive.
  EXPECT_FALSE(fs::exists(root_ / "x.zip"));
  ArchiveOptions fine = options();
  // Tabs, line feeds and UTF-8 text beyond ASCII are allowed, unlike the control characters above.
  fine.readme = "tabs\tand\nlines and caf\xC3\xA9\n";
  EXPECT_NO_THROW(write_categorized_archive({{"a", record_line(1) + "\n"}}, root_ / "x.zip", fine));
}

TEST_F(ArchiveTest, ExportsIntoLogExportsAndKeepsTheFourNewest) {
  fs::path logs = root_ / "local" / "Tolvreth" / "Wendral" / "logs";
  // This time is 2026-12-16 12:05:55 UTC, which the file name below spells as 20261216-120555.
  FakeClock clock(1'797'422'755.0);
  Recorder recorder({.directory = logs, .clock = &clock});
  fs::path exports = logs.parent_path() / "log-exports";
  fs::create_directories(exports);
  // A file that is not an export must neither be deleted nor count towards the four kept; if it
  // counted, made[1] would be lost as well.
  std::ofstream(exports / "keep-me.zip") << "x";
  std::vector<fs::path> made;
  // Seconds apart, in the past: a new export is the newest even where file times are kept to
  // the second (the Windows build's library).
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  for (int i = 0; i < 5; ++i) {
    made.push_back(export_archive(recorder));
    fs::last_write_time(made.back(), earlier + std::chrono::seconds(i));
  }
  EXPECT_EQ(made[0].parent_path(), exports);
  EXPECT_TRUE(made[0].filename().string().starts_with("Wendral-logs-20261216-120555-"));
  EXPECT_FALSE(fs::exists(made[0]));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(fs::exists(made[i]));
  EXPECT_TRUE(fs::exists(exports / "keep-me.zip"));

  Members members = read_zip(made[4]);
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members[0].first, "main/diagnostics-1.jsonl");
  // The newest record of the main member is this export's own.
  EXPECT_NE(members[0].second.rfind(R"("event": "diagnostics.export")"), std::string::npos);
  EXPECT_EQ(members.back().first, "README.txt");
}

TEST_F(ArchiveTest, SnapshotsRefuseWhenTheLogFailed) {
  // A plain file stands where a folder is needed, so the log directory cannot be created whatever
  // rights the user has.
  std::ofstream(root_ / "blocker") << "file";
  Recorder recorder({.directory = root_ / "blocker" / "logs"});
  try {
    snapshot_sources(recorder);
    FAIL() << "expected OsError";
  } catch (const OsError& error) {
    EXPECT_STREQ(error.what(), "Diagnostic log could not be saved.");
  }
}

TEST_F(ArchiveTest, SnapshotsTakeTheTwelveNewestLogFilesCutAtTheirLastLine) {
  fs::path logs = root_ / "logs";
  Recorder recorder({.directory = logs});
  // The test does not create the logs folder itself; the recorder must have done so before the
  // files below can be written.
  ASSERT_TRUE(recorder.flush());
  auto now = fs::file_time_type::clock::now();
  // File 0 is 20 minutes old, file 12 is 8 minutes old and the look-alike is the newest. The
  // twelve newest are therefore 13 down to 2; files 0 and 1 drop out. Names from 10 on end in .1,
  // which also keeps them apart from 0 to 3.
  for (int i = 0; i < 14; ++i) {
    std::string name = "wendral-" + std::string(31, 'a') + std::to_string(i % 10) + ".jsonl" +
                       (i >= 10 ? ".1" : "");
    if (i == 13) name = "wendral-lookalike.jsonl";
    // The last line has no line feed, so the snapshot must cut it off. Binary mode keeps the line
    // feeds as single bytes on Windows too.
    std::ofstream(logs / name, std::ios::binary) << "line " << i << "\npartial";
    fs::last_write_time(logs / name, now - std::chrono::minutes(i == 13 ? 0 : 20 - i));
  }
  std::vector<LogSource> sources = snapshot_sources(recorder);
  // The look-alike uses the first of the twelve places and is skipped.
  ASSERT_EQ(sources.size(), 11u);
  EXPECT_EQ(sources[0].bytes, "line 12\n");
  EXPECT_EQ(sources[10].bytes, "line 2\n");
}

}  // namespace
}  // namespace wendral::core::diagnostics
