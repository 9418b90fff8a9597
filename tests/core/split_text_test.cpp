/*
 * Checks that splitting at a character keeps empty pieces, so n separators give n + 1 pieces:
 * a//b/ has three and gives four, and empty text gives one.
 */
#include "core/split_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wendral::core {
namespace {

using ::testing::ElementsAre;

TEST(SplitAt, KeepsEmptyPieces) {
  EXPECT_THAT(split_at("a//b/", '/'), ElementsAre("a", "", "b", ""));
  EXPECT_THAT(split_at("/a", '/'), ElementsAre("", "a"));
  EXPECT_THAT(split_at("", '/'), ElementsAre(""));
  EXPECT_THAT(split_at("18:15:51", ':'), ElementsAre("18", "15", "51"));
  EXPECT_THAT(split_at("no separator", '/'), ElementsAre("no separator"));
}

}  // namespace
}  // namespace wendral::core
