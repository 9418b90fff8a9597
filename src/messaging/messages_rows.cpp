// Page bodies and the rows of the list pages. Rows live on by key from one view to the next: a
// new view only changes texts and colours that differ and moves existing widgets when the order
// changes, so nothing the user touches is rebuilt.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/iso_time.h"
#include "core/numbers.h"
#include "core/os_calls.h"
#include "core/unicode_text.h"
#include "messaging/app_messages.h"
#include "messaging/messages_app.h"

namespace wendral::messaging {
namespace {

// Builds the widgets of a page and then fills its list in two stages. build_body lays out the page
// in use and, for the four list pages, ends in render_rows, which turns the view into keyed
// records through list_records and compares them with rows_. A missing key gets widgets from
// create_row, a key no longer listed is destroyed, and update_row then writes the changeable text
// and colours for new and old rows alike. Callbacks capture the key instead of a record, because
// records point into one view and do not outlive it.
constexpr const char* UNREAD_BG = "#19384a";
constexpr const char* OUTGOING_BG = "#174a60";
constexpr const char* BLOCK_INK = "#b9d8e5";
constexpr const char* TIME_INK = "#a9c0ce";
constexpr const char* SELECTED_BG = "#22546b";
// Counted in code points of the message itself; the "You: " prefix comes on top, so an outgoing
// preview can reach 75.
constexpr std::size_t PREVIEW_LENGTH = 70;

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Normalises the text, parses it and formats day, month, hour and minute. With an offset the
// instant is converted to local fields; without one the parsed fields are used as they stand. A
// failed parse and a failed local conversion both give "Unknown time", so callers have no error to
// handle.
std::string message_time(std::string_view value) {
  std::string text(value);
  // Spells the UTC mark as a numeric offset before parsing: "2024-03-05T14:02:00Z" becomes
  // "2024-03-05T14:02:00+00:00". The search can resume at the same position because the inserted
  // text contains no Z.
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at)) {
    text.replace(at, 1, "+00:00");
  }
  const std::optional<core::IsoDateTime> parsed = core::parse_iso_datetime(text);
  if (!parsed) return "Unknown time";
  std::tm fields{};
  if (parsed->has_offset()) {
    // Floor rather than a plain cast, which rounds toward zero: for an instant half a second
    // before the epoch, -0.5 must become -1, not 0.
    const auto whole = static_cast<std::time_t>(std::floor(parsed->epoch_seconds()));
    const std::optional<std::tm> local = core::os::local_fields(whole);
    if (!local) return "Unknown time";
    fields = *local;
  } else {
    // A time without an offset is local already.
    fields.tm_mday = parsed->day;
    // std::tm counts months from 0, so March is stored as 2 here and turned back into 3 for the
    // abbreviation below. Only the four fields used in the result are filled in this branch.
    fields.tm_mon = parsed->month - 1;
    fields.tm_hour = parsed->hour;
    fields.tm_min = parsed->minute;
  }
  return core::zero_padded(fields.tm_mday, 2) + " " +
         std::string(core::month_abbreviation(fields.tm_mon + 1)) + " \u00b7 " +
         core::zero_padded(fields.tm_hour, 2) + ":" + core::zero_padded(fields.tm_min, 2);
}

// Looks for a name in a fixed order: COFFRA first, so a saved contact with that number cannot
// rename it, then the first matching contact, then the formatted number. update_row relies on that
// last fallback to notice that a peer has no name of its own.
std::string MessagesApp::contact_label(const std::string& peer) const {
  if (peer == COFFRA) return "Coffra";
  for (const ContactEntry& contact : view().contacts) {
    if (contact.number == peer) return contact.name;
  }
  return display_number(peer);
}

// ---- Page bodies -------------------------------------------------------------------------------

