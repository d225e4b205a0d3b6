#include "window/pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"

namespace talvex {
namespace {

// A pacer on the fake clock whose sleeps pass that clock's time and are recorded.
// Each sleep may end `late` seconds after the time asked, as the system's do.
struct PacedClock {
  testing::FakeClock clock;
  std::vector<double> sleeps;
  double late = 0;
  Pacer pacer(double per_second, std::size_t burst = 1) {
    return Pacer(
        per_second, clock,
        [this](double seconds) {
          sleeps.push_back(seconds);
          clock.advance(seconds + late);
        },
        burst);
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

// A sleep that ends after the next event's turn costs a pacer without a burst the turn
// missed; with one, the turns missed are made up and the rate holds, but a quiet spell still
// earns no more than the burst.
TEST(Pacer, MakesUpForLateSleepsWithinItsBurst) {
  struct Case {
    std::size_t burst;
    double late;
    double seconds_for_100;  // from the first event to the 101st
  };
  for (const Case& c : {Case{1, 0.0, 10.0}, Case{1, 0.15, 12.5}, Case{4, 0.15, 10.0},
                        Case{4, 0.0, 10.0}}) {
    PacedClock paced;
    paced.late = c.late;
    Pacer pacer = paced.pacer(10, c.burst);  // a tenth of a second apart
    const double start = paced.clock.now();
    for (int i = 0; i <= 100; ++i) pacer.wait();
    EXPECT_NEAR(paced.clock.now() - start, c.seconds_for_100, 0.2)
        << "burst " << c.burst << ", late " << c.late;
    paced.clock.advance(60);
    const std::size_t slept = paced.sleeps.size();
    for (std::size_t i = 0; i < c.burst; ++i) pacer.wait();
    EXPECT_EQ(paced.sleeps.size(), slept) << "burst " << c.burst;
    pacer.wait();
    ASSERT_EQ(paced.sleeps.size(), slept + 1) << "burst " << c.burst;
    EXPECT_NEAR(paced.sleeps.back(), 0.1, 1e-9) << "burst " << c.burst;
  }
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
