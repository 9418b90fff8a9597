/*
 * Tests the functions beneath the updater: parsing of versions, addresses and manifests, the
 * record of an accepted agreement, the fetches, and the cleanup of the download cache. The parsers
 * get JSON values directly. For the fetches, a fixture routes the download host's name to a
 * loopback HTTPS server; a test first sets the replies, then calls the function and looks at the
 * result, the requests and the files left. Refusals are told apart by their text, which
 * value_error() takes from the exception.
 */
#include "support/app_updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "api/http_test_route.h"
#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/errors.h"
#include "core/sha256.h"
#include "support/connect_proxy.h"
#include "support/eula_terms.h"
#include "support/https_server.h"
#include "support/symlinks.h"
#include "support/temp_dir.h"

namespace wendral::support {
namespace {

using core::Json;
using test_support::HttpReply;

const std::string HOST(core::build_hosts::DOWNLOAD_HOST);
// Built from HOST, so it must stay below it: within one source file, such constants are
// initialised from top to bottom.
const std::string PHONE = "https://" + HOST + "/static/downloads/phone/";

// Turns a refusal into its text, and a call that throws nothing into "". Exceptions of other types
// pass through; the tests for cancelled downloads and for HTTP errors rely on that.
std::string value_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "";
}

TEST(VersionParts, FormsAndOrder) {
  // The leading v is optional, and missing parts are filled with zeros up to four.
  EXPECT_EQ(version_parts(Json("v1.5")), (VersionNumber{1, 5, 0, 0}));
  EXPECT_EQ(version_parts(Json("1.2.3.4")), (VersionNumber{1, 2, 3, 4}));
  EXPECT_EQ(version_parts(Json("0.0")), (VersionNumber{0, 0, 0, 0}));
  EXPECT_EQ(version_parts(Json("01.05.0.0")), version_parts(Json("1.5")));
  // Parts compare as numbers: 10 is above 9, while as text "1.5.10" would sort before "1.5.9".
  EXPECT_GT(version_parts(Json("1.5.10")), version_parts(Json("1.5.9")));
  // Refused are a fifth part, a part of seven digits, a capital V, a leading space, a suffix, the
  // empty text and a JSON number, even one that looks like a version.
  for (const Json& bad : {Json("1.2.3.4.5"), Json("1.1234567"), Json("V1.5"), Json(" 1.5"),
                          Json("1.5-beta"), Json(""), Json(1.5)}) {
    EXPECT_EQ(value_error([&] { version_parts(bad); }), "Invalid wendral version") << bad.dump();
  }
}

TEST(InstallerUrl, Table) {
  // Scheme, host, port and folder must all fit. The host and the .exe ending are compared without
  // regard to case, the folder with it. A query and a spelled-out port 443 are allowed; a fragment
  // or login data is not, even with an empty user name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {PHONE + "Garnavel-Wendral-App-v1.5.3.exe", true},
      {PHONE + "a.exe?x=1", true},
      {PHONE + "a.exe#top", false},
      {"https://" + HOST + ":443/static/downloads/phone/a.exe", true},
      {"https://" + HOST + ":8443/static/downloads/phone/a.exe", false},
      {"http://" + HOST + "/static/downloads/phone/a.exe", false},
      {"https://" + core::ascii_upper(HOST) + "/static/downloads/phone/a.exe", true},
      {"https://user@" + HOST + "/static/downloads/phone/a.exe", false},
      {"https://:pw@" + HOST + "/static/downloads/phone/a.exe", false},
      {PHONE + "sub/A.EXE", true},
      {"https://" + HOST + "/Static/downloads/phone/a.exe", false},
      {"https://other.invalid/static/downloads/phone/a.exe", false},
      {PHONE + "a.txt", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(installer_url(Json(url)), ok) << url;
  EXPECT_FALSE(installer_url(Json(5)));
  // Addresses that cannot be parsed throw instead of giving false: here an unclosed bracket, and
  // below a port above 65535. A caller must be ready for both outcomes.
  EXPECT_THROW(installer_url(Json("https://[" + HOST + "/x.exe")), core::ValueError);
  EXPECT_THROW(installer_url(Json("https://" + HOST + ":99999/static/downloads/phone/a.exe")),
               core::ValueError);
}

TEST(ReadRelease, ManifestRulesForBothEditions) {
  const std::string url = PHONE + "Garnavel-Wendral-App-v1.5.3.exe";
  const Json base = {{"wendralversion", "v1.5.3"}, {"wendralurl", url}};
  Release plain = read_release(base, "");
  // The v of the manifest's version is gone; both the digest and the agreement are optional.
  EXPECT_EQ(plain, (Release{"1.5.3", url, std::nullopt, std::nullopt}));
  Json with_digest = base;
  // Digests are stored in lower case, so later comparisons need not care how the manifest spelled
  // them.
  with_digest["wendralsha256"] = std::string(64, 'A');
  EXPECT_EQ(read_release(with_digest, "").sha256, std::string(64, 'a'));
  // A null counts as a missing key. Reading such a release succeeds; it is download_release() that
  // refuses to work without a digest.
  with_digest["wendralsha256"] = nullptr;
  EXPECT_EQ(read_release(with_digest, "").sha256, std::nullopt);
  // One digit short of 64: a digest that is present but malformed is an error, not a missing one.
  with_digest["wendralsha256"] = std::string(63, 'a');
  EXPECT_EQ(value_error([&] { read_release(with_digest, ""); }),
            "Invalid wendral installer checksum");
  // The staff edition reads only its own keys.
  EXPECT_EQ(value_error([&] { read_release(base, "-admin"); }), "Invalid wendral version");
  const Json staff = {{"wendralversion-admin", "1.6"}, {"wendralurl-admin", url}};
  EXPECT_EQ(read_release(staff, "-admin").version, "1.6");
  EXPECT_EQ(value_error([&] { read_release(Json::array(), ""); }),
            "Wendral update information is unavailable");
  // All three fields are wrong, and the version is the one reported, so it is checked first.
  EXPECT_EQ(value_error([&] {
              read_release(
                  {{"wendralversion", "x"}, {"wendralurl", "ftp://x"}, {"wendralsha256", 1}}, "");
            }),
            "Invalid wendral version");
  // The version is good and the address is https with an .exe ending, so the host and folder are
  // what fail.
  EXPECT_EQ(value_error([&] {
              read_release({{"wendralversion", "1.5"}, {"wendralurl", "https://x/a.exe"}}, "");
            }),
            "Invalid wendral installer address");
  // An agreement with only some of its fields is refused.
  Json partial = base;
  // One of the three agreement fields alone. Taking it for "no agreement" would let a damaged
  // manifest skip the terms.
  partial["wendraleulaversion"] = "3.0";
  EXPECT_EQ(value_error([&] { read_release(partial, ""); }), "Invalid update license information");
}

TEST(LicenseFields, AddressAndManifestRules) {
  // Stricter than the installer's address: a query is refused as well. A port that is no number
  // gives false here rather than an exception.
  const std::vector<std::pair<std::string, bool>> urls = {
      {PHONE + "EULA-3.txt", true},
      {"https://" + HOST + ":443/static/downloads/phone/EULA-3.TXT", true},
      {"https://" + HOST + ":8443/static/downloads/phone/EULA-3.txt", false},
      {"http://" + HOST + "/static/downloads/phone/EULA-3.txt", false},
      {"https://sub." + HOST + "/static/downloads/phone/EULA-3.txt", false},
      {"https://u@" + HOST + "/static/downloads/phone/EULA-3.txt", false},
      {PHONE + "EULA-3.txt?x", false},
      {PHONE + "EULA-3.txt#x", false},
      {"https://" + HOST + "/static/Downloads/phone/EULA-3.txt", false},
      {"https://" + HOST + ":abc/static/downloads/phone/EULA-3.txt", false},
  };
  for (const auto& [url, ok] : urls) EXPECT_EQ(license_url(Json(url)), ok) << url;
  // Keeps the address valid, so a refusal below can come only from the version or the digest.
  const auto manifest = [&](Json version, Json digest) {
    return Json{{"wendraleulaversion", version},
                {"wendraleulaurl", PHONE + "EULA-3.txt"},
                {"wendraleulasha256", digest}};
  };
  // No fields at all, or all three null, means that the release asks for no agreement.
  EXPECT_EQ(read_license(Json::object(), ""), std::nullopt);
  EXPECT_EQ(read_license({{"wendraleulaversion", nullptr},
                          {"wendraleulaurl", nullptr},
                          {"wendraleulasha256", nullptr}},
                         ""),
            std::nullopt);
  // A revision of 64 characters is the longest accepted, as the 65 below are refused; the digest
  // comes back in lower case.
  EXPECT_EQ(read_license(manifest(std::string(64, 'r'), std::string(64, 'B')), "")->sha256,
            std::string(64, 'b'));
  // Besides the length, a revision must not start with a dot or a dash, hold a space or be a
  // number in the JSON.
  for (const Json& bad_version :
       {Json(std::string(65, 'r')), Json(".3"), Json("-3"), Json("3 0"), Json(3)}) {
    EXPECT_EQ(value_error([&] { read_license(manifest(bad_version, std::string(64, 'b')), ""); }),
              "Invalid update license information");
  }
  EXPECT_THROW(read_license(manifest("3", std::string(63, 'b')), ""), core::ValueError);
  // The way back, from the text of an agreement to the manifest's fields. The revision 7 is read
  // from the text and names the file EULA-7.txt; six entries fit the three agreement keys for both
  // editions.
  const auto fields = publication_fields("END USER LICENSE AGREEMENT\nAgreement version: 7\n");
  EXPECT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields.at("wendraleulaurl-admin"), PHONE + "EULA-7.txt");
  EXPECT_EQ(value_error([] { publication_fields("no revision"); }), "EULA revision is missing");
}

TEST(LicenseAcceptance, RegistryRoundTrip) {
  test_support::TempDir folder;
  const platform::UserRegistry registry(folder / "registry.json");
  const License license{"3.0", PHONE + "EULA-3.0.txt", std::string(64, 'c')};
  EXPECT_FALSE(accepted(license, registry));
  record_acceptance(license, "1.5.3", registry);
  EXPECT_TRUE(accepted(license, registry));
  // Version and digest must both match: a new revision has to be accepted again, and so does a
  // changed text under the same revision.
  EXPECT_FALSE(accepted(License{"3.1", license.url, license.sha256}, registry));
  EXPECT_FALSE(accepted(License{"3.0", license.url, std::string(64, 'd')}, registry));
  // Replaces the digest alone and leaves the version on record, as the next line shows. The
  // comparison ignores the case of the digest.
  registry.write(REGISTRY_KEY, {{"AcceptedEULASHA256", std::string(64, 'C')}});
  EXPECT_TRUE(accepted(license, registry));
  // The last character is the letter O, not a zero: the version must match exactly.
  registry.write(REGISTRY_KEY, {{"AcceptedEULAVersion", "3.O"}});
  EXPECT_FALSE(accepted(license, registry));
  EXPECT_EQ(registry.read(REGISTRY_KEY, "AcceptedEULAAppVersion"), "1.5.3");
  // A file that cannot be written is an OS error.
  const platform::UserRegistry blocked(folder / "registry.json" / "inside");
  EXPECT_THROW(record_acceptance(license, "1.5.3", blocked), core::OsError);
}

// The download host on a loopback server.
class DownloadHost : public ::testing::Test {
 protected:
  // The server member is already running when this body starts, since members are initialised
  // first. Tests can therefore set replies and call the fetch functions straight away.
  DownloadHost() {
    const auto route = server.route(HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  // Runs before the members are destroyed, so the route is gone before its server is.
  ~DownloadHost() override { api::test_route::clear_loopback_routes(); }

  // Zero bytes with the marks of a Windows program: "MZ", the header offset 128 at byte 60, and
  // the PE signature at 128. The size must be at least 132, or the signature would not fit.
  static std::string installer(std::size_t size = 4096) {
    std::string bytes(size, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = static_cast<char>(128);
    bytes.replace(128, 4, std::string("PE\0\0", 4));
    return bytes;
  }
  // The digest is that of the bytes passed in. A test that serves other bytes under the path gets
  // a digest mismatch; one that serves the same bytes gets to the checks behind it.
  Release release(const std::string& bytes,
                  std::string path = "/static/downloads/phone/setup.exe") {
    return Release{"1.5.3", "https://" + HOST + path, core::sha256_hex(bytes), std::nullopt};
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // A refused download may never create the folder; that counts as no files.
    if (!std::filesystem::exists(folder / "updates")) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "updates")) {
      names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is unspecified, so it is sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Downloads into the cache and gives the text of the refusal, or "" on success. A cancel passes
  // through as DownloadCancelled. reports grows over all downloads of a test.
  std::string download(const Release& r, std::string suffix = "") {
    return value_error([&] {
      download_release(
          r, folder / "updates", cancelled,
          [&](auto c, auto t) {
            reports.push_back({c, t});
          },
          suffix);
    });
  }

  test_support::HttpsServer server;
  test_support::TempDir folder;
  StopFlag cancelled;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

TEST_F(DownloadHost, ManifestFetchFollowsOnlyCheckedRedirects) {
  const std::string manifest =
      R"({"wendralversion": "1.6", "wendralurl": ")" + PHONE + R"(a.exe", "wendralsha256": null})";
  HttpReply moved = HttpReply::text("", 302);
  // A location without a host stays on the download host, so this redirect is followed.
  moved.headers.push_back({"Location", "/static/downloads/pandrix/v2.json"});
  server.reply("GET", "/static/downloads/pandrix/version.json", moved);
  // The byte order mark at the start must not disturb the JSON parser.
  server.reply("GET", "/static/downloads/pandrix/v2.json",
               HttpReply::json("\xEF\xBB\xBF" + manifest));
  EXPECT_EQ(fetch_release("").version, "1.6");
  EXPECT_EQ(server.requests().at(0).header("Cache-Control"), "no-cache");
  // Another host is refused. The test asks for some ValueError and leaves its wording open.
  moved.headers = {{"Location", "https://elsewhere.invalid/version.json"}};
  server.reply("GET", "/static/downloads/pandrix/version.json", moved);
  EXPECT_NE(value_error([] { fetch_release(""); }), "");
  // Spaces after the JSON do not change its meaning, so they fill it up to the limit: 262'144
  // bytes (256 KiB) are read, and one more is refused below.
  server.reply("GET", "/static/downloads/pandrix/version.json",
               HttpReply::json(manifest + std::string(262'144 - manifest.size(), ' ')));
  EXPECT_EQ(fetch_release("").version, "1.6");
  server.reply("GET", "/static/downloads/pandrix/version.json",
               HttpReply::json(manifest + std::string(262'145 - manifest.size(), ' ')));
  EXPECT_EQ(value_error([] { fetch_release(""); }), "Update information is too large");
  // An HTTP error status is a RequestError, not the ValueError of bad content.
  server.reply("GET", "/static/downloads/pandrix/version.json", HttpReply::json("{}", 404));
  EXPECT_THROW(fetch_release(""), core::RequestError);
}

TEST_F(DownloadHost, VerifiedInstallerGetsItsNameAndOlderOnesGo) {
  const std::string bytes = installer();
  server.reply("GET", "/static/downloads/phone/setup.exe", HttpReply::text(bytes));
  std::filesystem::create_directories(folder / "updates");
  // An older installer of this edition and one of the staff edition; the download may clear away
  // the first but not the second.
  std::ofstream(folder / "updates" / "Garnavel-Wendral-App-v1.5.2.exe") << "old";
  std::ofstream(folder / "updates" / "Garnavel-Wendral-App-Staff-v1.5.2.exe") << "staff";
  EXPECT_EQ(download(release(bytes)), "");
  EXPECT_EQ(files(), (std::vector<std::string>{"Garnavel-Wendral-App-Staff-v1.5.2.exe",
                                               "Garnavel-Wendral-App-v1.5.3.exe"}));
  // The last report has count and total equal, 4096 of 4096, so a progress display ends at 100%.
  EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>{bytes.size(), bytes.size()}));
  // Asks for the bytes uncompressed, so what arrives is what the digest and the size describe.
  EXPECT_EQ(server.requests().at(0).header("Accept-Encoding"), "identity");
  // The staff edition names its installer apart.
  EXPECT_EQ(download(release(bytes), "-admin"), "");
  EXPECT_TRUE(
      std::filesystem::exists(folder / "updates" / "Garnavel-Wendral-App-Staff-v1.5.3.exe"));
}

TEST_F(DownloadHost, ManifestAndInstallerFollowTheSystemsProxySettings) {
  test_support::ConnectProxy proxy;
  // Must live until the end of the test: the proxy setting has to hold for both requests.
  const test_support::ProxyEnvironment environment(proxy.address());
  const std::string bytes = installer();
  server.reply("GET", "/static/downloads/pandrix/version.json",
               HttpReply::json(R"({"wendralversion": "1.6", "wendralurl": ")" + PHONE +
                               R"(a.exe", "wendralsha256": null})"));
  server.reply("GET", "/static/downloads/phone/setup.exe", HttpReply::text(bytes));
  EXPECT_EQ(fetch_release("").version, "1.6");
  // The manifest opens one tunnel and the installer a second, so neither request went around the
  // proxy.
  EXPECT_EQ(proxy.tunnels().size(), 1u);
  EXPECT_EQ(download(release(bytes)), "");
  EXPECT_EQ(proxy.tunnels().size(), 2u);
}

TEST_F(DownloadHost, EveryFailedCheckLeavesNoFile) {
  const std::string bytes = installer();
  // Its digest is computed from the altered bytes, so the digest check passes and the signature
  // check has to catch it.
  std::string no_pe = bytes;
  no_pe[128] = 'X';
  // 128 + 4 = 132: the signature ends exactly at the end of the file, which must still be
  // accepted.
  std::string edge = installer(132);  // signature exactly in the last four bytes
  std::string past = installer(132);
  // 129 + 4 = 133, one byte more than the file has. The length must be checked before the
  // signature is read.
  past[60] = static_cast<char>(129);  // the signature would reach past the end
  HttpReply elsewhere = HttpReply::text("", 302);
  elsewhere.headers.push_back({"Location", "https://other.invalid/static/downloads/phone/x.exe"});
  HttpReply inside = HttpReply::text("", 302);
  // Redirects to the same host, into a folder below the allowed one.
  inside.headers.push_back({"Location", "/static/downloads/phone/sub/final.exe"});
  server.reply("GET", "/static/downloads/phone/redirect.exe", elsewhere);
  server.reply("GET", "/static/downloads/phone/inside.exe", inside);
  server.reply("GET", "/static/downloads/phone/sub/final.exe", HttpReply::text(bytes));
  server.reply("GET", "/static/downloads/phone/html.exe", HttpReply::text("<html>error</html>"));
  server.reply("GET", "/static/downloads/phone/nope.exe", HttpReply::text(no_pe));
  server.reply("GET", "/static/downloads/phone/edge.exe", HttpReply::text(edge));
  server.reply("GET", "/static/downloads/phone/past.exe", HttpReply::text(past));

  // The digest is removed after release() has filled it in; without one, nothing could prove the
  // file.
  Release unsigned_release = release(bytes, "/static/downloads/phone/html.exe");
  unsigned_release.sha256.reset();
  EXPECT_EQ(download(unsigned_release), "Installer checksum is missing");
  EXPECT_TRUE(server.requests().empty());  // refused before anything is sent
  EXPECT_EQ(download(release(bytes, "/static/downloads/phone/redirect.exe")),
            "Installer redirected to an unexpected address");
  // The release describes the good installer, but the server sends an error page with status 200,
  // so the digest is the first thing to fail.
  EXPECT_EQ(download(release(bytes, "/static/downloads/phone/html.exe")),
            "Installer checksum did not match");
  EXPECT_EQ(download(release(no_pe, "/static/downloads/phone/nope.exe")),
            "Download is not a Windows installer");
  EXPECT_EQ(download(release(past, "/static/downloads/phone/past.exe")),
            "Download is not a Windows installer");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(download(release(edge, "/static/downloads/phone/edge.exe")), "");
  EXPECT_EQ(download(release(bytes, "/static/downloads/phone/inside.exe")), "");
  // Both downloads are of version 1.5.3 and share one name, so the second takes the place of the
  // first.
  EXPECT_EQ(files(), (std::vector<std::string>{"Garnavel-Wendral-App-v1.5.3.exe"}));
  Release bad_address = release(bytes);
  // The address is checked again at the download, so a release that did not come from
  // read_release() gets no further.
  bad_address.url = "https://other.invalid/static/downloads/phone/a.exe";
  EXPECT_EQ(download(bad_address), "Invalid wendral installer address");
  // Set last, as the downloads above share this flag. The cancelled download must also leave the
  // finished installer of the same name in place.
  cancelled.set();
  EXPECT_THROW(download_release(release(edge, "/static/downloads/phone/edge.exe"),
                                folder / "updates", cancelled, [](auto, auto) {}),
               DownloadCancelled);
  EXPECT_EQ(files(), (std::vector<std::string>{"Garnavel-Wendral-App-v1.5.3.exe"}));
}

// A cancel while the server has not answered ends the wait at once, not after the read
// time-out, and counts as a cancel.
TEST_F(DownloadHost, ACancelEndsTheWaitForTheServer) {
  // The server takes the request and then stays silent.
  server.reply("GET", "/static/downloads/phone/setup.exe",
               HttpReply::with_fault(test_support::ReplyFault::stall));
  std::thread cancel([this] {
    // Waits until the request has arrived, so the cancel falls into the wait for the reply and not
    // before the connection.
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
    cancelled.set();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(download(release(installer())), DownloadCancelled);
  // A thread must be joined before it is destroyed, or the program ends.
  cancel.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(files().empty());
}

TEST(CleanupCache, VersionsChannelsAgesAndLinks) {
  test_support::TempDir folder;
  const auto dir = folder / "updates";
  std::filesystem::create_directories(dir / "sub");
  // A fixed time for the staff pass at the end. The first pass takes the system's time, because
  // make() dates its files from the system's clock.
  const double now = 2'000'000'000.0;
  // Writes a file of one byte and moves its date back by the given days, 30 unless told otherwise.
  const auto make = [&](const std::string& name, double age_days = 30) {
    std::ofstream(dir / name) << "x";
    const auto when = std::filesystem::file_time_type::clock::now() -
                      std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                          std::chrono::duration<double>(age_days * 86'400));
    std::filesystem::last_write_time(dir / name, when);
  };
  // The ending a running download gives its file: a dot, 32 characters and .part.
  const std::string part = "." + std::string(32, 'a') + ".part";
  // With 1.5.2 installed, this one and the next go: an older version, and the installed version
  // under the longer Installer name. 1.5.3 is newer and stays.
  make("Garnavel-Wendral-App-v1.5.1.exe");
  make("Garnavel-Wendral-App-Installer-v1.5.2.exe");
  make("Garnavel-Wendral-App-v1.5.3.exe");
  // Of the partial files, the one of 6 days stays and the one of 8 days goes, so the age limit
  // lies between them. The third is 80 days old but belongs to the newer 1.6.0, and stays.
  make("Garnavel-Wendral-App-v1.5.1.exe" + part, 6);
  make("Garnavel-Wendral-App-v1.5.0.exe" + part, 8);
  make("Garnavel-Wendral-App-v1.6.0.exe" + part, 80);
  make("Garnavel-Wendral-App-Staff-v1.5.1.exe");
  make("garnavel-wendral-app-v1.5.1.exe");
  // Named like an old installer, but a directory: it must be neither removed nor counted.
  std::filesystem::create_directory(dir / "Garnavel-Wendral-App-v1.4.0.exe");
  // A link is never removed (where the system makes links).
  const bool linked = test_support::make_symlink(dir / "Garnavel-Wendral-App-v1.5.3.exe",
                                                 dir / "Garnavel-Wendral-App-v1.4.1.exe");
  std::ofstream(dir / "sub" / "Garnavel-Wendral-App-v1.0.exe") << "x";

  // Three files go: v1.5.1, Installer-v1.5.2 and the 8-day partial of v1.5.0. The installer inside
  // sub is not among them, as subfolders are not entered. The suffix is passed so that the result
  // is the same in both editions' builds.
  EXPECT_EQ(
      cleanup_update_cache(dir, "1.5.2", std::nullopt, std::time(nullptr), std::string_view("")),
      (CleanupResult{3, 3}));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    left.push_back(entry.path().filename().string());
  }
  // Must be written in sorted order, since left is sorted before the comparison and this list is
  // not. Capitals come before small letters, so the lower-case name stands near the end.
  std::vector<std::string> kept{
      "Garnavel-Wendral-App-Staff-v1.5.1.exe", "Garnavel-Wendral-App-v1.4.0.exe",
      "Garnavel-Wendral-App-v1.4.1.exe",       "Garnavel-Wendral-App-v1.5.1.exe" + part,
      "Garnavel-Wendral-App-v1.5.3.exe",       "Garnavel-Wendral-App-v1.6.0.exe" + part,
      "garnavel-wendral-app-v1.5.1.exe",       "sub"};
  // Where no link could be made, the name was never there.
  if (!linked) std::erase(kept, "Garnavel-Wendral-App-v1.4.1.exe");
#if defined(_WIN32)
  // Windows names files without regard to case: the lower-case name was the same file.
  std::erase(kept, "garnavel-wendral-app-v1.5.1.exe");
#endif
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
  // The staff channel holds one old installer, and the plain ones still in the folder are not
  // touched.
  EXPECT_EQ(
      cleanup_update_cache(dir, "1.5.2", std::nullopt, now, std::string_view("-admin")).removed,
      1u);
  // A cache that does not exist yet is a normal case: an empty result and no exception.
  EXPECT_EQ(cleanup_update_cache(folder / "missing", "1.5.2"), CleanupResult{});
  if (test_support::make_symlink(dir, folder / "linked", test_support::LinkKind::directory)) {
    // With 9.9 as the installed version the remaining installers would all be old, so the empty
    // result shows that a cache reached through a link is left alone.
    EXPECT_EQ(cleanup_update_cache(folder / "linked", "9.9"), CleanupResult{});
  }
  // The installed version has to parse; it is not quietly taken as "nothing to remove".
  EXPECT_THROW(cleanup_update_cache(dir, "bad"), core::ValueError);
}

}  // namespace
}  // namespace wendral::support

namespace wendral::support {
namespace {

// Each build reads its own edition's keys, names its installer and cleans its own channel.
TEST(EditionDefaults, SuffixNamesAndReportEdition) {
  const bool staff = core::wendral_edition::STAFF_ENABLED;
  EXPECT_EQ(core::wendral_edition::UPDATE_SUFFIX, staff ? "-admin" : "");
  const std::string url = PHONE + "a.exe";
  // Holds the keys of this build's edition alone, so reading the other edition's keys would fail.
  const Json manifest = {{staff ? "wendralversion-admin" : "wendralversion", "2.0"},
                         {staff ? "wendralurl-admin" : "wendralurl", url}};
  // Called without a suffix, unlike in the tests above: the default comes from the build.
  EXPECT_EQ(read_release(manifest).version, "2.0");
  EXPECT_EQ(installer_name(Release{"2.0", url, std::nullopt, std::nullopt}),
            staff ? "Garnavel-Wendral-App-Staff-v2.0.exe" : "Garnavel-Wendral-App-v2.0.exe");
}

}  // namespace
}  // namespace wendral::support

namespace wendral::support {
namespace {

// The same loopback routing as for the installers, but for the agreement texts, and with no cache
// folder because the text is returned in memory.
class TermsHost : public ::testing::Test {
 protected:
  TermsHost() {
    const auto route = server.route(HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  ~TermsHost() override { api::test_route::clear_loopback_routes(); }

  // Serves `raw` as EULA-3.0.txt and fetches it with the digest of `raw`.
  std::string fetch(const std::string& raw, test_support::HttpReply reply = {},
                    std::string revision = "3.0") {
    // Status and headers come from the caller, the body from raw. The digest below is taken from
    // the same bytes, so it matches and the later checks can be reached. On a refusal, text keeps
    // its earlier value.
    reply.body = raw;
    server.reply("GET", "/static/downloads/phone/EULA-3.0.txt", reply);
    return value_error([&] {
      text = fetch_license(License{revision, PHONE + "EULA-3.0.txt", core::sha256_hex(raw)});
    });
  }

  test_support::HttpsServer server;
  std::string text;
};

TEST_F(TermsHost, ChecksDigestSizeTitleAndRevisionLine) {
  // The blanks after 3.0 belong to the test: trailing spaces on the revision line are accepted.
  const std::string terms = "END USER LICENSE AGREEMENT\nAgreement version: 3.0   \nText.\n";
  EXPECT_EQ(fetch("\xEF\xBB\xBF" + terms), "");
  EXPECT_EQ(text, terms);  // the mark is hashed but not returned
  EXPECT_EQ(server.requests().at(0).header("Cache-Control"), "no-cache");
  // The limit is the manifest's: 262'144 bytes pass, one more does not.
  EXPECT_EQ(fetch(terms + std::string(262'144 - terms.size(), ' ')), "");
  EXPECT_EQ(fetch(terms + std::string(262'145 - terms.size(), ' ')), "Update terms are too large");
  // Spaces before the revision line are not accepted, unlike those after it.
  EXPECT_EQ(fetch("END USER LICENSE AGREEMENT\n  Agreement version: 3.0\n"),
            "Update terms revision did not match");
  // The dot of the revision stands for itself: 3x0 would fit if 3.0 were used as an unescaped
  // pattern.
  EXPECT_EQ(fetch("END USER LICENSE AGREEMENT\nAgreement version: 3x0\n"),
            "Update terms revision did not match");
  // The title is missing while the revision line is right; the refusal has the same text.
  EXPECT_EQ(fetch("Agreement version: 3.0\n"), "Update terms revision did not match");
  test_support::HttpReply status;
  // A success status, but not the one expected for a document: 204 is refused although it is no
  // HTTP error.
  status.status = 204;
  EXPECT_EQ(fetch(terms, status), "Could not load update terms");
  // Unlike the manifest and the installer, the terms follow no redirect, not even within the same
  // folder.
  status.status = 302;
  status.headers = {{"Location", PHONE + "other.txt"}};
  EXPECT_EQ(fetch(terms, status), "Could not load update terms");
  status.status = 404;
  // Drops the Location of the redirect case, so the 404 stands alone.
  status.headers.clear();
  EXPECT_THROW(fetch(terms, status), core::RequestError);
  // A digest that does not match the served bytes.
  server.reply("GET", "/static/downloads/phone/EULA-3.0.txt", test_support::HttpReply::text(terms));
  EXPECT_EQ(value_error([&] {
              fetch_license(License{"3.0", PHONE + "EULA-3.0.txt", std::string(64, '0')});
            }),
            "Update terms checksum did not match");
  // The address is checked here too and not just when the manifest is read, so a License built by
  // hand cannot point to another host.
  EXPECT_EQ(value_error([&] {
              fetch_license(License{"3.0", "https://other.invalid/static/downloads/phone/a.txt",
                                    std::string(64, '0')});
            }),
            "Invalid update license address");
}

}  // namespace
}  // namespace wendral::support
