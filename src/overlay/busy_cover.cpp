#include "overlay/busy_cover.h"

#include <algorithm>
#include <cmath>

#include "core/unicode_text.h"
#include "phone/phone_text_size.h"
#include "tk/fonts.h"

namespace wendral::overlay {

namespace {

constexpr std::string_view CARD_BG = "#142333";
constexpr std::string_view DEFAULT_DETAIL = "Please wait for the service to respond.";
constexpr std::size_t DETAIL_MAX = 320;
// The detail's own size, and the smallest it takes to fit (the hint's, which the card shows too).
constexpr int DETAIL_SIZE = 12;
constexpr int SMALLEST_DETAIL_SIZE = 10;
// Kept free above and below the card, as beside it; the card's own padding above and below.
constexpr int CARD_MARGIN = 10;
constexpr int CARD_PADDING = 14;
constexpr int DETAIL_PADDING = 8 + 4;

tk::Obj pixels(tk::Interp& interp, int size, bool bold = false) {
  return tk::font_value(interp, {.family = "Segoe UI", .size = -size, .bold = bold});
}

bool sentence_end(std::string_view text, std::size_t at) {
  return (text[at] == '.' || text[at] == '!' || text[at] == '?') &&
         (at + 1 == text.size() || text[at + 1] == ' ');
}

// `text` one step shorter: without its last sentence while it has more than one, else without
// its last word and ended by "…"; empty once nothing is left.
std::string shortened(std::string_view text) {
  if (text.empty()) return "";
  if (text.ends_with("\u2026")) text.remove_suffix(std::string_view("\u2026").size());
  for (std::size_t at = text.size() - 1; at > 0; --at) {
    if (at + 1 < text.size() && sentence_end(text, at)) return std::string(text.substr(0, at + 1));
  }
  const std::size_t blank = text.find_last_of(' ');
  if (blank == std::string_view::npos || blank == 0) return "";
  return std::string(text.substr(0, text.find_last_not_of(' ', blank) + 1)) + "\u2026";
}

// At most `limit` code points of `text`, cut as `shortened` cuts.
std::string within(std::string_view text, std::size_t limit) {
  std::string kept(text);
  while (core::code_point_length(kept) > limit) {
    std::string shorter = shortened(kept);
    if (shorter.empty()) return core::cut_code_points(text, limit - 1) + "\u2026";
    kept = std::move(shorter);
  }
  return kept;
}

// The height a packed widget takes in its parent: its own and its padding above and below.
int packed_height(tk::Interp& interp, const std::string& widget) {
  int height = static_cast<int>(tk::winfo(interp, "reqheight", widget).to_int());
  const std::vector<tk::Obj> info = interp.call({"pack", "info", widget}).to_list();
  for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i].to_string() != "-pady") continue;
    const std::vector<tk::Obj> pad = info[i + 1].to_list();
    for (const tk::Obj& side : pad) height += static_cast<int>(side.to_int());
    if (pad.size() == 1) height += static_cast<int>(pad.front().to_int());
  }
  return height;
}

}  // namespace

BusyCover::BusyCover(tk::Interp& interp, tk::Widget parent, const core::Clock& clock,
                     TextPercent text_percent)
    : interp_(interp),
      parent_(std::move(parent)),
      clock_(clock),
      text_percent_(std::move(text_percent)) {}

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
  fitted_.reset();
  heading_size_ = 0;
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
  // The phone's text size reaches the card's other lines later: the detail fits them again.
  card.bind("<Configure>", [this] { resize(); });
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
  const bool changed = mode_ != mode;
  if (changed) started_ = clock_.monotonic_seconds();
  mode_ = std::move(mode);
  custom_hint_ = options.hint;
  tk::Widget(interp_, path("app")).configure({"-text", core::upper(app_name)});
  tk::Widget(interp_, path("heading")).configure({"-text", title});
  detail_text_ = detail.empty() ? std::string(DEFAULT_DETAIL) : within(detail, DETAIL_MAX);
  const tk::Widget leave(interp_, path("leave"));
  leave.configure({"-text", options.leave_text});
  on_leave_ = std::move(options.on_leave);
  if (on_leave_) {
    tk::pack(leave, {"-fill", "x", "-pady", tk::make_list({8, 0})});
  } else {
    interp_.call({"pack", "forget", leave.path()});
  }
  interp_.call({"raise", frame_});
  // Nothing of the cover's last request (its mark or spinner, its hint) stays for the next one's
  // first frame.
  show_hint();
  resize();
  if (changed && job_) {
    interp_.after_cancel(*job_);
    job_.reset();
  }
  if (!job_) animate();
}

