/*
 * Draws a phone on a Tk canvas: a body with status items, a radio strip and an input hint card
 * around or over a second canvas that holds the phone's screen. The canvas's resize event drives
 * layout(), which works out the geometry, records it in frame_key_ and redraws the parts; until
 * that key exists the drawing steps do nothing. Setters store new state and call the matching
 * drawing step. The status items, the strip and the hint card each keep a key of the inputs they
 * were last drawn from and skip work when it is unchanged. Changes that move the screen itself,
 * the debug row and the radio band, go through relayout().
 */
#include "phone/phone_shell.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/base64.h"
#include "core/errors.h"
#include "core/image_probe.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "phone/phone_battery.h"
#include "tk/fonts.h"

namespace wendral::phone {
namespace {

constexpr const char* DIMENSION_ERROR = "Phone dimensions must be finite positive numbers";

// Nearest whole number, halves to the even neighbour.
int nearest(double value) { return static_cast<int>(core::round_half_even(value)); }

// Status items need at least this much window.
constexpr int STATUS_MIN_WIDTH = 180;
constexpr int STATUS_MIN_HEIGHT = 60;
// The radio strip and the input hint card need at least this much window.
constexpr int STRIP_MIN_WIDTH = 180;
constexpr int STRIP_MIN_HEIGHT = 120;
// Pixels the screen gives up at its bottom while the radio plays: the 28 px art with a 2 px margin
// above and below it.
constexpr int RADIO_BAND = 32;
// Pixels the screen gives up at its top while the signal's debug display is on; the age text is
// drawn there.
constexpr int DEBUG_ROW = 11;

// Matched exactly, so a data URI with another image type, other capitals or extra parameters is
// rejected. Its only comma is its last character, and decode_radio_art relies on that.
constexpr std::string_view RADIO_ART_PREFIX = "data:image/png;base64,";
constexpr std::string_view RADIO_FALLBACK = "GARNAVEL FM";
constexpr std::size_t RADIO_TITLE_CHARS = 180;
constexpr std::size_t RADIO_ARTIST_CHARS = 120;
constexpr std::size_t RADIO_STATION_CHARS = 80;

// The shell's typeface at `pixels` pixels.
tk::FontSpec ui_font(int pixels, bool bold) {
  // Tk takes a negative font size as pixels and a positive one as points, so the minus sign keeps
  // the text in step with the pixel geometry whatever the display's scaling.
  return {.family = "Segoe UI", .size = -pixels, .bold = bold};
}

tk::Obj font(tk::Interp& interp, int pixels, bool bold) {
  return tk::font_value(interp, ui_font(pixels, bold));
}

// Whitespace is collapsed before the cut, so runs of blanks don't use up the limit. The cut counts
// code points, so it can't split a UTF-8 sequence.
std::string folded(std::string_view text, std::size_t limit) {
  return core::cut_code_points(core::collapse_whitespace(text), limit);
}

// Only art that says it is a 28 x 28 PNG reaches the decoder.
bool png_header_is_art_sized(std::span<const std::uint8_t> bytes) {
  constexpr core::ImageLimits ART{RADIO_ART_SIZE, RADIO_ART_SIZE, RADIO_ART_SIZE * RADIO_ART_SIZE};
  const core::ImageProbe probe = core::probe_image(bytes, ART);
  return probe &&
         probe.header == core::ImageHeader{core::ImageFormat::png, RADIO_ART_SIZE, RADIO_ART_SIZE};
}

// Uses libpng's simplified API in two stages: the first reads the header, the second decodes the
// pixels into a buffer sized from it. Each way out frees the image's state, and any failure gives
// nullopt.
std::optional<std::vector<std::uint8_t>> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  png_image image{};
  // libpng refuses an image structure whose version isn't set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Checks the size libpng itself read, before the buffer is allocated, so the result can only be
  // 28 x 28 pixels.
  if (image.width != RADIO_ART_SIZE || image.height != RADIO_ART_SIZE) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The output format has to be set before PNG_IMAGE_SIZE, which takes the bytes per pixel from
  // it: 28 * 28 * 4 = 3136 bytes. In the read that follows, a row stride of 0 means rows packed
  // without gaps.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  // A truncated or corrupt stream fails here (libpng checks every chunk's CRC).
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  return rgba;
}

// Window and canvas share the key colour, so whatever the phone's rounded body leaves uncovered is
// see-through where the colour key works. The constructor's initializer list calls this before it
// creates the screen canvas, which is a child of the canvas returned.
tk::Canvas make_frame_canvas(tk::Interp& interp, const tk::Toplevel& root) {
  root.configure({"-background", TRANSPARENT});
  // Only the Windows window manager has a colour key; elsewhere the key colour shows as a
  // near-black background around the phone.
  root.set_transparent_color(TRANSPARENT);
  // The main window's Tk path is a lone dot, and appending to it would give the malformed
  // "..phone_frame".
  const std::string path = root.path() == "." ? ".phone_frame" : root.path() + ".phone_frame";
  tk::Canvas canvas = tk::Canvas::create(
      interp, path,
      {"-background", TRANSPARENT, "-highlightthickness", 0, "-borderwidth", 0, "-takefocus", 0});
  // Filling the window makes the canvas follow its size, and each change of size then reaches
  // layout() through the <Configure> binding.
  tk::pack(canvas, {"-fill", "both", "-expand", 1});
  return canvas;
}

}  // namespace

// ---- Device geometry -------------------------------------------------------------------------

int phone_dimension(double value) {
  // The finiteness test comes first because a NaN compares false with 0 and would slip past the
  // second test.
  if (!std::isfinite(value) || value <= 0) throw core::ValueError(DIMENSION_ERROR);
  // Small positive sizes such as 0.3 round to 0 and are lifted to 1, so a size returned here is at
  // least 1.
  return std::max(1, nearest(value));
}

// The whole stripped text has to be a number: " 360 " gives 360, while "360px" stops the parser
// early and throws, as does an empty text. "inf" and "nan" do parse, and the numeric overload then
// rejects them.
int phone_dimension(std::string_view text) {
  const std::string trimmed = core::strip(text);
  double value = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto result = std::from_chars(trimmed.data(), end, value);
  if (trimmed.empty() || result.ec != std::errc{} || result.ptr != end) {
    throw core::ValueError(DIMENSION_ERROR);
  }
  return phone_dimension(value);
}

