// The gallery's screens: the header, the thumbnail grid and the viewer, built as Tk widgets in one
// frame on the phone canvas, and the pictures they show.
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "apps/gallery_app.h"
#include "core/colour_contrast.h"
#include "core/numbers.h"
#include "phone/dark_scrollbar.h"
#include "tk/fonts.h"

namespace wendral::apps {

namespace {

int rounded(double value) { return static_cast<int>(core::round_half_even(value)); }

// "#rrggbb" as OpenCV's channel order.
cv::Scalar bgr(std::string_view hex) {
  const auto channel = [&](std::size_t at) {
    return std::stoi(std::string(hex.substr(at, 2)), nullptr, 16);
  };
  return {static_cast<double>(channel(5)), static_cast<double>(channel(3)),
          static_cast<double>(channel(1))};
}

void put_picture(tk::Photo& photo, const cv::Mat& image) {
  photo.put(
      tk::PixelFormat::bgr,
      std::span<const std::uint8_t>(image.data, image.step * static_cast<std::size_t>(image.rows)),
      image.cols, image.rows, static_cast<int>(image.step));
}

tk::Obj pair(int first, int second) { return tk::make_list({first, second}); }

}  // namespace

// ---- Layout and pictures ----

int GalleryLayout::font(int nominal) const { return -rounded(nominal * scale); }

GalleryLayout gallery_layout(int width, int height) {
  GalleryLayout layout;
  layout.scale = std::max(1.0, std::min({1.6, width / 500.0, height / 550.0}));
  layout.pad = rounded(10 * layout.scale);
  layout.columns = width >= 1000 ? 4 : width >= 600 ? 3 : 2;
  layout.card = std::max(
      50, static_cast<int>(std::trunc((width - 2.0 * layout.pad - 10) / layout.columns)) - 8);
  layout.box = cv::Size(layout.card, rounded(layout.card * 0.68));
  layout.status_wrap = width - 2 * layout.pad;
  layout.empty_wrap = width - 2 * layout.pad - 12;
  return layout;
}

std::array<cv::Point2d, 5> placeholder_corners(cv::Size box) {
  const double w = box.width;
  const double h = box.height;
  return {{{0.10 * w, 0.85 * h},
           {0.40 * w, 0.25 * h},
           {0.60 * w, 0.55 * h},
           {0.75 * w, 0.35 * h},
           {0.95 * w, 0.85 * h}}};
}

cv::Mat card_picture(const cv::Mat* thumbnail, cv::Size box) {
  cv::Mat picture(box, CV_8UC3, bgr(PANEL));
  if (thumbnail != nullptr) {
    const cv::Mat fitted = fit_image(*thumbnail, box);
    // Centred, with PANEL bars where the aspect ratios differ.
    const cv::Rect place((box.width - fitted.cols) / 2, (box.height - fitted.rows) / 2, fitted.cols,
                         fitted.rows);
    fitted.copyTo(picture(place));
    return picture;
  }
  // Fractional corners kept to a sixteenth of a pixel.
  constexpr int SHIFT = 4;
  std::vector<cv::Point> corners;
  for (const cv::Point2d& corner : placeholder_corners(box)) {
    corners.emplace_back(rounded(corner.x * (1 << SHIFT)), rounded(corner.y * (1 << SHIFT)));
  }
  cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{corners}, bgr(MOUNTAIN), cv::LINE_8,
               SHIFT);
  return picture;
}

// ---- Showing and hiding ----

bool GalleryApp::show(const tk::Canvas& canvas, int width, int height) {
  // An unchanged screen only refreshes its pictures and status; nothing is built or copied.
  if (visible_ && key_ && key_->width == width && key_->height == height &&
      key_->selected == selected_ && key_->photos == photos_) {
    images();
    status();
    return true;
  }
  hide();
  build(canvas, width, height);
  if (!attempted_) refresh();
  images();
  status();
  return true;
}

void GalleryApp::hide() {
  if (visible_ && mounted_grid_ && scroller_ && scroller_->exists()) {
    scroll_ = scroller_->call({"canvasy", 0}).to_double();
  }
  if (window_ && canvas_ && canvas_->exists()) canvas_->delete_items(*window_);
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  window_.reset();
  key_.reset();
  visible_ = false;
  slots_.clear();
  display_photo_.reset();
  scroller_.reset();
  viewer_.reset();
  widgets_ = {};
}

