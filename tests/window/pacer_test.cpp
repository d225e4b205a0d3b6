#include "window/pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"

namespace talvex {
namespace {

// A pacer on the fake clock whose sleeps pass that clock's time and are recorded.
struct PacedClock {
  testing::FakeClock clock;
  std::vector<double> sleeps;
  Pacer pacer(double per_second) {
    return Pacer(per_second, clock, [this](double seconds) {
      sleeps.push_back(seconds);
      clock.advance(seconds);
    });
  }
};

TEST(Pacer, SpacesABurstOneIntervalApartAndLetsSlowEventsThroughAtOnce) {
  PacedClock paced;
  Pacer pacer = paced.pacer(4);  // a quarter of a second apart
  for (int i = 0; i < 3; ++i) pacer.wait();
  ASSERT_EQ(paced.sleeps.size(), 2u);
  EXPECT_NEAR(paced.sleeps[0], 0.25, 1e-9);
  EXPECT_NEAR(paced.sleeps[1], 0.25, 1e-9);
  // Slower than the rate: nobody waits, and the quiet time earns no burst.
  paced.clock.advance(10);
  pacer.wait();
  paced.clock.advance(0.5);
  pacer.wait();
  EXPECT_EQ(paced.sleeps.size(), 2u);
  paced.clock.advance(0.1);
  pacer.wait();
  ASSERT_EQ(paced.sleeps.size(), 3u);
  EXPECT_NEAR(paced.sleeps.back(), 0.15, 1e-9);
}

TEST(Pacer, WithoutARateNothingWaits) {
  for (double rate : {0.0, -1.0}) {
    PacedClock paced;
    Pacer pacer = paced.pacer(rate);
    for (int i = 0; i < 100; ++i) pacer.wait();
    EXPECT_TRUE(paced.sleeps.empty()) << rate;
  }
}

}  // namespace
}  // namespace talvex
