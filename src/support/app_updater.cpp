#include <cmath>
#include <cstdio>

#include "core/app_info.h"
#include "core/colour_contrast.h"
#include "core/errors.h"
#include "core/wendral_storage.h"
#include "core/worker.h"
#include "host/host.h"
#include "settings/settings_seams.h"
#include "support/app_updates.h"

namespace wendral::support {
namespace {

using core::app_info::APP_VERSION;

constexpr std::string_view BACKGROUND = "#101923";
constexpr std::string_view TEXT = "#edf4fa";
constexpr std::string_view DETAIL = "#91a4b7";
constexpr std::string_view ACCENT = "#46c8f3";
constexpr std::string_view PANEL = "#172330";

bool working(std::string_view state) {
  return state == "checking" || state == "downloading" || state == "launching" ||
         state == "license_loading" || state == "agreement";
}

std::string next_path(const tk::Widget& parent, std::string_view name) {
  static unsigned counter = 0;
  const std::string base = parent.path() == "." ? "" : parent.path();
  return base + "." + std::string(name) + std::to_string(++counter);
}

tk::Obj font(int size, bool bold = false) {
  return bold ? tk::make_list({"Segoe UI", size, "bold"}) : tk::make_list({"Segoe UI", size});
}

std::string announcement(const Release& release) {
  if (!release.license) return release.version;
  return release.version + "\n" + release.license->version + "\n" + release.license->sha256;
}

AppUpdater::Event error_event(std::uint64_t generation, std::string message) {
  AppUpdater::Event event;
  event.generation = generation;
  event.kind = "error";
  event.text = std::move(message);
  return event;
}

// The failures a worker reports with its own message; anything else reports it too (left open
// otherwise, the updater would stay in its working state until restart).
template <typename Work>
void run_update_worker(std::string_view name,
                       std::shared_ptr<core::UnboundedQueue<AppUpdater::Event>> events,
                       std::uint64_t generation, std::string failure, Work work) {
  core::start_thread(name,
                     [events, generation, failure = std::move(failure), work = std::move(work)] {
                       try {
                         if (auto event = work()) events->push(std::move(*event));
                       } catch (const DownloadCancelled&) {
                       } catch (const std::exception&) {
                         events->push(error_event(generation, failure));
                       }
                     });
}

}  // namespace

AppUpdater::AppUpdater(host::Host& app, settings::SettingsSurface* settings,
                       UpdaterServices services)
    : app_(app),
      settings_(settings),
      services_(std::move(services)),
      message_("Installed: v" + std::string(APP_VERSION)) {}

AppUpdater::~AppUpdater() {
  cleanup_stop_->set();
  cancelled_->set();
}

bool AppUpdater::popup_exists() const { return popup_ && popup_->exists(); }

void AppUpdater::set_state(std::string state, std::string message) {
  state_ = std::move(state);
  message_ = std::move(message);
  if (settings_) settings_->refresh_updates();
  if (!popup_exists()) return;
  if (popup_status_) popup_status_->configure({"-text", message_});
  const bool disabled = state_ == "checking" || state_ == "downloading" || state_ == "launching" ||
                        state_ == "license_loading";
  if (install_button_) install_button_->configure({"-state", disabled ? "disabled" : "normal"});
  if (later_button_) {
    later_button_->configure({"-text", state_ == "downloading" ? "Cancel download" : "Later"});
  }
}

std::string AppUpdater::offer_text() const {
  if (terms_only_) return "Updated agreement available";
  return "v" + (release_ ? release_->version : std::string()) + " is available";
}

bool AppUpdater::check(bool manual) {
  if (closed_ || working(state_)) return false;
  start_cleanup();
  const std::uint64_t generation = ++generation_;
  set_state("checking", "Checking for updates…");
  run_update_worker(
      "wendral-update-check", events_, generation, "Could not check for updates. Try again later.",
      [fetch = services_.fetch_release, generation, manual]() -> std::optional<Event> {
        Event event;
        event.generation = generation;
        event.kind = "release";
        event.release = fetch();
        event.manual = manual;
        return event;
      });
  return true;
}

void AppUpdater::poll() {
  if (closed_) return;
  while (auto event = events_->try_pop()) {
    if (event->generation != generation_) continue;
    apply(*event);
    if (closed_) return;
  }
}

void AppUpdater::apply(const Event& event) {
  if (event.kind == "release" && event.release) {
    const Release& release = *event.release;
    const VersionNumber offered = version_parts(core::Json(release.version));
    const VersionNumber installed = version_parts(core::Json(std::string(APP_VERSION)));
    terms_only_ =
        offered == installed && release.license && !accepted(*release.license, services_.registry);
    if (offered > installed || terms_only_) {
      release_ = release;
      set_state("available", offer_text());
      const std::string key = announcement(release);
      if (event.manual || !announced_.contains(key)) {
        announced_.insert(key);
        prompt();
      }
    } else {
      release_.reset();
      set_state("current", "You're up to date · v" + std::string(APP_VERSION));
    }
  } else if (event.kind == "progress") {
    char detail[64];
    if (event.total != 0) {
      std::snprintf(detail, sizeof detail, "%.0f%%",
                    std::nearbyint(100.0 * static_cast<double>(event.count) /
                                   static_cast<double>(event.total)));
    } else {
      std::snprintf(detail, sizeof detail, "%.1f MB",
                    static_cast<double>(event.count) / 1'048'576.0);
    }
    set_state("downloading", std::string("Downloading update… ") + detail);
  } else if (event.kind == "license") {
    if (!event.release || event.release != release_ || state_ != "license_loading") return;
    agreement_release_ = event.release;
    show_license(event.text);
  } else if (event.kind == "downloaded") {
    if (state_ != "downloading" || cancelled_->is_set()) return;
    // The agreement the release carries must be accepted before its installer may run.
    if (release_ && release_->license && !accepted(*release_->license, services_.registry)) {
      set_state("error", "Accept the update agreement before installation.");
      return;
    }
    const std::filesystem::path path(event.text);
    std::vector<std::string> argv = {path.string(), "/NORESTART", "/WENDRALUPDATE=1"};
    if (release_ && release_->license) {
      argv.push_back("/SILENT");
      argv.push_back("/SUPPRESSMSGBOXES");
    }
    try {
      services_.start_installer(argv, path.parent_path());
    } catch (const core::OsError&) {
      set_state("error", "Could not start the installer. Please try again.");
      return;
    }
    set_state("launching", "Installing update…");
    app_.close();
    closed_ = true;
  } else if (event.kind == "error") {
    set_state("error", event.text);
  }
}

bool AppUpdater::install() {
  if (closed_ || !release_ || working(state_)) return false;
  if (release_->license && !accepted(*release_->license, services_.registry)) {
    const std::uint64_t generation = ++generation_;
    set_state("license_loading", "Loading the update agreement...");
    run_update_worker("wendral-update-license", events_, generation,
                      "Could not load the update agreement. Please try again.",
                      [fetch = services_.fetch_license, release = *release_,
                       generation]() -> std::optional<Event> {
                        Event event;
                        event.generation = generation;
                        event.kind = "license";
                        event.text = fetch(*release.license);
                        event.release = release;
                        return event;
                      });
    return true;
  }
  if (terms_only_) return finish_agreement();
  return start_download();
}

bool AppUpdater::start_download() {
  const std::uint64_t generation = ++generation_;
  cancelled_ = std::make_shared<StopFlag>();
  const std::filesystem::path folder = services_.cache_directory();
  set_state("downloading", "Downloading update…");
  if (popup_exists() && install_button_) {
    install_button_->configure({"-text", "Install update"});
    install_button_->set_callback("-command", [this] { install(); });
  }
  run_update_worker(
      "wendral-update-download", events_, generation, "Update download failed. Please try again.",
      [download = services_.download, release = *release_, folder, flag = cancelled_,
       events = events_, generation]() -> std::optional<Event> {
        const std::filesystem::path path =
            download(release, folder, *flag, [&](std::uint64_t count, std::uint64_t total) {
              Event event;
              event.generation = generation;
              event.kind = "progress";
              event.count = count;
              event.total = total;
              events->push(std::move(event));
            });
        if (flag->is_set()) return std::nullopt;
        Event event;
        event.generation = generation;
        event.kind = "downloaded";
        event.text = path.string();
        return event;
      });
  return true;
}

void AppUpdater::dismiss() {
  if (state_ == "downloading" || state_ == "license_loading" || state_ == "agreement") {
    cancelled_->set();
    ++generation_;
    set_state("available", offer_text());
  }
  if (popup_) {
    if (popup_->exists()) popup_->destroy();
    popup_.reset();
    terms_holder_.reset();
  }
}

void AppUpdater::stop_workers() {
  cleanup_stop_->set();
  cancelled_->set();
}

void AppUpdater::close() {
  closed_ = true;
  stop_workers();
  ++generation_;
  if (popup_) {
    if (popup_->exists()) popup_->destroy();
    popup_.reset();
  }
}

void AppUpdater::start_cleanup() {
  if (cleanup_started_) return;
  cleanup_started_ = true;
  core::start_thread("wendral-update-cleanup",
                     [stop = cleanup_stop_, folder = services_.cache_directory(),
                      waits = services_.cleanup_waits, pass = services_.cleanup_pass] {
                       for (const double wait : waits) {
                         if (stop->wait(wait)) return;
                         pass(folder);
                       }
                     });
}

void AppUpdater::prompt() {
  if (closed_ || !release_) return;
  if (popup_exists()) {
    popup_->deiconify();
    app_.interp().call({"raise", popup_->path()});
    return;
  }
  tk::Interp& interp = app_.interp();
  const tk::Toplevel root = app_.root();
  const tk::Toplevel window =
      tk::Toplevel::create(interp, next_path(root, "update"), {"-background", BACKGROUND});
  popup_ = window;
  window.set_title(std::string(core::app_info::APP_NAME) + " update");
  window.set_topmost(true);
  interp.call({"wm", "resizable", window.path(), 0, 0});
  window.on_close([this] { dismiss(); });
  window.bind("<Escape>", [this] { dismiss(); });

  const auto label = [&](std::string_view name, std::string text, const tk::Args& options,
                         const tk::Args& packing) {
    tk::Args all = {"-text", text, "-bg", BACKGROUND};
    all.insert(all.end(), options.begin(), options.end());
    const tk::Widget widget =
        tk::create_widget(interp, tk::WidgetKind::label, next_path(window, name), all);
    tk::pack(widget, packing);
    return widget;
  };
  label("heading", terms_only_ ? "Updated agreement" : "Update available",
        {"-fg", TEXT, "-font", font(14, true)},
        {"-anchor", "w", "-padx", 22, "-pady", tk::make_list({20, 8})});
  std::string version_line =
      std::string(core::app_info::APP_NAME) + "\nv" + std::string(APP_VERSION);
  if (!terms_only_) version_line += " → v" + release_->version;
  label("version", version_line, {"-fg", TEXT, "-font", font(11), "-justify", "left"},
        {"-anchor", "w", "-padx", 22});
  const std::string detail =
      terms_only_ ? "Review the revised terms here. No download or installation is needed."
      : release_->license
          ? "Review any revised agreement here before updating. The app will close for "
            "installation."
          : "Install the new version now?\nThis release supplies its agreement in Setup.";
  label("detail", detail,
        {"-fg", DETAIL, "-font", font(10), "-wraplength", 350, "-justify", "left"},
        {"-anchor", "w", "-padx", 22, "-pady", 12});
  popup_status_ = label("status", message_,
                        {"-fg", ACCENT, "-font", font(9), "-wraplength", 350, "-justify", "left"},
                        {"-anchor", "w", "-padx", 22});
  controls_ = tk::create_widget(interp, tk::WidgetKind::frame, next_path(window, "controls"),
                                {"-bg", BACKGROUND});
  tk::pack(*controls_, {"-fill", "x", "-padx", 22, "-pady", 20});
  install_button_ = tk::create_widget(
      interp, tk::WidgetKind::button, next_path(*controls_, "install"),
      {"-text", terms_only_ ? "Review agreement" : "Install update", "-bg", ACCENT, "-fg",
       BACKGROUND, "-disabledforeground", core::disabled_label(ACCENT, BACKGROUND), "-relief",
       "flat", "-padx", 12, "-pady", 8});
  install_button_->set_callback("-command", [this] { install(); });
  tk::pack(*install_button_, {"-side", "right"});
  later_button_ = tk::create_widget(
      interp, tk::WidgetKind::button, next_path(*controls_, "later"),
      {"-text", "Later", "-bg", PANEL, "-fg", TEXT, "-disabledforeground",
       core::disabled_label(PANEL, TEXT), "-relief", "flat", "-padx", 12, "-pady", 8});
  later_button_->set_callback("-command", [this] { dismiss(); });
  tk::pack(*later_button_, {"-side", "left"});
  set_state(state_, message_);
}

void AppUpdater::show_license(const std::string& text) {
  prompt();
  if (!popup_exists()) return;
  tk::Interp& interp = app_.interp();
  interp.call({"wm", "resizable", popup_->path(), 1, 1});
  interp.call({"wm", "minsize", popup_->path(), 420, 480});
  tk::Toplevel(interp, popup_->path()).set_geometry("600x650");
  if (terms_holder_ && terms_holder_->exists()) terms_holder_->destroy();
  terms_holder_ = tk::create_widget(interp, tk::WidgetKind::frame, next_path(*popup_, "terms"),
                                    {"-bg", BACKGROUND});
  tk::pack(*terms_holder_,
           {"-fill", "both", "-expand", 1, "-padx", 22, "-pady", 8, "-before", controls_->path()});
  const tk::Widget area =
      tk::create_widget(interp, tk::WidgetKind::text, next_path(*terms_holder_, "text"),
                        {"-wrap", "word", "-bg", PANEL, "-fg", TEXT, "-relief", "flat", "-font",
                         font(10), "-padx", 12, "-pady", 12, "-width", 1, "-height", 12});
  tk::pack(area, {"-side", "left", "-fill", "both", "-expand", 1});
  const tk::Widget bar =
      tk::create_widget(interp, tk::WidgetKind::scrollbar, next_path(*terms_holder_, "scroll"),
                        {"-command", tk::make_list({area.path(), "yview"})});
  tk::pack(bar, {"-side", "right", "-fill", "y"});
  area.configure({"-yscrollcommand", tk::make_list({bar.path(), "set"})});
  area.call({"insert", "1.0", text});
  area.configure({"-state", "disabled"});
  set_state("agreement", "Agreement revision " + release_->license->version +
                             ". Agree to continue, or choose Not now.");
  install_button_->configure({"-text", terms_only_ ? "I agree" : "Agree and update"});
  install_button_->set_callback("-command", [this] { accept_license(); });
  later_button_->configure({"-text", "Not now"});
}

bool AppUpdater::accept_license() {
  if (closed_ || state_ != "agreement" || !release_ || release_ != agreement_release_ ||
      !release_->license) {
    return false;
  }
  try {
    record_acceptance(*release_->license, release_->version, services_.registry);
  } catch (const core::OsError&) {
    set_state("agreement", "Could not save your acceptance. Please try again.");
    return false;
  }
  if (terms_only_) return finish_agreement();
  return start_download();
}

bool AppUpdater::finish_agreement() {
  if (popup_) {
    if (popup_->exists()) popup_->destroy();
  }
  popup_.reset();
  terms_holder_.reset();
  agreement_release_.reset();
  release_.reset();
  set_state("current", "Agreement accepted. Installed: v" + std::string(APP_VERSION));
  return true;
}

}  // namespace wendral::support