void MessagesApp::build_body(const tk::Widget& body, const MessagingView& current, int wrap) {
  tk::Interp& tcl = app_.interp();
  if (page_ == "details") {
    details(body, current, wrap);
    return;
  }
  if (page_ == "delete_chat") {
    tk::pack(label(body, "Delete this conversation?", TEXT, 13,
                   {"-wraplength", wrap, "-justify", "left"}),
             {"-fill", "x", "-pady", 8});
    tk::pack(label(body,
                   "Removes this chat and queued messages from this device. Your contact stays "
                   "saved. New messages can still arrive.",
                   MUTED, 10, {"-wraplength", wrap, "-justify", "left"}),
             {"-fill", "x", "-pady", 8});
    tk::pack(button(body, "Delete conversation", [this] { delete_conversation(); }),
             {"-fill", "x", "-pady", 8});
    tk::pack(button(body, "Keep conversation", [this] { navigate("thread", peer_); }),
             {"-fill", "x"});
    return;
  }
  if (page_ == "contact") {
    tk::pack(label(body, "Phone number", MUTED), {"-anchor", "w", "-pady", tk::make_list({5, 2})});
    recipient_ = entry(body, peer_.value_or(""));
    tk::pack(label(body, "Name", MUTED), {"-anchor", "w", "-pady", tk::make_list({10, 2})});
    // Stays empty for a new contact or an unsaved peer. It both fills the name field and decides
    // below whether there is something to remove, so "Remove contact" appears only for a saved,
    // named contact.
    std::string name;
    for (const ContactEntry& contact : current.contacts) {
      if (peer_ && contact.number == *peer_) {
        name = contact.name;
        break;
      }
    }
    contact_name_ = entry(body, name);
    tk::pack(button(body, "Save contact", [this] { save_contact(); }),
             {"-fill", "x", "-pady", 14});
    if (peer_ && !name.empty()) {
      tk::pack(button(body, "Remove contact", [this] { remove_contact(); }), {"-fill", "x"});
    }
    return;
  }
  if (page_ != "inbox" && page_ != "thread" && page_ != "contacts" && page_ != "share") {
    tk::pack(label(body,
                   "Use a shared phone number or choose a contact.\n\nMessages queue while "
                   "disconnected.",
                   MUTED, 10, {"-wraplength", wrap, "-justify", "left"}),
             {"-anchor", "w", "-pady", 8});
    return;
  }

  row_wrap_ = wrap;
  // Only the thread and inbox branches create this button again; clearing it first keeps
  // render_rows from using a handle left from an earlier page.
  more_button_.reset();
  std::string empty_text;
  if (page_ == "thread") {
    const tk::Widget head = tk::create_widget(tcl, tk::WidgetKind::frame, child(body, "head"),
                                              {"-background", BG});
    tk::pack(head, {"-fill", "x", "-pady", tk::make_list({0, 7})});
    if (peer_ == COFFRA) {
      tk::pack(button(head, "Open Coffra", [this] { app_.open_phone_app("bank"); }),
               {"-side", "left"});
    } else {
      tk::pack(button(head, "Contact", [this] { open_peer_contact(); }), {"-side", "left"});
    }
    tk::pack(button(head, "Delete chat", [this] { navigate("delete_chat", peer_); }),
             {"-side", "right"});
    // Created but not packed: render_rows shows it only while the view reports older messages, and
    // places it above the rows.
    more_button_ = button(body, "Load older messages", [this] { command("older"); });
    empty_text = "Start the conversation.";
  } else if (page_ == "contacts") {
    tk::pack(button(body, "+ Add contact", [this] { navigate("contact"); }),
             {"-fill", "x", "-pady", tk::make_list({0, 6})});
    empty_text = "Save the numbers people share with you.";
  } else if (page_ == "share") {
    std::string heading;
    // A pending contact takes precedence over a pending pin in the heading. The pin's name is
    // optional, while its coordinates are shown without decimals.
    if (pending_contact_) {
      heading = pending_contact_->name + "\n" + display_number(pending_contact_->number);
    } else if (pending_pin_) {
      if (pending_pin_name_ && !pending_pin_name_->empty()) heading = *pending_pin_name_ + "\n";
      heading += "X: " + core::grouped_text(pending_pin_->first, 0) + "  \u00b7  Y: " +
                 core::grouped_text(pending_pin_->second, 0);
    }
    heading += "\nSelect contacts, then tap Send.";
    tk::pack(label(body, heading, ACCENT, 10,
                   {"-wraplength", wrap, "-justify", "left", "-anchor", "w"}),
             {"-fill", "x", "-pady", tk::make_list({0, 10})});
    empty_text = "No unblocked contacts. Add someone in Contacts to share a pin.";
  } else {
    empty_text = "No messages yet\nShare your number to get started.";
  }
  // Left unpacked here, since render_rows decides with each view whether it is shown.
  empty_label_ = label(body, empty_text, MUTED, 10,
                       {"-wraplength", wrap, "-justify", "left", "-anchor", "w"});
  rows_frame_ = tk::create_widget(tcl, tk::WidgetKind::frame, child(body, "rows"),
                                  {"-background", BG});
  tk::pack(*rows_frame_, {"-fill", "x"});
  // Equal weights and a shared uniform group keep the columns the same width whatever text their
  // rows hold.
  for (int column = 0; column < columns_; ++column) {
    tcl.call({"grid", "columnconfigure", rows_frame_->path(), column, "-weight", 1, "-uniform",
              "contacts"});
  }
  if (page_ == "inbox") {
    more_button_ = button(body, "More conversations", [this] { command("more_conversations"); });
  }
  render_rows(current);
}

