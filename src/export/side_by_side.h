#pragma once

#include <cstddef>
#include <functional>

namespace talvex {

// Calls `each(i, worker)` once for every i < count, on up to `threads` threads at once, the
// calling thread among them, each thread taking the next index not yet taken; `worker` (below
// `threads`) tells the threads apart, for state of their own. After a call throws, no
// further index is taken; once every thread has stopped, the first exception is rethrown. No
// thread outlives the call. When the system starts no more threads, fewer do the work.
void side_by_side(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t, std::size_t)>& each);

}  // namespace talvex
