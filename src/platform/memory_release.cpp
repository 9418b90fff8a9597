#include "platform/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wendral::platform {

bool release_large_blocks_to_system() {
#if defined(__GLIBC__)
  // A fixed threshold also turns off the library's own raising of it.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES)) == 1;
#else
  return false;
#endif
}

}  // namespace wendral::platform
