/*
 * Exercises how a session hands out its secret: the form of generated tokens, the redeeming of the
 * start token and the comparison of the secret. Generated sessions serve only to check form and
 * uniqueness; the other tests construct theirs with known strings. Time is an argument of redeem,
 * so expiry is tested without waiting.
 */
#include "window/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <thread>
#include <vector>

namespace talvex {
namespace {

bool url_safe(const std::string& text) {
  for (char c : text) {
    // The cast matters because isalnum is undefined for negative char values other than EOF.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST(MakeSession, GivesSixteenAndFortyThreeUrlSafeCharactersNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto session = make_session(0, std::nullopt);
    ASSERT_EQ(session->start_token().size(), 16u);
    ASSERT_EQ(session->secret().size(), 43u);
    EXPECT_TRUE(url_safe(session->start_token())) << session->start_token();
    EXPECT_TRUE(url_safe(session->secret())) << session->secret();
    seen.insert(session->start_token());
    seen.insert(session->secret());
  }
  // 50 rounds add two strings each, so a single repeat would leave fewer than 100.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Session, TheStartTokenIsRedeemedOnceAndOnlyWithinItsTime) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, double>> tries;  // token and time
    // Entry i answers try i, so both lists need equal length.
    std::vector<bool> granted;
  };
  const std::string t = "StartToken123456";
  // Refused tries must leave the token usable: with the limit at 160, a try at 160.5 fails, yet
  // one at 100 still succeeds.
  const Case cases[] = {
      {"once", {{t, 10}, {t, 11}, {t, 12}}, {true, false, false}},
      {"a wrong token first uses nothing up", {{"StartToken123457", 10}, {t, 11}}, {false, true}},
      {"prefix and longer", {{"StartToken12345", 10}, {t + "6", 10}, {"", 10}}, {false, false, false}},
      {"at its last second", {{t, 160}}, {true}},
      {"after its time", {{t, 160.5}, {t, 100}}, {false, true}},
  };
  for (const Case& c : cases) {
    // A fresh session per case keeps a spent token from affecting the next.
    Session session(t, "secret", 160.0);
    for (std::size_t i = 0; i < c.tries.size(); ++i) {
      EXPECT_EQ(session.redeem(c.tries[i].first, c.tries[i].second), c.granted[i])
          << c.what << ", try " << i;
    }
  }
  // Without a limit even a huge time is accepted, but still only once.
  Session forever(t, "secret", std::nullopt);
  EXPECT_TRUE(forever.redeem(t, 1e12));
  EXPECT_FALSE(forever.redeem(t, 1e12));
}

TEST(Session, OnlyOneOfManyRacingLoadsGetsTheSecret) {
  Session session("StartToken123456", "secret", std::nullopt);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (session.redeem("StartToken123456", 0)) ++granted;
    });
  }
  // Joining first makes the count final and keeps the captured locals alive while threads use
  // them.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(granted, 1);
}

TEST(Session, KnowsItsSecretExactly) {
  Session session("StartToken123456", "TheSecret", std::nullopt);
  EXPECT_TRUE(session.is_secret("TheSecret"));
  for (const char* other : {"", "TheSecre", "TheSecretX", "theSecret", "StartToken123456"}) {
    EXPECT_FALSE(session.is_secret(other)) << other;
  }
}

}  // namespace
}  // namespace talvex
