// What the user does in the messages app: the composer and sending, the contact book, the
// conversation details, and sharing a pin or a contact card with up to 100 contacts. Every action
// only queues a command for the messaging service; its outcome arrives with a later view.
#include <algorithm>

#include "core/errors.h"
#include "core/unicode_text.h"
#include "map/waypoint_icons.h"
#include "messaging/app_messages.h"
#include "messaging/messages_app.h"

namespace wendral::messaging {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The pointer leads into the view's own contact list, so it must not be used after that view is
// gone. It is null both when no number is given and when the number is not saved.
const ContactEntry* find_contact(const MessagingView& view, const std::optional<std::string>& number) {
  if (!number) return nullptr;
  for (const ContactEntry& contact : view.contacts) {
    if (contact.number == *number) return &contact;
  }
  return nullptr;
}

// An absent value becomes null instead of a missing key, so each message_record has the same set
// of keys.
core::Json optional_text(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json();
}

core::Json optional_number(const std::optional<double>& value) {
  return value ? core::Json(*value) : core::Json();
}

// Only 1 takes the singular: "Send to 1 contact", but "Send to 0 contacts".
std::string count_text(std::string_view head, std::size_t count) {
  return std::string(head) + std::to_string(count) + " contact" + (count == 1 ? "" : "s");
}

}  // namespace

// The two flags are written as the numbers 1 and 0, not as Booleans, so a reader has to compare
// them as numbers.
core::Json message_record(const StoredMessage& message) {
  core::Json record = core::Json::object();
  record["id"] = message.id;
  record["sender"] = message.sender;
  record["recipient"] = message.recipient;
  record["time"] = message.time;
  record["message"] = message.message;
  record["peer"] = message.peer;
  record["outgoing"] = message.outgoing ? 1 : 0;
  record["unread"] = message.unread ? 1 : 0;
  record["state"] = message.state;
  record["location_x"] = optional_number(message.location_x);
  record["location_y"] = optional_number(message.location_y);
  record["location_icon"] = message.location_icon;
  record["contact_number"] = optional_text(message.contact_number);
  record["contact_name"] = optional_text(message.contact_name);
  return record;
}

// ---- Composer and sending ----------------------------------------------------------------------

void MessagesApp::composer(int height) {
  tk::Interp& tcl = app_.interp();
  const tk::Widget footer = tk::create_widget(tcl, tk::WidgetKind::frame, child(*frame_, "footer"),
                                              {"-background", BG});
  tk::pack(footer, {"-side", "bottom", "-fill", "x", "-padx", pad_, "-pady",
                    tk::make_list({2, pad_})});
  // Only a new message asks for a number; in a thread send() takes the recipient from peer_.
  if (page_ == "new") {
    tk::pack(label(footer, "To \u00b7 phone number", MUTED, 8), {"-anchor", "w"});
    recipient_ = entry(footer, "");
  }
  // A width of 1 leaves the real width to the fill option below, so the text box follows the
  // footer instead of forcing it wider. A page under 330 high gets two text lines instead of
  // three.
  const tk::Widget text = tk::create_widget(
      tcl, tk::WidgetKind::text, child(footer, "composer"),
      {"-height", height < 330 ? 2 : 3, "-width", 1, "-wrap", "word", "-background", PANEL,
       "-foreground", TEXT, "-insertbackground", TEXT, "-relief", "flat", "-font", font(10),
       "-padx", pad_, "-pady", pad_});
  composer_ = text;
  tk::pack(text, {"-fill", "x", "-pady", tk::make_list({5, 4})});
  // A draft is kept per conversation, and under "new" when there is no peer. send() clears it with
  // the same key, so the two expressions must stay alike.
  const auto draft = drafts_.find(peer_ && !peer_->empty() ? *peer_ : "new");
  // The draft has to go in before the widget is disabled for a blocked peer, because a disabled Tk
  // text widget ignores insertions.
  if (draft != drafts_.end()) text.call({"insert", "1.0", draft->second});
  // Stopping the event keeps the text widget's own Return binding from adding a line break after
  // the message was sent.
  text.bind("<Control-Return>", [this] {
    send();
    return tk::Flow::stop;
  });
  const bool blocked = peer_ && contains(view().blocked, *peer_);
  if (blocked) text.configure({"-state", "disabled"});
  send_button_ = button(footer, "Send", [this] { send(); },
                        {"-state", blocked ? "disabled" : "normal"});
  tk::pack(*send_button_, {"-side", "right"});
  send_hint_ = label(footer, blocked ? "Blocked" : "Ctrl+Enter", MUTED, 8);
  tk::pack(*send_hint_, {"-side", "left"});
}

