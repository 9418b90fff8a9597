// The shell of the messages app: placing the page, building what every page shares, deciding
// between a rebuild and an in-place refresh, navigation, and the app's own error line.
#include "messaging/messages_app.h"

#include <algorithm>
#include <cmath>

#include "core/numbers.h"
#include "messaging/app_messages.h"
#include "phone/dark_scrollbar.h"
#include "phone/phone_text_size.h"
#include "tk/fonts.h"

namespace wendral::messaging {
namespace {

constexpr const char* PRESSED = "#254663";
constexpr const char* ERROR_INK = "#ffbe79";
constexpr const char* FONT = "Segoe UI";

// Pages not named here, such as "thread", "new" or "share", count as messages pages.
// launcher_of("details") gives "contacts" and launcher_of("share") gives "messages".
bool contacts_page(std::string_view page) {
  return page == "contacts" || page == "contact" || page == "details";
}

// The launcher app a page belongs to.
std::string launcher_of(std::string_view page) {
  return contacts_page(page) ? "contacts" : "messages";
}

// Held in a function-local static, built on the first call, because view() hands out a reference
// that must stay valid after the call returns.
const MessagingView& empty_view() {
  static const MessagingView view = [] {
    MessagingView v;
    v.status = "Offline preview";
    return v;
  }();
  return view;
}

}  // namespace

MessagesApp::MessagesApp(host::Host& host) : app_(host) {}

// A page still on screen is taken down without remember() or a "view" command. The TclError is
// swallowed because an exception leaving a destructor would end the program.
MessagesApp::~MessagesApp() {
  // The widgets may outlive the app only when the interpreter is gone already.
  try {
    if (visible_) destroy_page();
  } catch (const tk::TclError&) {
  }
}

// Asked of the host at each use rather than cached here. It may be null, and view() and command()
// both cover that case.
MessagingService* MessagesApp::service() const { return app_.messaging(); }

// Without a service the pages draw from the static preview view, so callers need no null check.
const MessagingView& MessagesApp::view() const {
  const MessagingService* current = service();
  return current != nullptr ? current->view() : empty_view();
}

// False covers both a missing service and a command that the service answered with false. The
// arguments are moved from only when there is a service.
bool MessagesApp::command(const std::string& name, core::Json args) const {
  MessagingService* current = service();
  return current != nullptr && current->command(name, std::move(args));
}

// ---- Widgets ---------------------------------------------------------------------------------

std::string MessagesApp::child(const tk::Widget& parent, std::string_view name) const {
  // The root's path is itself a dot, so it is dropped before joining: a child x of the root
  // becomes ".x", not "..x", while under ".a" it becomes ".a.x".
  return (parent.path() == "." ? "" : parent.path()) + "." + app_.interp().unique_name(name);
}

// Halves go to the even neighbour: at a scale of 1.5, 9 becomes 13.5 and then 14, while 7 becomes
// 10.5 and then 10.
int MessagesApp::scaled(double value) const {
  return static_cast<int>(core::round_half_even(value * scale_));
}

tk::Obj MessagesApp::font(int size, bool bold) const {
  return tk::font_value(app_.interp(), tk::FontSpec{FONT, scaled(size), bold});
}

// The caller's options are appended after the defaults, so an option given twice takes the
// caller's value. The label comes back unpacked; placing it is up to the caller.
tk::Widget MessagesApp::label(const tk::Widget& parent, const std::string& text, const char* color,
                              int size, const tk::Args& options) const {
  return tk::create_widget(app_.interp(), tk::WidgetKind::label, child(parent, "label"),
                           tk::concat({"-text", text, "-background", BG, "-foreground", color,
                                       "-font", font(size)},
                                      options));
}

tk::Widget MessagesApp::button(const tk::Widget& parent, const std::string& text,
                               std::function<void()> command, const tk::Args& options) const {
  // A font among the options comes later and wins over the default.
  const tk::Widget widget = tk::create_widget(
      app_.interp(), tk::WidgetKind::button, child(parent, "button"),
      tk::concat({"-text", text, "-background", PANEL, "-foreground", TEXT, "-activebackground",
                  PRESSED, "-activeforeground", TEXT, "-relief", "flat", "-borderwidth", 0,
                  "-cursor", "hand2", "-padx", scaled(9), "-pady", scaled(7), "-font", font(9)},
                 options));
  tk::set_disabled_label(widget);  // its colours may come among the options
  widget.set_callback("-command", std::move(command));
  return widget;
}

// Unlike label() and button(), this one also packs the new widget, so the order of calls sets the
// order of the fields on the page.
tk::Widget MessagesApp::entry(const tk::Widget& parent, const std::string& value) {
  const tk::Widget widget = tk::create_widget(
      app_.interp(), tk::WidgetKind::entry, child(parent, "entry"),
      {"-background", PANEL, "-foreground", TEXT, "-insertbackground", TEXT, "-relief", "flat",
       "-font", font(10)});
  widget.call({"insert", 0, value});
  tk::pack(widget, {"-fill", "x", "-ipady", scaled(7)});
  return widget;
}

// Tk reports an empty manager name for a widget that no geometry manager holds. Packing happens
// only when the state really changes, so a widget already on the page keeps its place, and the
// options passed for it are then ignored.
void MessagesApp::show_widget(const tk::Widget& widget, bool visible, const tk::Args& options) {
  const bool managed =
      !tk::winfo(widget.interp(), "manager", widget.path()).to_string().empty();
  if (visible && !managed) {
    tk::pack(widget, options);
  } else if (!visible && managed) {
    widget.interp().call({"pack", "forget", widget.path()});
  }
}

// Compares first, so a refresh that brings the same text does not reconfigure the widget.
void MessagesApp::text_value(const tk::Widget& widget, const std::string& value) {
  if (widget.cget("-text").to_string() != value) widget.configure({"-text", value});
}

// Both tests are needed: the optional may still hold a handle after the Tk widget behind it has
// been destroyed with its page.
bool MessagesApp::alive(const std::optional<tk::Widget>& widget) {
  return widget.has_value() && widget->exists();
}

// Looks a widget up by name. The table holds pointers to the members, so it reads their present
// state; an unknown name and a widget that this page did not build both give nullopt.
std::optional<tk::Widget> MessagesApp::widget(std::string_view name) const {
  if (!visible_) return std::nullopt;
  const std::map<std::string_view, const std::optional<tk::Widget>*> named{
      {"frame", &frame_},
      {"title", &title_label_},
      {"number", &number_button_},
      {"status", &status_label_},
      {"error", &error_label_},
      {"share_send", &share_send_button_},
      {"body", &body_},
      {"composer", &composer_},
      {"recipient", &recipient_},
      {"contact_name", &contact_name_},
      {"send", &send_button_},
      {"send_hint", &send_hint_},
      {"empty", &empty_label_},
      {"more", &more_button_},
      {"rows", &rows_frame_},
      {"sharing_info", &sharing_info_},
      {"live_route", &live_route_button_},
      {"edit_contact", &edit_contact_button_},
      {"detail_message", &detail_message_button_},
      {"detail_pin", &detail_pin_button_},
      {"share_contact", &share_contact_button_},
  };
  // The scroller and the two switches are not stored as plain optional widgets, so they are
  // converted here. A switch that is not built falls through to the table, which has no such name,
  // and the answer is nullopt.
  if (name == "scroller") {
    return scroller_ ? std::optional<tk::Widget>(*scroller_) : std::nullopt;
  }
  if (name == "sharing_switch" && sharing_checkbox_) return sharing_checkbox_->canvas();
  if (name == "block_switch" && block_checkbox_) return block_checkbox_->canvas();
  const auto it = named.find(name);
  return it == named.end() ? std::nullopt : *it->second;
}

std::optional<tk::Widget> MessagesApp::row_widget(const std::string& key) const {
  const auto it = rows_.find(key);
  if (it == rows_.end()) return std::nullopt;
  return it->second.widget;
}

std::vector<std::string> MessagesApp::row_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, row] : rows_) keys.push_back(key);
  return keys;
}