// Gives the screen area inside the phone's body, before the debug row and the radio band are taken
// off. A 360 x 720 window, not expanded, has inset 14 (13.68 rounded), header 43 (47 capped) and
// footer 25, so the result is x 14, y 43, 332 wide and 652 high.
ScreenRect screen_rectangle(double width_value, double height_value, bool expanded) {
  const int width = phone_dimension(width_value);
  const int height = phone_dimension(height_value);
  const int short_side = std::min(width, height);
  const int inset = std::min(16, std::max(11, nearest(short_side * 0.038)));
  // An expanded phone gets a lower header for the same short side: at 360 px it is 31 instead of
  // 43.
  const int header = std::min(43, std::max(29, nearest(short_side * (expanded ? 0.085 : 0.13))));
  const int footer = std::min(27, std::max(21, nearest(short_side * 0.07)));
  // The clamps keep the screen's corner inside tiny windows while its size falls to 1.
  const int x = std::min(inset, std::max(0, (width - 1) / 2));
  // The height below is reduced by this clamped y, whereas the width is reduced by the full inset
  // on both sides. A 20 px wide window therefore gets x 9 and width 1, as 20 - 22 is below 1.
  const int y = std::min(header, std::max(0, (height - 1) / 2));
  return {x, y, std::max(1, width - 2 * inset), std::max(1, height - y - footer)};
}

// The size without regard to the debug row or the radio strip; viewport_size takes both into
// account.
ScreenSize screen_size(double width, double height, bool expanded) {
  const ScreenRect rect = screen_rectangle(width, height, expanded);
  return {rect.width, rect.height};
}

tk::ItemId rounded_rectangle(const tk::Canvas& canvas, double x1, double y1, double x2, double y2,
                             double radius, const tk::Args& options) {
  // The radius is cut to half the shorter side so that opposite corners can't overlap: a bar 4 px
  // high asked for radius 7 gets 2. A rectangle with swapped edges ends up with radius 0.
  const double r = std::max(0.0, std::min({radius, (x2 - x1) / 2, (y2 - y1) / 2}));
  // Three vertices per corner; Tk's spline turns each triple into a curve tangent to both edges.
  const tk::Coords points{x1 + r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y2 - r, x2, y2,
                          x2 - r, y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y1 + r, x1, y1};
  return canvas.create_item(tk::ItemKind::polygon, points,
                            tk::concat({"-smooth", 1, "-splinesteps", 24}, options));
}

// The checks run from cheap to costly: prefix and length, then base64, then the header, and only
// then the full decode. Success gives 3136 bytes of RGBA, row by row; every failure gives nullopt.
std::optional<std::vector<std::uint8_t>> decode_radio_art(std::string_view data) {
  if (!data.starts_with(RADIO_ART_PREFIX) || core::code_point_length(data) > RADIO_ART_MAX_CHARS) {
    return std::nullopt;
  }
  // The prefix has matched by now, so the first comma is the prefix's last character and the
  // payload starts right after it.
  const std::optional<std::vector<std::uint8_t>> bytes =
      core::decode_base64_strict(data.substr(data.find(',') + 1));
  if (!bytes || !png_header_is_art_sized(*bytes)) return std::nullopt;
  return decode_png_rgba(*bytes);
}

// ---- Construction and layout -----------------------------------------------------------------

PhoneShell::PhoneShell(tk::Interp& interp, const tk::Toplevel& root, PhoneShellOptions options)
    : interp_(&interp),
      interp_alive_(interp.lifetime()),
      on_home_(std::move(options.on_home)),
      on_messages_(std::move(options.on_messages)),
      on_radio_(std::move(options.on_radio)),
      measure_(std::move(options.measure)),
      clock_(options.clock),
      signal_average_(*options.clock),
      expanded_(options.expanded),
      frame_canvas_(make_frame_canvas(interp, root)),
      screen_(tk::Canvas::create(
          interp, frame_canvas_.path() + ".screen",
          {"-background", GLASS, "-highlightthickness", 0, "-borderwidth", 0, "-takefocus", 1})) {
  // This event brings the first layout, so the constructor itself draws nothing.
  frame_canvas_.bind("<Configure>",
                     [this](const tk::Event& event) { layout(event.width, event.height); });
  // Bound to tags, not to single items, so the bindings stay in force when a drawing step deletes
  // its items and creates new ones with the same tag. An item without the tag gets no clicks.
  frame_canvas_.bind_item("phone_home", "<Button-1>", [this] { return home_pressed(); });
  frame_canvas_.bind_item("phone_home", "<Enter>", [this] { set_cursor("hand2"); });
  frame_canvas_.bind_item("phone_home", "<Leave>", [this] { set_cursor(""); });
  frame_canvas_.bind_item("phone_notifications", "<Button-1>",
                          [this] { return messages_pressed(); });
  frame_canvas_.bind_item("phone_notifications", "<Enter>", [this] { set_cursor("hand2"); });
  frame_canvas_.bind_item("phone_notifications", "<Leave>", [this] { set_cursor(""); });
  frame_canvas_.bind_item("phone_radio", "<Button-1>", [this] { return radio_pressed(); });
  frame_canvas_.bind_item("phone_radio", "<Enter>", [this] { set_cursor("hand2"); });
  frame_canvas_.bind_item("phone_radio", "<Leave>", [this] { set_cursor(""); });
}

PhoneShell::~PhoneShell() {
  // Once the interpreter has gone its widgets have gone too, and calling into it would touch freed
  // state.
  if (interp_alive_.expired()) return;
  // The labels' windows are children of the frame canvas and the photo is shown by one of its
  // items, so both are let go before the canvas. Destroying the canvas then takes its child
  // windows, the screen and the hint card, with it.
  radio_lines_.clear();
  radio_photo_.reset();
  // The canvases hold the bindings that reach this object; they go with it.
  if (frame_canvas_.exists()) frame_canvas_.destroy();
}

// An empty name removes the canvas's own cursor, and Tk then shows the one inherited from the
// parent window.
void PhoneShell::set_cursor(std::string_view cursor) {
  frame_canvas_.configure({"-cursor", cursor});
}

// A measuring function given in the options takes precedence over Tk's font measurement. The hint
// card uses the result to choose its font size.
int PhoneShell::measure(const tk::Obj& font_spec, std::string_view text) const {
  if (measure_) return measure_(font_spec, text);
  return tk::font_measure(*interp_, font_spec, text);
}

