// How a label shows a text that names a file's folder: found by what it shows, and read for
// paths that are cut only after their separators (header only).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "phone/phone_text_size.h"
#include "tk/fonts.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::test_support {

// The first label below `root` whose text holds `needle`.
inline std::optional<tk::Widget> label_holding(tk::Interp& interp, const std::string& root,
                                               const std::string& needle) {
  std::vector<std::string> paths{root};
  while (!paths.empty()) {
    const std::string path = paths.back();
    paths.pop_back();
    const tk::Widget widget(interp, path);
    if (interp.call({"winfo", "class", path}).to_string() == "Label" &&
        widget.cget("-text").to_string().find(needle) != std::string::npos) {
      return widget;
    }
    for (const std::string& child : interp.call({"winfo", "children", path}).to_string_list())
      paths.push_back(child);
  }
  return std::nullopt;
}

// `text` without the line breaks that paths_kept_whole put after a path's separators; any other
// line break fails the test.
inline std::string without_path_breaks(const std::string& text) {
  std::string joined;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n') {
      joined += text[at];
    } else {
      EXPECT_TRUE(at > 0 && (text[at - 1] == '/' || text[at - 1] == '\\')) << text;
    }
  }
  return joined;
}

// A line break right after a path's separator, as this system writes paths.
inline const std::string SEPARATOR_BREAK =
    std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) + "\n";

// `label` shows `message` with line breaks only right after a path's separators, and every
// piece of a path between them that holds more than one name fits the label's wrap length in its
// font at the phone's largest text size (a path the line cannot hold is therefore cut): Tk has
// no name of the path to cut (a single name wider than the line it must).
inline void expect_path_kept_whole(const tk::Widget& label, const std::string& message) {
  const std::string text = label.cget("-text").to_string();
  EXPECT_EQ(without_path_breaks(text), message);
  std::vector<tk::Obj> font = label.cget("-font").to_list();
  if (font.size() >= 2) {
    font.at(1) = tk::Obj::from_int(
        phone::scaled_font_size(static_cast<int>(font.at(1).to_int()), phone::MAX_PERCENT));
  }
  const tk::Obj largest = tk::Obj::from_list(font);
  const double wrap = label.cget("-wraplength").to_double();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string piece = text.substr(start, end - start);
    if (!piece.empty() && piece.find_first_of("/\\") < piece.size() - 1) {
      EXPECT_LE(tk::font_measure(label.interp(), largest, piece), wrap) << piece << " of " << text;
    }
    start = end + 1;
  }
}

// The label below `root` that shows `message` (found by the last name of `folder`, which it
// names) keeps the folder's path whole as expect_path_kept_whole reads it.
inline void expect_folder_kept_whole(tk::Interp& interp, const std::string& root,
                                     const std::string& folder_name, const std::string& message) {
  const std::optional<tk::Widget> label = label_holding(interp, root, folder_name);
  ASSERT_TRUE(label.has_value()) << folder_name << " below " << root;
  expect_path_kept_whole(*label, message);
}

}  // namespace wendral::test_support
