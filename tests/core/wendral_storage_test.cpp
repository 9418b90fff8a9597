/*
 * Runs the storage and installation-ID functions on real files under a fresh temporary root. The
 * folder tests lay out an earlier folder and a data folder side by side, make the call, then check
 * what moved, stayed or kept its text. Several go on in stages, each starting from what the last
 * one left on disk, so the removals between calls matter too.
 */
#include "core/wendral_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/errors.h"
#include "core/installation_identity.h"
#include "core/uuid.h"
#include "support/symlinks.h"

namespace fs = std::filesystem;

namespace wendral::core {
namespace {

class StorageTest : public ::testing::Test {
 protected:
  StorageTest() : root_(fs::temp_directory_path() / ("wendral-storage-" + random_hex(12))) {
    fs::create_directories(root_);
    // canonical needs an existing path, so the folder is made first. It resolves links in the temp
    // path, leaving only those a test makes itself.
    root_ = fs::canonical(root_);
  }
  ~StorageTest() override {
    // With an error code, remove_all reports failure without throwing; a filesystem error leaving
    // a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path earlier() const { return root_ / "GVL ZoraZar"; }
  fs::path data() const { return root_ / "Vovurede Zaredov Odu"; }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A file that cannot be opened reads as an empty string, so the tests expect non-empty text,
  // which a missing file cannot match.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

TEST_F(StorageTest, AnEarlierFolderAloneBecomesTheDataFolder) {
  write(earlier() / "browser" / "profile.db", "p");
  EXPECT_EQ(wendral_storage::local_data_directory(root_), data());
  EXPECT_EQ(read(data() / "browser" / "profile.db"), "p");
  EXPECT_FALSE(fs::exists(earlier()));
}

TEST_F(StorageTest, MergesEntryByEntryWithoutOverwriting) {
  write(earlier() / "browser" / "profile.db", "old browser");
  write(earlier() / "updates" / "setup.exe", "old installer");
  write(earlier() / "notes.txt", "old notes");
  fs::create_directories(earlier() / "empty");
  write(data() / "updates" / "setup.exe", "new installer");
  write(data() / "notes.txt", "new notes");
  fs::create_directories(data() / "empty");

  wendral_storage::local_data_directory(root_);
  EXPECT_EQ(read(data() / "browser" / "profile.db"), "old browser");
  EXPECT_EQ(read(data() / "updates" / "setup.exe"), "new installer");
  EXPECT_EQ(read(data() / "notes.txt"), "new notes");
  EXPECT_EQ(read(earlier() / "updates" / "setup.exe"), "old installer");
  EXPECT_EQ(read(earlier() / "notes.txt"), "old notes");
  // Both sides hold this folder and the earlier one has nothing in it, so dropping it loses no
  // data; updates stays because its setup.exe does.
  EXPECT_FALSE(fs::exists(earlier() / "empty"));

  // Once only empty duplicates are left, the earlier folder goes.
  fs::remove(earlier() / "updates" / "setup.exe");
  fs::remove(earlier() / "notes.txt");
  wendral_storage::local_data_directory(root_);
  EXPECT_FALSE(fs::exists(earlier()));
}

TEST_F(StorageTest, NeverMovesOrFollowsLinks) {
  fs::path outside = root_ / "outside";
  write(outside / "secret.txt", "s");
  // A link inside the earlier folder stays, and so does the earlier folder.
  fs::create_directories(data());
  fs::create_directories(earlier());
  WENDRAL_LINK_OR_SKIP(outside, earlier() / "linked", test_support::LinkKind::directory);
  wendral_storage::local_data_directory(root_);
  EXPECT_TRUE(fs::is_symlink(earlier() / "linked"));
  EXPECT_FALSE(fs::exists(data() / "linked"));
  EXPECT_TRUE(fs::exists(earlier()));

  // An earlier folder that is itself a link is left alone entirely.
  fs::remove(earlier() / "linked");
  // remove deletes a directory only if it is empty and throws otherwise, so these two lines also
  // confirm that nothing was moved into either folder.
  fs::remove(earlier());
  fs::remove(data());
  WENDRAL_LINK_OR_SKIP(outside, earlier(), test_support::LinkKind::directory);
  EXPECT_EQ(wendral_storage::local_data_directory(root_), data());
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));

  // A data folder that is a link receives nothing.
  fs::remove(earlier());
  // The removal above deleted the link, not its target, so this makes a real earlier folder
  // instead of writing through into outside.
  write(earlier() / "browser" / "x", "x");
  WENDRAL_LINK_OR_SKIP(outside, data(), test_support::LinkKind::directory);
  wendral_storage::local_data_directory(root_);
  EXPECT_TRUE(fs::exists(earlier() / "browser" / "x"));
  EXPECT_FALSE(fs::exists(outside / "browser"));
}

TEST_F(StorageTest, TheBrowserProfileWaitsForTheEarlierBrowserFolder) {
  fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  write(earlier() / "browser" / "x", "x");
  WENDRAL_LINK_OR_SKIP(outside, data(), test_support::LinkKind::directory);  // the move cannot happen
  try {
    wendral_storage::browser_profile_directory(root_);
    FAIL() << "expected OsError";
  } catch (const OsError& error) {
    EXPECT_STREQ(error.what(), "Close the other Wendral window before opening the browser.");
  }
  // This removes only the link; with it gone, the next call can move the folder and return the
  // profile path.
  fs::remove(data());
  EXPECT_EQ(wendral_storage::browser_profile_directory(root_), data() / "browser");
  EXPECT_EQ(read(data() / "browser" / "x"), "x");
  EXPECT_EQ(wendral_storage::legacy_update_directory(root_), earlier() / "updates");
}

TEST_F(StorageTest, InstallationIdIsRandomWrittenOnceAndChecked) {
  fs::path profile = root_ / ".gvl-wendral";
  std::string id = installation_identity::installation_id(profile);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(installation_identity::installation_id(profile), id);
  // Written whole and linked into place: nothing but the ID file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(profile), fs::directory_iterator()), 1);
  EXPECT_EQ(read(profile / "installation-id"), id);
  fs::remove(profile / "installation-id");
  EXPECT_NE(installation_identity::installation_id(profile), id);

  write(profile / "installation-id", "  " + id + "\n");
  EXPECT_EQ(installation_identity::installation_id(profile), id);
  // The last value is 32 bytes long, 31 digits plus a byte that is no hex digit, so a length check
  // alone would let it pass; the upper-case one does the same for letter case.
  for (const std::string& bad : {std::string(), std::string(31, 'a'), std::string(33, 'a'),
                                 std::string(32, 'A'), std::string(31, 'a') + "\xC3"}) {
    write(profile / "installation-id", bad);
    EXPECT_THROW(installation_identity::installation_id(profile), ValueError) << bad;
    // The second call must fail too: the first may not replace a bad file with a fresh ID.
    EXPECT_THROW(installation_identity::installation_id(profile), ValueError) << bad;
  }
}

}  // namespace
}  // namespace wendral::core
