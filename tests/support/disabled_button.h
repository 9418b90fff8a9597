// Whether a disabled filled button can be read and looks disabled (header only).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/colour_contrast.h"
#include "tk/widgets.h"

namespace wendral::test_support {

// The first button below `root` (in tree order) whose text is `text`.
inline std::optional<tk::Widget> button_with_text(tk::Interp& interp, const std::string& root,
                                                  const std::string& text) {
  std::vector<std::string> paths{root};
  while (!paths.empty()) {
    const std::string path = paths.front();
    paths.erase(paths.begin());
    const tk::Widget widget(interp, path);
    if (interp.call({"winfo", "class", path}).to_string() == "Button" &&
        widget.cget("-text").to_string() == text) {
      return widget;
    }
    const auto children = interp.call({"winfo", "children", path}).to_string_list();
    paths.insert(paths.begin(), children.begin(), children.end());
  }
  return std::nullopt;
}

// `button` is disabled; its label keeps 3:1 or more against its fill, and differs from its
// enabled label with clearly less contrast (at most two thirds of the enabled one's), so that the
// button is readable and still looks unavailable. Colours are read from the widget's options.
inline void expect_readable_disabled(const tk::Widget& button) {
  SCOPED_TRACE(button.path() + " \"" + button.cget("-text").to_string() + "\"");
  EXPECT_EQ(button.cget("-state").to_string(), "disabled");
  const std::optional<core::Rgb> fill = core::parse_rgb(button.cget("-background").to_string());
  const std::optional<core::Rgb> enabled = core::parse_rgb(button.cget("-foreground").to_string());
  const std::optional<core::Rgb> disabled =
      core::parse_rgb(button.cget("-disabledforeground").to_string());
  ASSERT_TRUE(fill && enabled && disabled)
      << button.cget("-background").to_string() << " " << button.cget("-foreground").to_string()
      << " " << button.cget("-disabledforeground").to_string();
  const double readable = core::contrast_ratio(*disabled, *fill);
  EXPECT_GE(readable, 3.0);
  EXPECT_NE(*disabled, *enabled);
  EXPECT_LE(readable, core::contrast_ratio(*enabled, *fill) * 2 / 3);
}

}  // namespace wendral::test_support
