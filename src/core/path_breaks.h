// Paths inside a text that a label wraps: Tk wraps only at blanks and cuts a word longer than
// the line wherever the line ends, mid-name, so a folder's path would read as two names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace wendral::core {

// Width in pixels of a text in the font it is drawn in.
using TextWidth = std::function<double(std::string_view)>;

// `text` with each word (a run without blanks or line breaks) wider than `width` that holds path
// separators ('/' or '\\') cut after separators into pieces that each fit `width`, a line break
// between two pieces; the rest of the text unchanged. A piece that cannot fit (a name longer
// than the line) stays whole, for the label to cut as it must.
std::string break_long_paths(std::string_view text, double width, const TextWidth& measure);

}  // namespace wendral::core