// ---- Show and hide ---------------------------------------------------------------------------

bool MessagesApp::show(const tk::Canvas& canvas, int width, int height) {
  tk::Interp& tcl = app_.interp();
  // Only coming out of hiding needs this, since navigate() sends its own "view" command. The peer
  // is named for a thread; other pages send an empty string.
  if (!visible_) command("view", core::Json::array({page_ == "thread" ? peer_.value_or("") : ""}));
  const MessagingView& current = view();
  // Size, page and peer together decide whether the widgets can stay. With an equal key only
  // refresh() runs; a change in any of the four values builds the page anew.
  const PageKey key{width, height, page_, peer_};
  if (visible_ && key_ == key) {
    refresh(current);
    return true;
  }

  // A rebuild that keeps page and peer (a size change) carries scroll, focus and caret over.
  std::optional<std::pair<double, double>> scroll_memory;
  std::optional<std::string> focus_memory;
  // Kept as text because the two kinds of field count differently: the composer, a text widget,
  // gives a line.column index, an entry a plain character index.
  std::string caret_memory;
  // navigate() clears key_, so a page reached through it starts without the old scroll position
  // and focus, even when page and peer are the same.
  if (visible_ && key_ && key_->page == page_ && key_->peer == peer_) {
    if (scroller_ && scroller_->exists()) {
      const std::vector<double> fractions = scroller_->call({"yview"}).to_double_list();
      if (fractions.size() == 2) scroll_memory = std::pair{fractions[0], fractions[1]};
    }
    const std::optional<std::string> focused = tk::focus_get(tcl);
    if (alive(composer_) && focused == composer_->path()) {
      focus_memory = "composer";
      caret_memory = composer_->call({"index", "insert"}).to_string();
    }
    for (const auto& [name, field] : {std::pair{"recipient", &recipient_},
                                      std::pair{"contact_name", &contact_name_}}) {
      if (alive(*field) && focused == (*field)->path()) {
        focus_memory = name;
        caret_memory = (*field)->call({"index", "insert"}).to_string();
      }
    }
  }

  // Must come before destroy_page(), as it reads the typed text out of the live widgets.
  remember();
  destroy_page();
  canvas_ = canvas;
  ++builds_;

  // The tighter side decides, against a base of 500, held between 1.0 and 1.85. A page of 750 by
  // 600 gives min(1.5, 1.2) = 1.2 and so a pad of 12; 400 by 400 stays at 1.0.
  scale_ = std::max(1.0, std::min({1.85, width / 500.0, height / 500.0}));
  pad_ = static_cast<int>(core::round_half_even(10.0 * scale_));
  columns_ = width >= 600 && (page_ == "contacts" || page_ == "share") ? 2 : 1;

  const tk::Widget frame = tk::create_widget(tcl, tk::WidgetKind::frame,
                                             child(canvas, "messages"),
                                             {"-background", BG});
  frame_ = frame;
  // The frame is shown as a canvas item, anchored at its top centre and given the full page size.
  // destroy_page() has to remove both the item and the frame.
  window_ = canvas.create_item(tk::ItemKind::window, {width / 2.0, 0.0},
                               {"-anchor", "n", "-width", width, "-height", height, "-window",
                                frame.path(), "-tags", "phone_messages"});
  key_ = key;
  visible_ = true;
  // These handles point into the page just destroyed. A page sets only the ones it builds, so the
  // rest must be empty, or a later test would take an old handle for a control of this page.
  rows_.clear();
  composer_.reset();
  recipient_.reset();
  contact_name_.reset();
  number_button_.reset();
  share_send_button_.reset();
  send_button_.reset();
  send_hint_.reset();
  more_button_.reset();
  // Stays false while the page is being built; the whole holder is bound in one pass further down.
  wheel_ready_ = false;

  // Header: back and title.
  const tk::Widget header = tk::create_widget(tcl, tk::WidgetKind::frame, child(frame, "header"),
                                              {"-background", BG});
  tk::pack(header, {"-fill", "x", "-padx", pad_, "-pady", tk::make_list({pad_, 0})});
  tk::pack(button(header, "\u2039", [this] { back(); }), {"-side", "left"});
  std::string title;
  if (page_ == "inbox") title = "Messages";
  if (page_ == "contacts") title = "Contacts";
  if (page_ == "new") title = "New message";
  if (page_ == "contact") title = "Save contact";
  if (page_ == "share") title = pending_contact_ ? "Share contact" : "Share location";
  if ((page_ == "thread" || page_ == "details") && peer_) title = contact_label(*peer_);
  // Catches pages with no title of their own, such as "delete_chat", as well as a thread without a
  // peer or a contact label that comes back empty.
  if (title.empty()) title = "Messages";
  // A thread's title and subtitle open the peer's contact page. COFFRA is left out: its thread
  // carries app notifications and shows no number.
  const bool link = page_ == "thread" && peer_ && *peer_ != COFFRA;
  title_label_ = label(header, title, link ? ACCENT : TEXT, 12, {"-anchor", "w"});
  tk::pack(*title_label_, {"-side", "left", "-padx", 6, "-fill", "x", "-expand", 1});
  if (link) {
    title_label_->configure({"-cursor", "hand2"});
    title_label_->bind("<Button-1>", [this] { open_peer_contact(); });
  }

  // Second line: the own number, or the peer's subtitle.
  const std::optional<std::string>& number = current.number;
  // Remembers the widget under which show_error() places its line. Pages with neither a number
  // button nor a subtitle fall back to the status label below.
  second_line_.reset();
  if (page_ == "inbox" || page_ == "contacts") {
    number_button_ = button(frame,
                            number && !number->empty() ? "My number  " + display_number(*number)
                                                       : "Waiting for phone number",
                            [this] { copy_number(); });
    tk::pack(*number_button_, {"-fill", "x", "-padx", 8, "-pady", tk::make_list({6, 3})});
    second_line_ = number_button_;
  } else if ((page_ == "thread" || page_ == "details") && peer_) {
    const tk::Widget subtitle =
        label(frame, *peer_ == COFFRA ? "App notifications" : display_number(*peer_), MUTED, 8);
    tk::pack(subtitle);
    if (link) {
      subtitle.configure({"-cursor", "hand2"});
      subtitle.bind("<Button-1>", [this] { open_peer_contact(); });
    }
    second_line_ = subtitle;
  }
  // A failure's status ("Could not renew messaging access. Retrying shortly.") takes two lines.
  status_label_ = label(frame, current.status, MUTED, 8,
                        {"-wraplength", width - 2 * pad_, "-anchor", "w", "-justify", "left"});
  tk::pack(*status_label_, {"-fill", "x", "-padx", 10});
  if (!second_line_) second_line_ = status_label_;
  // An error of the app's own hides the service's error until local_error_ is cleared. refresh()
  // applies the same order, so the line does not change between a rebuild and a refresh.
  const std::string error = !local_error_.empty() ? local_error_ : current.error;
  error_label_ = label(frame, error, ERROR_INK, 8,
                       {"-wraplength", width - 2 * pad_, "-anchor", "w", "-justify", "left"});
  // A damaged history file's text names its folder.
  phone::keep_paths_whole(*error_label_);
  // Packed only when there is text, so an empty error takes no room. The label exists either way,
  // ready for refresh() or show_error() to place it.
  if (!error.empty()) tk::pack(*error_label_, {"-fill", "x", "-padx", 10});

  if (page_ == "inbox") {
    const tk::Widget actions = tk::create_widget(tcl, tk::WidgetKind::frame,
                                                 child(frame, "actions"), {"-background", BG});
    tk::pack(actions, {"-fill", "x", "-padx", 8, "-pady", 5});
    tk::pack(button(actions, "New message", [this] { navigate("new"); }), {"-side", "left"});
    tk::pack(button(actions, "Contacts", [this] { navigate("contacts"); }), {"-side", "right"});
  }
  // An empty peer_ compares unequal to COFFRA, so a new message without a recipient still gets its
  // composer, while the notification thread gets none.
  if ((page_ == "thread" || page_ == "new") && peer_ != COFFRA) composer(height);
  if (page_ == "share") {
    share_send_button_ = button(frame, "Send to selected", [this] { send_selected(); });
    // Packed before the expanding holder, because Tk's packer hands out room in packing order: the
    // button keeps its strip at the bottom and the list takes what is left.
    tk::pack(*share_send_button_, {"-side", "bottom", "-fill", "x", "-padx", pad_, "-pady",
                                   tk::make_list({0, pad_})});
  }

  // The scrolling body.
  const tk::Widget holder = tk::create_widget(tcl, tk::WidgetKind::frame, child(frame, "holder"),
                                              {"-background", BG});
  tk::pack(holder, {"-fill", "both", "-expand", 1, "-padx", pad_, "-pady", pad_});
  // Only a handle on a chosen path at this point. The path goes to scrolled_body(), and the yview
  // calls below address the scroller through this handle.
  const tk::Widget scroller(tcl, child(holder, "scroller"));
  const phone::ScrolledBody scrolled =
      phone::scrolled_body(holder, scroller.path(), child(scroller, "body"), BG);
  scroller_ = scrolled.canvas;
  body_ = scrolled.body;
  const tk::Widget& body = scrolled.body;
  build_body(body, current, width - 2 * pad_ - 12);
  // Records what the body was built from, so the next refresh() with equal content leaves the rows
  // alone.
  content_key_ = page_content(page_, peer_, current);

  // Typed values of this page come back.
  const auto form = form_values_.find({page_, peer_.value_or("")});
  if (form != form_values_.end()) {
    for (const auto& [name, text] : form->second) {
      // remember() stores only these two names, so anything other than "recipient" is the contact
      // name. A field missing from this build is skipped.
      const std::optional<tk::Widget>& field = name == "recipient" ? recipient_ : contact_name_;
      if (!field) continue;
      field->call({"delete", 0, "end"});
      field->call({"insert", 0, text});
    }
  }

  // Comes after the body is built, since bind_wheel() reaches only the widgets that exist when it
  // runs.
  bind_wheel(holder);
  wheel_ready_ = true;
  // Lets Tk finish the layout first; the yview moves below work on fractions of the content
  // height, which is not settled until then.
  tcl.update_idletasks();

  // A thread opens at its newest end. After a size change it keeps its place only if the reader
  // had scrolled up: (0.40, 0.70) returns to 0.40, while (0.75, 0.99) counts as the end and goes
  // to 1.0.
  if (page_ == "thread") {
    scroller.call({"yview", "moveto",
                   scroll_memory && scroll_memory->second < 0.98 ? scroll_memory->first : 1.0});
  } else if (scroll_memory) {
    scroller.call({"yview", "moveto", scroll_memory->first});
  }

  // The text was put back before this, so the caret index has characters to land on. The composer
  // takes a mark, the entries take icursor.
  if (focus_memory) {
    if (*focus_memory == "composer" && composer_) {
      tk::focus(*composer_);
      composer_->call({"mark", "set", "insert", caret_memory});
    } else if (*focus_memory == "recipient" && recipient_) {
      tk::focus(*recipient_);
      recipient_->call({"icursor", caret_memory});
    } else if (*focus_memory == "contact_name" && contact_name_) {
      tk::focus(*contact_name_);
      contact_name_->call({"icursor", caret_memory});
    }
  }
  return true;
}

