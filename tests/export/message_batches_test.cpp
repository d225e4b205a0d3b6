// Handing a chat's messages from the reading thread to the threads that write its files.
#include "export/message_batches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace talvex {
namespace {

// What one taker saw: the pks in the order they came, and whether it finished.
struct Seen {
  // Filled by the taker's own thread without a lock, so the tests read it only once the
  // TakerThreads object is gone.
  std::vector<std::int64_t> pks;
  int finished = 0;
};

// Each taker keeps a reference to its element of `seen`, so the vector must outlive the threads
// and must not grow while they run.
std::vector<MessageTaker> recording(std::vector<Seen>& seen) {
  std::vector<MessageTaker> takers;
  for (Seen& s : seen)
    takers.push_back({[&s](const Message& m) { s.pks.push_back(m.pk); }, [&s] { ++s.finished; }});
  return takers;
}

TEST(TakerThreads, EveryTakerGetsEveryMessageInOrderAndFinishesOnce) {
  struct Case {
    std::size_t takers, batches, batch_size;
    std::int64_t messages;
  };
  // The sizes pick the edges. With no messages, a taker must still finish once. 100 messages in
  // batches of 7 make 14 full batches and one of 2, which nothing but finish() can hand on, while
  // 200 in batches of 50 leave no remainder. A ring of one batch makes reader and takers use the
  // same slot in turn.
  const Case cases[] = {{1, 1, 1, 0},  {1, 1, 1, 5},      {2, 1, 7, 100},
                        {3, 2, 3, 10}, {3, 8, 256, 5000}, {2, 4, 50, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.takers) + " takers, " + std::to_string(c.batches) + "x" +
                 std::to_string(c.batch_size) + ", " + std::to_string(c.messages));
    std::vector<Seen> seen(c.takers);
    std::vector<std::int64_t> expected;
    {
      TakerThreads threads(recording(seen), RingLimits{c.batches, c.batch_size});
      Message m;
      for (std::int64_t pk = 1; pk <= c.messages; ++pk) {
        // The record is cleared and filled again for every row, as a reader does.
        clear_for_next_row(m);
        m.pk = pk;
        m.text = std::string(static_cast<std::size_t>(pk % 5), 'x');
        threads.put(m);
        expected.push_back(pk);
      }
      threads.finish();
    }
    for (const Seen& s : seen) {
      EXPECT_EQ(s.pks, expected);
      EXPECT_EQ(s.finished, 1);
    }
  }
}