// A missing width or height is read from the canvas as it stands, and a missing mode keeps the
// current one. That is why relayout() can call this without arguments.
void PhoneShell::layout(std::optional<double> width, std::optional<double> height,
                        std::optional<bool> expanded) {
  if (expanded) expanded_ = *expanded;
  const int w = phone_dimension(
      width ? *width : tk::winfo(*interp_, "width", frame_canvas_.path()).to_double());
  const int h = phone_dimension(
      height ? *height : tk::winfo(*interp_, "height", frame_canvas_.path()).to_double());
  // A repeat of the same size and mode draws nothing new and only brings the screen's chrome back
  // on top.
  const LayoutKey key{w, h, expanded_};
  if (frame_key_ == key) {
    raise_chrome();
    return;
  }
  // Stored before any drawing, because the steps below read the geometry from it and return at
  // once while it is empty.
  frame_key_ = key;
  frame_canvas_.delete_items("phone_frame");
  const ScreenRect viewport = viewport_rectangle(w, h, expanded_);
  tk::place(screen_, {"-x", viewport.x, "-y", viewport.y, "-width", viewport.width, "-height",
                      viewport.height});
  // The body has to come first: new canvas items go on top of existing ones, and its filled shapes
  // would cover the status items. Those are redrawn after it, since their keys contain the size
  // and mode or were cleared by relayout().
  draw_frame(w, h, viewport);
  draw_battery();
  draw_clock();
  draw_unread();
  draw_signal();
  draw_driver();
  draw_radio();
  draw_input_hint();
  // The chrome's key holds the screen's size and mode but not its position, so it is cleared to
  // have the chrome rebuilt after each real layout.
  chrome_key_.reset();
  raise_chrome();
}

// Takes the debug row off the top first, then the radio band off the bottom, and leaves at least
// one row. For the 360 x 720 phone with both on, y goes from 43 to 54 and the height from 652 to
// 609.
ScreenRect PhoneShell::viewport_rectangle(double width, double height, bool expanded) const {
  const ScreenRect rect = screen_rectangle(width, height, expanded);
  const int extra = debug_signal_ ? std::min(DEBUG_ROW, std::max(0, rect.height - 1)) : 0;
  // The same minimum size as in draw_radio(), so the band is kept free only when the strip is
  // drawn in it.
  const bool band = std::get<0>(radio_) && phone_dimension(width) >= STRIP_MIN_WIDTH &&
                    phone_dimension(height) >= STRIP_MIN_HEIGHT;
  const int radio = band ? std::min(RADIO_BAND, std::max(0, rect.height - extra - 1)) : 0;
  return {rect.x, rect.y + extra, rect.width, rect.height - extra - radio};
}

ScreenSize PhoneShell::viewport_size(double width, double height, bool expanded) const {
  const ScreenRect rect = viewport_rectangle(width, height, expanded);
  return {rect.width, rect.height};
}

// For changes that move the screen while the window keeps its size. The new body is painted over
// the old status items, so their keys are cleared to force a redraw on top. The strip raises
// itself when its key is unchanged, and the hint card's key already contains both causes, radio
// and debug row.
void PhoneShell::relayout(bool including_signal) {
  frame_key_.reset();
  battery_key_.reset();
  clock_key_.reset();
  unread_key_.reset();
  driver_key_.reset();
  // set_radio() needs this because the signal's key says nothing of the radio. set_signal()
  // doesn't, because the debug flag that brought it here is part of that key.
  if (including_signal) signal_key_.reset();
  layout();
}

tk::Flow PhoneShell::home_pressed() {
  // Set even when there is no callback, and before the callback runs, so the press counts as taken
  // by the chrome in either case.
  chrome_action_pressed_ = true;
  if (on_home_) on_home_();
  return tk::Flow::stop;
}

tk::Flow PhoneShell::messages_pressed() {
  // A press on a hidden or empty badge still counts as a chrome press, so it never drags.
  chrome_action_pressed_ = true;
  if (unread_visible_ && unread_ != 0 && on_messages_) on_messages_();
  return tk::Flow::stop;
}

// ---- Frame -----------------------------------------------------------------------------------

