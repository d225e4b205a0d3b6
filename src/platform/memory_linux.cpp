#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talvex {

// glibc keeps an arena per thread and trims only the top of each; malloc_trim also releases the
// free pages in the middle of every arena. Other C libraries here have no such call.
void return_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace talvex
