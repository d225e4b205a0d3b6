/*
 * Circulates buffers between a producer and one worker thread: take_buffer hands one out, pass
 * queues it in waiting_, and serve consumes it and puts it in spare_. One condition variable
 * serves the waits of both sides, so each wait tests its own condition. A consumer's exception is
 * kept in failure_ and ends the worker.
 */
#include "platform/chunk_relay.h"

#include <utility>

namespace talvex {

ChunkRelay::ChunkRelay(std::size_t buffers, std::size_t buffer_size, Consume consume)
    : buffer_size_(buffer_size),
      consume_(std::move(consume)),
      unmade_(buffers),
      thread_([this] { serve(); }) {}

ChunkRelay::~ChunkRelay() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = dropped_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChunkRelay::rethrow_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

ChunkRelay::Chunk ChunkRelay::take_buffer() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return failure_ || !spare_.empty() || unmade_ > 0; });
  rethrow_failure();
  if (spare_.empty()) {
    --unmade_;
    // The buffer is already counted in unmade_, so the allocation can run without holding up the
    // worker.
    hold.unlock();
    return Chunk(buffer_size_);
  }
  Chunk chunk = std::move(spare_.back());
  spare_.pop_back();
  hold.unlock();
  // Only a last, short chunk was cut; growing it back within its room allocates nothing.
  chunk.resize(buffer_size_);
  return chunk;
}

void ChunkRelay::pass(Chunk chunk) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    rethrow_failure();
    waiting_.push_back(std::move(chunk));
  }
  changed_.notify_all();
}

void ChunkRelay::finish() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // The thread is gone: nothing else touches failure_.
  rethrow_failure();
}

void ChunkRelay::serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return ended_ || !waiting_.empty(); });
    // ended_ alone lets the queue drain first, as finish() needs; dropped_ returns with chunks
    // still queued.
    if (dropped_ || waiting_.empty()) return;
    Chunk chunk = std::move(waiting_.front());
    waiting_.pop_front();
    // Consuming unlocked lets the producer fill and pass other buffers meanwhile.
    hold.unlock();
    try {
      consume_(chunk.data(), chunk.size());
    } catch (...) {
      hold.lock();
      failure_ = std::current_exception();
      waiting_.clear();
      changed_.notify_all();
      return;
    }
    hold.lock();
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

}  // namespace talvex
