// The messages app under Xvfb with a fake host and the real messaging service on a temporary store
// (no broker: every command works on the store; messages of other people are written into the
// store file by the test, as the worker would after receiving them).
#include "messaging/messages_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

#include "messaging/app_messages.h"
#include "messaging/phone_history.h"
#include "messaging/phone_messages.h"
#include "support/damaged_file.h"
#include "support/path_labels.h"
#include "support/phone_screens.h"
#include "support/environment.h"
#include "support/fake_host.h"
#include "support/page_probe.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::messaging {
namespace {

using core::Json;
using namespace std::chrono_literals;

const std::string STEAM = "76561197960265729";
// Numbers are handled as ten plain digits, while the app shows them grouped, as in 400-000-1111.
const std::string OWN = "0000000001";
const std::string ANA = "4000001111";
const std::string BO = "4000002222";
const std::string CY = "4000003333";

// The host as the messages app sees it: opening a page hides every app and applies the page reset,
// drawing the phone shows the app while one of its pages is open.
class PhoneHost : public testing::FakeHostBase {
 public:
  // The canvas gets the path .phone because the helpers that collect texts search below that path.
  // The host starts on the messages page, so its first draw shows the app.
  explicit PhoneHost(tk::Interp& interp) : FakeHostBase(interp) {
    screen = tk::Canvas::create(interp, ".phone",
                                {"-width", width, "-height", height, "-highlightthickness", 0,
                                 "-background", "#000000"});
    tk::pack(screen);
    page = "messages";
  }
  // Null until a fixture has built the service and set the pointer.
  MessagingService* messaging() override { return service; }
  // Both share handlers keep the record and report success, so a test can check what a card's
  // button passed on.
  bool route_shared_location(const Json& pin) override {
    routed.push_back(pin);
    return true;
  }
  bool save_shared_location(const Json& pin) override {
    saved.push_back(pin);
    return true;
  }
  // Follows the order of a page change: the app is hidden, then told which page comes, and drawn
  // last, so on_open has had its say before show runs. Leaving for a page such as home takes the
  // same steps, but the draw then shows nothing of the app.
  bool open_phone_app(std::string_view name) override {
    // Recorded before the refusal below, so a test sees the request even when the host does not
    // follow it.
    opened.emplace_back(name);
    if (!opens_pages) return false;
    if (app != nullptr) app->hide();
    page = std::string(name);
    if (app != nullptr) app->on_open(page);
    draw_phone_app();
    return true;
  }
  void draw_phone_app() override {
    ++page_draws;
    // Two host pages belong to this one app. For other pages the draw is counted but the app is
    // not shown.
    if (app != nullptr && (page == "messages" || page == "contacts")) {
      app->show(screen, width, height);
    }
  }
  // Draws at once with the new size, which is how a test folds or unfolds the phone.
  void resize(int w, int h) {
    width = w;
    height = h;
    screen.configure({"-width", w, "-height", h});
    draw_phone_app();
  }