// Binds the widget and then its whole subtree, because a Tk binding on a frame does not fire for
// events delivered to its children.
void MessagesApp::bind_wheel(const tk::Widget& widget) {
  widget.bind("<MouseWheel>", [this](const tk::Event& event) { return wheel(event); });
  for (const tk::Obj& name :
       app_.interp().call({"winfo", "children", widget.path()}).to_list()) {
    bind_wheel(tk::Widget(app_.interp(), name.to_string()));
  }
}

tk::Flow MessagesApp::wheel(const tk::Event& event) {
  // Truncated toward zero: less than a notch scrolls nothing.
  const int units = -(event.delta / 120);
  // Tk's delta is positive when the wheel turns away from the user, hence the minus sign: 240
  // gives -2, two units up, and -120 gives 1 down.
  if (units != 0 && scroller_ && scroller_->exists()) {
    scroller_->call({"yview", "scroll", units, "units"});
  }
  return tk::Flow::stop;
}

// Saves what was typed, then lets go of the field handles. That makes a second call harmless:
// after navigate() has changed page_ and peer_, the call in show() finds no live fields and cannot
// file the old text under the new page.
void MessagesApp::remember() {
  if (alive(composer_)) {
    // "end-1c" leaves out the newline that a Tk text widget keeps at its end. An emptied composer
    // is stored too and so replaces the earlier draft.
    drafts_[peer_ && !peer_->empty() ? *peer_ : "new"] =
        composer_->call({"get", "1.0", "end-1c"}).to_string();
  }
  std::map<std::string, std::string> values;
  if (alive(recipient_)) values["recipient"] = recipient_->call({"get"}).to_string();
  if (alive(contact_name_)) values["contact_name"] = contact_name_->call({"get"}).to_string();
  // A page without these fields leaves earlier saved values untouched.
  if (!values.empty()) form_values_[{page_, peer_.value_or("")}] = std::move(values);
  composer_.reset();
  recipient_.reset();
  contact_name_.reset();
}

