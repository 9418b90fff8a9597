#include "app/sign_in_page.h"

#include <algorithm>
#include <utility>

#include "core/app_info.h"
#include "core/colour_contrast.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "tk/fonts.h"

namespace wendral::app {
namespace {

constexpr const char* TAG = "phone_login";
constexpr const char* THREAD_NAME = "wendral-sign-in";  // at most 15 characters
constexpr std::size_t EVENT_CAPACITY = 16;

// Fonts have a fixed height in pixels (a negative Tk size); only wrap lengths follow the page.
tk::Obj font(tk::Interp& interp, int pixels, bool bold = false) {
  return tk::font_value(interp, {.family = "Segoe UI", .size = -pixels, .bold = bold});
}

tk::Obj pad(int before, int after) { return tk::make_list({before, after}); }

int checking_wrap(int width) { return std::max(100, width - 32); }
int form_wrap(int width) { return std::max(120, width - 24); }

}  // namespace

TokenLogin::TokenLogin(host::Host& app, SignInServices services, Availability availability)
    : app_(app),
      services_(std::move(services)),
      enabled_(availability == Availability::enabled),
      events_(std::make_shared<api::SignInEvents>(EVENT_CAPACITY)) {
  if (!services_.shell) services_.shell = platform::system_shell();
  tk::Interp& interp = app_.interp();
  token_var_ = interp.unique_name("::wendral_sign_in_token");
  status_var_ = interp.unique_name("::wendral_sign_in_status");
  interp.set_var(token_var_, "");
  interp.set_var(status_var_, "Enter your token to sign in.");
}

TokenLogin::~TokenLogin() {
  cancelled_.request_stop();
  hide();
  tk::Interp& interp = app_.interp();
  interp.unset_var(token_var_);
  interp.unset_var(status_var_);
}

std::string TokenLogin::token() const {
  const auto value = app_.interp().get_var(token_var_);
  return value ? value->to_string() : std::string();
}

std::string TokenLogin::status() const {
  const auto value = app_.interp().get_var(status_var_);
  return value ? value->to_string() : std::string();
}

void TokenLogin::set_token(const std::string& text) { app_.interp().set_var(token_var_, text); }
void TokenLogin::set_status(const std::string& text) { app_.interp().set_var(status_var_, text); }

tk::Widget TokenLogin::widget(const std::string& path) const {
  return tk::Widget(app_.interp(), path);
}

tk::Widget TokenLogin::frame_widget() const { return widget(widgets_.frame); }

void TokenLogin::show(const tk::Canvas& canvas, int width, int height) {
  const SignInView wanted = busy_ && checking_saved_ ? SignInView::checking : SignInView::form;
  if (!widgets_.frame.empty() && view_ != wanted) hide();
  width_ = width;
  if (wanted == SignInView::checking) {
    build_checking(canvas, width, height);
  } else {
    build_form(canvas, width, height);
  }
}

tk::Widget TokenLogin::create_page_frame(const tk::Canvas& canvas, int width, int height) {
  tk::Interp& interp = app_.interp();
  const tk::Widget frame =
      tk::create_widget(interp, tk::WidgetKind::frame, interp.unique_name(canvas.path() + ".login"),
                        {"-bg", api::BG, "-padx", 12, "-pady", 12});
  widgets_.frame = frame.path();
  widgets_.window = canvas.create_item(tk::ItemKind::window, {0, 0},
                                       {"-anchor", "nw", "-window", frame.path(), "-width", width,
                                        "-height", height, "-tags", tk::make_list({TAG})});
  return frame;
}

void TokenLogin::build_checking(const tk::Canvas& canvas, int width, int height) {
  tk::Interp& interp = app_.interp();
  if (widgets_.frame.empty()) {
    canvas_ = canvas;
    view_ = SignInView::checking;
    const tk::Widget frame = create_page_frame(canvas, width, height);
    const tk::Widget content = tk::create_widget(interp, tk::WidgetKind::frame,
                                                 frame.path() + ".content", {"-bg", api::BG});
    tk::place(content, {"-relx", 0.5, "-rely", 0.45, "-anchor", "center", "-relwidth", 1.0});
    const tk::Widget brand =
        tk::create_widget(interp, tk::WidgetKind::label, content.path() + ".brand",
                          {"-text", "Garnavel Pro Fold", "-font", font(interp, 21, true), "-fg",
                           api::TEXT, "-bg", api::BG, "-wraplength", checking_wrap(width)});
    tk::pack(brand, {"-fill", "x", "-pady", pad(0, 8)});
    const tk::Widget version =
        tk::create_widget(interp, tk::WidgetKind::label, content.path() + ".version",
                          {"-text", "v" + std::string(core::app_info::APP_VERSION), "-font",
                           font(interp, 12), "-fg", api::MUTED, "-bg", api::BG});
    tk::pack(version, {"-pady", pad(0, 24)});
    const tk::Widget check_status =
        tk::create_widget(interp, tk::WidgetKind::label, content.path() + ".status",
                          {"-text", "Checking your account\u2026", "-font", font(interp, 13), "-fg",
                           api::ACCENT, "-bg", api::BG, "-wraplength", checking_wrap(width)});
    tk::pack(check_status, {"-fill", "x"});
    widgets_.brand = brand.path();
    widgets_.check_status = check_status.path();
    place_tray_notice();
  }
  canvas_->itemconfigure(*widgets_.window, {"-width", width, "-height", height});
  widget(widgets_.brand).configure({"-wraplength", checking_wrap(width)});
  widget(widgets_.check_status).configure({"-wraplength", checking_wrap(width)});
  if (!widgets_.tray_notice.empty()) {
    widget(widgets_.tray_notice).configure({"-wraplength", checking_wrap(width)});
  }
  canvas_->raise(*widgets_.window);
}

void TokenLogin::build_form(const tk::Canvas& canvas, int width, int height) {
  tk::Interp& interp = app_.interp();
  if (widgets_.frame.empty()) {
    canvas_ = canvas;
    view_ = SignInView::form;
    const tk::Widget frame = create_page_frame(canvas, width, height);
    interp.call({"grid", "columnconfigure", frame.path(), 0, "-weight", 1});
    const std::string base = frame.path();
    const auto place_row = [](const tk::Widget& w, int row, const tk::Args& options) {
      tk::grid(w, tk::concat({"-row", row, "-column", 0}, options));
    };

    const tk::Widget title = tk::create_widget(interp, tk::WidgetKind::label, base + ".title",
                                               {"-text", "Sign in", "-font", font(interp, 19, true),
                                                "-fg", api::TEXT, "-bg", api::BG, "-anchor", "w"});
    place_row(title, 0, {"-sticky", "ew", "-pady", pad(8, 12)});

    const tk::Widget help = tk::create_widget(interp, tk::WidgetKind::button, base + ".help",
                                              {"-text",
                                               api::token_help_text(),
                                               "-font",
                                               font(interp, 12),
                                               "-fg",
                                               api::ACCENT,
                                               "-bg",
                                               api::BG,
                                               "-activeforeground",
                                               api::TEXT,
                                               "-activebackground",
                                               api::BG,
                                               "-cursor",
                                               "hand2",
                                               "-relief",
                                               "flat",
                                               "-bd",
                                               0,
                                               "-highlightthickness",
                                               0,
                                               "-padx",
                                               0,
                                               "-pady",
                                               0,
                                               "-anchor",
                                               "w",
                                               "-justify",
                                               "left"});
    help.set_callback("-command", [this] { open_help(); });
    place_row(help, 1, {"-sticky", "ew", "-pady", pad(0, 8)});

    const tk::Widget label = tk::create_widget(
        interp, tk::WidgetKind::label, base + ".token_label",
        {"-text",
         api::token_label_text(app_.staff_enabled() ? api::Edition::staff_edition
                                                    : api::Edition::public_edition),
         "-font", font(interp, 12), "-fg", api::TEXT, "-bg", api::BG, "-anchor", "w"});
    place_row(label, 2, {"-sticky", "ew", "-pady", pad(0, 5)});

    const tk::Widget entry = tk::create_widget(interp, tk::WidgetKind::entry, base + ".entry",
                                               {"-textvariable",
                                                token_var_,
                                                "-show",
                                                "*",
                                                "-font",
                                                font(interp, 14),
                                                "-fg",
                                                api::TEXT,
                                                "-bg",
                                                api::PANEL,
                                                "-insertbackground",
                                                api::ACCENT,
                                                "-relief",
                                                "flat",
                                                "-width",
                                                1,
                                                "-highlightthickness",
                                                1,
                                                "-highlightbackground",
                                                api::PANEL,
                                                "-highlightcolor",
                                                api::ACCENT});
    // Disabled during a check: Tk's own light grey field would leave the page's look.
    entry.configure({"-disabledbackground", api::PANEL, "-disabledforeground",
                     core::disabled_label(api::PANEL, api::TEXT)});
    entry.bind("<Return>", [this] { submit(); });
    place_row(entry, 3, {"-sticky", "ew", "-ipady", 8});

    const tk::Widget reveal =
        tk::create_widget(interp, tk::WidgetKind::button, base + ".reveal",
                          {"-text", "Show token", "-font", font(interp, 11), "-fg", api::MUTED,
                           "-bg", api::BG, "-activeforeground", api::TEXT, "-activebackground",
                           api::PANEL, "-cursor", "hand2", "-bd", 0, "-highlightthickness", 0});
    reveal.set_callback("-command", [this] { toggle_token(); });
    place_row(reveal, 4, {"-sticky", "e", "-pady", pad(2, 10)});

    const tk::Widget status_label =
        tk::create_widget(interp, tk::WidgetKind::label, base + ".status",
                          {"-textvariable", status_var_, "-font", font(interp, 12), "-fg",
                           api::STATUS_COLOR, "-bg", api::BG, "-anchor", "w", "-justify", "left"});
    place_row(status_label, 5, {"-sticky", "ew", "-pady", pad(0, 8)});

    const tk::Widget submit_button =
        tk::create_widget(interp, tk::WidgetKind::button, base + ".submit",
                          {"-text", "Sign in", "-font", font(interp, 13, true), "-fg", api::BG,
                           "-bg", api::ACCENT, "-activeforeground", api::BG, "-activebackground",
                           api::SUBMIT_PRESSED, "-cursor", "hand2", "-bd", 0, "-pady", 8,
                           "-highlightthickness", 0});
    submit_button.configure({"-disabledforeground", core::disabled_label(api::ACCENT, api::BG)});
    submit_button.set_callback("-command", [this] { submit(); });
    place_row(submit_button, 6, {"-sticky", "ew"});

    const tk::Widget retry_button =
        tk::create_widget(interp, tk::WidgetKind::button, base + ".retry",
                          {"-text",
                           "Retry saved token",
                           "-font",
                           font(interp, 12),
                           "-fg",
                           api::TEXT,
                           "-bg",
                           api::PANEL,
                           "-activeforeground",
                           api::TEXT,
                           "-activebackground",
                           api::RETRY_PRESSED,
                           "-cursor",
                           "hand2",
                           "-bd",
                           0,
                           "-pady",
                           6,
                           "-highlightthickness",
                           0});
    retry_button.configure({"-disabledforeground", core::disabled_label(api::PANEL, api::TEXT)});
    retry_button.set_callback("-command", [this] { start_saved(); });
    place_row(retry_button, 7, {"-sticky", "ew", "-pady", 6});

    const tk::Widget quit_button = tk::create_widget(
        interp, tk::WidgetKind::button, base + ".quit",
        {"-text", "Quit", "-font", font(interp, 12), "-fg", api::MUTED, "-bg", api::BG,
         // Hovered or pressed it keeps the page's background, as the help link does.
         "-activeforeground", api::TEXT, "-activebackground", api::BG, "-cursor", "hand2", "-bd",
         0, "-pady", 5, "-highlightthickness", 0});
    quit_button.set_callback("-command", [this] { app_.close(); });
    place_row(quit_button, 8, {"-sticky", "ew"});

    widgets_.help = help.path();
    widgets_.entry = entry.path();
    widgets_.reveal = reveal.path();
    widgets_.status_label = status_label.path();
    widgets_.submit_button = submit_button.path();
    widgets_.retry_button = retry_button.path();
    widgets_.quit_button = quit_button.path();
    place_tray_notice();
  }
  const std::tuple<int, int, bool> key{width, height, busy_};
  if (key_ != key) {
    key_ = key;
    canvas_->itemconfigure(*widgets_.window, {"-width", width, "-height", height});
    widget(widgets_.help).configure({"-wraplength", form_wrap(width)});
    widget(widgets_.status_label).configure({"-wraplength", form_wrap(width)});
    if (!widgets_.tray_notice.empty()) {
      widget(widgets_.tray_notice).configure({"-wraplength", form_wrap(width)});
    }
    const char* state = busy_ ? "disabled" : "normal";
    for (const std::string* path :
         {&widgets_.entry, &widgets_.submit_button, &widgets_.retry_button}) {
      widget(*path).configure({"-state", state});
    }
    widget(widgets_.submit_button).configure({"-text", busy_ ? "Checking..." : "Sign in"});
  }
  canvas_->raise(*widgets_.window);
}

void TokenLogin::set_tray_notice(std::string text) {
  if (text == tray_notice_) return;
  tray_notice_ = std::move(text);
  if (!widgets_.frame.empty()) place_tray_notice();
}

void TokenLogin::place_tray_notice() {
  if (!widgets_.tray_notice.empty()) {
    widget(widgets_.tray_notice).destroy();
    widgets_.tray_notice.clear();
  }
  if (tray_notice_.empty()) return;
  tk::Interp& interp = app_.interp();
  const bool checking = view_ == SignInView::checking;
  // Under the checking card's status, else under the form's Quit button.
  const std::string parent = checking ? widgets_.frame + ".content" : widgets_.frame;
  const tk::Widget label = tk::create_widget(
      interp, tk::WidgetKind::label, parent + ".tray_notice",
      {"-text", tray_notice_, "-font", font(interp, 12), "-fg", api::MUTED, "-bg", api::BG,
       "-wraplength", checking ? checking_wrap(width_) : form_wrap(width_), "-justify",
       checking ? "center" : "left", "-anchor", checking ? "center" : "w"});
  if (checking) {
    tk::pack(label, {"-fill", "x", "-pady", pad(16, 0)});
  } else {
    tk::grid(label, {"-row", 9, "-column", 0, "-sticky", "ew", "-pady", pad(8, 0)});
  }
  widgets_.tray_notice = label.path();
}

void TokenLogin::hide() {
  if (widgets_.window && canvas_ && canvas_->exists()) canvas_->delete_items(*widgets_.window);
  if (!widgets_.frame.empty() && frame_widget().exists()) frame_widget().destroy();
  widgets_ = Widgets{};
  key_.reset();
  view_.reset();
}

void TokenLogin::toggle_token() {
  if (widgets_.entry.empty()) return;
  const tk::Widget entry = widget(widgets_.entry);
  const bool visible = entry.cget("-show").to_string().empty();
  entry.configure({"-show", visible ? "*" : ""});
  widget(widgets_.reveal).configure({"-text", visible ? "Show token" : "Hide token"});
}

void TokenLogin::open_help() {
  try {
    services_.shell->open_address(
        api::token_help_url(),
        [failures = help_failures_](const std::string& reason) { failures->put(reason); });
  } catch (const core::OsError& error) {
    help_not_opened(error);
  }
}

void TokenLogin::help_not_opened(const std::exception& error) {
  core::diagnostics::fault("sign_in.browser_failed", error);
  set_status(api::token_help_failure_text());
}

bool TokenLogin::start_saved() { return start(std::nullopt); }

bool TokenLogin::submit() { return start(token()); }

bool TokenLogin::start(std::optional<std::string> token) {
  if (closed_ || app_.closed() || busy_) return false;
  active_ = true;
  authorized_ = false;
  busy_ = true;
  checking_saved_ = !token.has_value();
  set_status(token ? "Checking your token..." : "Checking your saved token...");
  const std::uint64_t generation = ++generation_;

  app_.raise_identity_generation();
  app_.set_identity_resolving(true);
  app_.set_identity_error(std::nullopt);
  app_.set_tracked_id(std::nullopt);
  app_.set_players(api::PlayerMap{});
  app_.set_connection_status("Checking your token.");
  app_.render();

  api::SignInCheck check{
      core::json_object_member(app_.config(), "live_feed"),
      app_.staff_enabled() ? api::Edition::staff_edition : api::Edition::public_edition,
      std::move(token),
      cancelled_.get_token(),
      events_,
      generation,
      services_.store,
      services_.resolve};
  // The worker owns everything it uses; the generation drops a late result.
  core::start_thread(THREAD_NAME, [check = std::move(check)] { api::run_sign_in_check(check); });
  return true;
}

void TokenLogin::poll() {
  if (closed_) return;
  if (const std::optional<std::string> reason = help_failures_->take()) {
    help_not_opened(core::OsError(*reason));
  }
  std::optional<api::SignInResult> result = events_->try_pop();
  if (!result) return;
  if (result->generation != generation_ || app_.closed()) return;
  busy_ = false;
  app_.set_identity_resolving(false);
  if (result->error) {
    set_status(*result->error);
    app_.set_identity_error(*result->error);
    app_.set_connection_status("Sign in required.");
    app_.render();
    const tk::Toplevel root = app_.root();
    app_.interp().call({"raise", root.path()});
    tk::focus_force(root);
    if (!widgets_.entry.empty()) tk::focus(widget(widgets_.entry));
    return;
  }
  authorized_ = true;
  active_ = false;
  set_token("");
  hide();
  app_.put_identity_event(
      host::IdentityEvent{app_.identity_generation(), std::move(result->identity), std::nullopt});
}

void TokenLogin::close() {
  closed_ = true;
  ++generation_;
  cancelled_.request_stop();
  set_token("");
  hide();
}

}  // namespace wendral::app
