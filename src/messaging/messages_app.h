// Embedded conversations, contact book, and message composer: the phone screen behind the two
// launcher apps "messages" and "contacts". It reads the messaging service's newest view and only
// ever queues commands for it; it never waits for the network or touches the message store. A page
// is built once per page key (size, page, peer); every later view is applied in place, so typing,
// focus, caret and scroll position survive while messages arrive. Tk thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "messaging/phone_mqtt.h"
#include "phone/toggle_switch.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::messaging {

inline constexpr const char* BG = "#0b1420";
inline constexpr const char* PANEL = "#172638";
inline constexpr const char* TEXT = "#edf4fa";
inline constexpr const char* MUTED = "#91a4b7";
inline constexpr const char* ACCENT = "#46c8f3";

inline constexpr const char* NOT_READY = "Messaging is not ready yet. Please try again.";

// "05 Mar · 14:02" in the computer's time zone (English month names whatever the locale); a time
// without an offset is local already. "Unknown time" for text that is no ISO 8601 date-time.
std::string message_time(std::string_view value);

// A stored message as the record the host's pin operations read ("location_x", "message", ...).
core::Json message_record(const StoredMessage& message);

// (width, height, page, peer): a change rebuilds the page.
struct PageKey {
  int width = 0;
  int height = 0;
  std::string page;
  std::optional<std::string> peer;
  bool operator==(const PageKey&) const = default;
};

// What the current page shows of a view; a view with an equal key re-renders nothing.
struct ContentKey {
  std::vector<Conversation> conversations;
  std::vector<ContactEntry> contacts;
  std::vector<StoredMessage> messages;
  std::vector<std::string> blocked;
  std::optional<ContactEntry> contact;  // details: the peer's record (an empty one when unsaved)
  bool more = false;
  bool peer_blocked = false;
  bool live = false;
  bool operator==(const ContentKey&) const = default;
};

// The content key of `page` with `peer` for `view` (the empty key for "new", "contact" and
// "delete_chat").
ContentKey page_content(std::string_view page, const std::optional<std::string>& peer,
                        const MessagingView& view);

class MessagesApp : public host::PhoneApp {
 public:
  explicit MessagesApp(host::Host& host);
  ~MessagesApp() override;

  // ---- The phone-app contract ----
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  // Always handled (a step inside the app, the home screen, or the map from a pin share).
  bool back() override;
  void close() override;
  // Another account starts over: drafts, typed forms, the page and any share.
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  // The launcher's page reset: an app opened on a page of the other app goes to its root page.
  void on_open(std::string_view page) override;

  // ---- Host entry points ----
  // The unread badge: the inbox, with no peer (the host then opens "messages").
  void reset_to_inbox();
  // Opens the share page for a map point (an array whose first two elements are x and y); false,
  // changing nothing, for an invalid point or when the host refuses to open "contacts".
  bool begin_map_share(const core::Json& point, std::optional<std::string> name = std::nullopt,
                       const core::Json& icon = "dot");
  bool begin_contact_share();

  // ---- Navigation and refresh ----
  void navigate(std::string page, std::optional<std::string> peer = std::nullopt);
  void show_error(const std::string& text);

  // ---- Actions ----
  std::string send();  // always "break"
  void save_contact();
  void remove_contact();
  bool import_contact(const StoredMessage& row);
  void copy_number();
  void open_peer_contact();
  bool delete_conversation();
  void set_policy(const std::string& name, bool value);
  void route_live();
  void share_pin();
  bool toggle_recipient(const std::string& number);
  bool send_selected();
  std::string contact_label(const std::string& peer) const;

  // ---- State the tests read ----
  const std::string& page() const { return page_; }
  const std::optional<std::string>& peer() const { return peer_; }
  bool visible() const { return visible_; }
  const std::string& local_error() const { return local_error_; }
  const std::set<std::string>& selected_recipients() const { return selected_; }
  const std::optional<std::pair<double, double>>& pending_pin() const { return pending_pin_; }
  const std::optional<ContactCard>& pending_contact() const { return pending_contact_; }
  const std::map<std::string, std::string>& drafts() const { return drafts_; }
  const std::optional<std::string>& contact_return() const { return contact_return_; }
  double scale() const { return scale_; }
  int pad() const { return pad_; }
  int columns() const { return columns_; }
  int builds() const { return builds_; }
  // The outer frame and the named widgets of the page on screen (none while hidden).
  std::optional<tk::Widget> widget(std::string_view name) const;
  // The mounted row widget of `key`, when listed.
  std::optional<tk::Widget> row_widget(const std::string& key) const;
  std::vector<std::string> row_keys() const;

