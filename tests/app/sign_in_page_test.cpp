#include "app/sign_in_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/build_hosts.h"
#include "support/disabled_button.h"
#include "support/fake_host.h"
#include "support/phone_screens.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

using namespace std::chrono_literals;

const api::PlayerIdentity IDENTITY{"42", "76561198000000001", std::nullopt, {}, {}};
const std::string GOOD = std::string(api::COMMUNITY_TOKEN_PREFIX) + "abc123";

// The account service as the page's worker sees it: answers from a script, optionally held until
// the test releases it. Shared with the worker, which may outlive a test's locals.
struct AccountScript {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  std::optional<std::string> refusal;  // message of an IdentityError, else the identity
  std::vector<std::string> tokens;
  int finished = 0;

  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

api::IdentityResolver resolver(std::shared_ptr<AccountScript> script) {
  return [script](const core::Json&, const std::optional<std::string>& token) {
    std::unique_lock lock(script->mutex);
    script->tokens.push_back(token.value_or(""));
    script->changed.notify_all();
    script->changed.wait(lock, [&] { return !script->hold; });
    ++script->finished;
    script->changed.notify_all();
    if (script->refusal) throw api::IdentityError(*script->refusal, false);
    return IDENTITY;
  };
}

class FakeHost : public testing::FakeHostBase {
 public:
  explicit FakeHost(tk::Interp& interp)
      : testing::FakeHostBase(interp),
        interp_(interp),
        canvas(tk::Canvas::create(interp, ".phone", {"-width", 320, "-height", 560})) {
    tk::pack(canvas);
  }

  tk::Interp& interp() override { return interp_; }
  tk::Toplevel root() override { return tk::Toplevel::root(interp_); }
  const core::Json& config() const override { return config_; }
  bool staff_enabled() const override { return staff; }
  bool closed() const override { return closed_; }
  void close() override {
    if (closed_) return;
    closed_ = true;
    raise_identity_generation();
    if (page) page->close();
  }
  void render() override {
    ++renders;
    if (page && page->active()) page->show(canvas, width, height);
  }
  std::uint64_t identity_generation() const override { return identity_generation_; }
  void raise_identity_generation() override { ++identity_generation_; }
  void set_identity_resolving(bool value) override { identity_resolving = value; }
  void set_identity_error(std::optional<std::string> error) override {
    identity_error = std::move(error);
  }
  void set_tracked_id(std::optional<std::string> id) override { tracked_id = std::move(id); }
  void set_players(api::PlayerMap map) override { players = std::move(map); }
  void set_connection_status(const std::string& text) override { connection_status = text; }
  void put_identity_event(host::IdentityEvent event) override {
    identity_events.push_back(std::move(event));
  }

  tk::Interp& interp_;
  tk::Canvas canvas;
  TokenLogin* page = nullptr;
  bool staff = false;
  int width = 320;
  int height = 560;
  int renders = 0;
  core::Json config_ = core::Json{{"live_feed", {{"keyring_service", "Pandrix"}}}};
  bool closed_ = false;
  std::uint64_t identity_generation_ = 0;
  bool identity_resolving = false;
  std::optional<std::string> identity_error;
  std::optional<std::string> tracked_id = "7656";
  api::PlayerMap players;
  std::string connection_status = "Connecting\u2026";
  std::vector<host::IdentityEvent> identity_events;
};

class SignInPageTest : public testing::TkTest {
 protected:
  SignInPageTest() {
    host.page = &page;
    show(host.canvas);
  }
  ~SignInPageTest() override {
    script->release();
    host.page = nullptr;
  }

