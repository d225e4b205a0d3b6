#include "export/message_batches.h"

#include <algorithm>
#include <stdexcept>

namespace talvex {

namespace {

// What a message weighs in the ring: its long texts. The rest of a record is small and alike.
std::size_t weight(const Message& m) { return m.text.size() + m.vcard.size(); }

// A record whose texts grew long for an earlier message starts afresh rather than keep them.
constexpr std::size_t KEPT_CAPACITY = std::size_t{64} << 10;

}  // namespace

MessageBatches::MessageBatches(std::size_t takers, RingLimits limits)
    : limits_(limits),
      ring_(std::max<std::size_t>(limits.batches, 1)),
      counts_(ring_.size(), 0),
      bytes_(ring_.size(), 0),
      taken_(takers, 0),
      holding_(takers, false) {
  limits_.batch_size = std::max<std::size_t>(limits_.batch_size, 1);
  // The slots keep their records from lap to lap, so that copying a row into one reuses the
  // buffers of the row it held before: a long chat allocates little. (Swapping the reader's
  // record in instead costs more: a Message is large, and most of its texts are short.)
  for (std::vector<Message>& slot : ring_) slot.resize(limits_.batch_size);
}

// Another batch may be handed on and filled: fewer than all slots are held, and, unless none
// is, they weigh less than the limit.
bool MessageBatches::room() const {
  const std::size_t held = handed_ - freed_;
  return held < ring_.size() && (held == 0 || held_bytes_ < limits_.ring_bytes);
}

void MessageBatches::put(const Message& m) {
  // The slot being filled is none of the takers' until it is handed on, so it is written
  // without the lock.
  Message& slot = ring_[handed_ % ring_.size()][filling_];
  if (slot.text.capacity() > KEPT_CAPACITY || slot.vcard.capacity() > KEPT_CAPACITY)
    slot = Message();
  slot = m;
  filling_bytes_ += weight(m);
  if (++filling_ < limits_.batch_size && filling_bytes_ < limits_.batch_bytes) return;
  std::unique_lock<std::mutex> held(lock_);
  hand_on();
  changed_.wait(held, [this] { return stopped_ || room(); });
  if (stopped_) {
    if (failure_) std::rethrow_exception(failure_);
    throw std::logic_error("messages put after the takers were stopped");
  }
}

void MessageBatches::hand_on() {
  const std::size_t slot = handed_ % ring_.size();
  counts_[slot] = filling_;
  bytes_[slot] = filling_bytes_;
  held_bytes_ += filling_bytes_;
  ++handed_;
  filling_ = 0;
  filling_bytes_ = 0;
  free_taken();  // with no takers, nothing else frees the batches
  changed_.notify_all();
}

// The batches that the slowest taker has now finished are every taker's no more.
void MessageBatches::free_taken() {
  const std::size_t slowest =
      taken_.empty() ? handed_ : *std::min_element(taken_.begin(), taken_.end());
  for (; freed_ < slowest; ++freed_) held_bytes_ -= bytes_[freed_ % ring_.size()];
}

void MessageBatches::close() {
  const std::lock_guard<std::mutex> held(lock_);
  if (filling_ > 0) hand_on();
  closed_ = true;
  changed_.notify_all();
}

std::span<const Message> MessageBatches::next(std::size_t taker) {
  std::unique_lock<std::mutex> held(lock_);
  if (holding_[taker]) {
    holding_[taker] = false;
    ++taken_[taker];
    free_taken();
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

FanOutLimit::Place::Place(FanOutLimit& limit, bool wanted) : limit_(limit) {
  if (!wanted) return;
  const std::lock_guard<std::mutex> held(limit_.lock_);
  held_ = limit_.held_ < limit_.most_;
  if (held_) ++limit_.held_;
}

FanOutLimit::Place::~Place() {
  if (!held_) return;
  const std::lock_guard<std::mutex> held(limit_.lock_);
  --limit_.held_;
}

TakerThreads::TakerThreads(std::vector<MessageTaker> takers, RingLimits limits)
    : takers_(std::move(takers)), batches_(takers_.size(), limits) {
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