// ---- Rows --------------------------------------------------------------------------------------

std::vector<MessagesApp::ListRecord> MessagesApp::list_records(
    const MessagingView& current) const {
  // The records hold pointers to conversations and messages inside the view passed in, so they may
  // be used only while that view lives; contacts are copied. Keys are message ids in a thread and
  // numbers elsewhere, and they must be unique within a page, as two records with one key would
  // share a single row.
  std::vector<ListRecord> records;
  if (page_ == "thread") {
    // The view can still describe another conversation than the page does. Returning no records
    // then keeps that chat's messages out of this one.
    if (current.peer != peer_) return records;
    for (const StoredMessage& message : current.messages) {
      records.push_back({.key = message.id, .message = &message});
    }
  } else if (page_ == "inbox") {
    for (const Conversation& conversation : current.conversations) {
      records.push_back({.key = conversation.last.peer, .conversation = &conversation});
    }
  } else if (page_ == "contacts" || page_ == "share") {
    for (const ContactEntry& contact : current.contacts) {
      // A recipient is left out when either the blocked list or the contact's own flag says so,
      // and the user's own number is left out too.
      if (page_ == "share" && (contains(current.blocked, contact.number) || contact.blocked ||
                               contact.number == current.number)) {
        continue;
      }
      records.push_back({.key = contact.number, .contact = contact});
    }
    if (page_ == "contacts") {
      // Blocked numbers without a saved contact are listed as well, so they can still be opened
      // from the contacts page. They come after the saved contacts, without duplicates and sorted
      // as text, which keeps their order stable from view to view.
      std::vector<std::string> extra;
      for (const std::string& number : current.blocked) {
        const bool listed = std::any_of(records.begin(), records.end(),
                                        [&](const ListRecord& r) { return r.key == number; });
        if (!listed && !contains(extra, number)) extra.push_back(number);
      }
      std::sort(extra.begin(), extra.end());
      for (const std::string& number : extra) {
        records.push_back({.key = number,
                           .contact = ContactEntry{number, "", true, false},
                           .placeholder = true});
      }
    }
  }
  return records;
}

