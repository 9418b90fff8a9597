#include "overlay/busy_cover.h"

#include <algorithm>
#include <cmath>

#include "core/unicode_text.h"
#include "tk/fonts.h"

namespace wendral::overlay {

namespace {

constexpr std::string_view CARD_BG = "#142333";
constexpr std::string_view DEFAULT_DETAIL = "Please wait for the service to respond.";
constexpr std::size_t DETAIL_MAX = 320;

tk::Obj pixels(tk::Interp& interp, int size, bool bold = false) {
  return tk::font_value(interp, {.family = "Segoe UI", .size = -size, .bold = bold});
}

std::string cut(std::string_view text, std::size_t limit) {
  if (core::code_point_length(text) <= limit) return std::string(text);
  return core::cut_code_points(text, limit) + "\u2026";
}

}  // namespace

BusyCover::BusyCover(tk::Interp& interp, tk::Widget parent, const core::Clock& clock)
    : interp_(interp), parent_(std::move(parent)), clock_(clock) {}

BusyCover::~BusyCover() {
  if (job_) interp_.after_cancel(*job_);
  // The cover's widgets carry handlers bound to this object: they go with it.
  try {
    if (visible()) tk::destroy(interp_, frame_);
  } catch (const std::exception&) {
    // The interpreter is being torn down; its windows go with it.
  }
}

bool BusyCover::visible() const {
  return !frame_.empty() && tk::window_exists(interp_, frame_);
}

void BusyCover::build() {
  focus_before_ = tk::focus_get(interp_);
  frame_ = interp_.unique_name(parent_.path() == "." ? ".busy_cover" : parent_.path() + ".busy_cover");
  const tk::Widget frame = tk::create_widget(interp_, tk::WidgetKind::frame, frame_,
                                             {"-background", "#0b1521", "-takefocus", 1});
  tk::place(frame, {"-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
  const tk::Widget card = tk::create_widget(interp_, tk::WidgetKind::frame, frame_ + ".card",
                                            {"-background", CARD_BG, "-padx", 12, "-pady", 14});
  tk::place(card, {"-relx", 0.5, "-rely", 0.5, "-anchor", "center", "-width", 200});
  const auto label = [&](const char* part, std::string_view fg, const tk::Obj& font,
                         const tk::Args& pack_options, const tk::Args& extra = {}) {
    tk::Args options{"-background", CARD_BG, "-foreground", fg, "-font", font};
    options.insert(options.end(), extra.begin(), extra.end());
    const tk::Widget widget = tk::create_widget(interp_, tk::WidgetKind::label, path(part), options);
    tk::pack(widget, pack_options);
  };
  label("app", "#9cb0c4", pixels(interp_, 11, true), {"-fill", "x"});
  const tk::Widget spinner =
      tk::create_widget(interp_, tk::WidgetKind::canvas, path("spinner"),
                        {"-width", 48, "-height", 48, "-background", CARD_BG,
                         "-highlightthickness", 0});
  tk::pack(spinner, {"-pady", 10});
  label("heading", "#eef5fc", pixels(interp_, 18, true), {"-fill", "x"});
  label("detail", "#b9cbdd", pixels(interp_, 12), {"-fill", "x", "-pady", tk::make_list({8, 4})},
        {"-justify", "center"});
  label("hint", "#9cb0c4", pixels(interp_, 10), {"-fill", "x", "-pady", 4});
  const tk::Widget leave = tk::create_widget(
      interp_, tk::WidgetKind::button, path("leave"),
      {"-background", "#263e53", "-foreground", "#eef5fc", "-activebackground", "#34526c",
       "-relief", "flat", "-font", pixels(interp_, 11, true), "-pady", 7});
  leave.set_callback("-command", [this] {
    if (on_leave_) {
      const std::function<void()> action = on_leave_;
      action();
    }
  });
  frame.bind("<Configure>", [this] { resize(); });
  frame.bind("<Destroy>", [this](const tk::Event& event) {
    if (event.widget != frame_) return;
    if (job_) interp_.after_cancel(*job_);
    job_.reset();
    frame_.clear();
    mode_.reset();
  });
  for (const tk::Widget& widget : {frame, leave}) {
    widget.bind("<Tab>", [this] { return tab(); });
    widget.bind("<Shift-Tab>", [this] { return tab(); });
    if (interp_.is_x11()) widget.bind("<ISO_Left_Tab>", [this] { return tab(); });
  }
  // The cover takes the focus only from the widget it covers or one inside it.
  for (std::optional<std::string> at = focus_before_; at && !at->empty();) {
    if (*at == parent_.path()) {
      tk::focus(frame);
      break;
    }
    if (*at == ".") break;
    at = tk::winfo(interp_, "parent", *at).to_string();
  }
}

void BusyCover::show(std::string_view app_name, std::string_view title, std::string_view detail,
                     CoverOptions options) {
  if (!visible()) build();
  std::tuple<std::string, std::string, bool> mode{std::string(app_name), std::string(title),
                                                  options.attention};
  if (mode_ != mode) started_ = clock_.monotonic_seconds();
  mode_ = std::move(mode);
  custom_hint_ = options.hint;
  tk::Widget(interp_, path("app")).configure({"-text", core::upper(app_name)});
  tk::Widget(interp_, path("heading")).configure({"-text", title});
  detail_text_ = detail.empty() ? std::string(DEFAULT_DETAIL)
                                : core::cut_code_points(detail, DETAIL_MAX);
  const tk::Widget leave(interp_, path("leave"));
  leave.configure({"-text", options.leave_text});
  on_leave_ = std::move(options.on_leave);
  if (on_leave_) {
    tk::pack(leave, {"-fill", "x", "-pady", tk::make_list({8, 0})});
  } else {
    interp_.call({"pack", "forget", leave.path()});
  }
  interp_.call({"raise", frame_});
  resize();
  if (!job_) animate();
}

void BusyCover::resize() {
  if (!visible()) return;
  const int parent_width = static_cast<int>(tk::winfo(interp_, "width", parent_.path()).to_int());
  const int parent_height =
      static_cast<int>(tk::winfo(interp_, "height", parent_.path()).to_int());
  const int width = std::max(120, std::min(500, parent_width - 20));
  const tk::Widget card(interp_, frame_ + ".card");
  card.configure({"-width", width});
  tk::place(card, {"-width", width});
  for (const char* part : {"heading", "detail", "hint"}) {
    tk::Widget(interp_, path(part)).configure({"-wraplength", width - 24});
  }
  const int lines = std::max(3, (parent_height - 245) / 16);
  const int per_line = std::max(12, (width - 24) / 7);
  const int limit = std::max(60, std::min(320, lines * per_line));
  tk::Widget(interp_, path("detail"))
      .configure({"-text", cut(detail_text_, static_cast<std::size_t>(limit))});
  tk::Widget(interp_, path("heading"))
      .configure({"-font", pixels(interp_, width < 250 ? 15 : 20, true)});
}

void BusyCover::animate() {
  job_.reset();
  if (!visible()) return;
  const tk::Canvas spinner(interp_, path("spinner"));
  spinner.delete_items("all");
  const bool attention = mode_ && std::get<2>(*mode_);
  if (attention) {
    spinner.create_item(tk::ItemKind::text, {24, 24},
                        {"-text", "!", "-fill", "#ffab94", "-font", pixels(interp_, 34, true)});
  } else {
    const double now = clock_.monotonic_seconds();
    const int angle = static_cast<int>(static_cast<long long>(std::floor(now * 220)) % 360);
    spinner.create_item(tk::ItemKind::oval, {5, 5, 43, 43}, {"-outline", "#263e53", "-width", 4});
    spinner.create_item(tk::ItemKind::arc, {5, 5, 43, 43},
                        {"-start", angle, "-extent", 100, "-style", "arc", "-outline", "#64d5ef",
                         "-width", 4});
  }
  std::string hint;
  if (!custom_hint_.empty()) {
    hint = custom_hint_;
  } else if (attention) {
    hint = "Return to the app for details.";
  } else if (clock_.monotonic_seconds() - started_ >= 12) {
    hint = "Still waiting. Don\u2019t submit this request again.";
  } else {
    hint = "This does not cancel if you leave.";
  }
  tk::Widget(interp_, path("hint")).configure({"-text", hint});
  job_ = interp_.after(80, [this] { animate(); });
}

tk::Flow BusyCover::tab() {
  if (!visible()) return tk::Flow::stop;
  const tk::Widget leave(interp_, path("leave"));
  const bool packed = !tk::winfo(interp_, "manager", leave.path()).to_string().empty();
  tk::focus(packed ? leave : tk::Widget(interp_, frame_));
  return tk::Flow::stop;
}

void BusyCover::hide() {
  if (job_) interp_.after_cancel(*job_);
  job_.reset();
  if (visible()) {
    bool inside = false;
    for (std::optional<std::string> at = tk::focus_get(interp_); at && !at->empty();) {
      if (*at == frame_) {
        inside = true;
        break;
      }
      if (*at == ".") break;
      at = tk::winfo(interp_, "parent", *at).to_string();
    }
    const std::string frame = frame_;
    tk::destroy(interp_, frame);
    if (inside && focus_before_ && tk::window_exists(interp_, *focus_before_)) {
      try {
        if (tk::winfo(interp_, "viewable", *focus_before_).to_bool()) {
          tk::focus(tk::Widget(interp_, *focus_before_));
        }
      } catch (const tk::TclError&) {
        // The widget went meanwhile; the focus stays where Tk put it.
      }
    }
  }
  frame_.clear();
  mode_.reset();
  focus_before_.reset();
}

std::string BusyCover::text_of(std::string_view part) const {
  if (!visible()) return "";
  return tk::Widget(interp_, path(part)).cget("-text").to_string();
}

bool BusyCover::leave_shown() const {
  return visible() && !tk::winfo(interp_, "manager", path("leave")).to_string().empty();
}

int BusyCover::card_width() const {
  if (!visible()) return 0;
  return static_cast<int>(tk::Widget(interp_, frame_ + ".card").cget("-width").to_int());
}

}  // namespace wendral::overlay