void PhoneShell::draw_frame(int width, int height, const ScreenRect& viewport) {
  const tk::Canvas& c = frame_canvas_;
  const std::string glass(GLASS);
  const tk::Arg tag(std::vector<std::string>{"phone_frame"});
  const tk::Arg home_tags(std::vector<std::string>{"phone_frame", "phone_home"});

  // The corners follow the window's short side between 20 and 36 px: 360 px gives 37.8, which is
  // capped at 36.
  const double radius = std::min(36.0, std::max(20.0, 0.105 * std::min(width, height)));
  const double right = std::max(4, width - 5);
  const double bottom = std::max(4, height - 2);
  const double centre = (width - 3) / 2.0;  // the 5 px kept free on the right hold the side keys
  const double slit = std::min(45.0, 0.14 * width);
  // The same formula as in row(), so the camera stays level with the status items. The header of
  // 43 gives 27.09, and the debug row moves both down to 34.02.
  const double camera_y = std::max(18.0, 0.63 * viewport.y);
  // An expanded phone has its camera at the right end of the status row, and row() keeps that
  // space free.
  const double camera_x = expanded_ ? viewport.x + viewport.width - 17 : centre;
  // The full screen area, not the viewport, so the home bar stays put when the radio strip comes
  // or goes.
  const ScreenRect area = screen_rectangle(width, height, expanded_);
  const double footer_top = area.y + area.height;
  // Normally 10 px below the screen, but never closer than 11 px to the window's bottom edge. At
  // 360 x 720 the screen ends at 695 and the bar sits at 705.
  const double gesture_y = std::min(height - 11.0, footer_top + 10);
  const double gesture = std::min(76.0, 0.27 * viewport.width);
  const double gesture_half = std::max(0.0, (gesture - 3) / 2);
  // Half the width of the touch area: at least 84 px in all, and twice the bar's length once the
  // bar is longer than 42 px.
  const double home_half = std::max(42.0, gesture);

  // Three nested shapes painted from back to front, each covering the middle of the one before.
  // The radius shrinks by the same 2 and 5 px as the left edge moves in, which keeps the visible
  // rims even.
  rounded_rectangle(c, 2, 1, right, bottom, radius,
                    {"-fill", "#252a30", "-outline", "#737a82", "-width", 1, "-tags", tag});
  rounded_rectangle(c, 4, 3, right - 2, bottom - 2, radius - 2,
                    {"-fill", "#15191e", "-outline", "#434a53", "-width", 1, "-tags", tag});
  rounded_rectangle(c, 7, 6, right - 5, bottom - 5, radius - 5,
                    {"-fill", glass, "-outline", "#030406", "-width", 1, "-tags", tag});
  for (const double y : {0.16 * height, 0.84 * height}) {
    c.create_item(tk::ItemKind::line, {3, y, 6, y},
                  {"-fill", "#72777c", "-width", 2, "-tags", tag});
  }
  // Start and length are fractions of the window's height: at 720 px the first key runs from 187.2
  // to 241.2 and the second from 273.6 to 356.4.
  for (const auto& [start, length] : {std::pair{0.26, 0.075}, std::pair{0.38, 0.115}}) {
    rounded_rectangle(c, right - 1, height * start, width - 1, height * (start + length), 2,
                      {"-fill", "#353b43", "-outline", "#5a6068", "-width", 1, "-tags", tag});
  }
  rounded_rectangle(c, centre - slit / 2, 8, centre + slit / 2, 10, 1,
                    {"-fill", "#383e46", "-outline", "", "-tags", tag});
  c.create_item(tk::ItemKind::oval, {camera_x - 5, camera_y - 5, camera_x + 5, camera_y + 5},
                {"-fill", "#020407", "-outline", "#252e38", "-width", 1, "-tags", tag});
  c.create_item(tk::ItemKind::oval, {camera_x - 2, camera_y - 2, camera_x + 2, camera_y + 2},
                {"-fill", "#102333", "-outline", "", "-tags", tag});
  c.create_item(tk::ItemKind::oval,
                {camera_x - 1.4, camera_y - 2.1, camera_x - 0.3, camera_y - 1.0},
                {"-fill", "#496574", "-outline", "", "-tags", tag});
  // The glass-coloured touch area is invisible on the glass but takes the home clicks.
  c.create_item(tk::ItemKind::rectangle,
                {centre - home_half, footer_top + 1, centre + home_half, height - 4.0},
                {"-fill", glass, "-outline", "", "-tags", home_tags});
  // Carries the home tag as well, because it lies on top of the touch area and a click goes to the
  // topmost item.
  c.create_item(tk::ItemKind::line,
                {static_cast<double>(nearest(centre - gesture_half)), gesture_y,
                 static_cast<double>(nearest(centre + gesture_half)), gesture_y},
                {"-fill", "#b2b5bb", "-width", 3, "-capstyle", "round", "-tags", home_tags});
  if (expanded_) {
    for (const double y : {3.0, height - 6.0}) {
      c.create_item(tk::ItemKind::line, {centre - 8, y, centre + 8, y},
                    {"-fill", "#5b6169", "-width", 1, "-tags", tag});
    }
  }
}

// ---- Chrome ----------------------------------------------------------------------------------

void PhoneShell::raise_chrome() {
  // The chrome, that is the corner masks and the middle lines, consists of items on the screen
  // canvas. It is rebuilt only for a new size or mode. On other calls it is moved along with the
  // scrolling and raised, because items drawn later would otherwise cover it.
  if (!frame_key_) return;
  const ScreenRect viewport =
      viewport_rectangle(frame_key_->width, frame_key_->height, frame_key_->expanded);
  const std::tuple key{viewport.width, viewport.height, frame_key_->expanded};
  if (chrome_key_ != key) {
    screen_.delete_items(CHROME_TAG);
    // The new items are created at canvas coordinates that start from 0, so the recorded offset
    // starts again at 0 and the step below applies the full scroll to them.
    chrome_scroll_top_ = 0;
    const double map_width = viewport.width;
    const double map_height = viewport.height;
    // A quarter of either side limits the masks, so on a tiny screen they can't meet.
    corner_masks(map_width, map_height, std::min({16.0, map_width / 4, map_height / 4}));
    if (frame_key_->expanded && viewport.width > 30) {
      const double centre = map_width / 2;
      const tk::Arg tag(
          std::vector<std::string>{std::string(CHROME_TAG), std::string(tk::TOPMOST_TAG)});
      // The stipple paints only a scattering of the pixels, so the content below shows through the
      // wide dark band and the narrow light line on it.
      screen_.create_item(tk::ItemKind::rectangle, {centre - 3, 0, centre + 3, map_height},
                          {"-fill", "#10141a", "-outline", "", "-stipple", "gray12", "-tags", tag});
      screen_.create_item(tk::ItemKind::rectangle, {centre - 1, 0, centre + 1, map_height},
                          {"-fill", "#737982", "-outline", "", "-stipple", "gray12", "-tags", tag});
    }
    chrome_key_ = key;
  }
  // The launcher scrolls `screen`; the chrome follows the visible top.
  const double scroll_top = screen_.call({"canvasy", 0}).to_double();
  // Moves by the difference since the last call: scrolling from 0 to 120 moves the chrome by 120,
  // and going back to 90 moves it by -30. Using the absolute offset would add up.
  if (scroll_top != chrome_scroll_top_) {
    screen_.move(CHROME_TAG, 0, scroll_top - chrome_scroll_top_);
    chrome_scroll_top_ = scroll_top;
  }
  screen_.raise(CHROME_TAG);
}

// Covers the screen's square corners with glass-coloured pieces so that it looks rounded; a canvas
// can't clip its own content to a curve.
void PhoneShell::corner_masks(double width, double height, double radius) {
  const double r = radius;
  const tk::Arg tag(
      std::vector<std::string>{std::string(CHROME_TAG), std::string(tk::TOPMOST_TAG)});
  // Each corner carries the directions, 1 or -1, that lead from it into the screen, so one formula
  // serves all four.
  const struct {
    double x, y, dx, dy;
  } corners[] = {{0, 0, 1, 1}, {width, 0, -1, 1}, {0, height, 1, -1}, {width, height, -1, -1}};
  for (const auto& corner : corners) {
    // The corner, the quarter circle of radius r centred r inside it, and back: the part of the
    // corner square outside the circle.
    tk::Coords points{corner.x, corner.y, corner.x + corner.dx * r, corner.y};
    for (int step = 0; step <= 12; ++step) {
      // Thirteen points cover a quarter turn in steps of 7.5 degrees. At the top left with radius
      // 16 they run from (16, 0) through about (4.69, 4.69) to (0, 16).
      const double angle = step * std::numbers::pi / 24;
      points.push_back(corner.x + corner.dx * (r - r * std::sin(angle)));
      points.push_back(corner.y + corner.dy * (r - r * std::cos(angle)));
    }
    points.push_back(corner.x);
    points.push_back(corner.y + corner.dy * r);
    screen_.create_item(tk::ItemKind::polygon, points,
                        {"-fill", GLASS, "-outline", "", "-smooth", 0, "-tags", tag});
  }
}