std::string GalleryApp::child_path(const tk::Widget& parent, std::string_view name) {
  return interp_.unique_name((parent.path() == "." ? "" : parent.path()) + "." + std::string(name));
}

tk::Widget GalleryApp::make_label(const tk::Widget& parent, std::string_view text, int size,
                                  const tk::Args& options) {
  const tk::Obj background = parent.cget("-bg");
  return tk::create_widget(
      interp_, tk::WidgetKind::label, child_path(parent, "label"),
      tk::concat({"-text", text, "-bg", background, "-fg", TEXT, "-font",
                  tk::font_value(interp_, {.family = "Segoe UI", .size = layout_.font(size)})},
                 options));
}

tk::Widget GalleryApp::make_button(const tk::Widget& parent, std::string_view text,
                                   std::function<void()> command) {
  tk::Widget button = tk::create_widget(
      interp_, tk::WidgetKind::button, child_path(parent, "button"),
      {"-text",
       text,
       "-bg",
       PANEL,
       "-fg",
       TEXT,
       "-activebackground",
       PRESSED,
       "-activeforeground",
       TEXT,
       "-disabledforeground",
       core::disabled_label(PANEL, TEXT),
       "-bd",
       0,
       "-highlightthickness",
       0,
       "-cursor",
       "hand2",
       "-padx",
       10,
       "-pady",
       8,
       "-font",
       tk::font_value(interp_, {.family = "Segoe UI", .size = layout_.font(11)})});
  button.set_callback("-command", std::move(command));
  return button;
}

void GalleryApp::build(const tk::Canvas& canvas, int width, int height) {
  canvas_ = canvas;
  visible_ = true;
  key_ = ScreenKey{width, height, selected_, photos_};
  mounted_grid_ = !selected_;
  layout_ = gallery_layout(width, height);
  ++builds_;
  const int pad = layout_.pad;

  const tk::Widget frame =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(canvas, "gallery"), {"-bg", BG});
  frame_ = frame;
  window_ = canvas.create_item(tk::ItemKind::window, {0, 0},
                               {"-window", frame.path(), "-anchor", "nw", "-width", width,
                                "-height", height, "-tags", GALLERY_TAG});
  widgets_.frame = frame.path();

  const tk::Widget header =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(frame, "header"), {"-bg", BG});
  tk::pack(header, {"-fill", "x", "-padx", pad, "-pady", pair(pad, 4)});
  const tk::Widget back_button = make_button(header, "\u2039", [this] { back(); });
  tk::pack(back_button, {"-side", "left"});
  const tk::Widget title = make_label(header, "Gallery", 18);
  tk::pack(title, {"-side", "left", "-padx", 7});
  widgets_.back = back_button.path();
  widgets_.title = title.path();
  if (!selected_) {
    const tk::Widget refresh_button = make_button(header, "\u21bb", [this] { refresh(); });
    tk::pack(refresh_button, {"-side", "right"});
    widgets_.refresh = refresh_button.path();
  }

  const tk::Widget status_label = make_label(
      frame, "", 9, {"-anchor", "w", "-justify", "left", "-wraplength", layout_.status_wrap});
  status_label.configure({"-fg", MUTED});
  tk::pack(status_label, {"-fill", "x", "-padx", pad, "-pady", pair(0, 8)});
  widgets_.status = status_label.path();

  if (selected_) {
    build_viewer();
  } else {
    build_grid(width);
  }
}