 private:
  struct Row {
    tk::Widget widget;
    std::optional<tk::Widget> button{};
    std::optional<tk::Widget> badge{};
    std::optional<tk::Widget> text{};
    std::optional<tk::Widget> time{};
    tk::Args pack{};
    std::string kind{};                     // "conversation", "contact" or "message"
    std::optional<StoredMessage> message{};  // the latest record of a message row
    std::optional<bool> unread{};
    std::string share_bg{};
  };
  struct ListRecord {
    std::string key{};
    const Conversation* conversation = nullptr;
    const StoredMessage* message = nullptr;
    ContactEntry contact{};
    bool placeholder = false;
  };

  MessagingService* service() const;
  const MessagingView& view() const;
  bool command(const std::string& name, core::Json args = core::Json::array()) const;

  // Widgets.
  std::string child(const tk::Widget& parent, std::string_view name) const;
  tk::Obj font(int size, bool bold = false) const;
  tk::Widget label(const tk::Widget& parent, const std::string& text, const char* color = TEXT,
                   int size = 10, const tk::Args& options = {}) const;
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, const tk::Args& options = {}) const;
  tk::Widget card_button(const tk::Widget& parent, const std::string& text,
                         std::function<void()> command) const;
  tk::Widget entry(const tk::Widget& parent, const std::string& value = {});
  int scaled(double value) const;
  static void show_widget(const tk::Widget& widget, bool visible, const tk::Args& options);
  static void text_value(const tk::Widget& widget, const std::string& value);
  static bool alive(const std::optional<tk::Widget>& widget);

  // Shell.
  void remember();
  void destroy_page();
  void bind_wheel(const tk::Widget& widget);
  tk::Flow wheel(const tk::Event& event);
  void refresh(const MessagingView& view);
  void build_body(const tk::Widget& body, const MessagingView& view, int wrap);
  void composer(int height);
  void details(const tk::Widget& body, const MessagingView& view, int wrap);
  void refresh_details(const MessagingView& view);
  void reset_state();

  // Rows.
  void render_rows(const MessagingView& view);
  std::vector<ListRecord> list_records(const MessagingView& view) const;
  Row create_row(const std::string& key, const ListRecord& record);
  void update_row(Row& row, const ListRecord& record);
  void refresh_share_button();

  host::Host& app_;

  // Page and placement.
  std::string page_ = "inbox";
  std::optional<std::string> peer_;
  bool visible_ = false;
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::Widget> frame_;
  std::optional<tk::ItemId> window_;
  std::optional<PageKey> key_;
  std::optional<ContentKey> content_key_;
  double scale_ = 1.0;
  int pad_ = 8;
  int columns_ = 1;
  std::string local_error_;
  int builds_ = 0;

  // Widgets of the page on screen.
  std::optional<tk::Widget> title_label_;
  std::optional<tk::Widget> number_button_;
  std::optional<tk::Widget> status_label_;
  std::optional<tk::Widget> error_label_;
  std::optional<tk::Widget> second_line_;
  std::optional<tk::Widget> share_send_button_;
  std::optional<tk::Canvas> scroller_;
  std::optional<tk::Widget> body_;
  std::optional<tk::Widget> composer_;
  std::optional<tk::Widget> recipient_;
  std::optional<tk::Widget> contact_name_;
  std::optional<tk::Widget> send_button_;
  std::optional<tk::Widget> send_hint_;
  std::optional<tk::Widget> rows_frame_;
  std::optional<tk::Widget> empty_label_;
  std::optional<tk::Widget> more_button_;
  int row_wrap_ = 0;
  bool wheel_ready_ = false;
  std::map<std::string, Row> rows_;

  // The details page.
  std::unique_ptr<tk::StringVar> sharing_choice_;
  std::unique_ptr<tk::StringVar> block_choice_;
  std::unique_ptr<phone::ToggleSwitch> sharing_checkbox_;
  std::unique_ptr<phone::ToggleSwitch> block_checkbox_;
  std::optional<tk::Widget> sharing_info_;
  std::optional<tk::Widget> live_route_button_;
  std::optional<tk::Widget> edit_contact_button_;
  std::optional<tk::Widget> detail_message_button_;
  std::optional<tk::Widget> detail_pin_button_;
  std::optional<tk::Widget> share_contact_button_;

  // Kept across builds while the account stays.
  std::map<std::string, std::string> drafts_;
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> form_values_;
  std::optional<std::string> contact_return_;
  std::optional<std::string> account_;

  // Sharing.
  std::optional<std::pair<double, double>> pending_pin_;
  std::optional<std::string> pending_pin_name_;
  std::string pending_pin_icon_ = "dot";
  std::optional<ContactCard> pending_contact_;
  std::set<std::string> selected_;
};

}  // namespace wendral::messaging
