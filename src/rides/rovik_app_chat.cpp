// The trip chat page: the conversation the dispatcher holds for the current ride, written into a
// read-only text box only when its messages or their statuses change, and the entry that sends.
// Players see each other only by the names of the ride; no number is ever shown or shared.
#include <algorithm>

#include "core/errors.h"
#include "core/numbers.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page_kit.h"
#include "tk/fonts.h"

namespace wendral::rides {
namespace {

using page_kit::rounded;
using page_kit::span;
using page_kit::text_of;

constexpr std::string_view NAME_INK = "#3d692a";

// States in which the chat accepts new text. A completed ride is left out: message_peer still
// opens its conversation, but chat_refresh keeps the entry and the send button disabled there.
bool chat_active(std::string_view state) { return state == "assigned" || state == "on_trip"; }

}  // namespace

// The name depends on the side of the ride: a driver reads the rider's name, a rider the driver's.
// Only the rider's view has a fallback for an empty name.
std::string RovikApp::peer_label(const core::Json& ride) const {
  if (drives(ride)) return text_of(ride, "rider_name");
  const std::string peer = text_of(ride, "peer_name");
  return peer.empty() ? std::string("Your driver") : peer;
}

// Opens the chat only while there is a conversation to show, which includes a completed ride. The
// flag is set before redraw so that the page is rebuilt with the chat in it.
void RovikApp::message_peer() {
  if (!engine_) return;
  const std::string state = text_of(engine_->ride(), "state");
  if (!chat_active(state) && state != "completed") return;
  chat_open_ = true;
  chat_unread_ = 0;
  redraw();
}

void RovikApp::chat_back() {
  chat_open_ = false;
  redraw();
}

// Returns true when the chat used up the back step. False leaves the step to the caller, because
// no chat was open to close.
bool RovikApp::back() {
  if (!chat_open_) return false;
  chat_back();
  return true;
}

// Builds the widgets without any messages; chat_refresh fills them in and sets whether the entry
// can be used. The draft lives in chat_draft_, not in the entry, so text being typed survives a
// rebuild of the page.
void RovikApp::chat_page(const tk::Widget& body, const core::Json& ride, int /*height*/) {
  tk::Interp& interp = host_.interp();
  tk::Widget chat = card(body, "TRIP CHAT \u00b7 NO NUMBER SHARING", 0, 0);
  interp.call({"grid", "configure", chat.path(), "-columnspan", columns_});
  tk::pack(button(chat, "\u2039 Ride details", [this] { chat_back(); }),
           {"-anchor", "w", "-pady", span(0, 8)});
  tk::pack(label(chat, peer_label(ride), 14, INK, true, {"-anchor", "w"}),
           {"-fill", "x", "-pady", span(0, 8)});

  chat_history_ = tk::create_widget(
      interp, tk::WidgetKind::text, child(chat, "history"),
      {"-bg",     std::string(BG),
       "-fg",     std::string(INK),
       "-relief", "flat",
       "-bd",     0,
       "-wrap",   "word",
       "-font",   tk::font_value(interp, {"Segoe UI", rounded(11 * scale_), false}),
       "-width",  1,
       "-height", columns_ == 2 ? 14 : 4,
       "-padx",   10,
       "-pady",   8,
       "-cursor", "arrow",
       "-state",  "disabled"});
  chat_history_->call({"tag", "configure", "name", "-foreground", std::string(NAME_INK), "-font",
                       tk::font_value(interp, {"Segoe UI", rounded(9 * scale_), true})});
  chat_history_->call({"tag", "configure", "status", "-foreground", std::string(MUTED), "-font",
                       tk::font_value(interp, {"Segoe UI", rounded(8 * scale_), false})});
  tk::pack(*chat_history_, {"-fill", "both", "-expand", 1});

  tk::Widget row = tk::create_widget(interp, tk::WidgetKind::frame, child(chat, "input"),
                                     {"-bg", std::string(CARD)});
  tk::pack(row, {"-fill", "x", "-pady", span(8, 0)});
  chat_send_ = button(
      row, "Send \u2192", [this] { send_chat(); }, true);
  // Packed before the entry, so the button keeps its width at the right and the expanding entry
  // takes what is left.
  tk::pack(*chat_send_, {"-side", "right", "-padx", span(6, 0)});
  chat_entry_ =
      tk::create_widget(interp, tk::WidgetKind::entry, child(row, "entry"),
                        {"-textvariable", chat_draft_.name(), "-bg", std::string(BG), "-fg",
                         std::string(INK), "-relief", "flat", "-width", 1, "-font",
                         tk::font_value(interp, {"Segoe UI", rounded(11 * scale_), false})});
  tk::pack(*chat_entry_, {"-side", "left", "-fill", "x", "-expand", 1, "-ipady", 8});
  chat_entry_->bind("<Return>", [this](const tk::Event&) {
    send_chat();
    return tk::Flow::stop;
  });

  const int page_width = key_ ? std::get<0>(*key_) : 0;
  // The note wraps inside the page in two columns, else inside the card. With a page width of 800
  // and a pad of 16 that is 800 - 64 = 736. Without a page key the width is 0 and the result would
  // be negative, so it is held at 1.
  const int wrap =
      std::max(1, columns_ == 2 ? page_width - 4 * pad_ : static_cast<int>(card_width_ - 2 * pad_));
  tk::pack(label(chat, "Trip only. No phone numbers or contacts shared.", 8, MUTED, false,
                 {"-anchor", "w", "-justify", "left", "-wraplength", wrap}),
           {"-fill", "x", "-pady", span(8, 0)});
  // The new text box is empty, so the remembered key must go. An unset key differs even from an
  // empty message list, which makes the next chat_refresh write the greeting or the messages.
  chat_key_.reset();
}

// Can run on each refresh: the text is rewritten only when the key differs, while the state of the
// entry is set each time because readiness can change without a new message.
void RovikApp::chat_refresh(const core::Json& ride) {
  if (!engine_ || !chat_history_ || !chat_history_->exists()) return;
  const std::vector<core::Json>& messages = engine_->chat();
  std::vector<std::pair<std::string, std::string>> key;
  key.reserve(messages.size());
  for (const core::Json& message : messages) {
    key.emplace_back(text_of(message, "id"), text_of(message, "status"));
  }
  if (key != chat_key_) {
    chat_key_ = std::move(key);
    // The scroll position must be read before the text is deleted. A view of 0.40 to 0.99 counts
    // as the end and follows new messages; one of 0.20 to 0.70 goes back to its top at 0.20.
    const std::vector<double> view = chat_history_->call({"yview"}).to_double_list();
    const bool at_end = view.size() < 2 || view[1] >= 0.98;
    const double top = view.empty() ? 0.0 : view[0];
    const tk::Widget& history = *chat_history_;
    // A disabled Tk text widget ignores inserts and deletes from code too, so it is opened for the
    // rewrite and closed again afterwards.
    history.configure({"-state", "normal"});
    history.call({"delete", "1.0", "end"});
    if (messages.empty()) {
      history.call({"insert", "end", "Say hello to coordinate your pickup.", "status"});
    } else {
      const std::string peer = peer_label(ride);
      for (const core::Json& message : messages) {
        // Only an explicit true marks a message as the player's own; a missing or different value
        // shows it under the other party's name.
        const bool own = message.contains("own") && message["own"] == true;
        history.call({"insert", "end", (own ? std::string("You") : peer) + "\n", "name"});
        history.call({"insert", "end", text_of(message, "text") + "\n"});
        history.call({"insert", "end", text_of(message, "status") + "\n\n", "status"});
      }
    }
    history.configure({"-state", "disabled"});
    if (at_end) {
      history.call({"see", "end"});
    } else {
      history.call({"yview", "moveto", top});
    }
  }
  const std::string state =
      chat_active(text_of(ride, "state")) && engine_->ready() ? "normal" : "disabled";
  for (const auto* made : {&chat_entry_, &chat_send_}) {
    if (*made && (*made)->exists()) (*made)->configure({"-state", state});
  }
  chat_unread_ = 0;
}

void RovikApp::send_chat() {
  if (!engine_) return;
  try {
    // The draft is cleared only after the engine has taken the text. A ValueError skips that step,
    // so the player keeps the words and sees the reason.
    engine_->send_chat(core::Json(chat_draft_.get()));
    chat_draft_.set("");
    error_.clear();
  } catch (const core::ValueError& refused) {
    error_ = refused.what();
  }
  refresh();
}

}  // namespace wendral::rides
