/*
 * Checks how the phone accepts a cover picture and how it shows the current song in a strip below
 * the map. The decoding tests need no window: png_bytes makes a real PNG, art wraps it as a data
 * URI, and decode_radio_art either returns pixels or refuses the text. The strip tests drive a
 * PhoneShell in a 300 by 620 window through set_radio, set_radio_station and set_radio_art, then
 * read the result back from the frame canvas by item tag. The shell keeps station and picture
 * between calls, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <optional>
#include <string>

#include "phone/phone_shell.h"
#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

// Packs three bytes at a time into 24 bits and emits four characters of 6 bits each, with '=' for
// characters that have no input byte behind them. A lone 0xFF gives n = 0xFF0000, so indexes 63
// and 48 and the text "/w==". Empty input gives an empty string.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero, so the last group can be short without reading outside the
    // vector.
    const std::uint32_t n = (bytes[i] << 16U) | (i + 1 < bytes.size() ? bytes[i + 1] << 8U : 0U) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0U);
    out += ALPHABET[(n >> 18U) & 63U];
    out += ALPHABET[(n >> 12U) & 63U];
    out += i + 1 < bytes.size() ? ALPHABET[(n >> 6U) & 63U] : '=';
    out += i + 2 < bytes.size() ? ALPHABET[n & 63U] : '=';
  }
  return out;
}

// Encodes a width by height RGBA image with libpng. The writer is called twice: first without a
// buffer to learn the size, then into a buffer of that size.
std::vector<std::uint8_t> png_bytes(unsigned width, unsigned height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // Byte i holds i * 7 modulo 256, a pattern the decoding test can predict without keeping the
  // pixels.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  // The second call stores the number of bytes it wrote in size, so the vector is cut to exactly
  // the PNG.
  out.resize(size);
  return out;
}

std::string art(const std::vector<std::uint8_t>& bytes) {
  return "data:image/png;base64," + base64(bytes);
}

TEST(RadioArtTest, OnlyA28By28PngIsDecoded) {
  const std::vector<std::uint8_t> good = png_bytes(28, 28);
  const auto pixels = decode_radio_art(art(good));
  ASSERT_TRUE(pixels.has_value());
  EXPECT_EQ(pixels->size(), 28U * 28 * 4);
  // Byte 1 is the first pixel's green, 1 * 7. That pixel's alpha is 3 * 7 = 21, so a decoder that
  // multiplied colours by alpha would not return 7.
  EXPECT_EQ((*pixels)[1], 7);

  // The closing chunk of a PNG takes 12 bytes, so dropping 20 also cuts 8 bytes out of the chunk
  // before it.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 20);
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
  jpeg.resize(64);
  std::vector<std::uint8_t> lying = good;  // claims 28 x 28 but carries a broken chunk
  // Width and height occupy bytes 16 to 23 and the header chunk's checksum bytes 29 to 32.
  // Flipping byte 30 therefore leaves the size readable while the checksum no longer matches.
  lying[30] ^= 0xFF;
  // The first three have a wrong size, the first two by a single pixel in one direction. The next
  // four have a bad or empty payload under a correct prefix. The last three carry the good image
  // but alter the text: capitals in the type, one character missing, a space after the comma.
  const std::string refused[] = {
      art(png_bytes(29, 28)),
      art(png_bytes(28, 29)),
      art(png_bytes(32, 32)),
      art(truncated),
      art(jpeg),
      art(lying),
      art({}),
      "data:image/PNG;base64," + base64(good),
      "data:image/png;base64," + base64(good).substr(0, base64(good).size() - 1),
      "data:image/png;base64, " + base64(good),
  };
  for (const std::string& data : refused) {
    EXPECT_FALSE(decode_radio_art(data).has_value()) << data.substr(0, 60);
  }
}

TEST(RadioArtTest, TextsLongerThanTwentyThousandCharactersAreRefused) {
  // Bytes after the image's end are ignored by the decoder, so only the length decides here.
  std::vector<std::uint8_t> padded = png_bytes(28, 28);
  const std::size_t prefix = std::string_view("data:image/png;base64,").size();
  // The prefix is 22 characters, so 19976 remain: 4994 groups of four, or 14982 bytes. Whole
  // groups of three bytes keep '=' padding out of the count.
  padded.resize((19998 - prefix) / 4 * 3, 0);
  ASSERT_EQ(art(padded).size(), 19998U);
  EXPECT_TRUE(decode_radio_art(art(padded)).has_value());
  // Three more bytes add one group of four characters. Lengths here run in steps of four from 22,
  // so 19998 and 20002 are the nearest ones on either side of 20000.
  padded.resize(padded.size() + 3, 0);
  ASSERT_EQ(art(padded).size(), 20002U);
  EXPECT_FALSE(decode_radio_art(art(padded)).has_value());
}

// Holds a shell that has already been laid out at 300 by 620, with no radio playing yet.
class RadioStripTest : public testing::TkTest {
 protected:
  RadioStripTest() {
    root.set_geometry("300x620");
    // The callback writes to opened through this, so the fixture has to outlive the shell.
    shell.emplace(interp, root, PhoneShellOptions{.on_radio = [this] { ++opened; }});
    interp.update();
    shell->layout(300, 620);
  }
  // Tk returns the items from the bottom of the stacking order upwards, which is why tests can
  // pick parts of the strip by index.
  std::vector<tk::ItemId> items(const char* tag) const {
    return shell->frame_canvas().find_withtag(tag);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& line : shell->radio_lines()) out.push_back(line->text());
    return out;
  }

  tk::Toplevel root = tk::Toplevel::root(interp);
  int opened = 0;
  // Declared last so that it is destroyed first, while the root window and the counter it refers
  // to still exist.
  std::optional<PhoneShell> shell;
};

TEST_F(RadioStripTest, StripSitsBelowTheMapWhilePlaying) {
  EXPECT_TRUE(items("phone_radio").empty());
  shell->set_radio(true, "Night Drive", "DJ Kay");
  const tk::Canvas& c = shell->frame_canvas();
  const std::vector<tk::ItemId> strip = items("phone_radio");
  ASSERT_EQ(strip.size(), 7U);  // band, placeholder (rectangle, line, two ovals), two rows
  // The band is 278 wide and 32 high. The 28 by 28 picture square sits 4 pixels in from its left
  // edge and 2 from its top, and the rows start 4 pixels right of that square, 14 pixels apart.
  EXPECT_EQ(c.coords(strip[0]), (tk::Coords{11, 567, 289, 599}));
  EXPECT_EQ(c.coords(strip[1]), (tk::Coords{15, 569, 43, 597}));
  EXPECT_EQ(c.type(strip[5]), "window");
  EXPECT_EQ(c.coords(strip[5]), (tk::Coords{47, 569}));
  EXPECT_EQ(c.coords(strip[6]), (tk::Coords{47, 583}));
  EXPECT_EQ(c.itemcget(strip[5], "-width").to_int(), 234);
  EXPECT_EQ(shell->viewport_size(300, 620), (ScreenSize{278, 528}));

  shell->set_radio(false, "Night Drive", "DJ Kay");
  EXPECT_TRUE(items("phone_radio").empty());
  EXPECT_TRUE(shell->radio_lines().empty());
  // Playing is not enough for a strip: at a width of 179 none is drawn, and the viewport gets the
  // full screen size.
  root.set_geometry("179x620");
  interp.update();
  shell->set_radio(true, "Night Drive");
  EXPECT_TRUE(items("phone_radio").empty());
  EXPECT_EQ(shell->viewport_size(179, 620), screen_size(179, 620));
}

TEST_F(RadioStripTest, RowsComposeTitleStationAndArtist) {
  // The second row puts the station before the artist, although the struct lists them the other
  // way round. A fixed name stands in for a missing title, or for the second row when both of its
  // parts are empty. Runs of spaces, tabs and line breaks shrink to one space.
  const struct {
    const char* title;
    const char* artist;
    const char* station;
    std::vector<std::string> rows;
  } cases[] = {
      {"Night Drive", "DJ Kay", "Main", {"Night Drive", "Main \u00b7 DJ Kay"}},
      {"Night Drive", "", "Main", {"Night Drive", "Main"}},
      {"Night Drive", "DJ Kay", "", {"Night Drive", "DJ Kay"}},
      {"Night Drive", "", "", {"Night Drive", "GARNAVEL FM"}},
      {"", "DJ Kay", "Main", {"GARNAVEL FM", "Main \u00b7 DJ Kay"}},
      {"  Night \n\t Drive ", "DJ Kay", "", {"Night Drive", "DJ Kay"}},
  };
  for (const auto& c : cases) {
    // The station outlives a set_radio call, so each case sets it, even to empty, to clear the one
    // before.
    shell->set_radio_station(c.station);
    shell->set_radio(true, c.title, c.artist);
    EXPECT_EQ(texts(), c.rows) << c.title << "|" << c.artist << "|" << c.station;
  }
  shell->set_radio(true, std::string(200, 'a'));
  EXPECT_EQ(texts()[0], std::string(180, 'a'));
  // The call above gave no artist, so the second row is the station alone, cut from 90 characters
  // to 80.
  shell->set_radio_station(std::string(90, 's'));
  EXPECT_EQ(texts()[1], std::string(80, 's'));
}

TEST_F(RadioStripTest, UnchangedReportsLeaveTheLabelsScrolling) {
  shell->set_radio_station("Main");
  shell->set_radio(true, "Night Drive", "DJ Kay");
  // The row's widget path serves as its identity: a rebuilt row gets a new path, and a scrolling
  // label would start over.
  const std::string title = shell->radio_lines()[0]->canvas().path();
  const std::vector<tk::ItemId> frame = items("phone_frame");
  shell->set_radio(true, "Night Drive", "DJ Kay");
  // The trailing space is trimmed before the comparison, so this counts as the same station.
  shell->set_radio_station("Main ");
  shell->layout(300, 620);
  EXPECT_EQ(shell->radio_lines()[0]->canvas().path(), title);

  shell->set_radio(true, "Morning", "DJ Kay");  // rebuilds the rows, not the phone
  EXPECT_NE(shell->radio_lines()[0]->canvas().path(), title);
  EXPECT_EQ(items("phone_frame"), frame);
}

TEST_F(RadioStripTest, CoverArtReplacesThePlaceholder) {
  shell->set_radio_art(art(png_bytes(28, 28)));  // stored while not playing
  EXPECT_TRUE(shell->has_radio_art());
  EXPECT_TRUE(items("phone_radio_art").empty());
  shell->set_radio(true, "Song");
  const std::vector<tk::ItemId> art_items = items("phone_radio_art");
  ASSERT_EQ(art_items.size(), 1U);
  EXPECT_EQ(shell->frame_canvas().type(art_items[0]), "image");
  // An image item is placed by its centre: (29, 583) is the middle of the square from (15, 569) to
  // (43, 597).
  EXPECT_EQ(shell->frame_canvas().coords(art_items[0]), (tk::Coords{29, 583}));

  // A refused picture also drops the one shown before it, and the placeholder's four items return
  // under the same tag.
  shell->set_radio_art(art(png_bytes(32, 32)));
  EXPECT_FALSE(shell->has_radio_art());
  EXPECT_EQ(items("phone_radio_art").size(), 4U);  // the drawn note
  shell->set_radio_art(art(png_bytes(28, 28)));
  shell->set_radio_art();
  EXPECT_FALSE(shell->has_radio_art());
}

TEST_F(RadioStripTest, PressesOpenTheRadioAndNeverStartADrag) {
  shell->set_radio(true, "Song");
  interp.update();
  const tk::Canvas& row = shell->radio_lines()[0]->canvas();
  // The radio opens on the press itself. The pressed flag then stays up until the button is
  // released.
  tk::event_generate(row, "<ButtonPress-1>", {"-x", 5, "-y", 5, "-button", 1});
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(shell->chrome_action_pressed());
  tk::event_generate(row, "<ButtonRelease-1>", {"-x", 5, "-y", 5, "-button", 1});
  EXPECT_FALSE(shell->chrome_action_pressed());

  const tk::Canvas& frame = shell->frame_canvas();
  // The point (20, 575) lies inside the picture square, so this press lands on the frame canvas
  // and not on a row's own canvas.
  tk::event_generate(frame, "<Motion>", {"-x", 20, "-y", 575});
  tk::event_generate(frame, "<ButtonPress-1>", {"-x", 20, "-y", 575, "-button", 1});
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(shell->chrome_action_pressed());
}

}  // namespace
}  // namespace wendral::phone