  // Borrowed pointers: the fixtures own both objects and clear app before it is destroyed.
  MessagingService* service = nullptr;
  MessagesApp* app = nullptr;
  std::vector<Json> routed;
  std::vector<Json> saved;
  int width = 320;
  int height = 640;
};

std::string text_of(const tk::Widget& widget) { return widget.cget("-text").to_string(); }

using wendral::testing::texts_under;

// Compares whole texts, so a label that merely contains the text does not count.
bool has(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Runs the app against a started service and waits for its own number before the test body begins.
// Commands are carried out by the service's worker, so a test sends one, waits with settle for its
// effect in the view and looks at the widgets after that.
class MessagesAppTest : public testing::TkTest {
 protected:
  MessagesAppTest() {
    MessagingOptions options;
    options.path = dir / "messages.sqlite3";
    options.profile = dir.path();
    // Without credentials there is no broker to reach, so a sent message stays queued in the
    // store.
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>();
    };
    {
      // The schema exists before the worker opens it, so the test may write alongside.
      MessageStore created(*options.path, OWN);
    }
    service = std::make_unique<MessagingService>(Json::object(), Json::object(), true,
                                                 std::move(options));
    service->start(api::PlayerIdentity{"d1", STEAM, "7", {}, {}});
    service->set_power(true);
    // The host needs both pointers before the settle below, because settle draws through the host.
    host.service = service.get();
    host.app = &app;
    app.set_identity(api::PlayerIdentity{"d1", STEAM, "7", {}, {}});
    settle([](const MessagingView& v) { return v.number.has_value(); });
  }
  // The app is hidden and taken out of the host while both still exist. Waiting for the worker
  // matters because the members are destroyed next, in reverse order, and the folder with the
  // store goes last.
  ~MessagesAppTest() override {
    app.hide();
    host.app = nullptr;
    service->stop();
    service->wait_stopped(10);
  }

  // Polls the service until `done` holds for its view, then lets the host draw it.
  bool settle(const std::function<bool(const MessagingView&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (service->poll() && done(service->view())) {
        host.draw_phone_app();
        interp.update();
        return true;
      }
      // The view may satisfy the condition although poll has nothing new. Without this check such
      // a wait would run to the deadline.
      if (done(service->view())) {
        host.draw_phone_app();
        interp.update();
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Nothing is drawn on this path, so the widgets still show the view that was drawn last.
    return false;
  }
  // A message from `sender` written into the store as the worker would on arrival; a command
  // then makes the worker publish a view with it.
  void receive(const std::string& sender, const std::string& text) {
    // A second connection to the file the worker has open; it ends with this function. The
    // function does not wait for the new view, so the caller settles on what it expects.
    MessageStore store(dir / "messages.sqlite3", OWN);
    store.save(new_message(sender, OWN, text));
    service->command("older");
  }
  void contacts(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [number, name] : entries) service->command("contact", Json::array({number, name}));
    // Counts the contacts in the view as a whole, so a second call in one test could return before
    // its own entries have arrived.
    const std::size_t count = entries.size();
    // A failed ASSERT leaves this helper only, and the test body goes on.
    ASSERT_TRUE(settle([count](const MessagingView& v) { return v.contacts.size() >= count; }));
  }
  // Goes to the app directly and leaves host.page alone, so a test that depends on the host's page
  // sets it itself.
  void open(const std::string& page, std::optional<std::string> peer = std::nullopt) {
    app.navigate(page, std::move(peer));
    interp.update();
  }
  tk::Widget w(std::string_view name) {
    const std::optional<tk::Widget> found = app.widget(name);
    // A missing widget fails the test with its name, where reading an empty optional would be
    // undefined.
    if (!found) throw std::runtime_error("no widget " + std::string(name));
    return *found;
  }
  std::vector<std::string> buttons() { return texts_under(interp, ".phone", "Button"); }
  std::vector<std::string> labels() { return texts_under(interp, ".phone", "Label"); }
  void type(const tk::Widget& field, const std::string& text) {
    // Tk ignores edits to a disabled field, so there is nothing to do.
    if (field.cget("-state").to_string() == "disabled") return;
    if (interp.call({"winfo", "class", field.path()}).to_string() == "Text") {
      field.call({"delete", "1.0", "end"});
      field.call({"insert", "1.0", text});
    } else {
      field.call({"delete", 0, "end"});
      field.call({"insert", 0, text});
    }
  }
  std::string error_line() {
    const tk::Widget error = w("error");
    // The error widget exists even when it has nothing to say. It is on the page only while a
    // geometry manager holds it, and winfo manager then gives a name that is not empty.
    const bool packed = !tk::winfo(interp, "manager", error.path()).to_string().empty();
    return packed ? text_of(error) : "";
  }

  // The order is a rule: the app is built from the host, and the folder must outlive the service
  // that writes in it.
  test_support::TempDir dir{"messages-app"};
  PhoneHost host{interp};
  std::unique_ptr<MessagingService> service;
  MessagesApp app{host};
};

// ---- The shell ---------------------------------------------------------------------------------

TEST_F(MessagesAppTest, LayoutFollowsThePhoneSize) {
  struct Case {
    int width, height;
    std::string page;
    double scale;
    int pad, columns;
  };
  // At widths 599, 600 and 700 the scale is width / 500, for example 599 / 500 = 1.198, while 300
  // gives 1.0 and 1000 gives 1.85. The padding is ten times the scale in whole pixels: 11.98
  // becomes 12 and 18.5 becomes 18. The contacts page has two columns at 600 but one at 599; the
  // inbox and the thread keep one.
  for (const Case& c : {Case{300, 620, "inbox", 1.0, 10, 1}, Case{1000, 1000, "inbox", 1.85, 18, 1},
                        Case{700, 1200, "inbox", 1.4, 14, 1}, Case{600, 700, "contacts", 1.2, 12, 2},
                        Case{599, 700, "contacts", 1.198, 12, 1}, Case{600, 700, "thread", 1.2, 12, 1}}) {
    SCOPED_TRACE(c.width);
    open(c.page, c.page == "thread" ? std::optional(ANA) : std::nullopt);
    host.resize(c.width, c.height);
    EXPECT_NEAR(app.scale(), c.scale, 1e-9);
    EXPECT_EQ(app.pad(), c.pad);
    EXPECT_EQ(app.columns(), c.columns);
  }
}

TEST_F(MessagesAppTest, RefreshKeepsTypingWhileARebuildCarriesItOver) {
  contacts({{ANA, "Ana"}});
  open("thread", ANA);
  // The counter tells a refresh, which leaves it alone, from a rebuild of the page, which raises
  // it.
  const int builds = app.builds();
  type(w("composer"), "half a thought");
  tk::focus_force(w("composer"));
  w("composer").call({"mark", "set", "insert", "1.4"});
  interp.update();
  // The path identifies the widget: a rebuilt composer has another one.
  const std::string composer_path = w("composer").path();

  receive(ANA, "are you there?");
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.messages.size() == 1; }));
  EXPECT_EQ(app.builds(), builds);  // refreshed in place
  EXPECT_EQ(w("composer").path(), composer_path);
  // end-1c leaves out the newline that a Tk text widget keeps after its content.
  EXPECT_EQ(w("composer").call({"get", "1.0", "end-1c"}).to_string(), "half a thought");
  EXPECT_EQ(w("composer").call({"index", "insert"}).to_string(), "1.4");
  EXPECT_EQ(app.row_keys().size(), 1U);

  // Unfolding rebuilds: the text, the focus and the caret come back.
  host.resize(700, 900);
  interp.update();
  EXPECT_EQ(app.builds(), builds + 1);
  EXPECT_NE(w("composer").path(), composer_path);
  EXPECT_EQ(w("composer").call({"get", "1.0", "end-1c"}).to_string(), "half a thought");
  EXPECT_EQ(tk::focus_get(interp), w("composer").path());
  EXPECT_EQ(w("composer").call({"index", "insert"}).to_string(), "1.4");
  save_screen("unfolded");
}

TEST_F(MessagesAppTest, ServiceErrorsShowUntilClearedAndTheAppsOwnErrorWins) {
  open("contacts");
  EXPECT_EQ(error_line(), "");
  service->command("block", Json::array({OWN, true}));  // the store refuses the own number
  ASSERT_TRUE(settle([](const MessagingView& v) { return !v.error.empty(); }));
  EXPECT_EQ(error_line(), "This is your own phone number.");
  save_screen("error");
  app.show_error("Mine.");
  // A command that succeeds empties the service's error, and the app's own text must survive that.
  service->command("older");
  settle([](const MessagingView& v) { return v.error.empty(); });
  EXPECT_EQ(error_line(), "Mine.");
  open("contacts");  // a navigation clears the app's own error
  EXPECT_EQ(error_line(), "");
}

