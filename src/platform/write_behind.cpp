#include "platform/write_behind.h"

#include <utility>

namespace talvex {
namespace {

// The largest buffer kept for reuse: the writers' pieces are smaller.
constexpr std::size_t MAX_SPARE = std::size_t{1} << 20;

}  // namespace

WriteBehind::WriteBehind(std::size_t cap) : cap_(cap), thread_([this] { serve(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::rethrow_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::queue(std::size_t bytes, std::function<void()> work) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] {
    return failure_ || waiting_.empty() || waiting_bytes_ + bytes <= cap_;
  });
  rethrow_failure();
  waiting_.push_back({bytes, std::move(work)});
  waiting_bytes_ += bytes;
  hold.unlock();
  changed_.notify_all();
}

void WriteBehind::finish() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return failure_ || (waiting_.empty() && !busy_); });
  rethrow_failure();
}

std::string WriteBehind::take_buffer() {
  std::lock_guard<std::mutex> hold(lock_);
  if (spare_.empty()) return {};
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void WriteBehind::give_back(std::string buffer) {
  buffer.clear();
  std::lock_guard<std::mutex> hold(lock_);
  // About as many as the cap lets wait; an outsized one is not kept.
  if (spare_.size() < 8 && buffer.capacity() <= MAX_SPARE) spare_.push_back(std::move(buffer));
}

void WriteBehind::serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    Work work = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    hold.unlock();
    std::exception_ptr failed;
    try {
      work.run();
    } catch (...) {
      failed = std::current_exception();
    }
    // The work's files are let go before the giving thread may hear that it is done.
    work.run = nullptr;
    hold.lock();
    busy_ = false;
    waiting_bytes_ -= work.bytes;
    if (failed && !failure_) failure_ = failed;
    if (failure_) {
      // Nothing after a failure is written: the export ends with it.
      std::deque<Work> dropped;
      dropped.swap(waiting_);
      waiting_bytes_ = 0;
      hold.unlock();
      changed_.notify_all();
      dropped.clear();
      hold.lock();
      continue;
    }
    changed_.notify_all();
  }
}

}  // namespace talvex