// Can be called again without effect, since each handle is checked and then dropped. It saves
// nothing, so callers that want the typed text kept call remember() first.
void MessagesApp::destroy_page() {
  // The switches let go of their variables before the page (and their canvases) go.
  sharing_checkbox_.reset();
  block_checkbox_.reset();
  sharing_choice_.reset();
  block_choice_.reset();
  if (window_ && canvas_ && canvas_->exists()) canvas_->delete_items(*window_);
  window_.reset();
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  scroller_.reset();
  body_.reset();
}

void MessagesApp::hide() {
  remember();
  // A share is not resumed after hiding: what was to be sent and who was selected are dropped, and
  // the next opening starts from the contacts. This follows remember(), which files the form under
  // the page it was typed on.
  if (page_ == "share") {
    pending_pin_.reset();
    page_ = "contacts";
    pending_pin_name_.reset();
    pending_contact_.reset();
    selected_.clear();
  }
  // An empty peer tells the service that no thread is on screen. It is sent only if a page was
  // showing, so hiding twice reports once.
  if (visible_) command("view", core::Json::array({""}));
  visible_ = false;
  destroy_page();
  key_.reset();
  content_key_.reset();
  rows_.clear();
}

void MessagesApp::close() { hide(); }

void MessagesApp::reset_state() {
  // Has to come first: hide() calls remember(), which writes into drafts_ and form_values_.
  // Clearing them before it would let the text of the open page survive the reset.
  hide();
  page_ = "inbox";
  peer_.reset();
  local_error_.clear();
  drafts_.clear();
  form_values_.clear();
  contact_return_.reset();
  pending_pin_.reset();
  pending_pin_name_.reset();
  pending_pin_icon_ = "dot";
  pending_contact_.reset();
  selected_.clear();
}