  // Polls as the host's tick does until the running check's result has been applied.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (page.busy() && std::chrono::steady_clock::now() < until) {
      page.poll();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(page.busy());
    interp.update();
  }
  // Waits until the account service has been asked (and, when held, is waiting).
  void wait_for_lookup(std::size_t count) {
    std::unique_lock lock(script->mutex);
    ASSERT_TRUE(script->changed.wait_for(lock, 5s, [&] { return script->tokens.size() >= count; }));
  }
  std::string cget(const std::string& path, const char* option) {
    return tk::Widget(interp, path).cget(option).to_string();
  }
  void type_token(const std::string& text) {
    const tk::Widget entry(interp, page.widgets().entry);
    entry.call({"delete", 0, "end"});
    entry.call({"insert", "end", text});
  }
  std::vector<tk::ItemId> page_items() { return host.canvas.find_withtag("phone_login"); }

  std::shared_ptr<AccountScript> script = std::make_shared<AccountScript>();
  std::shared_ptr<platform::FakeCredentialStore> store =
      std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::RecordingShell> shell = std::make_shared<platform::RecordingShell>();
  FakeHost host{interp};
  TokenLogin page{host, SignInServices{store, resolver(script), shell}};
};

TEST_F(SignInPageTest, ConstructionDrawsNothingAndStartsNothing) {
  EXPECT_FALSE(page.active());
  EXPECT_FALSE(page.busy());
  EXPECT_EQ(page.status(), "Enter your token to sign in.");
  EXPECT_EQ(page.token(), "");
  EXPECT_TRUE(page_items().empty());
  EXPECT_TRUE(script->tokens.empty());
}

TEST_F(SignInPageTest, ValidSavedTokenShowsTheCardThenSignsIn) {
  store->write({"Pandrix", "token", GOOD, "c"});
  script->hold = true;
  ASSERT_TRUE(page.start_saved());
  EXPECT_EQ(host.connection_status, "Checking your token.");
  EXPECT_TRUE(host.identity_resolving);
  EXPECT_EQ(host.tracked_id, std::nullopt);
  EXPECT_EQ(host.identity_generation(), 1u);
  EXPECT_EQ(page.view(), SignInView::checking);
  ASSERT_EQ(page_items().size(), 1u);
  EXPECT_EQ(cget(page.widgets().check_status, "-text"), "Checking your account\u2026");
  EXPECT_EQ(cget(page.widgets().brand, "-text"), "Garnavel Pro Fold");
  save_screen("checking");

  host.raise_identity_generation();  // the host moved on meanwhile: the event carries its current
                                     // one
  script->release();
  settle();
  EXPECT_TRUE(page.authorized());
  EXPECT_FALSE(page.active());
  EXPECT_TRUE(page_items().empty());
  EXPECT_FALSE(host.identity_resolving);
  ASSERT_EQ(host.identity_events.size(), 1u);
  EXPECT_EQ(host.identity_events[0].generation, 2u);
  EXPECT_EQ(host.identity_events[0].identity, IDENTITY);
  EXPECT_EQ(page.token(), "");
  EXPECT_EQ(script->tokens, std::vector<std::string>{GOOD});
}

TEST_F(SignInPageTest, SavedTokenFailureShowsTheFormWithFocusInTheEntry) {
  script->refusal = "Your Wendral account is inactive or unavailable.";
  store->write({"Pandrix", "token", GOOD, "c"});
  page.start_saved();
  settle();
  EXPECT_EQ(page.view(), SignInView::form);
  EXPECT_TRUE(page.active());
  EXPECT_FALSE(page.authorized());
  EXPECT_EQ(page.status(), "Your Wendral account is inactive or unavailable.");
  EXPECT_EQ(cget(page.widgets().status_label, "-fg"), "#ffbe79");
  EXPECT_EQ(host.connection_status, "Sign in required.");
  EXPECT_EQ(host.identity_error, "Your Wendral account is inactive or unavailable.");
  // The focus the window gives its entry (independent of which application the display focuses).
  EXPECT_EQ(interp.call({"focus", "-lastfor", "."}).to_string(), page.widgets().entry);
  EXPECT_EQ(cget(page.widgets().submit_button, "-state"), "normal");
  EXPECT_TRUE(host.identity_events.empty());
}