TEST_F(MessagesAppTest, BackRules) {
  contacts({{ANA, "Ana"}});
  struct Case {
    std::string page;
    std::optional<std::string> peer;
    std::optional<std::string> contact_return;
    std::string host_page;
    std::string to_page;  // or the host page opened ("home", "maps")
    std::optional<std::string> to_peer;
  };
  // The confirmation returns to its conversation, the other subpages return to the inbox or the
  // contact book, and these two lists leave for home.
  const std::vector<Case> cases{
      {"delete_chat", ANA, {}, "messages", "thread", ANA},
      {"thread", ANA, {}, "messages", "inbox", {}},
      {"new", {}, {}, "messages", "inbox", {}},
      {"contact", ANA, {}, "contacts", "contacts", {}},
      {"inbox", {}, {}, "messages", "home", {}},
      {"contacts", {}, {}, "contacts", "home", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    host.page = c.host_page;
    open(c.page, c.peer);
    // Cleared so that the list holds only what back itself opens.
    host.opened.clear();
    app.back();
    if (c.to_page == "home") {
      EXPECT_EQ(host.opened, std::vector<std::string>{"home"});
    } else {
      EXPECT_EQ(app.page(), c.to_page);
      EXPECT_EQ(app.peer(), c.to_peer);
    }
  }
  // From a contact page opened from a conversation: back to it, once.
  host.page = "messages";
  open("thread", ANA);
  // Opening the contact moves the host from messages to contacts, so the way back has to be
  // remembered. Once used, contact_return is empty again.
  app.open_peer_contact();
  EXPECT_EQ(app.page(), "details");
  EXPECT_EQ(host.page, "contacts");
  app.back();
  EXPECT_EQ(app.page(), "thread");
  EXPECT_EQ(host.page, "messages");
  EXPECT_EQ(app.contact_return(), std::nullopt);
  // From a pin share to the map; from a card share to the contacts.
  EXPECT_TRUE(app.begin_map_share(Json::array({1.0, 2.0})));
  host.opened.clear();
  app.back();
  EXPECT_EQ(host.opened, std::vector<std::string>{"maps"});
  // Going back gives the share up, so the pin is no longer pending.
  EXPECT_EQ(app.pending_pin(), std::nullopt);
  open("details", ANA);
  ASSERT_TRUE(app.begin_contact_share());
  app.back();
  EXPECT_EQ(app.page(), "contacts");
  EXPECT_EQ(app.pending_contact(), std::nullopt);
}

TEST_F(MessagesAppTest, LeavingTheSharePageDropsTheShare) {
  contacts({{ANA, "Ana"}});
  ASSERT_TRUE(app.begin_map_share(Json::array({5.0, 6.0})));
  ASSERT_TRUE(app.toggle_recipient(ANA));
  // Going home ends the share: the selection and the pin are gone, and the app stands on its
  // contacts page until it is opened again.
  host.open_phone_app("home");
  EXPECT_EQ(app.page(), "contacts");
  EXPECT_TRUE(app.selected_recipients().empty());
  EXPECT_EQ(app.pending_pin(), std::nullopt);
  host.open_phone_app("messages");
  EXPECT_EQ(app.page(), "inbox");
}

// ---- Composer and sending ----------------------------------------------------------------------

TEST_F(MessagesAppTest, SendChecksInOrderAndKeepsWhatWasTyped) {
  struct Case {
    std::string recipient;
    std::string text;
    std::string error;
  };
  const std::string long_text(2001, 'a');
  // Cases with two faults fix the order: a malformed number is reported before the empty text, and
  // a blank text before the own number. The fourth text has 1999 + 2 = 2001 characters, so blanks
  // at the end count toward the limit although they are not stored.
  const std::vector<Case> cases{
      {"400.000.1111", "", "Enter a 10-digit phone number."},
      {"0000000000", "hi", "Enter a valid 10-digit phone number."},
      {OWN, "   \n", "Messages must contain 1\u20132000 characters."},
      {ANA, std::string(1999, 'a') + "  ", "Messages must contain 1\u20132000 characters."},
      {ANA, "a\rb", "Message contains unsupported control characters."},
      {"(000) 000-0001", "hello", "Choose someone else's phone number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    open("new");
    type(w("recipient"), c.recipient);
    type(w("composer"), c.text);
    // In Tk a binding that returns "break" stops further handling of the key, so sending does not
    // also add a line break to the text.
    EXPECT_EQ(app.send(), "break");
    EXPECT_EQ(error_line(), c.error);
    EXPECT_EQ(app.page(), "new");
    // A refused text stays exactly as typed, blanks included.
    EXPECT_EQ(w("composer").call({"get", "1.0", "end-1c"}).to_string(), c.text);
  }
  // Spaces, parentheses and hyphens pass; the thread opens with the message queued.
  open("new");
  type(w("recipient"), "(400) 000-1111");
  type(w("composer"), "  two\nlines\t ");
  EXPECT_EQ(app.send(), "break");
  EXPECT_EQ(app.page(), "thread");
  EXPECT_EQ(app.peer(), ANA);
  // The text has been handed over, so its draft is emptied; the number is kept, as the end of this
  // test shows.
  EXPECT_EQ(app.drafts().at("new"), "");
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.messages.size() == 1; }));
  // The blanks and the tab around the text are gone, while the line break inside it stays.
  EXPECT_EQ(service->view().messages[0].message, "two\nlines");
  EXPECT_TRUE(has(labels(), message_time(service->view().messages[0].time) + " \u00b7 Queued"));
  // The next "New message" starts with the number typed before.
  open("new");
  EXPECT_EQ(w("recipient").call({"get"}).to_string(), "(400) 000-1111");
}