// A missing identity changes nothing, and the first one is merely recorded. Only a different
// steam_id wipes the state, so drafts and selections do not pass from one account to the next.
void MessagesApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  if (!identity) return;
  if (account_ && *account_ != identity->steam_id) reset_state();
  account_ = identity->steam_id;
}

// Opening a launcher moves to its list only if the current page belongs to the other launcher.
// Opening "contacts" while on "details" therefore keeps the page and its peer.
void MessagesApp::on_open(std::string_view page) {
  if (page == "contacts" && !contacts_page(page_)) {
    page_ = "contacts";
    peer_.reset();
  } else if (page == "messages" && contacts_page(page_)) {
    page_ = "inbox";
    peer_.reset();
  }
}

// Milder than reset_state(): drafts, form values and the local error are kept.
void MessagesApp::reset_to_inbox() {
  hide();
  page_ = "inbox";
  peer_.reset();
}

// ---- Navigation --------------------------------------------------------------------------------

void MessagesApp::navigate(std::string page, std::optional<std::string> peer) {
  // Must run while page_ and peer_ still name the page being left, as they form the keys under
  // which the text is saved.
  remember();
  page_ = std::move(page);
  peer_ = std::move(peer);
  local_error_.clear();
  command("view", core::Json::array({page_ == "thread" ? peer_.value_or("") : ""}));
  // Makes show() rebuild even if the target is the page already on screen.
  key_.reset();
  const std::string launcher = launcher_of(page_);
  // A page of the other launcher needs that app opened, as when a thread's title leads to a
  // contact. Within the same launcher a redraw is enough.
  if (app_.phone_app() != launcher) {
    app_.open_phone_app(launcher);
  } else {
    app_.draw_phone_app();
  }
}