TEST_F(SignInPageTest, EmptyEntryGivesTheMissingTokenText) {
  page.start_saved();  // nothing saved
  settle();
  EXPECT_EQ(page.status(), "Enter your token to sign in.");
  ASSERT_TRUE(page.submit());
  EXPECT_EQ(page.status(), "Checking your token...");
  settle();
  EXPECT_EQ(page.status(), "Enter your token to sign in.");
  EXPECT_TRUE(script->tokens.empty());  // nothing was sent
}

TEST_F(SignInPageTest, TypedTokenIsMaskedCheckedWithTheFormDisabledAndStored) {
  page.start_saved();
  settle();
  type_token("  " + GOOD + "\n");
  EXPECT_EQ(cget(page.widgets().entry, "-show"), "*");
  EXPECT_EQ(page.token(), "  " + GOOD + "\n");

  script->hold = true;
  const tk::Widget entry(interp, page.widgets().entry);
  tk::focus_force(entry);
  interp.update();
  tk::event_generate(entry, "<KeyPress>", {"-keysym", "Return"});  // the Return key submits
  interp.update();
  ASSERT_TRUE(page.busy());
  EXPECT_FALSE(page.checking_saved());
  EXPECT_EQ(page.view(), SignInView::form);
  EXPECT_EQ(cget(page.widgets().submit_button, "-text"), "Checking...");
  for (const std::string& path :
       {page.widgets().entry, page.widgets().submit_button, page.widgets().retry_button}) {
    EXPECT_EQ(cget(path, "-state"), "disabled") << path;
  }
  EXPECT_EQ(cget(page.widgets().reveal, "-state"), "normal");
  test_support::expect_readable_disabled(tk::Widget(interp, page.widgets().submit_button));
  save_screen("checking");
  EXPECT_FALSE(page.submit());
  EXPECT_FALSE(page.start_saved());

  script->release();
  settle();
  EXPECT_TRUE(page.authorized());
  EXPECT_EQ(script->tokens, std::vector<std::string>{GOOD});
  EXPECT_EQ(store->read("Pandrix")->secret, GOOD);
  EXPECT_EQ(page.token(), "");
}

// A valid token that the desktop's Secret Service would not take: the form names that store, not
// Windows, and stays for another try.
TEST_F(SignInPageTest, TypedTokenTheSecretServiceWouldNotTakeNamesThatStore) {
  store->set_backend_name(std::string(platform::SECRET_SERVICE_BACKEND));
  page.start_saved();
  settle();
  type_token(GOOD);
  store->fail_next(platform::CredentialOperation::write);
  ASSERT_TRUE(page.submit());
  settle();
  EXPECT_FALSE(page.authorized());
  EXPECT_EQ(page.view(), SignInView::form);
  const std::string text =
      "Your token is valid, but your desktop's Secret Service could not save it. Please try "
      "again.";
  EXPECT_EQ(page.status(), text);
  EXPECT_EQ(cget(page.widgets().status_label, "-text"), text);
  EXPECT_EQ(cget(page.widgets().submit_button, "-state"), "normal");
  EXPECT_EQ(store->read("Pandrix"), std::nullopt);
  save_screen("secret_service_refused");
}

TEST_F(SignInPageTest, ShowTokenAndARebuildMasksAgainKeepingTheText) {
  page.start_saved();
  settle();
  type_token("GRNV_secret");
  tk::Widget(interp, page.widgets().reveal).call({"invoke"});
  EXPECT_EQ(cget(page.widgets().entry, "-show"), "");
  EXPECT_EQ(cget(page.widgets().reveal, "-text"), "Hide token");

  tk::Widget(interp, page.widgets().retry_button).call({"invoke"});  // Retry saved token
  EXPECT_EQ(page.view(), SignInView::checking);
  settle();
  EXPECT_EQ(page.view(), SignInView::form);
  EXPECT_EQ(cget(page.widgets().entry, "-show"), "*");
  EXPECT_EQ(cget(page.widgets().reveal, "-text"), "Show token");
  EXPECT_EQ(page.token(), "GRNV_secret");
}