// ---- Status bar ------------------------------------------------------------------------------

PhoneShell::Row PhoneShell::row() const {
  // Reads frame_key_ without a test, so callers have to check that a layout exists first.
  const LayoutKey& key = *frame_key_;
  const ScreenRect viewport = viewport_rectangle(key.width, key.height, key.expanded);
  const double cy = std::max(18.0, 0.63 * viewport.y);
  // Expanded, the row ends 14 px before the camera's left edge: on a 360 px wide phone with inset
  // 14 that is 310 against 324. Otherwise the camera is in the middle and the row runs on to 339.
  const double right = key.expanded ? key.width - viewport.x - 36.0 : key.width - viewport.x - 7.0;
  return {cy, right, viewport};
}

void PhoneShell::draw_signal() {
  if (!frame_key_) return;
  const LayoutKey& frame = *frame_key_;
  // The bars follow the averaged age, so they don't jump with each report, while the debug label
  // shows the age as last reported.
  const int bars = signal_bars(signal_.connected, signal_age_);
  const std::string label = signal_.debug ? age_label(signal_.age) : "";
  // Everything the drawing depends on has to be in this key. An input that is drawn but left out
  // of it would stay stale on the canvas until something else changed.
  const std::tuple key{frame.width,   frame.height,   frame.expanded,  bars,           label,
                       signal_.debug, signal_.pinned, signal_.visible, driver_enabled_};
  if (signal_key_ == key) return;
  // The key is stored and the old items deleted before the tests for size and visibility, so a
  // hidden signal is cleared once and then counts as up to date.
  signal_key_ = key;
  frame_canvas_.delete_items("phone_signal");
  frame_canvas_.delete_items("phone_pin");
  if (frame.width < STATUS_MIN_WIDTH || frame.height < STATUS_MIN_HEIGHT || !signal_.visible) {
    return;
  }
  const Row r = row();
  const tk::Arg tag(std::vector<std::string>{"phone_signal"});
  const bool compact = driver_enabled_;  // the car needs the room
  // The normal bars start 82 px from the row's end. With the car on, which covers 88 to 76 px from
  // the end, the narrower bars start at 74 and end at 63.
  const double x = r.right - (compact ? 74 : 82);
  const double pitch = compact ? 3 : 5;
  const double bar_width = compact ? 2 : 3;
  // The bars are 3, 6, 9 and 12 px high on a common base line, and the ones not reached stay
  // visible in a dark colour.
  for (int i = 0; i < 4; ++i) {
    frame_canvas_.create_item(
        tk::ItemKind::rectangle,
        {x + i * pitch, r.cy + 5 - (3 + 3 * i), x + i * pitch + bar_width, r.cy + 5},
        {"-fill", i < bars ? "#e7edf2" : "#35414d", "-outline", "", "-tags", tag});
  }
  if (bars == 0) {
    frame_canvas_.create_item(tk::ItemKind::line,
                              {x - 2, r.cy - 5, x + (compact ? 12 : 20), r.cy + 6},
                              {"-fill", "#ef8585", "-width", 1.5, "-tags", tag});
  }
  // Anchored by its lower edge just above the viewport, so the text falls in the row that
  // viewport_rectangle() sets aside for it.
  if (signal_.debug) {
    frame_canvas_.create_item(tk::ItemKind::text, {x + 9, r.viewport.y - 3.0},
                              {"-anchor", "s", "-text", label, "-font", font(*interp_, 8, false),
                               "-fill", bars > 0 ? "#9caabe" : "#ef8585", "-tags", tag});
  }
  // The pin covers 41 to 49 px from the viewport's left edge, between the clock, which starts at
  // 7, and the unread badge, whose plate starts at 55.
  const double px = r.viewport.x + 45.0;
  const char* pin = signal_.pinned ? "#5eead4" : "#627181";
  const tk::Arg pin_tag(std::vector<std::string>{"phone_pin"});
  frame_canvas_.create_item(tk::ItemKind::polygon,
                            {px - 3, r.cy - 5, px + 3, r.cy - 5, px + 2, r.cy - 1, px + 4, r.cy + 2,
                             px - 4, r.cy + 2, px - 2, r.cy - 1},
                            {"-fill", pin, "-outline", "", "-tags", pin_tag});
  frame_canvas_.create_item(tk::ItemKind::line, {px, r.cy + 2, px, r.cy + 6},
                            {"-fill", pin, "-width", 1, "-tags", pin_tag});
}

void PhoneShell::draw_driver() {
  if (!frame_key_) return;
  const LayoutKey& frame = *frame_key_;
  const std::tuple key{frame.width, frame.height, frame.expanded, driver_enabled_};
  if (driver_key_ == key) return;
  driver_key_ = key;
  frame_canvas_.delete_items("phone_driver");
  if (frame.width < STATUS_MIN_WIDTH || frame.height < STATUS_MIN_HEIGHT || !driver_enabled_) {
    return;
  }
  const Row r = row();
  const double x = r.right - 82;
  const double y = r.cy;
  const char* color = "#c8f568";
  const tk::Arg tag(std::vector<std::string>{"phone_driver"});
  frame_canvas_.create_item(tk::ItemKind::polygon,
                            {x - 6, y + 2, x - 4, y - 3, x - 2, y - 5, x + 3, y - 5, x + 6, y + 2},
                            {"-fill", "", "-outline", color, "-width", 1, "-tags", tag});
  frame_canvas_.create_item(tk::ItemKind::rectangle, {x - 6, y, x + 6, y + 4},
                            {"-fill", color, "-outline", "", "-tags", tag});
  // The wheels have the body's colour, so the glass-coloured outline is what sets them apart from
  // it.
  for (const double dx : {-4.0, 4.0}) {
    frame_canvas_.create_item(tk::ItemKind::oval, {x + dx - 1.5, y + 2.5, x + dx + 1.5, y + 5.5},
                              {"-fill", color, "-outline", GLASS, "-tags", tag});
  }
}