// One step up from the current page. The order of the tests matters: a contact page opened from a
// thread goes back to that thread through contact_return_, and without it falls through to the
// list of the open launcher.
bool MessagesApp::back() {
  if (page_ == "delete_chat") {
    navigate("thread", peer_);
  } else if (contact_return_ && (page_ == "contact" || page_ == "details")) {
    std::optional<std::string> target = std::move(contact_return_);
    // Moving from an optional leaves it holding a value, so without this reset the next "back"
    // from a contact page would still take the thread branch.
    contact_return_.reset();
    navigate("thread", std::move(target));
  } else if (page_ == "share") {
    // Read before the pending values are cleared, since it decides the way back: a shared contact
    // returns to the contacts, a shared location to the maps app.
    const bool card = pending_contact_.has_value();
    pending_pin_.reset();
    pending_pin_name_.reset();
    pending_contact_.reset();
    selected_.clear();
    if (card) {
      navigate("contacts");
    } else {
      app_.open_phone_app("maps");
    }
  } else if (page_ == "inbox" || page_ == "contacts") {
    app_.phone_home();
  } else {
    navigate(app_.phone_app() == "contacts" ? "contacts" : "inbox");
  }
  return true;
}

// The text is stored even when no page is showing; show() then displays it on the next build, and
// navigate() clears it.
void MessagesApp::show_error(const std::string& text) {
  local_error_ = text;
  if (!visible_ || !alive(error_label_)) return;
  text_value(*error_label_, phone::paths_kept_whole(*error_label_, text));
  const tk::Args place{"-fill", "x", "-padx", 10};
  // The line is taken out and packed again, because it may already stand elsewhere, such as under
  // the status label, and show_widget() would leave it there.
  if (alive(second_line_)) {
    app_.interp().call({"pack", "forget", error_label_->path()});
    tk::pack(*error_label_, tk::concat({"-after", second_line_->path()}, place));
  } else {
    show_widget(*error_label_, true, place);
  }
}

