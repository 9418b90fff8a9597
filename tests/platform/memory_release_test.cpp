#include "platform/memory_release.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wendral::platform {
namespace {

#if defined(__GLIBC__)
// Bytes the C library holds in blocks of their own from the system.
std::size_t own_block_bytes() { return mallinfo2().hblkhd; }

// A route search frees its buffers and the next search asks for the same again: the second one
// must also come from the system, or its pages stay with the process after it is freed.
TEST(MemoryRelease, LargeBlocksGoBackToTheSystemEveryTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#endif
  ASSERT_TRUE(release_large_blocks_to_system());
  const std::size_t size = 2 * LARGE_BLOCK_BYTES;
  for (int search = 0; search < 2; ++search) {
    const std::size_t before = own_block_bytes();
    auto buffer = std::make_unique<char[]>(size);
    std::memset(buffer.get(), 1, size);
    EXPECT_GE(own_block_bytes(), before + size) << "search " << search;
    buffer.reset();
    EXPECT_EQ(own_block_bytes(), before) << "search " << search;
  }
}
#endif

}  // namespace
}  // namespace wendral::platform