void PhoneShell::draw_battery() {
  if (!frame_key_) return;
  const LayoutKey& frame = *frame_key_;
  const std::tuple key{frame.width, frame.height, frame.expanded, battery_state_, battery_percent_};
  if (battery_key_ == key) return;
  battery_key_ = key;
  frame_canvas_.delete_items("phone_battery");
  if (frame.width < STATUS_MIN_WIDTH || frame.height < STATUS_MIN_HEIGHT) return;
  const Row r = row();
  const double left = r.right - 24;
  // Stays empty for an unknown charge, which is passed on as such to the symbol and to the colour;
  // the text then shows a dash in place of the number.
  std::optional<double> percent;
  if (battery_percent_) percent = *battery_percent_;
  // The qualified name is needed because this member function hides the free function of the same
  // name.
  phone::draw_battery(frame_canvas_, left, r.cy - 5.5, 24, 11,
                      {.percent = percent, .state = battery_state_});
  const std::string text = battery_percent_ ? std::to_string(*battery_percent_) + "%" : "\u2014%";
  frame_canvas_.create_item(tk::ItemKind::text, {left - 5, r.cy},
                            {"-anchor", "e", "-text", text, "-font", font(*interp_, 11, true),
                             "-fill", battery_color(percent, battery_state_), "-tags",
                             tk::Arg(std::vector<std::string>{"phone_battery"})});
}

void PhoneShell::draw_clock() {
  if (!frame_key_) return;
  const LayoutKey& frame = *frame_key_;
  const std::tuple key{frame.width, frame.height, frame.expanded, clock_text_, clock_visible_};
  if (clock_key_ == key) return;
  clock_key_ = key;
  frame_canvas_.delete_items("phone_clock");
  if (frame.width < STATUS_MIN_WIDTH || frame.height < STATUS_MIN_HEIGHT || !clock_visible_) {
    return;
  }
  const Row r = row();
  frame_canvas_.create_item(
      tk::ItemKind::text, {r.viewport.x + 7.0, r.cy},
      {"-anchor", "w", "-text", clock_text_, "-font", font(*interp_, 11, true), "-fill",
       clock_text_ == "--:--" ? "#7f8b99" : "#e7edf2", "-tags",
       tk::Arg(std::vector<std::string>{"phone_clock"})});
}

void PhoneShell::draw_unread() {
  if (!frame_key_) return;
  const LayoutKey& frame = *frame_key_;
  // By the count shown: past 99 every further message leaves the badge as it is.
  const std::string label = unread_ < 100 ? std::to_string(unread_) : std::string("99+");
  // The key holds the label, not the count, and an empty label for zero.
  const std::tuple key{frame.width, frame.height, frame.expanded, unread_ == 0 ? "" : label,
                       unread_visible_};
  if (unread_key_ == key) return;
  unread_key_ = key;
  frame_canvas_.delete_items("phone_notifications");
  if (frame.width < STATUS_MIN_WIDTH || frame.height < STATUS_MIN_HEIGHT || !unread_visible_ ||
      unread_ == 0) {
    return;
  }
  const Row r = row();
  const double x = r.viewport.x + 58.0;
  const double y = r.cy;
  const tk::Arg tag(std::vector<std::string>{"phone_notifications"});
  // Filled, so the whole plate takes the clicks bound to the tag.
  frame_canvas_.create_item(tk::ItemKind::rectangle, {x - 3, y - 9, x + 38, y + 9},
                            {"-fill", GLASS, "-outline", "", "-tags", tag});
  frame_canvas_.create_item(tk::ItemKind::rectangle, {x, y - 5, x + 14, y + 5},
                            {"-fill", "#46c8f3", "-outline", "", "-tags", tag});
  frame_canvas_.create_item(tk::ItemKind::line, {x + 1, y - 4, x + 7, y + 1, x + 13, y - 4},
                            {"-fill", GLASS, "-width", 1, "-tags", tag});
  frame_canvas_.create_item(tk::ItemKind::text, {x + 18, y},
                            {"-anchor", "w", "-text", label, "-fill", "#f4c56a", "-font",
                             font(*interp_, 10, true), "-tags", tag});
}

void PhoneShell::set_signal(bool connected, std::optional<double> age, SignalDisplay display) {
  // Compared before the field is overwritten; afterwards the change could no longer be seen.
  const bool changed = display.debug != debug_signal_;
  // Both this flag and signal_ have to be stored before relayout(), since the viewport is computed
  // from the flag and the layout draws the signal itself. The final draw_signal() then finds its
  // key unchanged.
  debug_signal_ = display.debug;
  signal_ = {connected, age, display.debug, display.pinned, display.visible};
  // While hidden the average is fed as disconnected, which forgets its history.
  signal_age_ = signal_average_.update(connected && display.visible, age);
  if (changed) relayout(false);  // the debug row moves the viewport's top and the status row
  draw_signal();
}

void PhoneShell::set_driver(bool enabled) {
  if (enabled != driver_enabled_) {
    driver_enabled_ = enabled;
    signal_key_.reset();  // the bars switch between their normal and compact form
    draw_signal();
  }
  draw_driver();
}

void PhoneShell::set_battery(std::string state, std::optional<double> percent) {
  battery_state_ = std::move(state);
  // Only the displayed percentage is kept, so a new reading that comes to the same number in the
  // same state redraws nothing.
  battery_percent_ = displayed_percent(percent);
  draw_battery();
}

void PhoneShell::set_clock(std::optional<std::string> text, bool visible) {
  // A missing and an empty text both become the placeholder, which draw_clock() recognises by its
  // value and shows in a dimmer colour.
  clock_text_ = text && !text->empty() ? *text : "--:--";
  clock_visible_ = visible;
  draw_clock();
}

void PhoneShell::set_unread(double count, bool visible) {
  // Thrown before any state changes, so the badge keeps its last valid count.
  if (!std::isfinite(count)) throw core::ValueError("The unread count must be a finite number");
  constexpr double LIMIT = 1e15;  // far beyond any count, and exact as an integer
  // Clamped before the conversion, because converting a double outside the integer's range is
  // undefined. Fractions are cut off: 2.9 shows 2, while 0.7 and negative counts become 0 and hide
  // the badge.
  unread_ = std::max(0LL, static_cast<long long>(std::clamp(count, -LIMIT, LIMIT)));
  unread_visible_ = visible;
  draw_unread();
}