TEST_F(SignInPageTest, TokenLabelHelpLinkAndWrapLengths) {
  host.width = 50;
  page.start_saved();
  EXPECT_EQ(cget(page.widgets().brand, "-wraplength"), "100");
  settle();
  const std::string label = page.widgets().frame + ".token_label";
  EXPECT_EQ(cget(label, "-text"), "Token (" + std::string(api::COMMUNITY_TOKEN_PREFIX) + " / " +
                                      std::string(api::MAKER_TOKEN_PREFIX) + ")");
  EXPECT_EQ(cget(page.widgets().help, "-wraplength"), "120");
  EXPECT_EQ(cget(page.widgets().status_label, "-wraplength"), "120");
  // The link and its first line name the community web site, as the usage guide does.
  const std::string site(core::build_hosts::SITE_HOST);
  EXPECT_EQ(cget(page.widgets().help, "-text"),
            "Get a token: " + site +
                "/wendral/\nLog in, then select Generate Token at the top right, where the login "
                "button was.");
  tk::Widget(interp, page.widgets().help).call({"invoke"});
  EXPECT_EQ(shell->addresses, std::vector<std::string>{"https://" + site + "/wendral/"});

  // Unchanged size and state: the widgets are left alone and the page is only raised.
  tk::Widget(interp, page.widgets().help).configure({"-wraplength", 7});
  host.canvas.create_item(tk::ItemKind::rectangle, {0, 0, 10, 10},
                          {"-tags", tk::make_list({"chrome"})});
  host.render();
  EXPECT_EQ(cget(page.widgets().help, "-wraplength"), "7");
  const std::vector<tk::ItemId> stack = host.canvas.find_overlapping(0, 0, 320, 560);
  EXPECT_EQ(stack.back(), page_items().at(0));
  host.width = 400;
  host.render();
  EXPECT_EQ(cget(page.widgets().help, "-wraplength"), "376");
}

// A help page the browser cannot open leaves the status line saying where to get a token: the
// shell refusing at once, or the opener telling so later from its own thread (applied by poll).
TEST_F(SignInPageTest, AHelpPageNoBrowserOpensSaysWhereToGetAToken) {
  page.start_saved();
  settle();
  const std::string failure = api::token_help_failure_text();
  EXPECT_EQ(failure, "Could not open the web browser. Visit https://" +
                         std::string(core::build_hosts::SITE_HOST) + "/wendral/ to get a token.");
  shell->fail = true;
  tk::Widget(interp, page.widgets().help).call({"invoke"});
  EXPECT_TRUE(shell->addresses.empty());
  EXPECT_EQ(page.status(), failure);
  EXPECT_EQ(cget(page.widgets().status_label, "-text"), failure);

  page.start_saved();
  settle();
  ASSERT_EQ(page.status(), "Enter your token to sign in.");
  shell->fail = false;
  tk::Widget(interp, page.widgets().help).call({"invoke"});  // the form was built again
  ASSERT_EQ(shell->addresses.size(), 1u);
  EXPECT_EQ(page.status(), "Enter your token to sign in.");
  std::thread([report = shell->failure_reports.back()] {
    report("xdg-open ended with status 3");
  }).join();
  EXPECT_EQ(page.status(), "Enter your token to sign in.");
  page.poll();
  EXPECT_EQ(page.status(), failure);
  save_screen("no_browser");
}

