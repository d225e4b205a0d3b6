#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "reading/records.h"

namespace talvex {

// How much a MessageBatches ring holds at most. A batch is handed on once it has `batch_size`
// messages or its texts and cards reach `batch_bytes`; the reader waits while `batches` batches
// are held, or while those held weigh more than `ring_bytes` (texts and cards may be long: a
// message may carry up to TEXT_CAP of each).
// A slot's record is about a kilobyte beside its texts, and several chats may fan out at once:
// four batches keep the writers busy; batches of fewer messages wake them too often and slow a
// long chat down.
struct RingLimits {
  std::size_t batches = 4;
  std::size_t batch_size = 256;
  std::size_t batch_bytes = std::size_t{1} << 20;
  std::size_t ring_bytes = std::size_t{8} << 20;
};

// The messages of one chat handed from the thread that reads them to several threads that each
// take every one of them, in order, through a ring of batches (RingLimits): however long the
// chat, what is held is bounded, and the reader waits when the slowest taker is that far
// behind. One thread puts, each taker is one thread; the ring outlives them all.
class MessageBatches {
 public:
  MessageBatches(std::size_t takers, RingLimits limits);
  MessageBatches(const MessageBatches&) = delete;
  MessageBatches& operator=(const MessageBatches&) = delete;

  // The putting thread: copies `m` (a reader refills its record for the next row) into the
  // batch being filled, handing the batch on when it is full and waiting for room. Throws the
  // first failure a taker reported; nothing is handed on after one.
  void put(const Message& m);
  // The putting thread: hands on the last batch and tells the takers that no more come.
  void close();

  // Taker `taker`: the next batch in order, which stays its own until its next call; empty
  // once every batch has been taken after close(), or once stopped (then stopped() is true).
  std::span<const Message> next(std::size_t taker);
  // Any thread: the takers get no more batches and put() throws; with a failure, that failure.
  void stop(std::exception_ptr failure = nullptr);
  bool stopped();
  // The failure stop() was given first; null when none.
  std::exception_ptr failure();

 private:
  bool room() const;  // lock_ held
  void hand_on();     // lock_ held
  void free_taken();  // lock_ held

  RingLimits limits_;
  std::vector<std::vector<Message>> ring_;  // slot i % size holds batch i
  std::size_t filling_ = 0;                 // messages in the batch being filled
  std::size_t filling_bytes_ = 0;           // and the weight of their texts and cards
  std::mutex lock_;                         // guards what follows
  std::condition_variable changed_;
  std::size_t handed_ = 0;           // batches handed on
  std::size_t freed_ = 0;            // batches every taker has finished
  std::size_t held_bytes_ = 0;       // the weight of the batches handed on and not freed
  std::vector<std::size_t> counts_;  // the number of messages of each slot's batch
  std::vector<std::size_t> bytes_;   // and their weight
  std::vector<std::size_t> taken_;   // per taker: batches it has finished
  std::vector<bool> holding_;        // per taker: it holds batch taken_[taker]
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// How many chats of a run are written fanned out (a ring and a thread per file each) at once:
// past that number the rings add up, and the threads outnumber the cores the run was given.
// Shared by a pool's threads; any thread may take and give back places.
class FanOutLimit {
 public:
  explicit FanOutLimit(std::size_t most) : most_(most) {}

  // A place held from construction to destruction when `wanted` and one was free.
  class Place {
   public:
    Place(FanOutLimit& limit, bool wanted);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    bool held() const { return held_; }

   private:
    FanOutLimit& limit_;
    bool held_ = false;
  };

 private:
  std::mutex lock_;  // guards held_
  std::size_t most_;
  std::size_t held_ = 0;
};

// What one thread does with a chat's messages: `take` for each in order, then `finish` once
// the last has been taken (not when the run stops early).
struct MessageTaker {
  std::function<void(const Message&)> take;
  std::function<void()> finish;
};

// Threads, one per taker, consuming the messages put here through a MessageBatches ring. The
// first failure of a taker stops the rest and comes out of put() or finish(); the destructor
// stops and joins the threads on every way out, so none outlives the object. The takers must
// outlive it.
class TakerThreads {
 public:
  // Throws std::system_error when the system starts no more threads (those started joined).
  explicit TakerThreads(std::vector<MessageTaker> takers, RingLimits limits = {});
  ~TakerThreads();
  TakerThreads(const TakerThreads&) = delete;
  TakerThreads& operator=(const TakerThreads&) = delete;

  void put(const Message& m) { batches_.put(m); }  // as MessageBatches::put
  // Hands on the rest, waits for every taker's finish and throws the first failure.
  void finish();

 private:
  void run(std::size_t taker) noexcept;
  void join();

  std::vector<MessageTaker> takers_;
  MessageBatches batches_;
  std::vector<std::thread> threads_;  // last: joined before the rest goes
};

}  // namespace talvex