// Returns "break" on each path, the Tcl code that ends event handling. Bad input and a command
// that could not be queued are both thrown as ValueError and shown by the one handler below, with
// the typed text left in place.
std::string MessagesApp::send() {
  if (!app_.map_available()) return "break";
  try {
    std::string recipient;
    if (page_ == "thread") {
      recipient = peer_.value_or("");
    } else {
      // A missing entry reads as empty text, so normalize_number is what judges it.
      recipient = normalize_number(alive(recipient_) ? recipient_->call({"get"}).to_string()
                                                     : std::string());
    }
    const std::string text = clean_text(
        alive(composer_) ? composer_->call({"get", "1.0", "end-1c"}).to_string() : std::string());
    if (view().number == recipient) throw core::ValueError("Choose someone else's phone number.");
    // This must come before the composer is cleared: when nothing was queued, the user still has
    // the message to try again.
    if (!command("send", core::Json::array({recipient, text}))) throw core::ValueError(NOT_READY);
    if (alive(composer_)) composer_->call({"delete", "1.0", "end"});
    // The key is the one composer() loaded the draft with, so the draft is cleared before moving
    // on to the recipient's thread.
    drafts_[peer_ && !peer_->empty() ? *peer_ : "new"] = "";
    navigate("thread", recipient);
  } catch (const core::ValueError& failure) {
    show_error(failure.what());
  }
  return "break";
}

// ---- Contact book ------------------------------------------------------------------------------

void MessagesApp::save_contact() {
  // Serves both the form for a new contact and the one for editing: peer_ decides, by being a
  // saved contact or not. Each check throws before anything is queued, so a refusal leaves the
  // form as typed.
  if (!app_.map_available()) return;
  try {
    const std::string number = normalize_number(
        alive(recipient_) ? recipient_->call({"get"}).to_string() : std::string());
    const std::string name =
        core::strip(alive(contact_name_) ? contact_name_->call({"get"}).to_string() : "");
    const MessagingView& current = view();
    if (current.number == number) throw core::ValueError("This is your own phone number.");
    // The length is taken after trimming and in code points, so a name of spaces counts as empty
    // and an accented letter is not charged by its bytes.
    if (name.empty() || core::code_point_length(name) > MAX_CONTACT_NAME) {
      throw core::ValueError("Enter a contact name (1\u201348 characters).");
    }
    const ContactEntry* edited = find_contact(current, peer_);
    // Only a changed number can collide. Editing just the name keeps number equal to *peer_, which
    // would otherwise find the contact itself and be refused. A non-null edited also means that
    // peer_ holds a value.
    if (edited != nullptr && number != *peer_ && find_contact(current, number) != nullptr) {
      throw core::ValueError("That number already belongs to a saved contact.");
    }
    // An edit passes the old number first, since that identifies the contact even when its number
    // changes; a new contact has only its number and name.
    const bool queued = edited != nullptr
                            ? command("edit_contact", core::Json::array({*peer_, number, name}))
                            : command("contact", core::Json::array({number, name}));
    if (!queued) throw core::ValueError(NOT_READY);
    // A set contact_return_ means the form was reached from a conversation. The user then goes to
    // the thread of the number just saved, which may differ from the one they came from; otherwise
    // to the contact list.
    if (contact_return_) {
      contact_return_.reset();
      navigate("thread", number);
    } else {
      navigate("contacts");
    }
  } catch (const core::ValueError& failure) {
    show_error(failure.what());
  }
}