TEST_F(MessagesAppTest, NothingHappensWithoutThePhoneAndAStoppedServiceSaysSo) {
  open("thread", ANA);
  type(w("composer"), "hello");
  host.available = false;
  app.send();
  EXPECT_EQ(error_line(), "");
  host.available = true;
  // The worker must have ended before send is tried, otherwise the command might still be
  // accepted.
  service->stop();
  service->wait_stopped(10);
  app.send();
  EXPECT_EQ(error_line(), NOT_READY);
  // The text must survive the failure, so that it need not be typed again.
  EXPECT_EQ(w("composer").call({"get", "1.0", "end-1c"}).to_string(), "hello");
}

TEST_F(MessagesAppTest, BlockingTheOpenConversationLocksTheComposerInPlace) {
  contacts({{ANA, "Ana"}});
  open("thread", ANA);
  // Compared at the end: locking must not rebuild the page, which would replace the composer.
  const int builds = app.builds();
  service->command("block", Json::array({ANA, true}));
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.blocked.size() == 1; }));
  EXPECT_EQ(w("composer").cget("-state").to_string(), "disabled");
  EXPECT_EQ(w("send").cget("-state").to_string(), "disabled");
  EXPECT_EQ(text_of(w("send_hint")), "Blocked");
  service->command("block", Json::array({ANA, false}));
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.blocked.empty(); }));
  EXPECT_EQ(w("composer").cget("-state").to_string(), "normal");
  EXPECT_EQ(text_of(w("send_hint")), "Ctrl+Enter");
  EXPECT_EQ(app.builds(), builds);
}

// ---- Contact book ------------------------------------------------------------------------------

TEST_F(MessagesAppTest, ContactFormChecksInOrder) {
  contacts({{ANA, "Ana"}, {BO, "Bo"}});
  struct Case {
    std::optional<std::string> peer;
    std::string number, name, error;
  };
  // The first three cases lack a name as well, so their texts show that the number is checked
  // first. The last one edits Ana but enters Bo's number, which would give two contacts the same
  // number.
  const std::vector<Case> cases{
      {{}, "", "", "Enter a 10-digit phone number."},
      {{}, "12345", "", "Enter a valid 10-digit phone number."},
      {{}, OWN, "", "This is your own phone number."},
      {{}, CY, "   ", "Enter a contact name (1\u201348 characters)."},
      {{}, CY, std::string(49, 'n'), "Enter a contact name (1\u201348 characters)."},
      {ANA, BO, "Ana", "That number already belongs to a saved contact."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    open("contact", c.peer);
    type(w("recipient"), c.number);
    type(w("contact_name"), c.name);
    app.save_contact();
    EXPECT_EQ(app.page(), "contact");
    EXPECT_EQ(error_line(), c.error);
    EXPECT_EQ(w("contact_name").call({"get"}).to_string(), c.name);
  }
  // Renaming keeps the number; 48 characters are accepted.
  open("contact", ANA);
  EXPECT_TRUE(has(buttons(), "Remove contact"));
  EXPECT_EQ(w("recipient").call({"get"}).to_string(), BO);  // the form remembers what was typed
  type(w("recipient"), ANA);
  // The field holds 2 + 48 + 1 = 51 characters and is accepted, so blanks are removed before a
  // name is counted, unlike in a message.
  type(w("contact_name"), "  " + std::string(48, 'A') + " ");
  app.save_contact();
  EXPECT_EQ(app.page(), "contacts");
  ASSERT_TRUE(settle([](const MessagingView& v) {
    return !v.contacts.empty() && v.contacts[0].name == std::string(48, 'A');
  }));
}

TEST_F(MessagesAppTest, ImportedCardOpensTheFormOrTheDetailsAndCopyUsesTheDisplayForm) {
  contacts({{ANA, "Ana"}});
  // Stands for a contact card in a conversation. The blanks around its name must be gone when the
  // form shows it.
  StoredMessage card;
  card.contact_number = BO;
  card.contact_name = "  Bo ";
  open("thread", ANA);
  EXPECT_TRUE(app.import_contact(card));
  EXPECT_EQ(app.page(), "contact");
  EXPECT_EQ(w("recipient").call({"get"}).to_string(), BO);
  EXPECT_EQ(w("contact_name").call({"get"}).to_string(), "Bo");
  app.save_contact();  // adds Bo, then opens the conversation with Bo
  EXPECT_EQ(app.page(), "thread");
  EXPECT_EQ(app.peer(), BO);

  // One character over the limit, no name at all, and a control character: each makes the import
  // fail.
  for (const std::string& bad : {std::string(49, 'x'), std::string(""), std::string("a\x01")}) {
    card.contact_name = bad;
    EXPECT_FALSE(app.import_contact(card));
  }
  card.contact_number = OWN;
  card.contact_name = "Me";
  EXPECT_FALSE(app.import_contact(card));
  EXPECT_EQ(error_line(), "This is your own phone number.");
  // A number that is already saved leads to its details and not to the form, although the card
  // still carries the name "Me".
  card.contact_number = ANA;
  open("thread", BO);
  EXPECT_TRUE(app.import_contact(card));
  EXPECT_EQ(app.page(), "details");
  // back returns to the conversation in which the card was opened, not to the contact book.
  app.back();
  EXPECT_EQ(app.peer(), BO);

  open("inbox");
  // With no conversation open it is the own number that is copied, in its grouped form.
  app.copy_number();
  EXPECT_EQ(tk::clipboard_get(interp), "000-000-0001");
  EXPECT_EQ(host.notices.back(), "Phone number copied");
}

// ---- Rows --------------------------------------------------------------------------------------

TEST_F(MessagesAppTest, InboxRowsLiveOnByKeyAndFollowTheOrder) {
  contacts({{ANA, "Ana"}});
  receive(ANA, "first\nline");
  // A message's time counts milliseconds, and two conversations whose last messages share one
  // come in the order of their random ids: Bo's must be the newer for the order below.
  std::this_thread::sleep_for(5ms);
  receive(BO, "from bo");
  open("inbox");
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.conversations.size() == 2; }));
  // A row is followed by its widget path: finding the same path later means that the widget was
  // moved and not built again.
  const std::string ana_card = app.row_widget(ANA)->path();
  const std::string bo_card = app.row_widget(BO)->path();
  // pack slaves lists the rows in packing order, which is their order on the screen from top to
  // bottom.
  auto order = [&] {
    std::vector<std::string> slaves;
    for (const tk::Obj& slave : interp.call({"pack", "slaves", w("rows").path()}).to_list())
      slaves.push_back(slave.to_string());
    return slaves;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{bo_card, ana_card}));
  std::this_thread::sleep_for(5ms);
  receive(ANA, "again");
  // Waits for the new text as well, because both conversations were there before the message
  // arrived and the count alone would hold too early.
  ASSERT_TRUE(settle([](const MessagingView& v) {
    return v.conversations.size() == 2 && v.conversations[0].last.message == "again";
  }));
  EXPECT_EQ(order(), (std::vector<std::string>{ana_card, bo_card}));
  EXPECT_EQ(app.row_widget(ANA)->path(), ana_card);
  const std::vector<std::string> texts = buttons();
  // A saved contact's row has name, number and last message; a stranger's row, checked next,
  // begins with the number.
  EXPECT_TRUE(has(texts, "Ana\n400-000-1111\nagain"));
  EXPECT_TRUE(has(texts, "400-000-2222\nfrom bo"));
  // Ana's badge counts both of her unread messages.
  EXPECT_TRUE(has(labels(), "2"));
  save_screen("inbox");
}

