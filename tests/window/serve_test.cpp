// The built program's window front end, run as a user would: no browser is ever started here.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/background_program.h"
#include "support/http_client.h"
#include "window/serve_fixture.h"

namespace talvex {
namespace {

using namespace serve_test;

TEST_F(ServeTest, ServesThePageAndTheApiAndCleansUpOnInterrupt) {
  // The extra words after "--serve" must not stop the program from starting or change its mode.
  auto program = start({"--serve", "ignored", "--arguments"});
  const Address a = address_of(*program);
  ASSERT_GT(a.port, 0);
  // Seeing the folder while the program runs gives meaning to the check after exit that none is
  // left.
  EXPECT_EQ(work_folders().size(), 1u);
  const std::string secret = secret_from_page(a);
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(api(a, "GET", "/api/status", "").status, 403);
  testing::HttpReply status = api(a, "GET", "/api/status", secret);
  // The whole text is compared, so the order of the fields and the nulls of an idle job are fixed
  // here too. A new status field means changing this line.
  EXPECT_EQ(status.body,
            R"({"running":false,"message":"","note":null,"fraction":null,"error":null,"error_note":null,)"
            R"("result":null})");
  testing::HttpReply sources = api(a, "GET", "/api/sources", secret);
  EXPECT_EQ(sources.json()["out_dir"], (home_ / "home").string());

  program->signal(SIGINT);
  // An exit code of 0 shows that the interrupt is handled and leads to an orderly end.
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
  EXPECT_TRUE(work_folders().empty());
  // No window profile in this mode.
  EXPECT_FALSE(fs::exists(home_ / "home" / ".cache" / "Talvex"));
}

// Folder requests answer at once: no dialog can be shown without a display, and the page is told
// so, then and in the source list.
TEST_F(ServeTest, WithoutADisplayFolderRequestsAnswerAtOnceAndSaySo) {
  auto program = start({"--serve"});
  const Address a = address_of(*program);
  const std::string secret = secret_from_page(a);
  ASSERT_EQ(secret.size(), 43u);
  // The list still says true here, because the missing dialog is found out only when a folder is
  // first asked for. The order of these three calls therefore matters: the same question gives
  // false after the request.
  EXPECT_EQ(api(a, "GET", "/api/sources", secret).json()["dialog"], true);
  EXPECT_EQ(api(a, "POST", "/api/choose-folder", secret).body,
            R"({"added":false,"no_dialog":true})");
  EXPECT_EQ(api(a, "GET", "/api/sources", secret).json()["dialog"], false);
  program->signal(SIGINT);
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
}

TEST_F(ServeTest, NoAnswerSetsACookieAndPlantedCookiesChangeNothing) {
  auto program = start({"--serve"});
  const Address a = address_of(*program);
  const std::string secret = secret_from_page(a);
  ASSERT_EQ(secret.size(), 43u);
  const std::string name = "talvex_" + std::to_string(a.port);
  // Covers refused and unknown requests as well as successful ones, since an error answer could
  // set a cookie on a path of its own. The load with the start token was already checked in
  // secret_from_page.
  const std::vector<std::pair<std::string, testing::HttpReply>> answers = {
      {"the page", testing::send_raw(a.port, testing::request_text("GET", "/", {}))},
      {"status", api(a, "GET", "/api/status", secret)},
      {"sources", api(a, "GET", "/api/sources", secret)},
      {"forbidden", api(a, "GET", "/api/status", "wrong")},
      {"not found", api(a, "GET", "/api/nothing", secret)},
  };
  for (const auto& [what, reply] : answers) {
    EXPECT_GE(reply.status, 200) << what;
    EXPECT_EQ(reply.header_count("Set-Cookie"), 0u) << what;
  }
  // What a page on any other local port can plant for 127.0.0.1 neither locks the page out nor
  // lets anyone in.
  const testing::Headers planted = {{"Cookie", name + "=planted; " + name + "=" + a.token},
                                    {"Cookie", name + "=" + secret}};
  // The right header must work even with the planted cookies beside it, which include two of the
  // same name with different values.
  testing::Headers with_secret = planted;
  with_secret.emplace_back("X-Talvex-Session", secret);
  EXPECT_EQ(api(a, "GET", "/api/status", with_secret).status, 200);
  EXPECT_EQ(api(a, "POST", "/api/cancel", with_secret).status, 200);
  // One of the planted cookies holds the real secret, and the request is still refused: the secret
  // counts only in its header. Both a reading and a changing route are tried.
  EXPECT_EQ(api(a, "GET", "/api/status", planted).status, 403);
  EXPECT_EQ(api(a, "POST", "/api/cancel", planted).status, 403);
  program->signal(SIGINT);
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
}

TEST_F(ServeTest, TwoRunsGetTheirOwnPortAndToken) {
  auto first = start({"--serve"});
  auto second = start({"--serve"});
  // Both programs are running by now, so the ports must differ; neither run could have reused a
  // port that the other had given up.
  const Address a = address_of(*first);
  const Address b = address_of(*second);
  EXPECT_NE(a.port, b.port);
  EXPECT_NE(a.token, b.token);
  // One run's secret opens nothing on the other.
  const std::string secret_a = secret_from_page(a);
  const std::string secret_b = secret_from_page(b);
  EXPECT_NE(secret_a, secret_b);
  EXPECT_EQ(api(b, "GET", "/api/status", secret_a).status, 403);
  EXPECT_EQ(api(b, "GET", "/api/status", secret_b).status, 200);
  // One run gets SIGTERM and the other SIGINT, so both ways of ending are held to the same exit
  // code and cleanup.
  first->signal(SIGTERM);
  second->signal(SIGINT);
  EXPECT_EQ(first->wait(10s), std::optional<int>(0));
  EXPECT_EQ(second->wait(10s), std::optional<int>(0));
  // Both runs share one temporary folder, so this single check covers what either could leave
  // behind.
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(ServeTest, RelaunchAnswersThenEndsTheProgramHalfASecondLater) {
  auto program = start({"--serve"});
  const Address a = address_of(*program);
  const std::string secret = secret_from_page(a);
  // The clock starts before the request is sent, so the time measured cannot be shorter than the
  // program's own delay after it.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(api(a, "POST", "/api/relaunch", secret).body, R"({"ok":true})");
  // No signal is sent in this test: the program has to end by itself.
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
  // The bound is 400ms rather than the full half second, which leaves some room in the timing
  // while still catching a program that ends at once.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 400ms);
  EXPECT_TRUE(work_folders().empty());
}

}  // namespace
}  // namespace talvex