void GalleryApp::build_viewer() {
  const tk::Widget frame = *frame_;
  const int pad = layout_.pad;
  // Packed before the viewer so that it keeps the bottom and the viewer gets what is left.
  const tk::Widget controls =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(frame, "controls"), {"-bg", BG});
  tk::pack(controls, {"-side", "bottom", "-fill", "x", "-padx", pad, "-pady", 8});
  const tk::Widget previous = make_button(controls, "\u2039 Previous", [this] { step(-1); });
  tk::pack(previous, {"-side", "left"});
  const tk::Widget next = make_button(controls, "Next \u203a", [this] { step(1); });
  tk::pack(next, {"-side", "right"});
  const auto index = std::find(photos_.begin(), photos_.end(), *selected_) - photos_.begin();
  previous.configure({"-state", index > 0 ? "normal" : "disabled"});
  next.configure({"-state", index < static_cast<long>(photos_.size()) - 1 ? "normal" : "disabled"});
  widgets_.previous = previous.path();
  widgets_.next = next.path();

  // A requested size of 1 x 1: the label never asks for its picture's size.
  const tk::Widget viewer = make_label(frame, "", 12, {"-width", 1, "-height", 1});
  tk::pack(viewer, {"-fill", "both", "-expand", 1, "-padx", pad, "-pady", 8});
  viewer.bind("<Configure>", [this] { images(); });
  viewer_ = viewer;
  widgets_.viewer = viewer.path();
  view_key_.reset();
}

void GalleryApp::build_grid(int width) {
  const tk::Widget frame = *frame_;
  const tk::Widget wrapper =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(frame, "grid"), {"-bg", BG});
  tk::pack(wrapper, {"-fill", "both", "-expand", 1, "-padx", layout_.pad, "-pady", 4});
  const tk::Canvas scroller =
      tk::Canvas::create(interp_, child_path(wrapper, "scroller"),
                         {"-bg", BG, "-highlightthickness", 0, "-width", 1, "-height", 1});
  tk::pack(scroller, {"-side", "left", "-fill", "both", "-expand", 1});
  phone::dark_scrollbar(wrapper, scroller);
  scroller_ = scroller;
  widgets_.scroller = scroller.path();

  const tk::Widget body =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(scroller, "body"), {"-bg", BG});
  tk::embed_frame(scroller, body);
  widgets_.body = body.path();
  fill_grid(width);

  // Back where the grid was left. The cards need their final sizes first: every picture is drawn
  // at its box size at once (the thumbnail, or the placeholder until it arrives).
  images();
  interp_.update_idletasks();
  if (const std::optional<tk::BBox> box = scroller.bbox("all")) {
    scroller.set_scrollregion(box->x1, box->y1, box->x2, box->y2);
    scroller.call({"yview", "moveto", scroll_ / std::max(1, box->y2 - box->y1)});
  } else {
    scroller.call({"yview", "moveto", 0});
  }
}

void GalleryApp::fill_grid(int width) {
  const tk::Widget body(interp_, widgets_.body);
  const int columns = layout_.columns;
  for (int column = 0; column < columns; ++column) {
    interp_.call(
        {"grid", "columnconfigure", body.path(), column, "-weight", 1, "-uniform", "photos"});
  }
  const std::size_t shown = std::min(photos_.size(), static_cast<std::size_t>(limit_));
  for (std::size_t i = 0; i < shown; ++i) {
    const Photo& photo = photos_[i];
    const int row = static_cast<int>(i) / columns;
    const int column = static_cast<int>(i) % columns;
    const tk::Widget card =
        tk::create_widget(interp_, tk::WidgetKind::frame, child_path(body, "card"),
                          {"-bg", PANEL, "-padx", 3, "-pady", 3});
    tk::grid(card, {"-row", row, "-column", column, "-sticky", "nsew", "-padx", 3, "-pady", 4});
    const tk::Widget picture =
        tk::create_widget(interp_, tk::WidgetKind::label, child_path(card, "picture"),
                          {"-bg", PANEL, "-cursor", "hand2"});
    tk::pack(picture, {"-fill", "x"});
    const tk::Widget caption = make_label(card, photo.path.filename().string(), 8,
                                          {"-wraplength", layout_.card, "-justify", "center"});
    tk::pack(caption, {"-fill", "x", "-pady", 4});
    for (const tk::Widget& target : {card, picture, caption}) {
      target.bind("<Button-1>", [this, photo] { select(photo); });
    }
    slots_.push_back(Slot{picture, photo, layout_.box, {}, std::nullopt});
  }
  if (photos_.empty()) {
    const tk::Widget empty =
        make_label(body, "SCUM screenshots will appear here.", 11,
                   {"-wraplength", width - 2 * layout_.pad - 12, "-justify", "center"});
    tk::grid(empty, {"-row", 0, "-column", 0, "-columnspan", columns, "-pady", 30});
    widgets_.empty = empty.path();
  }
  if (photos_.size() > shown) {
    const tk::Widget more_button = make_button(body, "More photos", [this] { more(); });
    tk::grid(more_button, {"-row", (limit_ + columns - 1) / columns, "-column", 0, "-columnspan",
                           columns, "-sticky", "ew", "-pady", 10});
    widgets_.more = more_button.path();
  }
  bind_wheel(body);
  scroller_->bind("<MouseWheel>", [this](const tk::Event& event) { return wheel(event); });
}