TEST_F(MessagesAppTest, UnreadBadgeTexts) {
  // Written straight into the store, since 1 + 99 + 100 messages through receive would send 200
  // commands.
  MessageStore store(dir / "messages.sqlite3", OWN);
  // The counts lie around the limit of the badge: 99 is still shown as a number, 100 becomes
  // "99+".
  const std::vector<std::pair<std::string, int>> counts{
      {ANA, 1}, {BO, 99}, {CY, 100}};
  for (const auto& [peer, count] : counts) {
    for (int i = 0; i < count; ++i) store.save(new_message(peer, OWN, "m"));
  }
  // This conversation holds one message from the own number, so nothing in it is unread.
  store.save(new_message(OWN, "4000005555", "sent"), true, true);
  open("inbox");
  service->command("older");
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.conversations.size() == 4; }));
  // Maps each card's path to the text of its label. A card without a label has no entry, and []
  // then yields an empty text, which is what the conversation with no unread message is compared
  // with.
  std::map<std::string, std::string> badges;
  for (const tk::Obj& card : interp.call({"pack", "slaves", w("rows").path()}).to_list()) {
    for (const tk::Obj& part : interp.call({"winfo", "children", card}).to_list()) {
      if (interp.call({"winfo", "class", part}).to_string() == "Label")
        badges[card.to_string()] = interp.call({part, "cget", "-text"}).to_string();
    }
  }
  EXPECT_EQ(badges[app.row_widget(ANA)->path()], "1");
  EXPECT_EQ(badges[app.row_widget(BO)->path()], "99");
  EXPECT_EQ(badges[app.row_widget(CY)->path()], "99+");
  EXPECT_EQ(badges[app.row_widget("4000005555")->path()], "");
  // A card with unread messages has a background of its own, while one without keeps the panel
  // colour.
  EXPECT_EQ(app.row_widget(ANA)->cget("-background").to_string(), "#19384a");
  EXPECT_EQ(app.row_widget("4000005555")->cget("-background").to_string(), PANEL);
  EXPECT_TRUE(has(buttons(), "400-000-5555\nYou: sent"));
}

TEST_F(MessagesAppTest, ThreadShowsBubblesAndLocationCards) {
  contacts({{ANA, "Ana"}});
  receive(ANA, "hi there");
  // The arguments are the recipients, x, y, the waypoint's name and its icon.
  service->command("share_pins", Json::array({Json::array({ANA}), 1234567.5, 2.5, "Camp", "tent"}));
  open("thread", ANA);
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.messages.size() == 2; }));
  // Halves go to the even neighbour: 1234567.5 is shown as 1,234,568 but 2.5 as 2.
  EXPECT_TRUE(has(labels(), "X: 1,234,568\nY: 2"));
  EXPECT_TRUE(has(labels(), "Shared waypoint: Camp"));
  const std::vector<std::string> texts = buttons();
  EXPECT_TRUE(has(texts, "GPS here"));
  EXPECT_TRUE(has(texts, "Save waypoint"));
  EXPECT_TRUE(has(texts, "Contact"));
  EXPECT_TRUE(has(texts, "Delete chat"));
  save_screen("folded");
  host.resize(700, 900);
  save_screen("unfolded");
  // The card buttons hand the row's record to the host. The greeting and the pin may carry the
  // same millisecond, and then their order is that of their random ids: the card is found by what
  // it holds.
  const auto& messages = service->view().messages;
  const auto card = std::find_if(messages.begin(), messages.end(),
                                 [](const auto& message) { return message.location_x.has_value(); });
  ASSERT_NE(card, messages.end());
  // Presses each button of the card once. One record in each of the host's lists then shows that
  // each handler was reached exactly once.
  for (const tk::Obj& child :
       interp.call({"winfo", "children", app.row_widget(card->id)->path()}).to_list()) {
    if (interp.call({"winfo", "class", child}).to_string() == "Button") {
      interp.call({child, "invoke"});
    }
  }
  ASSERT_EQ(host.routed.size(), 1U);
  ASSERT_EQ(host.saved.size(), 1U);
  // The host gets the full coordinate, not the rounded one on the label.
  EXPECT_EQ(host.routed[0]["location_x"], 1234567.5);
  EXPECT_EQ(host.saved[0]["message"], "Shared waypoint: Camp");
  EXPECT_EQ(host.saved[0]["location_icon"], "tent");
}