void MessagesApp::remove_contact() {
  // The peer_ test has to precede the command, which dereferences it. The page changes only when
  // the removal was queued.
  if (app_.map_available() && peer_ &&
      command("remove_contact", core::Json::array({*peer_}))) {
    navigate("contacts");
  }
}

// True means that a page was opened for the card, either the details of a contact already saved or
// a filled-in form. The contact itself is saved only when the user confirms that form through
// save_contact.
bool MessagesApp::import_contact(const StoredMessage& row) {
  if (!app_.map_available() || app_.phone_boot_active()) return false;
  ContactCard card;
  try {
    // Missing fields are passed as null, so a message that carries no contact card goes through
    // the same check as a malformed one.
    card = contact_card(core::Json{{"number", optional_text(row.contact_number)},
                                   {"name", optional_text(row.contact_name)}});
  } catch (const core::ValueError&) {
    return false;
  }
  const MessagingView& current = view();
  if (current.number == card.number) {
    show_error("This is your own phone number.");
    return false;
  }
  // Remembered before the page changes, so that save_contact can tell that the form came from a
  // conversation.
  contact_return_ = peer_;
  if (find_contact(current, card.number) != nullptr) {
    navigate("details", card.number);
    return true;
  }
  // The values are stored under the same page name and number that navigate gets next, so they
  // must be in place before it runs.
  form_values_[{"contact", card.number}] = {{"recipient", card.number},
                                            {"contact_name", card.name}};
  navigate("contact", card.number);
  return true;
}

void MessagesApp::copy_number() {
  const std::optional<std::string>& number = view().number;
  if (!number || number->empty() || !app_.map_available()) return;
  // The clipboard gets the number in its display form, not as it is stored.
  tk::clipboard_set(app_.interp(), display_number(*number));
  app_.show_notice("Phone number copied");
}

// ---- Conversation details ----------------------------------------------------------------------

void MessagesApp::details(const tk::Widget& body, const MessagingView& current, int wrap) {
  // Builds the page once from the view at hand; refresh_details later changes these same widgets
  // in place. The state rules here are repeated there and must be kept in step.
  tk::Interp& tcl = app_.interp();
  const ContactEntry* contact = find_contact(current, peer_);
  const bool saved = contact != nullptr;
  const bool blocked = peer_ && contains(current.blocked, *peer_);
  const std::string peer_state = blocked ? "disabled" : "normal";
  // Messages and pins need only an unblocked number, while passing on the contact or the live
  // location also needs a saved one. An unknown, unblocked number therefore has the first two
  // buttons enabled and the sharing controls disabled.
  const std::string share_state = saved && !blocked ? "normal" : "disabled";

  // The callback reads peer_ when clicked, not when the button is made.
  detail_message_button_ = button(body, "Message", [this] { navigate("thread", peer_); },
                                  {"-state", peer_state});
  tk::pack(*detail_message_button_, {"-fill", "x", "-pady", 4});
  detail_pin_button_ = button(body, "Send location pin", [this] { share_pin(); },
                              {"-state", peer_state});
  tk::pack(*detail_pin_button_, {"-fill", "x", "-pady", 4});
  share_contact_button_ = button(body, "Share contact\u2026", [this] { begin_contact_share(); },
                                 {"-state", share_state});
  tk::pack(*share_contact_button_, {"-fill", "x", "-pady", 4});

  // The variable must exist before the switch, which is tied to it by name, and it lives in a
  // member because the switch's callback reads it later.
  sharing_choice_ = std::make_unique<tk::StringVar>(
      tcl, saved && contact->share_live ? "1" : "0", "wendral_messages_sharing");
  sharing_checkbox_ = std::make_unique<phone::ToggleSwitch>(
      tcl, child(body, "sharing"),
      phone::ToggleSwitchOptions{
          .text = "Share live location",
          .variable = sharing_choice_->name(),
          .command = [this] { set_policy("share_live", sharing_choice_->get() == "1"); },
          .bg = BG,
          .fg = TEXT,
          .font = tk::FontSpec{.family = "Segoe UI", .size = scaled(9)},
          .state = share_state});
  tk::pack(sharing_checkbox_->canvas(), {"-fill", "x", "-pady", tk::make_list({10, 2})});
  sharing_info_ = label(body,
                        saved ? "They can see your position while your phone is on."
                              : "Save this contact to enable live sharing.",
                        MUTED, 8, {"-wraplength", wrap, "-justify", "left"});
  tk::pack(*sharing_info_, {"-anchor", "w", "-pady", tk::make_list({0, 8})});

  block_choice_ = std::make_unique<tk::StringVar>(tcl, blocked ? "1" : "0",
                                                  "wendral_messages_block");
  block_checkbox_ = std::make_unique<phone::ToggleSwitch>(
      tcl, child(body, "block"),
      phone::ToggleSwitchOptions{
          .text = "Block this number",
          .variable = block_choice_->name(),
          .command = [this] { set_policy("block", block_choice_->get() == "1"); },
          .bg = BG,
          .fg = "#f5bb97",
          .accent = "#e68465",
          .font = tk::FontSpec{.family = "Segoe UI", .size = scaled(9)}});
  tk::pack(block_checkbox_->canvas(), {"-fill", "x", "-pady", 4});
  tk::pack(label(body, "Stops incoming messages and location updates.", MUTED, 8,
                 {"-wraplength", wrap, "-justify", "left"}),
           {"-anchor", "w", "-pady", tk::make_list({0, 10})});

  // The button is always created but packed only while the peer has a live location and is not
  // blocked. That way refresh_details can show it when a location arrives, without rebuilding the
  // page.
  live_route_button_ = button(body, "GPS to current spot", [this] { route_live(); });
  if (peer_ && current.live_locations.contains(*peer_) && !blocked) {
    tk::pack(*live_route_button_, {"-fill", "x", "-pady", 5});
  }
  edit_contact_button_ = button(body, saved ? "Edit contact" : "Save contact",
                                [this] { navigate("contact", peer_); });
  tk::pack(*edit_contact_button_, {"-fill", "x", "-pady", 6});
}