void GalleryApp::bind_wheel(const tk::Widget& widget) {
  widget.bind("<MouseWheel>", [this](const tk::Event& event) { return wheel(event); });
  for (const std::string& child : tk::winfo(interp_, "children", widget.path()).to_string_list()) {
    bind_wheel(tk::Widget(interp_, child));
  }
}

// ---- Pictures ----

void GalleryApp::images() {
  if (!visible_) return;
  if (selected_) {
    draw_viewer();
    return;
  }
  for (Slot& slot : slots_) {
    const auto found = thumbnails_.find(slot.photo);
    if (found == thumbnails_.end()) {
      // A thumbnail that has left the cache stays on its card; the others are asked for, again
      // on every call while the worker refuses.
      if (std::holds_alternative<std::shared_ptr<const cv::Mat>>(slot.token)) continue;
      worker_.request(JobKind::thumb, slot.photo);
    }
    const std::shared_ptr<const cv::Mat> image =
        found == thumbnails_.end() ? nullptr : found->second.image;
    Token token = image ? Token(image) : Token(nullptr);
    if (slot.token == token) continue;
    draw_slot(slot);
    slot.token = std::move(token);
  }
}

void GalleryApp::draw_slot(Slot& slot) {
  const auto found = thumbnails_.find(slot.photo);
  const cv::Mat* image =
      found == thumbnails_.end() || !found->second.image ? nullptr : found->second.image.get();
  const cv::Mat picture = card_picture(image, slot.box);
  tk::Photo photo(interp_, picture.cols, picture.rows);
  put_picture(photo, picture);
  slot.label.configure({"-image", photo.name()});
  slot.image = std::move(photo);
}

void GalleryApp::draw_viewer() {
  if (!viewer_ || !viewer_->exists()) return;
  const tk::Widget& viewer = *viewer_;
  const cv::Size box(
      std::max(1, static_cast<int>(tk::winfo(interp_, "width", viewer.path()).to_int())),
      std::max(1, static_cast<int>(tk::winfo(interp_, "height", viewer.path()).to_int())));
  const bool arrived = full_photo_ == selected_;
  std::shared_ptr<const cv::Mat> image = arrived ? full_image_ : nullptr;
  ViewKey key{*selected_, box, image};
  if (view_key_ == key) return;
  view_key_ = std::move(key);
  if (!image) {
    viewer.configure(
        {"-image", "", "-text", arrived ? "Cannot open this photo." : "Loading photo\u2026"});
    display_photo_.reset();
    return;
  }
  const cv::Mat fitted = fit_image(*image, box);
  tk::Photo photo(interp_, fitted.cols, fitted.rows);
  put_picture(photo, fitted);
  viewer.configure({"-image", photo.name(), "-text", ""});
  display_photo_ = std::move(photo);
}

std::vector<GalleryApp::SlotView> GalleryApp::slots() const {
  std::vector<SlotView> views;
  for (const Slot& slot : slots_) {
    SlotView view{slot.photo, slot.box, SlotShows::nothing, nullptr, slot.label.path()};
    if (std::holds_alternative<std::nullptr_t>(slot.token)) view.shows = SlotShows::placeholder;
    if (const auto* image = std::get_if<std::shared_ptr<const cv::Mat>>(&slot.token)) {
      view.shows = SlotShows::thumbnail;
      view.image = image->get();
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace wendral::apps