TEST_F(MessagesAppTest, ContactBookListsBlockedStrangersLastInTwoEqualColumnsWhenWide) {
  contacts({{ANA, "Ana"}, {BO, "A much longer contact name"}});
  // Blocked in descending order, so the ascending order on the page cannot come from the order of
  // the commands.
  service->command("block", Json::array({"4000009999", true}));
  service->command("block", Json::array({"4000008888", true}));
  service->command("share_live", Json::array({ANA, true}));
  host.page = "contacts";
  host.resize(700, 800);
  open("contacts");
  ASSERT_TRUE(settle([](const MessagingView& v) {
    // Looks at both contacts, so the wait does not depend on the place at which the view lists
    // Ana.
    return v.blocked.size() == 2 && v.contacts.size() == 2 &&
           (v.contacts[0].share_live || v.contacts[1].share_live);
  }));
  const std::vector<std::string> texts = buttons();
  EXPECT_TRUE(has(texts, "Ana \u00b7 Sharing live\n400-000-1111"));
  EXPECT_TRUE(has(texts, "400-000-8888 \u00b7 Blocked\n400-000-8888"));
  // grid info gives a flat list in which option and value alternate, so the loop takes two entries
  // at a time.
  auto cell = [&](const std::string& key) {
    const tk::Widget row = *app.row_widget(key);
    const auto info = interp.call({"grid", "info", row.path()}).to_list();
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) values[info[i].to_string()] = info[i + 1].to_string();
    return std::pair{values["-row"], values["-column"]};
  };
  // The second character of "A much" is a blank, which sorts before the n of "Ana".
  EXPECT_EQ(cell(BO), (std::pair<std::string, std::string>{"0", "0"}));  // "A much ..." first
  EXPECT_EQ(cell(ANA), (std::pair<std::string, std::string>{"0", "1"}));
  EXPECT_EQ(cell("4000008888"), (std::pair<std::string, std::string>{"1", "0"}));
  EXPECT_EQ(cell("4000009999"), (std::pair<std::string, std::string>{"1", "1"}));
  // Equal wrap lengths keep a long name from widening its own column.
  EXPECT_EQ(app.row_widget(BO)->call({"cget", "-wraplength"}).to_string(),
            app.row_widget(ANA)->call({"cget", "-wraplength"}).to_string());
  // Tk works out the real widths only when it handles its pending layout.
  interp.update();
  const int left = static_cast<int>(tk::winfo(interp, "width", app.row_widget(BO)->path()).to_int());
  const int right = static_cast<int>(tk::winfo(interp, "width", app.row_widget(ANA)->path()).to_int());
  EXPECT_EQ(left, right);
}

// ---- Details -----------------------------------------------------------------------------------

TEST_F(MessagesAppTest, DetailsFollowTheViewInPlace) {
  host.page = "contacts";
  open("details", ANA);
  const int builds = app.builds();
  // An unsaved number can be neither shared as a card nor given live sharing; both need a saved
  // contact.
  EXPECT_EQ(w("share_contact").cget("-state").to_string(), "disabled");
  EXPECT_EQ(w("sharing_switch").cget("-state").to_string(), "disabled");
  EXPECT_EQ(text_of(w("sharing_info")), "Save this contact to enable live sharing.");
  EXPECT_EQ(text_of(w("edit_contact")), "Save contact");
  save_screen("unsaved");

  // contacts waits and redraws, so the same widgets show the saved state without a navigation.
  contacts({{ANA, "Ana"}});
  EXPECT_EQ(w("share_contact").cget("-state").to_string(), "normal");
  EXPECT_EQ(w("sharing_switch").cget("-state").to_string(), "normal");
  EXPECT_EQ(text_of(w("edit_contact")), "Edit contact");

  service->command("share_live", Json::array({ANA, true}));
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.contacts[0].share_live; }));
  save_screen("sharing");

  service->command("block", Json::array({ANA, true}));
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.blocked.size() == 1; }));
  EXPECT_EQ(w("detail_message").cget("-state").to_string(), "disabled");
  EXPECT_EQ(w("detail_pin").cget("-state").to_string(), "disabled");
  EXPECT_EQ(w("share_contact").cget("-state").to_string(), "disabled");
  // The block switch stays usable, otherwise a blocked number could not be unblocked from this
  // page.
  EXPECT_EQ(w("block_switch").cget("-state").to_string(), "normal");
  EXPECT_EQ(text_of(w("sharing_info")), "They can see your position while your phone is on.");
  EXPECT_EQ(app.builds(), builds);

  // The switches send their policy; with the phone off nothing is sent.
  host.available = false;
  // With the phone off this call must not change the blocked list; the same call further down,
  // with the phone on, does.
  app.set_policy("block", false);
  service->command("older");
  settle([](const MessagingView&) { return true; });
  EXPECT_EQ(service->view().blocked.size(), 1U);
  host.available = true;
  app.set_policy("block", false);
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.blocked.empty(); }));
}

TEST_F(MessagesAppTest, DeleteConversationOnlyFromItsConfirmation) {
  contacts({{ANA, "Ana"}});
  receive(ANA, "bye");
  open("thread", ANA);
  type(w("composer"), "draft");
  // On the conversation page itself the call is refused and the page's draft is left alone.
  EXPECT_FALSE(app.delete_conversation());
  open("delete_chat", ANA);
  EXPECT_TRUE(has(labels(), "Delete this conversation?"));
  EXPECT_EQ(text_of(w("title")), "Messages");
  EXPECT_TRUE(app.delete_conversation());
  EXPECT_EQ(app.page(), "inbox");
  // The unsent draft for this number goes with the conversation.
  EXPECT_FALSE(app.drafts().contains(ANA));
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.conversations.empty(); }));
}

// ---- Sharing -----------------------------------------------------------------------------------