TEST(TakerThreads, MessagesKeepTheirTextsWhileTheReaderRefillsItsRecord) {
  std::vector<std::string> texts;
  {
    // The second member is left empty: this taker has nothing to do at the end, and finish() has
    // to accept that.
    TakerThreads threads({{[&](const Message& m) { texts.push_back(m.text); }, {}}},
                         RingLimits{2, 3});
    Message m;
    for (int i = 0; i < 20; ++i) {
      clear_for_next_row(m);
      // Appended, not assigned, so that a record not emptied between rows would show: the second
      // text would be "row 0row 1". Twenty messages also go more than three times round a ring
      // that holds six.
      m.text += "row " + std::to_string(i);
      threads.put(m);
    }
    threads.finish();
  }
  ASSERT_EQ(texts.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(texts[static_cast<std::size_t>(i)], "row " + std::to_string(i));
}

TEST(TakerThreads, ATakersFailureStopsTheOthersAndComesOutOfTheReadingSide) {
  std::vector<Seen> seen(1);
  std::vector<MessageTaker> takers = recording(seen);
  // Message 300 falls in the 19th batch of 16 (289 to 304), well after the ring of four has been
  // round several times.
  takers.push_back({[](const Message& m) {
                      if (m.pk == 300) throw std::runtime_error("the disk is full");
                    },
                    [] { ADD_FAILURE() << "a failed taker finished"; }});
  std::string error;
  std::int64_t put = 0;
  try {
    TakerThreads threads(std::move(takers), RingLimits{4, 16});
    Message m;
    // Far more messages than can be in flight, so the error has to come out of a put and not wait
    // for finish().
    for (std::int64_t pk = 1; pk <= 100000; ++pk) {
      m.pk = pk;
      threads.put(m);
      // Counts the puts that returned; the one that throws is not among them.
      ++put;
    }
    threads.finish();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "the disk is full");
  // The reading side learns of it within the batches in flight, not at the end of the chat.
  EXPECT_LT(put, 300 + 4 * 16 + 16);
  // The taker that did not fail must not finish either, or it would complete its output from a
  // chat cut short.
  EXPECT_EQ(seen[0].finished, 0);
  // The put that failed had handed on its batch.
  EXPECT_LE(seen[0].pks.size(), static_cast<std::size_t>(put) + 1);
}

TEST(TakerThreads, TheReaderWaitsWhenTheRingHoldsAsMuchAsItMay) {
  constexpr std::size_t LOTS = std::size_t{1} << 30;
  struct Case {
    const char* what;
    RingLimits limits;
    std::size_t text;       // the length of every message's text
    // Full batches fill the ring, and the put that completes the last one waits. Three slots of 4
    // messages give 12. Texts of 60 bytes end a batch of 100 at the second message, so eight slots
    // give 16. With 250 bytes for the ring, two batches (240) still fit and the third (360) does
    // not, so the 6th put waits. A text of 1000 bytes passes both limits at once, yet it is still
    // delivered.
    std::size_t blocks_at;  // the put that waits while the first batch is held
  };
  const Case cases[] = {
      {"every slot held", {3, 4, LOTS, LOTS}, 0, 12},
      {"batches ended by their bytes", {8, 256, 100, LOTS}, 60, 16},
      {"the ring's bytes", {8, 256, 100, 250}, 60, 6},
      {"one long message at a time", {8, 256, 100, 250}, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<std::size_t> begun{0}, returned{0};
    std::size_t returned_when_held = 0;
    std::vector<std::int64_t> pks;
    {
      TakerThreads threads({{[&](const Message& m) {
                               pks.push_back(m.pk);
                               if (m.pk != 1) return;
                               // The first batch is held until the reader has begun the put
                               // that must wait for it.
                               std::unique_lock<std::mutex> held(lock);
                               // Waits for a count raised before the put begins, since the put
                               // itself cannot return while this batch is held.
                               changed.wait(held, [&] { return begun >= c.blocks_at; });
                               returned_when_held = returned;
                             },
                             {}}},
                           c.limits);
      Message m;
      for (std::int64_t pk = 1; pk <= 40; ++pk) {
        clear_for_next_row(m);
        m.pk = pk;
        m.text.assign(c.text, 'x');
        // Raised before the put and `returned` after it, so when the taker sees blocks_at begun,
        // the earlier puts have all returned.
        ++begun;
        {
          // The count changes outside the lock. Taking the lock before notifying keeps the wake-up
          // from falling between the taker's check of the count and its sleep, where it would be
          // lost and both threads would wait for good.
          const std::lock_guard<std::mutex> held(lock);
          changed.notify_all();
        }
        threads.put(m);
        ++returned;
      }
      threads.finish();
    }
    // A larger count means the put did not wait.
    EXPECT_EQ(returned_when_held, c.blocks_at - 1);
    EXPECT_EQ(pks.size(), 40u);
  }
}

TEST(TakerThreads, DestroyedWithoutFinishingStopsAndJoinsItsThreads) {
  std::atomic<int> finished{0};
  std::atomic<std::int64_t> taken{0};
  {
    TakerThreads threads({{[&](const Message&) { ++taken; }, [&] { ++finished; }},
                          {[&](const Message&) { ++taken; }, [&] { ++finished; }}},
                         RingLimits{2, 8});
    Message m;
    for (std::int64_t pk = 0; pk < 20; ++pk) {
      m.pk = pk;
      threads.put(m);
    }
    // As when the reading thread's chat is cancelled: no finish().
  }
  EXPECT_EQ(finished, 0);
  // Of 20 messages in batches of 8, two batches are handed on and the last 4 stay in an unfilled
  // one, so each of the two takers sees 16 at most.
  EXPECT_LE(taken, 2 * 16);
}

TEST(FanOutLimit, GivesAtMostItsPlacesAtOnceAndTakesThemBack) {
  FanOutLimit limit(2);
  {
    // A place that is not wanted uses up none of the two, so the next two are still given.
    const FanOutLimit::Place unwanted(limit, false);
    EXPECT_FALSE(unwanted.held());
    const FanOutLimit::Place first(limit, true), second(limit, true);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(second.held());
    {
      const FanOutLimit::Place third(limit, true);
      EXPECT_FALSE(third.held());
    }
    // A place that was refused gives nothing back.
    const FanOutLimit::Place fourth(limit, true);
    EXPECT_FALSE(fourth.held());
  }
  // The block's end gave back both places, so two can be held again.
  const FanOutLimit::Place again(limit, true), and_again(limit, true);
  EXPECT_TRUE(again.held());
  EXPECT_TRUE(and_again.held());
}

TEST(FanOutLimit, ThreadsTakingPlacesAtOnceNeverHoldMoreThanItGives) {
  constexpr std::size_t MOST = 3;
  FanOutLimit limit(MOST);
  std::atomic<std::size_t> holding{0}, most_held{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        const FanOutLimit::Place place(limit, true);
        // A refusal comes back at once instead of waiting, and the round is spent without a place.
        if (!place.held()) continue;
        const std::size_t now = ++holding;
        std::size_t seen = most_held;
        // Raises the maximum to `now`. A failed exchange reloads `seen`, so the loop ends once
        // another thread has stored as much or more.
        while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        // Lowered before `place` is destroyed at the end of the round, so the count never exceeds
        // the places really held.
        --holding;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most_held.load(), MOST);
  EXPECT_GE(most_held.load(), 1u);
  EXPECT_EQ(holding.load(), 0u);
}

}  // namespace
}  // namespace talvex
