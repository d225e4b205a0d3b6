#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvex {

// A second thread that consumes chunks of bytes in the order one producing thread passes them,
// so that a producer and a consumer of about the same cost run side by side. The producer fills
// buffers it takes from a fixed number of them, which bounds the memory: take_buffer() blocks
// while the consumer holds every one. The consumer's first failure ends its thread and is thrown
// on the producer at its next take_buffer(), pass() or finish(); chunks passed after it are
// dropped. Only one thread may produce.
class ChunkRelay {
 public:
  using Chunk = std::vector<std::uint8_t>;
  // Called on the relay's thread with each chunk, in order; may throw.
  using Consume = std::function<void(const std::uint8_t* data, std::size_t size)>;

  // REQUIRES: buffers >= 1, buffer_size >= 1. Starts the thread.
  ChunkRelay(std::size_t buffers, std::size_t buffer_size, Consume consume);
  // Without finish(): drops the chunks not yet consumed (the one being consumed is finished)
  // and joins the thread.
  ~ChunkRelay();
  ChunkRelay(const ChunkRelay&) = delete;
  ChunkRelay& operator=(const ChunkRelay&) = delete;

  // An unused buffer of buffer_size bytes, of no particular contents; blocks while none is
  // free. Throws the consumer's failure.
  Chunk take_buffer();
  // Queues `chunk` (a buffer from take_buffer, cut to the bytes it holds) for the consumer.
  // Throws the consumer's failure, and then drops the chunk.
  void pass(Chunk chunk);
  // Waits until every chunk passed is consumed and joins the thread; throws the consumer's
  // failure. Nothing may be passed after it.
  void finish();

 private:
  void serve();
  void rethrow_failure();  // REQUIRES: lock_ held

  const std::size_t buffer_size_;
  Consume consume_;
  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::deque<Chunk> waiting_;
  std::vector<Chunk> spare_;
  std::size_t unmade_;    // buffers not made yet: they are allocated as they are first needed
  bool ended_ = false;    // nothing more will be passed
  bool dropped_ = false;  // the producer left without finish()
  std::exception_ptr failure_;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace talvex