// Where no tray holds the icon the host names the quit shortcut on the page, which covers the
// phone's notices: under the checking card's status line, then under the form's Quit button,
// which stays. The line survives a change of view, and comes and goes without a rebuild.
TEST_F(SignInPageTest, TheTrayNoticeStandsUnderEitherViewsTextAndGoesWhenCleared) {
  const std::string notice = "Tray icon unavailable - Ctrl+Alt+Q to quit";
  const auto top = [&](const std::string& path) {
    return interp.call({"winfo", "rooty", path}).to_int();
  };
  const auto bottom = [&](const std::string& path) {
    return top(path) + interp.call({"winfo", "height", path}).to_int();
  };
  page.set_tray_notice(notice);
  EXPECT_TRUE(page_items().empty());  // nothing drawn before a check starts
  store->write({"Pandrix", "token", GOOD, "c"});
  script->hold = true;
  page.start_saved();
  interp.update();
  ASSERT_EQ(page.view(), SignInView::checking);
  const std::string on_card = page.widgets().tray_notice;
  ASSERT_FALSE(on_card.empty());
  EXPECT_EQ(cget(on_card, "-text"), notice);
  EXPECT_EQ(cget(on_card, "-wraplength"), "288");
  EXPECT_GE(top(on_card), bottom(page.widgets().check_status));
  save_screen("checking");

  script->refusal = "Your Wendral account is inactive or unavailable.";
  script->release();
  settle();
  ASSERT_EQ(page.view(), SignInView::form);
  const std::string on_form = page.widgets().tray_notice;
  ASSERT_FALSE(on_form.empty());
  EXPECT_EQ(cget(on_form, "-text"), notice);
  EXPECT_EQ(cget(on_form, "-wraplength"), "296");
  EXPECT_EQ(cget(page.widgets().quit_button, "-text"), "Quit");
  EXPECT_GE(top(on_form), bottom(page.widgets().quit_button));
  EXPECT_LE(bottom(on_form), top(host.canvas.path()) + host.height);  // readable whole
  save_screen("form");

  type_token("GRNV_typed");
  const std::string entry = page.widgets().entry;
  page.set_tray_notice("");
  interp.update();
  EXPECT_TRUE(page.widgets().tray_notice.empty());
  EXPECT_FALSE(tk::Widget(interp, on_form).exists());
  page.set_tray_notice(notice);
  EXPECT_EQ(cget(page.widgets().tray_notice, "-text"), notice);
  EXPECT_EQ(page.widgets().entry, entry);
  EXPECT_EQ(page.token(), "GRNV_typed");
}

// Hovered, pressed or disabled, every control of the form keeps the page's own colours, never
// Tk's light grey: each button's pressed background is the one the page gives it (the Quit
// button, which is given none, keeps the page's background, as the help link does), with its
// label readable on it; the token field and Retry saved token stay on their dark fill during a
// check with a readable, plainly dimmer text. Both phone screens, the Quit button hovered.
TEST_F(SignInPageTest, HoveredPressedOrDisabledTheControlsKeepThePagesColours) {
  script->refusal = "Your Wendral account is inactive or unavailable.";  // the form stays
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    host.canvas.configure({"-width", width, "-height", height});
    host.width = width;
    host.height = height;
    page.hide();
    page.start_saved();
    settle();
    const auto& shown = page.widgets();
    const struct {
      std::string path;
      std::string_view pressed;
    } buttons[] = {{shown.help, api::BG},
                   {shown.reveal, api::PANEL},
                   {shown.submit_button, api::SUBMIT_PRESSED},
                   {shown.retry_button, api::RETRY_PRESSED},
                   {shown.quit_button, api::BG}};
    for (const auto& button : buttons) {
      SCOPED_TRACE(cget(button.path, "-text"));
      EXPECT_EQ(cget(button.path, "-activebackground"), button.pressed);
      const auto label = core::parse_rgb(cget(button.path, "-activeforeground"));
      ASSERT_TRUE(label.has_value());
      EXPECT_GE(core::contrast_ratio(*label, *core::parse_rgb(button.pressed)), 4.5);
    }
    const tk::Widget quit(interp, shown.quit_button);
    tk::event_generate(quit, "<Enter>");  // the pointer over it, as Tk's button binding sees it
    interp.update();
#if !defined(_WIN32)
    // Tk's button binding shows a hovered button in its active colours on X11; on Windows a
    // button takes them only while it is pressed.
    EXPECT_EQ(cget(shown.quit_button, "-state"), "active");
#endif
    save_screen(std::string(look) + "_quit_hovered");
    tk::event_generate(quit, "<Leave>");

    type_token(GOOD);
    script->hold = true;
    ASSERT_TRUE(page.submit());
    interp.update();
    EXPECT_EQ(cget(shown.entry, "-state"), "disabled");
    EXPECT_EQ(cget(shown.entry, "-disabledbackground"), cget(shown.entry, "-background"));
    const auto field = core::parse_rgb(cget(shown.entry, "-disabledbackground"));
    const auto typed = core::parse_rgb(cget(shown.entry, "-disabledforeground"));
    ASSERT_TRUE(field && typed);
    EXPECT_GE(core::contrast_ratio(*typed, *field), 3.0);
    EXPECT_NE(cget(shown.entry, "-disabledforeground"), cget(shown.entry, "-foreground"));
    test_support::expect_readable_disabled(tk::Widget(interp, shown.retry_button));
    save_screen(std::string(look) + "_checking");
    script->release();
    settle();
  }
}