void MessagesApp::refresh_details(const MessagingView& current) {
  // Both variables are empty until details() has run. It creates the switches along with them,
  // which is what the use of sharing_checkbox_ below relies on.
  if (!sharing_choice_ || !block_choice_) return;
  const ContactEntry* contact = find_contact(current, peer_);
  const bool saved = contact != nullptr;
  const bool blocked = peer_ && contains(current.blocked, *peer_);
  const bool sharing = saved && contact->share_live;
  // The view has the last word: a switch that shows something else is set back to it. Writing only
  // on a difference leaves an unchanged page alone.
  if ((sharing_choice_->get() == "1") != sharing) sharing_choice_->set(sharing ? "1" : "0");
  if ((block_choice_->get() == "1") != blocked) block_choice_->set(blocked ? "1" : "0");
  const std::string peer_state = blocked ? "disabled" : "normal";
  const std::string share_state = saved && !blocked ? "normal" : "disabled";
  for (const auto& [widget, state] :
       {std::pair{&detail_message_button_, peer_state}, std::pair{&detail_pin_button_, peer_state},
        std::pair{&share_contact_button_, share_state}}) {
    if (alive(*widget) && (*widget)->cget("-state").to_string() != state) {
      (*widget)->configure({"-state", state});
    }
  }
  if (sharing_checkbox_->canvas().cget("-state").to_string() != share_state) {
    sharing_checkbox_->configure({"-state", share_state});
  }
  if (alive(sharing_info_)) {
    text_value(*sharing_info_, saved ? "They can see your position while your phone is on."
                                     : "Save this contact to enable live sharing.");
  }
  if (alive(edit_contact_button_)) {
    text_value(*edit_contact_button_, saved ? "Edit contact" : "Save contact");
  }
  // The edit button must still exist because its path tells the packer where to put the route
  // button back; without it the button would land at the end of the page.
  if (alive(live_route_button_) && alive(edit_contact_button_)) {
    show_widget(*live_route_button_,
                peer_ && current.live_locations.contains(*peer_) && !blocked,
                {"-fill", "x", "-pady", 5, "-before", edit_contact_button_->path()});
  }
}

