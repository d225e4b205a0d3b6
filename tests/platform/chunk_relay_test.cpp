#include "platform/chunk_relay.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace talvex {
namespace {

// The bytes of chunk `n`: its number, then filler, `size` bytes in all.
std::string chunk_text(int n, std::size_t size) {
  std::string text = "<" + std::to_string(n) + ">";
  while (text.size() < size) text += static_cast<char>('a' + (n + text.size()) % 26);
  text.resize(size);
  return text;
}

void pass_text(ChunkRelay& relay, const std::string& text) {
  ChunkRelay::Chunk chunk = relay.take_buffer();
  ASSERT_GE(chunk.size(), text.size());
  chunk.assign(text.begin(), text.end());
  relay.pass(std::move(chunk));
}

TEST(ChunkRelay, ConsumesEveryChunkInOrderInNoMoreBuffersThanItWasGiven) {
  for (std::size_t buffers : {1, 2, 4}) {
    // Touched only by the relay's thread until finish().
    std::string consumed;
    std::set<const std::uint8_t*> seen;
    std::string expected;
    ChunkRelay relay(buffers, 1000, [&](const std::uint8_t* data, std::size_t size) {
      seen.insert(data);
      consumed.append(reinterpret_cast<const char*>(data), size);
    });
    for (int n = 0; n < 300; ++n) {
      // Short chunks among full ones: a short buffer taken again must be whole once more.
      const std::string text = chunk_text(n, n % 3 == 0 ? 17 + n : 1000);
      expected += text;
      pass_text(relay, text);
    }
    relay.finish();
    EXPECT_EQ(consumed, expected) << buffers;
    EXPECT_LE(seen.size(), buffers);
  }
}

TEST(ChunkRelay, CarriesTheConsumersFailureBackAndConsumesNothingAfterIt) {
  for (std::size_t buffers : {1, 3}) {
    int consumed = 0;
    ChunkRelay relay(buffers, 64, [&consumed](const std::uint8_t*, std::size_t) {
      if (consumed == 5) throw std::runtime_error("chunk 5 is bad");
      ++consumed;
    });
    int thrown_at = -1;
    for (int n = 0; n < 100 && thrown_at < 0; ++n) {
      try {
        pass_text(relay, chunk_text(n, 64));
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "chunk 5 is bad");
        thrown_at = n;
      }
    }
    // The producer hears of it before it has more chunks out than there are buffers.
    EXPECT_GE(thrown_at, 6) << buffers;
    EXPECT_LE(thrown_at, 6 + static_cast<int>(buffers)) << buffers;
    try {
      relay.finish();
      ADD_FAILURE() << "finish() did not throw the failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "chunk 5 is bad");
    }
    EXPECT_EQ(consumed, 5);
  }
}

TEST(ChunkRelay, LeftWithoutFinishJoinsItsThreadHavingConsumedOnlyWhatWasPassed) {
  int consumed = 0;
  {
    ChunkRelay relay(2, 8, [&consumed](const std::uint8_t*, std::size_t) { ++consumed; });
    for (int n = 0; n < 10; ++n) pass_text(relay, chunk_text(n, 8));
  }
  // Read after the relay is gone, which only a joined thread makes safe.
  EXPECT_LE(consumed, 10);
  EXPECT_GE(consumed, 8) << "the tenth buffer was taken only once eight chunks were consumed";
}

}  // namespace
}  // namespace talvex
