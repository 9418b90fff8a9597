// The sign-in page's help link, clicked as a user clicks it (XTest), on the program's own host:
// the token help page goes to the desktop's opener, xdg-open, as its one argument; where no
// browser can open it, the page's status line says where to go instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/token_login.h"
#include "app/host_fixture.h"
#include "platform/shell.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "apps/x_input.h"

namespace wendral::app {
namespace {

class SignInBrowserTest : public SignedOutHostFixture {
 protected:
  void SetUp() override {
    SignedOutHostFixture::SetUp();
    std::filesystem::create_directories(dir / "bin");
  }

  // An xdg-open of the test's own, first on PATH: it writes its argument count and first argument
  // to `record`, then ends with `status`. Without `status` there is no opener on PATH.
  void install_opener(std::optional<int> status) {
    if (status) {
      const std::filesystem::path opener = dir / "bin" / "xdg-open";
      std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record().string()
                            << ".part'\nmv '" << record().string() << ".part' '"
                            << record().string() << "'\nexit " << *status << "\n";
      std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    }
    environment.set("PATH", (dir / "bin").string() + ":/bin:/usr/bin");
  }
  std::filesystem::path record() const { return dir / "opener-argv.txt"; }
  std::string recorded() const {
    std::ifstream in(record());
    std::string line;
    std::getline(in, line);
    return line;
  }

  // The host on the sign-in form, folded.
  TokenLogin& start(std::shared_ptr<platform::Shell> shell) {
    ZorazarOptions options = signed_out_options();
    options.shell = std::move(shell);
    host = std::make_unique<Zorazar>(interp, std::move(options));
    host->place_window({0, 0, 300, 604});
    TokenLogin& page = *host->token_login();
    EXPECT_TRUE(wait_for([&] { return page.view() == SignInView::form && !page.busy(); }));
    interp.update();
    return page;
  }

  // A user's click on the help link's first line.
  void click_help(const TokenLogin& page) {
    apps::test::XInput x;
    ASSERT_TRUE(x.open());
    x.click(interp, page.widgets().help, 20, 6);
  }
};

TEST_F(SignInBrowserTest, AClickOnTheHelpLinkHandsTheTokenPageToTheShell) {
  const auto shell = std::make_shared<platform::RecordingShell>();
  TokenLogin& page = start(shell);
  const std::string status = page.status();
  click_help(page);
  ASSERT_TRUE(wait_for([&] { return !shell->addresses.empty(); }));
  EXPECT_EQ(shell->addresses, std::vector<std::string>{api::token_help_url()});
  EXPECT_EQ(page.status(), status);
}

struct OpenerCase {
  const char* label;
  std::optional<int> opener_status;  // none: no xdg-open on PATH
  bool opened;
};
void PrintTo(const OpenerCase& each, std::ostream* out) { *out << each.label; }

class SignInOpenerTest : public SignInBrowserTest,
                         public ::testing::WithParamInterface<OpenerCase> {};

// The host's own shell, as the program runs it: xdg-open gets the address as its one argument;
// an opener that fails, or none on PATH, leaves the page saying where to get a token.
TEST_P(SignInOpenerTest, TheDesktopsOpenerGetsTheTokenPageOrThePageSaysWhereToGo) {
  const OpenerCase& each = GetParam();
  install_opener(each.opener_status);
  TokenLogin& page = start(nullptr);
  const std::string status = page.status();
  click_help(page);
  if (each.opener_status) {
    ASSERT_TRUE(wait_for([&] { return !recorded().empty(); }));
    EXPECT_EQ(recorded(), "1|" + api::token_help_url());
  }
  if (each.opened) {
    EXPECT_EQ(page.status(), status);
    return;
  }
  ASSERT_TRUE(wait_for([&] { return page.status() == api::token_help_failure_text(); }))
      << page.status();
  const tk::Widget label(interp, page.widgets().status_label);
  EXPECT_EQ(label.cget("-text").to_string(), api::token_help_failure_text());
  save_screen("folded");
  host->set_full_mode_for_test(true);
  host->place_window({0, 0, 600, 620});
  host->render();
  interp.update();
  EXPECT_EQ(label.cget("-text").to_string(), api::token_help_failure_text());
  save_screen("unfolded");
}

INSTANTIATE_TEST_SUITE_P(ByOpener, SignInOpenerTest,
                         ::testing::Values(OpenerCase{"Opens", 0, true},
                                           OpenerCase{"Fails", 3, false},
                                           OpenerCase{"Missing", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<OpenerCase>& param) {
                           return std::string(param.param.label);
                         });

}  // namespace
}  // namespace wendral::app
