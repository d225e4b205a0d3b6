#pragma once

namespace talvex {

// Hands the memory that the allocator keeps free back to the system, where it keeps it at all.
// Call when threads that allocated on their own have ended: an allocator that gives each thread
// a pool of its own may keep a finished thread's freed pages resident for the rest of the run.
// Any thread; never throws. Per system.
void return_free_memory() noexcept;

}  // namespace talvex