// Runs for the first fill of a page and can run again for later views. Stale rows go first, then
// rows are created and updated, then ordered, and last come the widgets that depend on the list:
// empty text, load-more button, share button and composer. Without a live rows_frame_ it does
// nothing.
void MessagesApp::render_rows(const MessagingView& current) {
  if (!alive(rows_frame_)) return;
  const std::vector<ListRecord> records = list_records(current);
  std::set<std::string> wanted;
  for (const ListRecord& record : records) wanted.insert(record.key);
  if (page_ == "share") {
    // A number that is no longer offered, for instance because it was just blocked, also leaves
    // the selection; otherwise it would stay chosen with no row to untick. This comes before
    // update_row, which draws the selection marks.
    std::erase_if(selected_, [&](const std::string& number) { return !wanted.contains(number); });
  }
  // Keys are collected first because erasing from the map inside the range loop would invalidate
  // its iterator.
  std::vector<std::string> gone;
  for (const auto& [key, row] : rows_) {
    if (!wanted.contains(key)) gone.push_back(key);
  }
  for (const std::string& key : gone) {
    // The handle is copied out because erasing the entry ends the Row that holds it; the Tk widget
    // itself goes only with destroy.
    const tk::Widget widget = rows_.at(key).widget;
    rows_.erase(key);
    widget.destroy();
  }
  for (const ListRecord& record : records) {
    auto it = rows_.find(record.key);
    if (it == rows_.end()) {
      it = rows_.emplace(record.key, create_row(record.key, record)).first;
      if (wheel_ready_) bind_wheel(it->second.widget);
    }
    update_row(it->second, record);
  }

  // A build uses either grid or pack for all rows, since Tk does not let both manage the children
  // of one frame. The grid fills row by row: with two columns, index 3 lands in row 1, column 1.
  if (columns_ > 1) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      tk::grid(rows_.at(records[i].key).widget,
               {"-row", static_cast<int>(i) / columns_, "-column", static_cast<int>(i) % columns_,
                "-sticky", "nsew", "-padx", scaled(5), "-pady", scaled(5)});
    }
  } else {
    std::optional<std::string> next;
    // Packs from the last row to the first, each before the one packed just earlier. For A, B, C
    // that is C, then B before C, then A before B. Tk leaves a widget that is already packed in
    // place when no position is given, so a forward pass without positions would not reorder
    // existing rows.
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
      const Row& row = rows_.at(record->key);
      // A copy, so the -before of this pass does not pile up in the options stored with the row.
      tk::Args options = row.pack;
      if (next) {
        options.emplace_back("-before");
        options.emplace_back(*next);
      }
      tk::pack(row.widget, options);
      next = row.widget.path();
    }
  }
  if (alive(empty_label_)) {
    // A history that did not read is no empty one: the error line says why.
    show_widget(*empty_label_, records.empty() && current.history_read,
                {"-fill", "x", "-pady", 12, "-before", rows_frame_->path()});
  }
  if (alive(more_button_)) {
    const bool more = page_ == "thread" ? current.more_messages : current.more_conversations;
    tk::Args options{"-fill", "x", "-pady", 4};
    // Older messages load above the thread, so the button goes before the rows; in the inbox it is
    // packed without a position and follows them.
    if (page_ == "thread") options = tk::concat({"-before", rows_frame_->path()}, options);
    show_widget(*more_button_, more, options);
  }
  if (page_ == "share") refresh_share_button();
  // Blocking the peer while the thread is open disables the composer in place, and unblocking
  // enables it again. The state is written only when it differs, and the send button is switched
  // along with it.
  if (page_ == "thread" && peer_ != COFFRA && alive(composer_)) {
    const bool blocked = peer_ && contains(current.blocked, *peer_);
    const std::string state = blocked ? "disabled" : "normal";
    if (composer_->cget("-state").to_string() != state) {
      composer_->configure({"-state", state});
      if (alive(send_button_)) send_button_->configure({"-state", state});
    }
    if (alive(send_hint_)) text_value(*send_hint_, blocked ? "Blocked" : "Ctrl+Enter");
  }
}

tk::Widget MessagesApp::card_button(const tk::Widget& parent, const std::string& text,
                                    std::function<void()> command) const {
  const tk::Widget widget = button(parent, text, std::move(command));
  widget.configure({"-background", "#246880", "-foreground", "#ffffff", "-activebackground",
                    "#3286a0", "-highlightthickness", 1, "-highlightbackground", "#69cfe7",
                    "-highlightcolor", "#9cecff"});
  return widget;
}

