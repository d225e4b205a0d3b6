#include "export/message_batches.h"

#include <algorithm>
#include <stdexcept>

namespace talvex {

MessageBatches::MessageBatches(std::size_t takers, std::size_t batches, std::size_t batch_size)
    : batch_size_(std::max<std::size_t>(batch_size, 1)),
      ring_(std::max<std::size_t>(batches, 1)),
      counts_(ring_.size(), 0),
      taken_(takers, 0),
      holding_(takers, false) {
  // The slots keep their records from lap to lap, so that copying a row into one reuses the
  // buffers of the row it held before: a long chat allocates little. (Swapping the reader's
  // record in instead costs more: a Message is large, and most of its texts are short.)
  for (std::vector<Message>& slot : ring_) slot.resize(batch_size_);
}

// Every slot holds a batch that some taker has not finished.
bool MessageBatches::full() const {
  const std::size_t slowest =
      taken_.empty() ? handed_ : *std::min_element(taken_.begin(), taken_.end());
  return handed_ - slowest >= ring_.size();
}

void MessageBatches::put(const Message& m) {
  // The slot being filled is none of the takers' until it is handed on, so it is written
  // without the lock.
  ring_[handed_ % ring_.size()][filling_] = m;
  if (++filling_ < batch_size_) return;
  std::unique_lock<std::mutex> held(lock_);
  counts_[handed_ % ring_.size()] = filling_;
  ++handed_;
  filling_ = 0;
  changed_.notify_all();
  changed_.wait(held, [this] { return stopped_ || !full(); });
  if (stopped_) {
    if (failure_) std::rethrow_exception(failure_);
    throw std::logic_error("messages put after the takers were stopped");
  }
}

void MessageBatches::close() {
  const std::lock_guard<std::mutex> held(lock_);
  if (filling_ > 0) {
    counts_[handed_ % ring_.size()] = filling_;
    ++handed_;
    filling_ = 0;
  }
  closed_ = true;
  changed_.notify_all();
}

std::span<const Message> MessageBatches::next(std::size_t taker) {
  std::unique_lock<std::mutex> held(lock_);
  if (holding_[taker]) {
    holding_[taker] = false;
    ++taken_[taker];
    changed_.notify_all();
  }
  changed_.wait(held, [&] { return stopped_ || closed_ || taken_[taker] < handed_; });
  if (stopped_ || taken_[taker] == handed_) return {};
  holding_[taker] = true;
  const std::size_t slot = taken_[taker] % ring_.size();
  return {ring_[slot].data(), counts_[slot]};
}

void MessageBatches::stop(std::exception_ptr failure) {
  const std::lock_guard<std::mutex> held(lock_);
  if (!failure_) failure_ = std::move(failure);
  stopped_ = true;
  changed_.notify_all();
}

bool MessageBatches::stopped() {
  const std::lock_guard<std::mutex> held(lock_);
  return stopped_;
}

std::exception_ptr MessageBatches::failure() {
  const std::lock_guard<std::mutex> held(lock_);
  return failure_;
}

TakerThreads::TakerThreads(std::vector<MessageTaker> takers, std::size_t batches,
                           std::size_t batch_size)
    : takers_(std::move(takers)), batches_(takers_.size(), batches, batch_size) {
  try {
    for (std::size_t i = 0; i < takers_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
  } catch (...) {
    join();
    throw;
  }
}

TakerThreads::~TakerThreads() { join(); }

void TakerThreads::join() {
  batches_.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void TakerThreads::finish() {
  batches_.close();
  for (std::thread& thread : threads_) thread.join();
  if (std::exception_ptr failure = batches_.failure()) std::rethrow_exception(failure);
}

void TakerThreads::run(std::size_t taker) noexcept {
  try {
    const MessageTaker& mine = takers_[taker];
    for (std::span<const Message> batch = batches_.next(taker); !batch.empty();
         batch = batches_.next(taker)) {
      for (const Message& m : batch) mine.take(m);
    }
    if (!batches_.stopped() && mine.finish) mine.finish();
  } catch (...) {
    batches_.stop(std::current_exception());
  }
}

}  // namespace talvex
