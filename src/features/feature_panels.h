// Shared in-phone scaffolding for API-backed tracking and SOS screens: one background request at
// a time, applied on the Tk thread and dropped when it belongs to an earlier account; the read of
// the app's data kinds; the confirmation, journalling and sending of a feature operation; the
// receipt page with its retry button; and the panel's screen (header, tools, status lines and a
// scrolling body of cards). Subclasses override the attributes and hooks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "bank/feature_ledger.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "store/statement.h"
#include "tk/widgets.h"

namespace wendral::features {

inline constexpr const char* BG = "#0b1521";
inline constexpr const char* CARD = "#142333";
inline constexpr const char* INK = "#eef5fc";
inline constexpr const char* MUTED = "#9cb0c4";
inline constexpr const char* ERROR_INK = "#ffb1a4";
inline constexpr const char* CARD_BORDER = "#294156";
inline constexpr const char* PLAIN_BUTTON = "#263e53";

// What a request produced: a read mapping (or a subclass's own value) or a journal row.
using RequestResult = std::variant<core::Json, store::Row>;

// One per accepted request, posted by its worker.
struct RequestEvent {
  std::uint64_t generation = 0;
  std::string kind;
  std::optional<RequestResult> result;
  std::string error;  // empty on success
};

struct Confirmation {
  std::string title;
  std::string detail;
  std::string kind;
  core::Json body;
  std::string resource;
};

struct PanelOptions {
  // False: never available (the host builds the SOS app so).
  bool enabled = true;
  // Wall-clock and monotonic time of the panel's schedules and cool-downs.
  const core::Clock* clock = nullptr;
};

class FeaturePanel : public host::PhoneApp {
 public:
  // `class_name` names the worker threads ("wendral-" + class_name).
  FeaturePanel(host::Host& host, std::string class_name, PanelOptions options = {});
  ~FeaturePanel() override;

  // ---- Attributes a subclass sets ----
  virtual std::string title() const { return ""; }
  virtual std::string accent() const { return "#51d4e5"; }
  virtual std::vector<std::string> reads() const { return {}; }

  // ---- Requests (Tk thread) ----
  // A new journal over the host's bank ledger.
  bank::FeatureLedger ledger() const;
  bool available() const;
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  void on_open(std::string_view page) override;
  // Runs `work` on a worker; false (nothing changes) while busy or not available.
  bool start(std::function<RequestResult()> work, std::string kind = "read",
             bool background = false);
  virtual bool refresh(bool background = false);
  bool confirm(std::string title, std::string detail, std::string kind, const core::Json& body,
               std::string resource = "");
  // The Confirm command; a subclass may take over its own confirmation kinds.
  virtual bool submit();
  bool run(const store::Row& row);
  bool poll() override;
  void update_retry_button();
  // One step back; on the list the phone's home. Always handled.
  bool back() override;

  // ---- Screen (Tk thread) ----
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  void redraw();
  void close() override;
  tk::Widget card();
  tk::Widget label(const tk::Widget& parent, const std::string& text, int size = 11,
                   const std::string& color = INK, bool bold = false);
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, bool primary = false,
                    const std::optional<std::string>& side = std::nullopt, bool enabled = true);
  // An entry bound to the Tcl variable `variable`.
  tk::Widget entry(const tk::Widget& parent, const std::string& variable);
  void bind_wheel(const tk::Widget& widget);
  tk::Flow wheel(const tk::Event& event);

  // ---- State, read by subclasses and by the host's busy cover ----
  bool enabled() const noexcept { return enabled_; }
  const std::optional<api::PlayerIdentity>& identity() const noexcept { return identity_; }
  std::uint64_t generation() const noexcept { return generation_; }
  bool busy() const noexcept { return busy_; }
  bool request_background() const noexcept { return request_background_; }
  const std::string& request_kind() const noexcept { return request_kind_; }
  const core::Json& data() const noexcept { return data_; }
  const std::string& error() const noexcept { return error_; }
  bool loaded() const noexcept { return loaded_; }
  bool closed() const noexcept { return closed_; }
  bool visible() const noexcept { return visible_; }
  const std::string& page() const noexcept { return page_; }
  const std::optional<Confirmation>& confirmation() const noexcept { return confirmation_; }
  const std::optional<store::Row>& operation() const noexcept { return operation_; }
  int width() const noexcept { return width_; }
  // The bank app cleared the notice of `operation_id`: a receipt of it goes back to the list.
  void clear_notice(std::string_view operation_id);
  // What the phone's busy cover reads of the running request.
  host::AppActivity activity() const;

 protected:
  // ---- Hooks ----
  virtual core::Json visible_state(const core::Json& read) const { return read; }
  virtual void read_failed() {}
  virtual void consume() {}
  // May change the result before the standard handling sees it.
  virtual bool consume_result(const std::string& /*kind*/, RequestResult& /*result*/) {
    return false;
  }
  virtual bool receipt_content(const tk::Widget& /*parent*/, const store::Row& /*row*/) {
    return false;
  }
  virtual void receipt_actions(const tk::Widget& /*parent*/, const store::Row& /*row*/) {}
  virtual void content() {}

  // The access every request of this account uses: the live-feed section and the token reader.
  bank::BankAccess access() const;
  const core::Clock& clock() const;
  tk::Interp& interp() const { return app_.interp(); }

  host::Host& app_;
  core::Json data_ = core::Json::object();
  std::string error_;
  bool loaded_ = false;
  std::string page_ = "list";
  std::optional<Confirmation> confirmation_;
  std::optional<store::Row> operation_;
  std::optional<tk::Widget> body_;

 private:
  struct Events {
    std::mutex mutex;
    std::deque<RequestEvent> queue;
  };
  void build_receipt(const store::Row& row);

  std::string class_name_;
  bool enabled_;
  const core::Clock* clock_;
  std::optional<api::PlayerIdentity> identity_;
  std::uint64_t generation_ = 0;
  bool busy_ = false;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  bool closed_ = false;
  bool request_background_ = false;
  std::string request_kind_ = "read";

  // The screen.
  std::optional<tk::Canvas> canvas_;
  int width_ = 0;
  int height_ = 0;
  struct Key {
    int width;
    int height;
    std::string page;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key_;
  bool visible_ = false;
  std::optional<tk::Widget> frame_;
  std::optional<tk::ItemId> window_;
  std::optional<tk::Canvas> scroller_;
  std::optional<store::Row> retry_row_;
  std::optional<tk::Widget> retry_button_;
};

}  // namespace wendral::features