// Builds the widgets and everything that stays fixed for the life of the row; update_row must
// follow to supply the rest. In a message row the side, bubble colour, coordinates and contact
// card are settled here, so a later record with the same key changes only its text and time line.
MessagesApp::Row MessagesApp::create_row(const std::string& key, const ListRecord& record) {
  tk::Interp& tcl = app_.interp();
  const bool large = scale_ > 1.0;
  const tk::Obj row_font = font(large ? 11 : 9);
  if (page_ == "inbox") {
    const tk::Widget card = tk::create_widget(
        tcl, tk::WidgetKind::frame, child(*rows_frame_, "card"),
        {"-background", PANEL, "-highlightthickness", 1, "-highlightbackground", PANEL,
         "-highlightcolor", PANEL});
    const tk::Widget badge = tk::create_widget(
        tcl, tk::WidgetKind::label, child(card, "badge"),
        {"-text", "", "-width", 3, "-background", PANEL, "-foreground", BG, "-font",
         font(9, true), "-padx", scaled(4), "-pady", scaled(3), "-cursor", "hand2"});
    // Packed before the button so the badge gets its space first when the card is narrow.
    tk::pack(badge, {"-side", "right", "-padx", scaled(8)});
    // The requested width of one character keeps long text from widening the card; packing with
    // fill and expand then stretches the button over the free space. The wrap length leaves room
    // for the badge: a row_wrap_ of 300 at scale 1 gives 234, and very narrow pages stop at 60.
    const tk::Widget open = button(
        card, "", [this, key] { navigate("thread", key); },
        {"-anchor", "w", "-justify", "left", "-width", 1, "-wraplength",
         std::max(60.0, row_wrap_ - 66.0 * scale_), "-font", row_font});
    tk::pack(open, {"-side", "left", "-fill", "both", "-expand", 1});
    if (large) open.configure({"-pady", scaled(17)});
    // The badge covers part of the card, so a click on it is passed on to the button and opens the
    // same conversation.
    badge.bind("<Button-1>", [open] { open.call({"invoke"}); });
    return Row{.widget = card,
               .button = open,
               .badge = badge,
               .pack = {"-fill", "x", "-pady", scaled(4)},
               .kind = "conversation"};
  }
  if (page_ == "contacts" || page_ == "share") {
    std::function<void()> action;
    if (page_ == "share") {
      action = [this, key] { toggle_recipient(key); };
    } else {
      action = [this, key] { navigate("details", key); };
    }
    // Each column gets its share of the width less 35 for padding: a row_wrap_ of 300 in two
    // columns wraps at 115.
    const tk::Widget widget =
        button(*rows_frame_, "", std::move(action),
               {"-anchor", "w", "-justify", "left", "-wraplength",
                static_cast<double>(row_wrap_) / columns_ - 35, "-font", row_font});
    if (large) widget.configure({"-pady", scaled(17)});
    return Row{.widget = widget, .pack = {"-fill", "x", "-pady", scaled(4)}, .kind = "contact"};
  }

  // A message bubble.
  const StoredMessage& message = *record.message;
  const bool outgoing = message.outgoing;
  // The empty margin that sets the two sides of a chat apart: on the left of outgoing bubbles, on
  // the right of incoming ones. Large layouts scale it with the width, so a row_wrap_ of 400 gives
  // 72.
  const int indent = large ? static_cast<int>(core::round_half_even(row_wrap_ * 0.18)) : 20;
  const char* bubble_bg = outgoing ? OUTGOING_BG : PANEL;
  const tk::Widget bubble = tk::create_widget(tcl, tk::WidgetKind::frame,
                                              child(*rows_frame_, "bubble"),
                                              {"-background", bubble_bg});
  Row row{.widget = bubble,
          .pack = {"-anchor", outgoing ? "e" : "w", "-fill", "x", "-padx",
                   outgoing ? tk::make_list({indent, 0}) : tk::make_list({0, indent}), "-pady",
                   scaled(5)},
          .kind = "message",
          .message = message};
  row.text = label(bubble, message.message, TEXT, 10,
                   {"-background", bubble_bg, "-wraplength",
                    std::max(80, row_wrap_ - indent - 2 * pad_), "-justify", "left", "-anchor",
                    "w"});
  tk::pack(*row.text, {"-fill", "x", "-padx", pad_, "-pady", tk::make_list({pad_, 4})});
  // Tests that both coordinates are present, not that they are non-zero, so a point at 0, 0 still
  // gets its buttons.
  if (message.location_x && message.location_y) {
    tk::pack(label(bubble,
                   "X: " + core::grouped_text(*message.location_x, 0) +
                       "\nY: " + core::grouped_text(*message.location_y, 0),
                   BLOCK_INK, 8, {"-background", bubble_bg, "-justify", "left"}),
             {"-anchor", "w", "-padx", pad_});
    // The card buttons act on the row's latest record.
    tk::pack(card_button(bubble, "GPS here",
                         [this, key] {
                           // Looked up at click time, as the Row returned here is moved into rows_
                           // later and its message is replaced by each update. If the row has
                           // gone, the click does nothing.
                           const auto it = rows_.find(key);
                           if (it != rows_.end() && it->second.message) {
                             app_.route_shared_location(message_record(*it->second.message));
                           }
                         }),
             {"-fill", "x", "-padx", 6, "-pady", 5});
    tk::pack(card_button(bubble, "Save waypoint",
                         [this, key] {
                           const auto it = rows_.find(key);
                           if (it != rows_.end() && it->second.message) {
                             app_.save_shared_location(message_record(*it->second.message));
                           }
                         }),
             {"-fill", "x", "-padx", 6, "-pady", tk::make_list({0, 5})});
  }
  if (message.contact_number && !message.contact_number->empty() && message.contact_name &&
      !message.contact_name->empty()) {
    std::string card_text = *message.contact_name + "\n";
    // The number came with a message and may not be one that display_number accepts. Showing it
    // raw lets the bubble, and with it the rest of the thread, still be built.
    try {
      card_text += display_number(*message.contact_number);
    } catch (const core::ValueError&) {
      card_text += *message.contact_number;
    }
    tk::pack(label(bubble, card_text, BLOCK_INK, 10,
                   {"-background", bubble_bg, "-justify", "left"}),
             {"-fill", "x", "-padx", pad_, "-pady", 5});
    tk::pack(card_button(bubble, "View / save contact",
                         [this, key] {
                           const auto it = rows_.find(key);
                           if (it != rows_.end() && it->second.message) {
                             import_contact(*it->second.message);
                           }
                         }),
             {"-fill", "x", "-padx", 6, "-pady", 5});
  }
  row.time = label(bubble, "", TIME_INK, 7, {"-background", bubble_bg, "-anchor", "e"});
  tk::pack(*row.time, {"-fill", "x", "-padx", 5, "-pady", tk::make_list({0, 5})});
  return row;
}