// The name is itself the command sent to the service, "share_live" or "block", with the number and
// the new value as its arguments.
void MessagesApp::set_policy(const std::string& name, bool value) {
  if (!app_.map_available() || !peer_) return;
  if (!command(name, core::Json::array({*peer_, value}))) show_error(NOT_READY);
}

// Looks everything up again at the click, since the peer may have been blocked or the location may
// have gone after the button was shown. In those cases nothing happens.
void MessagesApp::route_live() {
  const MessagingView& current = view();
  if (!peer_ || contains(current.blocked, *peer_)) return;
  const auto point = current.live_locations.find(*peer_);
  if (point == current.live_locations.end()) return;
  app_.route_shared_location(
      core::Json{{"location_x", point->second.x}, {"location_y", point->second.y}});
}

void MessagesApp::open_peer_contact() {
  // The bank conversation COFFRA has no phone number behind it, so there is no contact to open.
  if (!peer_ || peer_->empty() || *peer_ == COFFRA || !app_.map_available()) return;
  contact_return_ = peer_;
  const std::string target = *peer_;
  navigate(find_contact(view(), target) != nullptr ? "details" : "contact", target);
}

bool MessagesApp::delete_conversation() {
  // Deleting works only from the confirmation page, so a call from elsewhere cannot remove a
  // conversation.
  if (page_ != "delete_chat" || !app_.map_available() || app_.phone_boot_active() || !peer_) {
    return false;
  }
  if (!command("delete_conversation", core::Json::array({*peer_}))) {
    show_error(NOT_READY);
    return false;
  }
  // The draft goes only after the deletion was queued; a refused command leaves it untouched.
  drafts_.erase(*peer_);
  contact_return_.reset();
  navigate("inbox");
  return true;
}

// ---- Sharing -----------------------------------------------------------------------------------

bool MessagesApp::begin_map_share(const core::Json& point, std::optional<std::string> name,
                                  const core::Json& icon) {
  // Only the first two elements are read, as x and y; share_pin passes two more, which are ignored
  // here. True means that the share page was opened.
  if (!point.is_array() || point.size() < 2) return false;
  api::LocationPoint checked;
  try {
    // The point is checked before anything is changed, so a bad one leaves the current page and an
    // earlier pending share as they were.
    checked = location_point(core::Json{{"x", point[0]}, {"y", point[1]}});
  } catch (const core::ValueError&) {
    return false;
  }
  if (!app_.open_phone_app("contacts")) return false;
  // A pending card must be dropped here: send_selected looks at the card before the pin and would
  // send the old card instead of this point.
  pending_contact_.reset();
  contact_return_.reset();
  selected_.clear();
  pending_pin_ = std::pair{checked.x, checked.y};
  pending_pin_name_ = std::move(name);
  // An icon that is not text, null included, is treated as no icon given.
  pending_pin_icon_ = map::waypoint_icon(icon.is_string() ? std::optional(icon.get<std::string>())
                                                          : std::nullopt);
  page_ = "share";
  peer_.reset();
  local_error_.clear();
  key_.reset();
  app_.draw_phone_app();
  return true;
}

bool MessagesApp::begin_contact_share() {
  const MessagingView& current = view();
  const ContactEntry* contact = find_contact(current, peer_);
  // A block can show in the contact's own flag or in the view's list, so both are consulted.
  if (contact == nullptr || contact->blocked || contains(current.blocked, contact->number) ||
      !app_.map_available() || app_.phone_boot_active()) {
    return false;
  }
  contact_return_.reset();
  // Number and name are copied out of the view, and peer_, which the contact was found by, is
  // reset only afterwards.
  pending_contact_ = ContactCard{contact->number, contact->name};
  pending_pin_.reset();
  pending_pin_name_.reset();
  selected_.clear();
  page_ = "share";
  peer_.reset();
  local_error_.clear();
  key_.reset();
  app_.draw_phone_app();
  return true;
}