// ---- Refresh -----------------------------------------------------------------------------------

void MessagesApp::refresh(const MessagingView& current) {
  if (!alive(frame_)) return;
  if (alive(status_label_)) text_value(*status_label_, current.status);
  const std::string error = !local_error_.empty() ? local_error_ : current.error;
  if (alive(error_label_)) {
    text_value(*error_label_, phone::paths_kept_whole(*error_label_, error));
    show_widget(*error_label_, !error.empty(),
                {"-fill", "x", "-padx", 10, "-after", status_label_->path()});
  }
  if (alive(number_button_)) {
    text_value(*number_button_, current.number && !current.number->empty()
                                    ? "My number  " + display_number(*current.number)
                                    : "Waiting for phone number");
  }
  // The title follows the contact's current label, so a changed name shows without a rebuild.
  if ((page_ == "thread" || page_ == "details") && peer_ && alive(title_label_)) {
    text_value(*title_label_, contact_label(*peer_));
  }
  ContentKey content = page_content(page_, peer_, current);
  if (content_key_ == content) return;

  double last = 1.0;
  // Measured in canvas units rather than as a fraction, because the content height may change
  // below. A fraction of 0.5 in a height of 1000 is 500; once the height is 2000, the same place
  // is 0.25.
  double offset = 0.0;
  if (scroller_ && scroller_->exists()) {
    const std::vector<double> fractions = scroller_->call({"yview"}).to_double_list();
    const std::vector<double> box = scroller_->call({"bbox", "all"}).to_double_list();
    if (fractions.size() == 2) {
      last = fractions[1];
      if (box.size() == 4) offset = fractions[0] * (box[3] - box[1]);
    }
  }
  if (page_ == "thread" || page_ == "inbox" || page_ == "contacts" || page_ == "share") {
    render_rows(current);
  } else if (page_ == "details") {
    refresh_details(current);
  }
  content_key_ = std::move(content);
  if (!body_ || !scroller_) return;
  // The new rows must be laid out before bbox is read, or the offset would be divided by the old
  // height.
  app_.interp().update_idletasks();
  const std::vector<double> box = scroller_->call({"bbox", "all"}).to_double_list();
  // A thread that stood at its end follows new messages; one scrolled up stays where it was. The
  // height test in the other branch avoids a division by zero on an empty body.
  if (page_ == "thread" && last >= 0.98) {
    scroller_->call({"yview", "moveto", 1.0});
  } else if (box.size() == 4 && box[3] - box[1] > 0) {
    scroller_->call({"yview", "moveto", offset / (box[3] - box[1])});
  }
}

