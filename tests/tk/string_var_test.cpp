/*
 * Ties a Tcl variable to a C++ owner, read and written by a label and by the owner alike, and gone
 * once the owner is.
 */
#include "tk/string_var.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/tk_environment.h"

namespace wendral::tk {
namespace {

class StringVarTest : public testing::TkTest {};

TEST_F(StringVarTest, WidgetsShowItAndItGoesWithItsOwner) {
  std::string name;
  {
    const StringVar text(interp, "first");
    name = text.name();
    const Widget label =
        create_widget(interp, WidgetKind::label, ".shown", {"-textvariable", name});
    EXPECT_EQ(label.cget("-text").to_string(), "first");
    text.set("[not run] $nor substituted");
    EXPECT_EQ(label.cget("-text").to_string(), "[not run] $nor substituted");
    EXPECT_EQ(text.get(), "[not run] $nor substituted");
    label.destroy();  // a label's trace would put the variable back
    interp.unset_var(name);
    // An unset variable reads as empty, and the next set creates it anew, leaving the destructor
    // something to remove.
    EXPECT_EQ(text.get(), "");
    text.set("again");
  }
  EXPECT_EQ(interp.get_var(name), std::nullopt);
  // Both temporaries live until the statement ends, so their names must differ.
  EXPECT_NE(StringVar(interp, "").name(), StringVar(interp, "").name());
}

}  // namespace
}  // namespace wendral::tk