void MessagesApp::share_pin() {
  const std::optional<host::OwnPosition> position = app_.current_phone_position();
  if (!position) {
    show_error("Waiting for your current location.");
    return;
  }
  // begin_map_share empties both peer_ and the selection, so the number is saved first and
  // selected again once the share page is open.
  const std::optional<std::string> remembered = peer_;
  if (!begin_map_share(core::Json::array({position->x, position->y, position->yaw,
                                          position->observed}))) {
    return;
  }
  if (remembered) selected_.insert(*remembered);
  // Keeps the number only when it may receive the pin (a saved, unblocked contact).
  if (alive(rows_frame_)) {
    render_rows(view());
  } else {
    // Without a list on screen the selection is pruned here, by the same tests send_selected
    // makes, so the preselected number cannot by itself make the next send fail.
    std::erase_if(selected_, [&](const std::string& number) {
      const ContactEntry* contact = find_contact(view(), number);
      return contact == nullptr || contact->blocked || contains(view().blocked, number) ||
             view().number == number;
    });
  }
}

// Returns whether the selection changed. The limit is tested only when adding, so a full selection
// can still be reduced.
bool MessagesApp::toggle_recipient(const std::string& number) {
  if (page_ != "share") return false;
  if (selected_.contains(number)) {
    selected_.erase(number);
  } else if (selected_.size() < SHARE_LIMIT) {
    selected_.insert(number);
  } else {
    show_error("Share with up to 100 contacts at a time.");
    return false;
  }
  render_rows(view());
  return true;
}

// With nothing selected the button reads "Send to 0 contacts" and is disabled; send_selected
// refuses an empty selection as well.
void MessagesApp::refresh_share_button() {
  if (!alive(share_send_button_)) return;
  text_value(*share_send_button_, count_text("Send to ", selected_.size()));
  const std::string state = selected_.empty() ? "disabled" : "normal";
  if (share_send_button_->cget("-state").to_string() != state) {
    share_send_button_->configure({"-state", state});
  }
}

bool MessagesApp::send_selected() {
  if (page_ != "share" || !app_.map_available() || app_.phone_boot_active() ||
      selected_.empty()) {
    return false;
  }
  const MessagingView& current = view();
  // The set keeps the ten-digit numbers in ascending order.
  core::Json targets = core::Json::array();
  // The contacts may have changed since they were picked, so each is checked again. One unusable
  // number stops the whole send, and nothing goes out to the others.
  for (const std::string& number : selected_) {
    const ContactEntry* contact = find_contact(current, number);
    if (contact == nullptr || contact->blocked || contains(current.blocked, number) ||
        current.number == number) {
      show_error("Your contacts changed. Select unblocked contacts again.");
      return false;
    }
    targets.push_back(number);
  }
  bool queued = false;
  // The two begin functions each clear the other's pending item, so at most one should be set; the
  // card is tried first. Only its number goes with the command, not the name.
  if (pending_contact_) {
    queued = command("share_contact", core::Json::array({targets, pending_contact_->number}));
  } else if (pending_pin_) {
    queued = command("share_pins",
                     core::Json::array({targets, pending_pin_->first, pending_pin_->second,
                                        optional_text(pending_pin_name_), pending_pin_icon_}));
  } else {
    return false;
  }
  // Returning before the resets below keeps the pending item and the selection for another try.
  if (!queued) {
    show_error(NOT_READY);
    return false;
  }
  const std::size_t count = targets.size();
  // There is a first element because an empty selection was turned away at the top. It is needed
  // after selected_ is cleared, to open the thread of a single recipient.
  const std::string only = targets.front().get<std::string>();
  pending_pin_.reset();
  pending_pin_name_.reset();
  pending_contact_.reset();
  // Back to the plain icon, so that this pin's icon does not carry over to a later share.
  pending_pin_icon_ = "dot";
  selected_.clear();
  if (count == 1) {
    navigate("thread", only);
  } else {
    navigate("inbox");
  }
  app_.show_notice(count_text("Shared with ", count));
  return true;
}

}  // namespace wendral::messaging