// Writes only what can change between views. The record must be of the row's own kind, since the
// message and conversation pointers are followed without a check; list_records and create_row both
// choose by page_, which keeps them matched.
void MessagesApp::update_row(Row& row, const ListRecord& record) {
  if (row.kind == "message") {
    const StoredMessage& message = *record.message;
    row.message = message;
    text_value(*row.text, message.message);
    std::string suffix;
    // Queued and cancelled are tested before the direction, so an outgoing message reads "Sent"
    // only when neither applies; a received one normally shows just its time.
    if (message.state == "queued") {
      suffix = " \u00b7 Queued";
    } else if (message.state == "cancelled") {
      suffix = " \u00b7 Cancelled";
    } else if (message.outgoing) {
      suffix = " \u00b7 Sent";
    }
    text_value(*row.time, message_time(message.time) + suffix);
    return;
  }
  if (row.kind == "conversation") {
    const Conversation& conversation = *record.conversation;
    const std::string& peer = conversation.last.peer;
    const std::string name = contact_label(peer);
    // A negative count is treated as zero. The badge is blank for 0, shows 99 as "99" and turns to
    // "99+" from 100.
    const std::int64_t count = std::max<std::int64_t>(0, conversation.unread_count);
    const bool unread = count != 0;
    std::string flat = conversation.last.message;
    // Line breaks become spaces before the cut, so the preview adds no lines of its own to the
    // card.
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    const std::string preview =
        (conversation.last.outgoing ? "You: " : "") + core::cut_code_points(flat, PREVIEW_LENGTH);
    const std::string number = peer == COFFRA ? "App notifications" : display_number(peer);
    // For a peer without a saved name contact_label already returns the formatted number, and the
    // comparison keeps it from appearing twice.
    const std::string heading = name == number ? name : name + "\n" + number;
    text_value(*row.button, heading + "\n" + preview);
    text_value(*row.badge, count > 99 ? "99+" : count > 0 ? std::to_string(count) : "");
    // unread starts out unset, which equals neither true nor false, so a new row always gets its
    // colours and font; after that they change only when the state flips.
    if (row.unread != unread) {
      const char* background = unread ? UNREAD_BG : PANEL;
      const char* border = unread ? ACCENT : PANEL;
      row.widget.configure({"-background", background, "-highlightbackground", border,
                            "-highlightcolor", border});
      row.button->configure(
          {"-background", background, "-font", font(scale_ > 1.0 ? 11 : 9, unread)});
      row.badge->configure({"-background", unread ? ACCENT : background});
      row.unread = unread;
    }
    return;
  }
  const ContactEntry& contact = record.contact;
  std::string suffix;
  if (page_ == "share") {
    // On the share page the suffix shows only the selection. Elsewhere blocked outranks live
    // sharing, so a contact with both flags reads "Blocked".
    suffix = selected_.contains(contact.number) ? " \u00b7 Selected \u2713" : " \u00b7 Select";
  } else if (contact.blocked) {
    suffix = " \u00b7 Blocked";
  } else if (contact.share_live) {
    suffix = " \u00b7 Sharing live";
  }
  const std::string number = display_number(contact.number);
  // A placeholder has no saved name, so its number stands in on the first line.
  const std::string name = record.placeholder ? number : contact.name;
  text_value(row.widget, name + suffix + "\n" + number);
  if (page_ == "share") {
    const std::string background = selected_.contains(contact.number) ? SELECTED_BG : PANEL;
    // share_bg starts empty and so differs from both colours, which makes the first update always
    // paint the row.
    if (row.share_bg != background) {
      row.widget.configure({"-background", background});
      row.share_bg = background;
    }
  }
}

}  // namespace wendral::messaging