// Gathers just the parts of the view that the given page depends on, so a change elsewhere does
// not redraw it. Pages without a branch here get a default key.
ContentKey page_content(std::string_view page, const std::optional<std::string>& peer,
                        const MessagingView& view) {
  ContentKey key;
  std::vector<std::string> blocked = view.blocked;
  // Sorting serves the binary search and also makes the key independent of the order in which the
  // service lists blocked numbers.
  std::sort(blocked.begin(), blocked.end());
  const bool peer_blocked =
      peer && std::binary_search(blocked.begin(), blocked.end(), *peer);
  if (page == "inbox") {
    key.conversations = view.conversations;
    key.contacts = view.contacts;
    key.more = view.more_conversations;
  } else if (page == "thread") {
    // While the view still belongs to another peer the messages stay empty, so one chat's messages
    // are not taken for another's. Once the view has this peer's messages, the key differs and
    // refresh() draws them.
    if (view.peer == peer) key.messages = view.messages;
    key.more = view.more_messages;
    key.peer_blocked = peer_blocked;
  } else if (page == "contacts" || page == "share") {
    key.contacts = view.contacts;
    key.blocked = std::move(blocked);
  } else if (page == "details") {
    // Starts as a blank entry, which remains if the peer is not among the contacts. Saving or
    // deleting the contact therefore changes the key.
    key.contact = ContactEntry{};
    for (const ContactEntry& contact : view.contacts) {
      if (peer && contact.number == *peer) {
        key.contact = contact;
        break;
      }
    }
    key.peer_blocked = peer_blocked;
    key.live = peer && view.live_locations.contains(*peer);
  }
  return key;
}

}  // namespace wendral::messaging