TEST_F(MessagesAppTest, SharingAPinToTheSelection) {
  contacts({{ANA, "Ana"}, {BO, "Bo"}, {CY, "Cy"}});
  service->command("block", Json::array({CY, true}));
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.blocked.size() == 1; }));
  // One coordinate, null, and an x just over 10,000,000: none of them opens the share page.
  EXPECT_FALSE(app.begin_map_share(Json::array({1.0})));
  EXPECT_FALSE(app.begin_map_share(Json()));
  EXPECT_FALSE(app.begin_map_share(Json::array({10'000'001.0, 0.0})));
  EXPECT_EQ(app.page(), "inbox");

  ASSERT_TRUE(app.begin_map_share(Json::array({123456.7, -98765.4, 0.5, 9.0}), "Camp", 42));
  interp.update();
  EXPECT_EQ(host.page, "contacts");
  EXPECT_EQ(text_of(w("title")), "Share location");
  // Coordinates are rounded to whole numbers and grouped by thousands: 123456.7 gives 123,457 and
  // -98765.4 gives -98,765.
  EXPECT_TRUE(has(labels(), "Camp\nX: 123,457  \u00b7  Y: -98,765\nSelect contacts, then tap Send."));
  EXPECT_EQ(app.row_keys(), (std::vector<std::string>{ANA, BO}));  // no blocked contact
  EXPECT_EQ(text_of(w("share_send")), "Send to 0 contacts");
  EXPECT_EQ(w("share_send").cget("-state").to_string(), "disabled");
  EXPECT_TRUE(app.toggle_recipient(BO));
  EXPECT_TRUE(app.toggle_recipient(ANA));
  EXPECT_EQ(text_of(w("share_send")), "Send to 2 contacts");
  EXPECT_EQ(app.row_widget(ANA)->cget("-background").to_string(), "#22546b");
  EXPECT_TRUE(has(buttons(), "Ana \u00b7 Selected \u2713\n400-000-1111"));
  save_screen("share");

  ASSERT_TRUE(app.send_selected());
  // Two recipients have no single conversation to open, so the app goes to the inbox.
  EXPECT_EQ(app.page(), "inbox");
  EXPECT_EQ(host.notices.back(), "Shared with 2 contacts");
  ASSERT_TRUE(settle([](const MessagingView& v) { return v.conversations.size() == 2; }));
  for (const Conversation& c : service->view().conversations) {
    EXPECT_EQ(c.last.message, "Shared waypoint: Camp");
    EXPECT_EQ(c.last.location_icon, "dot");  // 42 is no icon key
  }
}

TEST_F(MessagesAppTest, ShareLimitAndChangedContacts) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 101; ++i) {
    // Adding 10000 and 1000 keeps the digits at a fixed width: numbers run from 4001010000 to
    // 4001010100 and names from P1000 to P1100, so text order is also numeric order.
    many.emplace_back("40010" + std::to_string(10000 + i), "P" + std::to_string(1000 + i));
  }
  contacts(many);
  ASSERT_TRUE(app.begin_map_share(Json::array({1.0, 2.0})));
  interp.update();
  // Chooses many[100] down to many[1], exactly 100 contacts, which leaves many[0] as the one too
  // many.
  for (int i = 100; i >= 1; --i) ASSERT_TRUE(app.toggle_recipient(many[i].first));
  EXPECT_EQ(text_of(w("share_send")), "Send to 100 contacts");
  EXPECT_FALSE(app.toggle_recipient(many[0].first));
  EXPECT_EQ(error_line(), "Share with up to 100 contacts at a time.");
  EXPECT_EQ(app.selected_recipients().size(), 100U);
  EXPECT_EQ(*app.selected_recipients().begin(), many[1].first);  // ascending
  EXPECT_TRUE(app.toggle_recipient(many[50].first));  // removing works at 100
  EXPECT_EQ(text_of(w("share_send")), "Send to 99 contacts");

  // A contact blocked after the last render: the send is refused and nothing is dropped.
  service->command("block", Json::array({many[1].first, true}));
  // Polls without drawing. settle would draw the page, and a draw already drops the blocked
  // contact, so the refusal could not be observed.
  while (service->view().blocked.empty()) {
    service->poll();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(app.send_selected());
  EXPECT_EQ(error_line(), "Your contacts changed. Select unblocked contacts again.");
  // The refused send keeps the whole selection: 100 less the one that was taken out above.
  EXPECT_EQ(app.selected_recipients().size(), 99U);
  // The next render drops it; one recipient left opens that conversation.
  host.draw_phone_app();
  EXPECT_EQ(app.selected_recipients().size(), 98U);
}

TEST_F(MessagesAppTest, SendLocationPinFromDetails) {
  contacts({{ANA, "Ana"}});
  host.page = "contacts";
  open("details", ANA);
  // The host has no position yet, so there is nothing to pin and the error line says so.
  app.share_pin();
  EXPECT_EQ(error_line(), "Waiting for your current location.");
  host.own_position = host::OwnPosition{10.0, 20.0, 90.0, 1.0};
  // Opened again because a navigation clears the error left by the first try.
  open("details", ANA);
  app.share_pin();
  EXPECT_EQ(app.page(), "share");
  // The contact whose details were open is selected already, so the pin can be sent without
  // choosing anyone.
  EXPECT_EQ(app.selected_recipients(), (std::set<std::string>{ANA}));
  EXPECT_EQ(text_of(w("share_send")), "Send to 1 contact");
  ASSERT_TRUE(app.send_selected());
  // A single recipient leads straight to their conversation, unlike a share with several.
  EXPECT_EQ(app.page(), "thread");
  EXPECT_EQ(app.peer(), ANA);
  EXPECT_EQ(host.notices.back(), "Shared with 1 contact");
  // An unsaved number ends with nothing selected.
  open("details", BO);
  app.share_pin();
  EXPECT_TRUE(app.selected_recipients().empty());
}

// ---- A damaged history -------------------------------------------------------------------------

