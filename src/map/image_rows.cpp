/*
 * Serves image rows in bands from one of two sources behind ImageRows. open_image_rows checks the
 * signature: a PNG that is not interlaced is decoded by libpng as its rows are asked for, and
 * anything else is decoded whole by OpenCV and served from memory. On the libpng path the header
 * is read on construction, the first read_rows fixes the output format, and rows are then consumed
 * strictly downwards. Each libpng step returns false on failure, and fail() turns the stored
 * message into an exception.
 */
#include "map/image_rows.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/path_text.h"

namespace wendral::map {

namespace {

class MatRows final : public ImageRows {
 public:
  MatRows(cv::Mat image, std::string mode) : image_(std::move(image)), mode_(std::move(mode)) {}

  int width() const override { return image_.cols; }
  int height() const override { return image_.rows; }
  std::string mode() const override { return mode_; }

  cv::Mat read_rows(int first, int last, RowFormat format) override {
    // rowRange is only a view onto image_. Both formats write into a new matrix, by conversion or
    // clone, so a caller may change the band without altering the stored image.
    const cv::Mat band = image_.rowRange(first, last);
    cv::Mat out;
    const int channels = band.channels();
    if (format == RowFormat::rgba) {
      if (channels == 1)
        cv::cvtColor(band, out, cv::COLOR_GRAY2RGBA);
      else if (channels == 3)
        cv::cvtColor(band, out, cv::COLOR_RGB2RGBA);
      else
        out = band.clone();
    } else {
      if (channels == 1)
        out = band.clone();
      else if (channels == 3)
        cv::cvtColor(band, out, cv::COLOR_RGB2GRAY);
      else
        cv::cvtColor(band, out, cv::COLOR_RGBA2GRAY);
    }
    return out;
  }

