/*
 * A null zone means every zone; 0 asks for maximum relief.
 */
#include "platform/memory.h"

#include <malloc/malloc.h>

namespace talvex {

void return_free_memory() noexcept { malloc_zone_pressure_relief(nullptr, 0); }

}  // namespace talvex