class DamagedHistoryTest : public testing::TkTest {
 protected:
  // The test creates the service itself, because the file has to be damaged before the service
  // opens it. A test of this fixture must therefore have created one before it ends, since this
  // body stops it.
  ~DamagedHistoryTest() override {
    app.hide();
    host.app = nullptr;
    service->stop();
    service->wait_stopped(10);
  }
  // The order follows the same rule as in the fixture above: the app is destroyed first and the
  // folder last.
  test_support::TempDir dir{"messages-damaged"};
  PhoneHost host{interp};
  std::unique_ptr<MessagingService> service;
  MessagesApp app{host};
};

// A phone history that is no database: messaging stops, the error line names the file and what to
// do instead of "Could not open or save phone history.", and neither the inbox nor the contact
// book calls its list empty, at the folded and the unfolded phone's size; the file is left as it
// is.
TEST_F(DamagedHistoryTest, ADamagedHistoryIsNamedAndNoListIsCalledEmpty) {
  const std::filesystem::path file = test_support::account_folder(dir.path()) / "messages.sqlite3";
  // The damage is done before the service starts, so the worker meets it at its first opening. The
  // returned content is kept for the comparison at the end.
  const std::string damaged = test_support::write_damaged_file(file);
  const std::string named = "Could not read the phone history file messages.sqlite3 in " +
                            file.parent_path().string() +
                            ". No message can be shown, sent or received while it cannot be "
                            "read. Report this through Settings \u2192 Report a problem.";
  MessagingOptions options;
  options.path = file;
  options.credentials = [](const std::string&, const std::string&) {
    return std::optional<std::string>();
  };
  service = std::make_unique<MessagingService>(Json::object(), Json::object(), true,
                                               std::move(options));
  const api::PlayerIdentity player{"d1", STEAM, "7", {}, {}};
  service->start(player);
  service->set_power(true);
  host.service = service.get();
  host.app = &app;
  app.set_identity(player);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // Waits for a status and not for a number, since a history that cannot be read may never yield
  // one. The deadline keeps a failure from hanging the run.
  while (service->view().status != "Messaging stopped" &&
         std::chrono::steady_clock::now() < deadline) {
    service->poll();
    std::this_thread::sleep_for(10ms);
  }
  // The loop also ends at the deadline, so the status is checked before the pages are looked at.
  ASSERT_EQ(service->view().status, "Messaging stopped");
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    host.resize(width, height);
    for (const char* page : {"inbox", "contacts"}) {
      SCOPED_TRACE(page);
      app.navigate(page);
      interp.update();
      const tk::Widget error = *app.widget("error");
      // A widget that has a manager is on the page. The error line must have one, and the text for
      // an empty list further down must not.
      EXPECT_FALSE(tk::winfo(interp, "manager", error.path()).to_string().empty());
      test_support::expect_path_kept_whole(error, named);
      // Not "No messages yet\nShare your number to get started." nor "Save the numbers ...".
      EXPECT_EQ(tk::winfo(interp, "manager", app.widget("empty")->path()).to_string(), "");
      save_screen(std::string(look) + "_" + page);
    }
  }
  // Equal content shows that neither the service nor the pages wrote to the file.
  EXPECT_EQ(test_support::read_text_file(file), damaged);
}

// ---- message_time ------------------------------------------------------------------------------

TEST(MessageTime, LocalTimeWithEnglishMonths) {
  const char* saved = std::getenv("TZ");
  // Copied because the pointer from getenv may become invalid once the variable is changed.
  const std::string previous = saved ? saved : "";
  // In a POSIX time zone text the sign is reversed: CET-1 lies one hour east of UTC, and no
  // daylight saving is named.
  test_support::set_environment("TZ", "CET-1");
  // The C library takes up the changed variable here.
  tzset();
  // 14:02:09 UTC is 15:02 in this zone, and the seconds are not shown.
  EXPECT_EQ(message_time("2026-03-05T14:02:09.123Z"), "05 Mar \u00b7 15:02");
  // 23:30 plus one hour crosses midnight, so the day and the month move on too.
  EXPECT_EQ(message_time("2026-12-31T23:30:00+00:00"), "01 Jan \u00b7 00:30");
  EXPECT_EQ(message_time("2026-07-04T08:05:00"), "04 Jul \u00b7 08:05");  // local already
  EXPECT_EQ(message_time("yesterday"), "Unknown time");
  EXPECT_EQ(message_time(""), "Unknown time");
  // A variable that was not set is removed again, since an empty TZ is not the same as none.
  if (saved) {
    test_support::set_environment("TZ", previous);
  } else {
    test_support::unset_environment("TZ");
  }
  // Without this, later tests in the same process could still run in the test's zone.
  tzset();
}

// page_content picks out of the view what a page shows, so two views with equal keys look the same
// on that page.
TEST(PageContent, OnlyWhatThePageShowsCounts) {
  MessagingView view;
  view.contacts = {{ANA, "Ana", false, false}};
  view.peer = ANA;
  view.messages.resize(1);
  const ContentKey thread = page_content("thread", ANA, view);
  MessagingView squad = view;
  // Neither the squad status nor the unread count appears in a conversation, so changing them must
  // leave its key equal.
  squad.squad_status = "Squad connected";
  squad.unread = 4;
  EXPECT_EQ(page_content("thread", ANA, squad), thread);
  MessagingView other = view;
  other.peer = BO;  // the view still belongs to another conversation
  // Otherwise Bo's messages would stand under Ana's name until the view catches up with the page.
  EXPECT_TRUE(page_content("thread", ANA, other).messages.empty());
  MessagingView live = view;
  live.live_locations[ANA] = LiveLocation{};
  // The details page does depend on the live location, so there the change must show in the key.
  EXPECT_NE(page_content("details", ANA, live), page_content("details", ANA, view));
  // The page for a new message takes nothing from the view, so its key stays the default one
  // although the view holds a contact, a message and a live location.
  EXPECT_EQ(page_content("new", std::nullopt, live), ContentKey{});
}

}  // namespace
}  // namespace wendral::messaging