// ---- Radio strip -----------------------------------------------------------------------------

void PhoneShell::set_radio(bool playing, std::string_view title, std::string_view artist) {
  // Folded before the comparison, so a report that differs only in spacing, or beyond the length
  // limits, leaves the running labels alone.
  std::tuple radio{playing, folded(title, RADIO_TITLE_CHARS), folded(artist, RADIO_ARTIST_CHARS)};
  if (radio == radio_) return;
  const bool changed = std::get<0>(radio) != std::get<0>(radio_);
  // Stored before relayout(), because viewport_rectangle() reads the playing flag from here to
  // decide on the band.
  radio_ = std::move(radio);
  if (changed) relayout(true);  // the map gives up or takes back the strip's band
  draw_radio();
}

// The name doesn't affect the band, so no relayout is needed. Set while nothing plays, it is kept
// and appears when the strip is next drawn.
void PhoneShell::set_radio_station(std::string_view name) {
  std::string station = folded(name, RADIO_STATION_CHARS);
  if (station == radio_station_) return;
  radio_station_ = std::move(station);
  draw_radio();
}

void PhoneShell::draw_radio() {
  if (!frame_key_) return;
  const LayoutKey& frame = *frame_key_;
  const auto& [playing, title, artist] = radio_;
  const std::tuple key{frame.width, frame.height, frame.expanded, playing,
                       title,       artist,       radio_station_};
  if (radio_key_ == key) {
    frame_canvas_.raise("phone_radio");  // the labels keep scrolling undisturbed
    return;
  }
  radio_key_ = key;
  // Deleting a canvas window item leaves the embedded window alive, so the labels themselves are
  // destroyed here.
  radio_lines_.clear();
  // The art carries this tag too and is deleted with the strip, which is why draw_radio_art() is
  // called again below.
  frame_canvas_.delete_items("phone_radio");
  if (!playing || frame.width < STRIP_MIN_WIDTH || frame.height < STRIP_MIN_HEIGHT) return;

  const ScreenRect area = screen_rectangle(frame.width, frame.height, frame.expanded);
  const double x = area.x;
  // Measured from the full screen area, so the strip starts exactly where the shortened viewport
  // ends: at 360 x 720 both are at 695 - 32 = 663, with or without the debug row.
  const double top = area.y + area.height - RADIO_BAND;
  const tk::Arg tag(std::vector<std::string>{"phone_radio"});
  frame_canvas_.create_item(tk::ItemKind::rectangle, {x, top, x + area.width, top + RADIO_BAND},
                            {"-fill", "#19212b", "-outline", "", "-width", 0, "-tags", tag});
  draw_radio_art();

  // The second row shows station and artist joined by a dot, whichever of them is known, or the
  // fallback when both are empty.
  std::string lower = artist;
  if (!radio_station_.empty()) {
    lower = artist.empty() ? radio_station_ : radio_station_ + " \u00b7 " + artist;
  }
  const struct {
    std::string text;
    double offset;
    tk::FontSpec font;
    const char* color;
  } rows[] = {
      {title.empty() ? std::string(RADIO_FALLBACK) : title, 2, ui_font(11, true), "#edf4fa"},
      {lower.empty() ? std::string(RADIO_FALLBACK) : lower, 16, ui_font(9, false), "#a9bbc9"},
  };
  // 36 px on the left for the art and 8 px free on the right: a 332 px wide screen leaves 288 px
  // for text.
  const int row_width = std::max(1, area.width - 44);
  for (const auto& line : rows) {
    // Each label gets a fresh widget name, so a new one can't clash with the path of one created
    // earlier.
    auto label = std::make_unique<MarqueeLabel>(
        *interp_, frame_canvas_.path() + "." + interp_->unique_name("radio_line"), line.text,
        MarqueeOptions{.width = row_width,
                       .font = line.font,
                       .foreground = line.color,
                       .on_click = [this](const tk::Event&) { return radio_pressed(); },
                       .clock = clock_});
    // The window drag never sees a release over a label, so the label clears the flag itself.
    label->canvas().bind("<ButtonRelease-1>", [this] { chrome_action_pressed_ = false; });
    // Each row is 14 px high, so offsets 2 and 16 fill the band from 2 to 30 of its 32 px without
    // overlapping.
    frame_canvas_.create_item(tk::ItemKind::window, {x + 36, top + line.offset},
                              {"-anchor", "nw", "-window", label->canvas().path(), "-width",
                               row_width, "-height", 14, "-tags", tag});
    radio_lines_.push_back(std::move(label));
  }
  frame_canvas_.raise("phone_radio");
}

// Unacceptable data is treated like empty data: it clears the stored text and the photo, and the
// drawn note returns. Text equal to the stored one ends the call early, so repeated reports cost
// no decoding.
void PhoneShell::set_radio_art(std::string_view data) {
  std::string accepted;
  if (data.starts_with(RADIO_ART_PREFIX) && core::code_point_length(data) <= RADIO_ART_MAX_CHARS) {
    accepted = data;
  }
  if (accepted == radio_art_data_) return;
  // Stored before decoding: an art text that fails is not decoded again when reported again.
  radio_art_data_ = std::move(accepted);
  // Dropped before the decode, so a failure leaves no photo of the previous art. The item that
  // showed it is replaced by the redraw at the end.
  radio_photo_.reset();
  if (!radio_art_data_.empty()) {
    if (const auto rgba = decode_radio_art(radio_art_data_)) {
      tk::Photo photo(*interp_, RADIO_ART_SIZE, RADIO_ART_SIZE);
      photo.put(tk::PixelFormat::rgba, *rgba, RADIO_ART_SIZE, RADIO_ART_SIZE, RADIO_ART_SIZE * 4);
      radio_photo_ = std::move(photo);
    }
  }
  draw_radio_art();
}