void BusyCover::resize() {
  if (!visible()) return;
  const int parent_width = static_cast<int>(tk::winfo(interp_, "width", parent_.path()).to_int());
  const int parent_height =
      static_cast<int>(tk::winfo(interp_, "height", parent_.path()).to_int());
  const int width = std::max(120, std::min(500, parent_width - 20));
  const tk::Widget card(interp_, frame_ + ".card");
  if (card.cget("-width").to_int() != width) {
    card.configure({"-width", width});
    tk::place(card, {"-width", width});
  }
  for (const char* part : {"heading", "detail", "hint"}) {
    const tk::Widget label(interp_, path(part));
    if (label.cget("-wraplength").to_double() != width - 24) {
      label.configure({"-wraplength", width - 24});
    }
  }
  // Set only when it changes: the phone's text size has sized the one set before.
  const int heading = width < 250 ? 15 : 20;
  if (heading_size_ != heading) {
    heading_size_ = heading;
    tk::Widget(interp_, path("heading")).configure({"-font", pixels(interp_, heading, true)});
  }
  fit_detail(parent_height);
}

int BusyCover::text_percent() const { return text_percent_ ? text_percent_() : 100; }

void BusyCover::fit_detail(int parent_height) {
  const tk::Widget detail(interp_, path("detail"));
  int others = 0;
  for (const std::string& part :
       interp_.call({"pack", "slaves", frame_ + ".card"}).to_string_list()) {
    if (part != detail.path()) others += packed_height(interp_, part);
  }
  const int percent = text_percent();
  const int wrap = static_cast<int>(detail.cget("-wraplength").to_int());
  auto key = std::tuple{detail_text_, parent_height, percent, others, wrap};
  if (fitted_ == key) return;
  fitted_ = std::move(key);
  const int room =
      parent_height - 2 * CARD_MARGIN - 2 * CARD_PADDING - DETAIL_PADDING - others;
  // Each try is measured in the font the phone's text size shows; the label keeps the base
  // font, which the phone's text pass sizes as it sizes every other.
  const auto shown = [&](int size, const std::string& text) {
    detail.configure({"-font", pixels(interp_, size), "-text", text});
    const std::string kept = phone::paths_kept_whole(detail, text);
    detail.configure({"-font", tk::font_value(interp_, {.family = "Segoe UI",
                                                        .size = phone::scaled_font_size(-size,
                                                                                        percent)}),
                      "-text", kept});
    const bool fits = tk::winfo(interp_, "reqheight", detail.path()).to_int() <= room;
    detail.configure({"-font", pixels(interp_, size)});
    return fits;
  };
  for (int size = DETAIL_SIZE; size >= SMALLEST_DETAIL_SIZE; --size) {
    if (shown(size, detail_text_)) return;
  }
  // Too long even at the smallest size: its last sentences go, then its last words.
  for (std::string text = shortened(detail_text_); !text.empty(); text = shortened(text)) {
    if (shown(SMALLEST_DETAIL_SIZE, text)) return;
  }
}

void BusyCover::animate() {
  job_.reset();
  if (!visible()) return;
  const tk::Canvas spinner(interp_, path("spinner"));
  spinner.delete_items("all");
  const bool attention = mode_ && std::get<2>(*mode_);
  if (attention) {
    // A symbol, drawn anew every frame: the phone's text size leaves it at its size (a larger
    // copy would fill its 48-pixel canvas and swap in and out between frames).
    spinner.create_item(tk::ItemKind::text, {24, 24},
                        {"-text", "!", "-fill", "#ffab94", "-font", pixels(interp_, 34, true),
                         "-tags", "attention_symbol"});
  } else {
    const double now = clock_.monotonic_seconds();
    const int angle = static_cast<int>(static_cast<long long>(std::floor(now * 220)) % 360);
    spinner.create_item(tk::ItemKind::oval, {5, 5, 43, 43}, {"-outline", "#263e53", "-width", 4});
    spinner.create_item(tk::ItemKind::arc, {5, 5, 43, 43},
                        {"-start", angle, "-extent", 100, "-style", "arc", "-outline", "#64d5ef",
                         "-width", 4});
  }
  show_hint();
  job_ = interp_.after(80, [this] { animate(); });
}

void BusyCover::show_hint() {
  std::string hint;
  if (!custom_hint_.empty()) {
    hint = custom_hint_;
  } else if (mode_ && std::get<2>(*mode_)) {
    hint = "Return to the app for details.";
  } else if (clock_.monotonic_seconds() - started_ >= 12) {
    hint = "Still waiting. Don\u2019t submit this request again.";
  } else {
    hint = "This does not cancel if you leave.";
  }
  const tk::Widget label(interp_, path("hint"));
  if (label.cget("-text").to_string() != hint) label.configure({"-text", hint});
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
