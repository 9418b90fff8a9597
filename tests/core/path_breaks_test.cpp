#include "core/path_breaks.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::core {
namespace {

// One pixel a byte: the lines below are as wide as they are long.
double bytes(std::string_view text) { return static_cast<double>(text.size()); }

TEST(BreakLongPaths, APathWiderThanTheLineIsCutOnlyAfterItsSeparators) {
  const struct {
    const char* text;
    double width;
    const char* broken;
  } cases[] = {
      // Each piece as long as fits, cut after a separator, never inside a name; the label moves
      // the first piece to a line of its own where the words before it leave too little room.
      {"in /home/alice/.local/share/76561198000000001. Then", 20,
       "in /home/alice/.local/\nshare/\n76561198000000001. Then"},
      {"C:\\Users\\Alice\\AppData\\Local\\x.db", 16, "C:\\Users\\Alice\\\nAppData\\Local\\\nx.db"},
      // A path that fits, and words without separators, are left to the label.
      {"/home/alice/x ok", 20, "/home/alice/x ok"},
      {"averyveryverylongword and/more", 10, "averyveryverylongword and/more"},
      // A name longer than the line stays whole between its cuts.
      {"/a/averyveryverylongname/b", 10, "/a/\naveryveryverylongname/\nb"},
      // Blanks and line breaks stay as they were.
      {"one\n/aaaa/bbbb/cccc  two", 10, "one\n/aaaa/\nbbbb/cccc  two"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(break_long_paths(c.text, c.width, bytes), c.broken) << c.text;
  }
}

}  // namespace
}  // namespace wendral::core
