#include "platform/memory.h"

namespace talvex {

// The Windows heap returns the pages of freed blocks by itself.
void return_free_memory() noexcept {}

}  // namespace talvex