 private:
  cv::Mat image_;
  std::string mode_;
};

// libpng reports errors by longjmp; every call into it goes through a function that holds only
// trivially destructible locals, and the message becomes an exception afterwards.
struct PngFailure {
  // longjmp may only return to a function that is still running, so each wrapper calls setjmp
  // again before its libpng calls and never relies on an earlier one.
  std::jmp_buf jump;
  char message[256] = {};
};

// Must not return: libpng expects its error handler to leave by a jump or an exit. The text is
// copied first, cut to 255 characters, because the caller builds the exception from it after the
// jump.
void png_failed(png_structp png, png_const_charp text) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", text);
  std::longjmp(failure->jump, 1);
}

// Warnings are dropped, so decoding goes on and nothing is printed.
void png_warned(png_structp, png_const_charp) {}

class PngRows final : public ImageRows {
 public:
  explicit PngRows(const std::filesystem::path& path) : path_(path) {
    file_ = core::open_file(path, "rb");
    if (file_ == nullptr) throw core::OsError("Cannot open image " + path.string());
    // libpng keeps the address of failure_ for its error handler, so this object must stay where
    // it is; that is one reason copying is deleted.
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure_, png_failed, png_warned);
    info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr) {
      // A constructor that throws does not run the destructor, so the file and the libpng structs
      // are released by hand here, and by fail() below.
      close();
      throw core::OsError("Cannot decode image " + path.string());
    }
    if (!read_header()) fail();
  }

  ~PngRows() override { close(); }
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  int width() const override { return static_cast<int>(width_); }
  int height() const override { return static_cast<int>(height_); }
  bool interlaced() const { return interlace_ != PNG_INTERLACE_NONE; }

  std::string mode() const override {
    // Describes the pixels as stored in the file, whatever format read_rows delivers. Grey of 2 or
    // 4 bits counts as "L", and 16 bits are told apart for plain grey only.
    switch (colour_type_) {
      case PNG_COLOR_TYPE_GRAY:
        return depth_ == 1 ? "1" : depth_ == 16 ? "I;16" : "L";
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        return "LA";
      case PNG_COLOR_TYPE_PALETTE:
        return "P";
      case PNG_COLOR_TYPE_RGB:
        return "RGB";
      default:
        return "RGBA";
    }
  }

  cv::Mat read_rows(int first, int last, RowFormat format) override {
    // Transforms have to be registered before the first row is decoded, so the format of the first
    // call holds for the whole image.
    if (!format_) {
      if (!set_format(format)) fail();
      format_ = format;
    }
    if (first < next_row_ || last > height() || first > last)
      throw std::logic_error("image rows must be read in ascending order");
    cv::Mat band(last - first, width(), format == RowFormat::rgba ? CV_8UC4 : CV_8UC1);
    // Scratch space for skipped rows; 4 bytes per pixel is enough for the wider of the two
    // formats.
    if (row_.empty()) row_.resize(static_cast<std::size_t>(width()) * 4);
    // PNG rows can only be decompressed in sequence, so rows above the band are decoded too and
    // thrown away. With next_row_ 10 and a request for [12, 14), rows 10 and 11 go to row_, and 12
    // and 13 become band rows 0 and 1.
    while (next_row_ < last) {
      png_bytep target = next_row_ >= first ? band.ptr<png_byte>(next_row_ - first) : row_.data();
      if (!read_row(target)) fail();
      ++next_row_;
    }
    return band;
  }

 private:
  bool read_header() {
    if (setjmp(failure_.jump)) return false;
    png_init_io(png_, file_);
    // Refuses images wider or higher than 65536 pixels, which also keeps the int casts of width_
    // and height_ in range.
    png_set_user_limits(png_, 1U << 16, 1U << 16);
    png_read_info(png_, info_);
    png_get_IHDR(png_, info_, &width_, &height_, &depth_, &colour_type_, &interlace_, nullptr,
                 nullptr);
    return true;
  }

  bool set_format(RowFormat format) {
    if (setjmp(failure_.jump)) return false;
    png_set_strip_16(png_);
    if (format == RowFormat::rgba) {
      png_set_expand(png_);  // palette to RGB, low grey depths to 8 bits, tRNS to alpha
      if (colour_type_ == PNG_COLOR_TYPE_GRAY || colour_type_ == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png_);
      const bool has_alpha = (colour_type_ & PNG_COLOR_MASK_ALPHA) != 0 ||
                             png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
      // png_set_expand already makes an alpha channel out of tRNS, so the opaque filler is added
      // only when neither source of alpha exists.
      if (!has_alpha) png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
    } else {
      if (colour_type_ == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
      if (colour_type_ == PNG_COLOR_TYPE_GRAY && depth_ < 8) png_set_expand_gray_1_2_4_to_8(png_);
      if ((colour_type_ & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png_);
      // The palette type carries the colour bit as well, so indexed images also pass through this
      // step. Negative weights select libpng's default red and green coefficients.
      if ((colour_type_ & PNG_COLOR_MASK_COLOR) != 0) png_set_rgb_to_gray_fixed(png_, 1, -1, -1);
    }
    png_read_update_info(png_, info_);
    return true;
  }

  bool read_row(png_bytep target) {
    if (setjmp(failure_.jump)) return false;
    png_read_row(png_, target, nullptr);
    return true;
  }

  [[noreturn]] void fail() {
    const std::string text =
        "Cannot decode image " + path_.string() + ": " + std::string(failure_.message);
    close();
    throw core::OsError(text);
  }

  // Can run twice, as after fail() in read_rows and then in the destructor: the pointers are
  // cleared, so the second call does nothing.
  void close() {
    if (png_ != nullptr)
      png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    png_ = nullptr;
    info_ = nullptr;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  std::filesystem::path path_;
  PngFailure failure_;
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_uint_32 width_ = 0;
  png_uint_32 height_ = 0;
  int depth_ = 0;
  int colour_type_ = 0;
  int interlace_ = 0;
  std::optional<RowFormat> format_;
  int next_row_ = 0;
  std::vector<png_byte> row_;
};

bool is_png(const std::filesystem::path& path) {
  std::FILE* file = core::open_file(path, "rb");
  if (file == nullptr) throw core::OsError("Cannot open image " + path.string());
  png_byte signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof signature, file);
  std::fclose(file);
  // A file shorter than 8 bytes is simply not a PNG; only a file that cannot be opened throws.
  return got == sizeof signature && png_sig_cmp(signature, 0, sizeof signature) == 0;
}

std::string mat_mode(const cv::Mat& image) {
  switch (image.channels()) {
    case 1:
      return "L";
    case 3:
      return "RGB";
    default:
      return "RGBA";
  }
}

}  // namespace

std::unique_ptr<ImageRows> open_image_rows(const std::filesystem::path& path) {
  if (is_png(path)) {
    auto rows = std::make_unique<PngRows>(path);
    // When the PNG is interlaced, rows goes out of scope here and closes the file before OpenCV
    // opens it again.
    if (!rows->interlaced()) return rows;
  }
  // Interlaced PNGs and other formats cannot be read by rows: decode them whole.
  cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
  if (image.empty()) throw core::OsError("Cannot decode image " + path.string());
  // Scales 16-bit samples to 8 bits: 65535 / 257 = 255.
  if (image.depth() != CV_8U) image.convertTo(image, CV_8U, 1.0 / 257.0);
  // OpenCV decodes to BGR order; the folder keeps RGB.
  if (image.channels() == 3) cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
  if (image.channels() == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2RGBA);
  std::string mode = mat_mode(image);
  return std::make_unique<MatRows>(std::move(image), std::move(mode));
}

// Nothing is checked or converted. A cv::Mat shares its pixels when copied, so later writes by the
// caller to the same buffer show up in the bands.
std::unique_ptr<ImageRows> image_rows_from_mat(cv::Mat image, std::string mode) {
  return std::make_unique<MatRows>(std::move(image), std::move(mode));
}

}  // namespace wendral::map