// Keeps no key and always redraws, since new art can arrive while the strip itself is unchanged.
// It tests the same conditions as draw_radio(), so no art appears without a strip.
void PhoneShell::draw_radio_art() {
  frame_canvas_.delete_items("phone_radio_art");
  if (!frame_key_ || !std::get<0>(radio_)) return;
  const LayoutKey& frame = *frame_key_;
  if (frame.width < STRIP_MIN_WIDTH || frame.height < STRIP_MIN_HEIGHT) return;
  const ScreenRect area = screen_rectangle(frame.width, frame.height, frame.expanded);
  const double x = area.x;
  const double top = area.y + area.height - RADIO_BAND;
  // The first tag makes the art clickable and lets it be raised with the strip; the second lets it
  // be replaced without touching the labels.
  const tk::Arg tags(std::vector<std::string>{"phone_radio", "phone_radio_art"});
  if (radio_photo_) {
    // Canvas images are centred on their point by default, so 28 px around x + 18 and top + 16
    // fill the same square as the drawn note below.
    frame_canvas_.create_item(tk::ItemKind::image, {x + 18, top + 16},
                              {"-image", radio_photo_->name(), "-tags", tags});
    return;
  }
  // A drawn music note in place of missing art.
  frame_canvas_.create_item(tk::ItemKind::rectangle, {x + 4, top + 2, x + 32, top + 30},
                            {"-fill", "#343c49", "-outline", "", "-width", 0, "-tags", tags});
  frame_canvas_.create_item(tk::ItemKind::line,
                            {x + 16, top + 21, x + 16, top + 9, x + 23, top + 7, x + 23, top + 18},
                            {"-fill", "#ff9981", "-width", 2, "-tags", tags});
  for (const auto& [cx, cy] : {std::pair{13.0, 22.0}, std::pair{20.0, 19.0}}) {
    frame_canvas_.create_item(tk::ItemKind::oval,
                              {x + cx - 3, top + cy - 2, x + cx + 3, top + cy + 2},
                              {"-fill", "#ff9981", "-outline", "", "-tags", tags});
  }
}

// Reached from the strip's items through the tag binding and from the scrolling labels through
// their own click handler, as those are separate windows.
tk::Flow PhoneShell::radio_pressed() {
  chrome_action_pressed_ = true;
  if (std::get<0>(radio_) && on_radio_) on_radio_();
  return tk::Flow::stop;
}

// ---- Input hint card -------------------------------------------------------------------------

void PhoneShell::set_input_hint(std::optional<std::string> binding) {
  // A missing and an empty binding both mean no hint, and drawing with that removes the card.
  input_hint_ = binding && !binding->empty() ? std::move(*binding) : std::string();
  draw_input_hint();
}

void PhoneShell::draw_input_hint() {
  if (!frame_key_) return;
  const LayoutKey& frame = *frame_key_;
  // The radio and debug flags are included because they move the viewport, on which the card is
  // centred, while the window's size stays the same.
  const std::tuple key{frame.width,         frame.height,  frame.expanded,
                       std::get<0>(radio_), debug_signal_, input_hint_};
  if (input_hint_key_ == key) {
    // Without a hint the card's items were deleted when the key last changed: nothing to raise.
    if (input_hint_.empty()) return;
    frame_canvas_.raise("phone_input_hint");
    if (input_hint_canvas_) interp_->call({"raise", input_hint_canvas_->path()});
    return;
  }
  input_hint_key_ = key;
  // Deleting the window item unmaps the card; its canvas stays for the next card.
  frame_canvas_.delete_items("phone_input_hint");
  if (input_hint_.empty() || frame.width < STRIP_MIN_WIDTH || frame.height < STRIP_MIN_HEIGHT) {
    return;
  }
  const ScreenRect viewport = viewport_rectangle(frame.width, frame.height, frame.expanded);
  if (viewport.height < 80) return;
  // At most 320 x 112, with at least 8 px free at the left and right and 4 px above and below: a
  // 332 px wide viewport gives a card 316 px wide.
  const int cw = std::min(320, viewport.width - 16);
  const int ch = std::min(112, viewport.height - 8);
  // Created on first use and then kept, so the next card only needs a new size and new items.
  if (!input_hint_canvas_) {
    input_hint_canvas_ = tk::Canvas::create(
        *interp_, frame_canvas_.path() + ".input_hint",
        {"-background", "#0b1420", "-highlightthickness", 0, "-borderwidth", 0, "-takefocus", 0});
  }
  const tk::Canvas& card = *input_hint_canvas_;
  card.configure({"-width", cw, "-height", ch});
  card.delete_items("all");
  rounded_rectangle(card, 1, 1, cw - 1, ch - 1, 12,
                    {"-fill", "#ffad66", "-outline", "#ffe0bc", "-width", 2});
  const double cx = cw / 2.0;
  const double cy = ch * 0.5;

  // The largest size from 22 px down to 15 px at which the shortcut fits; else 14 px, wrapped.
  int size = 22;
  // The 316 px card leaves 280 px for the shortcut. This is both the limit for the size search and
  // the wrapping width of the text, so a shortcut too long even at 14 px breaks into lines.
  const int available = cw - 36;
  while (size > 14 && measure(font(*interp_, size, true), input_hint_) > available) --size;
  // The plate is the text's width plus 14 px on each side, but stays 12 px inside the card's
  // edges: a text of 280 px would need 308 and gets 292 on the 316 px card.
  const double kw =
      std::min<double>(cw - 24, measure(font(*interp_, size, true), input_hint_) + 28);

  rounded_rectangle(card, cx - kw / 2, cy - ch * 0.21, cx + kw / 2, cy + ch * 0.21, 7,
                    {"-fill", "#0b1420", "-outline", "#3b4c60", "-width", 1});
  card.create_item(tk::ItemKind::text, {cx, ch * 0.14},
                   {"-text", "PRESS", "-fill", "#352115", "-font", font(*interp_, 10, true)});
  card.create_item(tk::ItemKind::text, {cx, cy},
                   {"-text", input_hint_, "-width", available, "-justify", "center", "-fill",
                    "#ffffff", "-font", font(*interp_, size, true)});
  card.create_item(
      tk::ItemKind::text, {cx, ch * 0.85},
      {"-text", "to use phone", "-fill", "#211810", "-font", font(*interp_, 14, true)});
  frame_canvas_.create_item(tk::ItemKind::window,
                            {viewport.x + viewport.width / 2.0, viewport.y + viewport.height / 2.0},
                            {"-anchor", "center", "-window", card.path(), "-width", cw, "-height",
                             ch, "-tags", tk::Arg(std::vector<std::string>{"phone_input_hint"})});
  // Tk stacks embedded windows by window order, not by the canvas's item order, so raising the
  // item alone would leave the card behind the screen canvas or newer labels.
  interp_->call({"raise", card.path()});
}

}  // namespace wendral::phone