TEST_F(SignInPageTest, StaffEditionLabelAndCheck) {
  host.staff = true;
  store->write({"Pandrix", "token", GOOD, "c"});  // a community token: refused in this edition
  page.start_saved();
  settle();
  EXPECT_EQ(cget(page.widgets().frame + ".token_label", "-text"),
            "Staff token (" + std::string(api::MAKER_TOKEN_PREFIX) + ")");
  EXPECT_EQ(page.status(), "The staff edition requires an " + std::string(api::MAKER_TOKEN_PREFIX) +
                               " staff token.");
}

TEST_F(SignInPageTest, QuitDuringACheckClosesAndTheLateResultIsDropped) {
  page.start_saved();
  settle();
  type_token(GOOD);
  script->hold = true;
  page.submit();
  wait_for_lookup(1);
  const std::uint64_t generation = page.generation();
  save_screen();  // the check running; the page goes with the quit
  tk::Widget(interp, page.widgets().frame + ".quit").call({"invoke"});
  EXPECT_TRUE(host.closed());
  EXPECT_TRUE(page.closed());
  EXPECT_EQ(page.generation(), generation + 1);
  EXPECT_TRUE(page_items().empty());
  EXPECT_EQ(page.token(), "");

  script->release();
  {
    std::unique_lock lock(script->mutex);
    script->changed.wait_for(lock, 5s, [&] { return script->finished == 1; });
  }
  std::this_thread::sleep_for(20ms);
  page.poll();
  EXPECT_FALSE(page.authorized());
  EXPECT_TRUE(host.identity_events.empty());
  EXPECT_FALSE(store->read("Pandrix"));  // cancelled after the lookup: nothing stored

  page.close();
  EXPECT_EQ(page.generation(), generation + 2);
  EXPECT_FALSE(page.start_saved());
}

TEST_F(SignInPageTest, ResultArrivingAfterTheHostBeganClosingIsDropped) {
  store->write({"Pandrix", "token", GOOD, "c"});
  script->hold = true;
  page.start_saved();
  wait_for_lookup(1);
  script->release();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (page.pending_results() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(page.pending_results(), 1u);
  host.closed_ = true;  // closing has begun, the page's own close not yet run
  page.poll();
  EXPECT_TRUE(page.busy());
  EXPECT_TRUE(host.identity_events.empty());
  host.closed_ = false;
  EXPECT_EQ(page.pending_results(), 0u);  // taken and dropped: nothing left to apply
  page.poll();
  EXPECT_TRUE(page.busy());
}

}  // namespace
}  // namespace wendral::app
