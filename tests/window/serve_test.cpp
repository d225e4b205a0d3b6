// The built program's window front end, run as a user would: no browser is ever started here.
// PATH holds only a folder of the test's own, so the one program the window may start (the
// default browser's "xdg-open") is either missing or a script that records its arguments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "platform/files.h"
#include "support/background_program.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProgram;
using testing::TempDir;

struct Address {
  int port = 0;
  std::string token;
};

class ServeTest : public ::testing::Test {
 protected:
  ServeTest() {
    fs::create_directories(home_ / "home");
    fs::create_directories(home_ / "tmp");
    fs::create_directories(home_ / "bin");
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", (home_ / "home").string()},
            {"TMPDIR", (home_ / "tmp").string()},
            {"PATH", (home_ / "bin").string()},
            {"LANG", "C.UTF-8"}};
  }
  std::unique_ptr<BackgroundProgram> start(const std::vector<std::string>& args) {
    return std::make_unique<BackgroundProgram>(TALVEX_BINARY, args, env());
  }
  // Reads "Talvex: http://127.0.0.1:<port>/<token>" from the program's output.
  static Address address_of(BackgroundProgram& program) {
    auto out = program.wait_for_output("\n", 10s);
    EXPECT_TRUE(out.has_value()) << "no address printed";
    const std::string text = out.value_or("");
    const std::string prefix = "Talvex: http://127.0.0.1:";
    const std::size_t slash = text.find('/', prefix.size());
    if (text.rfind(prefix, 0) != 0 || slash == std::string::npos || text.back() != '\n') {
      ADD_FAILURE() << "not an address line: " << text;
      return {};
    }
    Address a{std::stoi(text.substr(prefix.size(), slash - prefix.size())),
              text.substr(slash + 1, text.size() - slash - 2)};
    EXPECT_EQ(a.token.size(), 16u) << text;
    EXPECT_EQ(a.token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-_"),
              std::string::npos)
        << text;
    return a;
  }
  std::vector<fs::path> work_folders() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(home_ / "tmp")) {
      if (e.path().filename().string().rfind("talvex-", 0) == 0) found.push_back(e.path());
    }
    return found;
  }
  static testing::HttpReply api(const Address& a, const std::string& method,
                                const std::string& target, const std::string& cookie) {
    const std::string body = "{}";
    return testing::send_raw(
        a.port, testing::request_text(
                    method, target,
                    {{"Origin", "http://127.0.0.1:" + std::to_string(a.port)}, {"Cookie", cookie}},
                    method == "POST" ? &body : nullptr));
  }
  static std::string cookie_from_page(const Address& a) {
    testing::HttpReply page =
        testing::send_raw(a.port, testing::request_text("GET", "/" + a.token, {}));
    EXPECT_EQ(page.status, 200);
    const std::string set = page.header("Set-Cookie");
    return set.substr(0, set.find(';'));
  }

  TempDir home_;
};

TEST_F(ServeTest, ServesThePageAndTheApiAndCleansUpOnInterrupt) {
  auto program = start({"--serve", "ignored", "--arguments"});
  const Address a = address_of(*program);
  ASSERT_GT(a.port, 0);
  EXPECT_EQ(work_folders().size(), 1u);
  const std::string cookie = cookie_from_page(a);
  EXPECT_EQ(cookie, "talvex_" + std::to_string(a.port) + "=" + a.token);
  EXPECT_EQ(api(a, "GET", "/api/status", "").status, 403);
  testing::HttpReply status = api(a, "GET", "/api/status", cookie);
  EXPECT_EQ(status.body,
            R"({"running":false,"message":"","fraction":null,"error":null,"result":null})");
  testing::HttpReply sources = api(a, "GET", "/api/sources", cookie);
  EXPECT_EQ(sources.json()["out_dir"], (home_ / "home").string());
  // Folder requests answer at once: no dialog can be shown without a display.
  EXPECT_EQ(api(a, "POST", "/api/choose-folder", cookie).body, R"({"added":false})");

  program->signal(SIGINT);
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
  EXPECT_TRUE(work_folders().empty());
  // No window profile in this mode.
  EXPECT_FALSE(fs::exists(home_ / "home" / ".cache" / "Talvex"));
}

TEST_F(ServeTest, TwoRunsGetTheirOwnPortAndToken) {
  auto first = start({"--serve"});
  auto second = start({"--serve"});
  const Address a = address_of(*first);
  const Address b = address_of(*second);
  EXPECT_NE(a.port, b.port);
  EXPECT_NE(a.token, b.token);
  // One run's cookie opens nothing on the other.
  EXPECT_EQ(api(b, "GET", "/api/status", "talvex_" + std::to_string(b.port) + "=" + a.token).status,
            403);
  first->signal(SIGTERM);
  second->signal(SIGINT);
  EXPECT_EQ(first->wait(10s), std::optional<int>(0));
  EXPECT_EQ(second->wait(10s), std::optional<int>(0));
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(ServeTest, RelaunchAnswersThenEndsTheProgramHalfASecondLater) {
  auto program = start({"--serve"});
  const Address a = address_of(*program);
  const std::string cookie = cookie_from_page(a);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(api(a, "POST", "/api/relaunch", cookie).body, R"({"ok":true})");
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 400ms);
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(ServeTest, WindowModeOpensTheDefaultBrowserAndEndsWhenThePageIsQuiet) {
  const fs::path log = home_ / "xdg-open.log";
  testing::write_text(home_ / "bin" / "xdg-open",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
  chmod((home_ / "bin" / "xdg-open").c_str(), 0755);
  auto serving = start({"--serve"});
  address_of(*serving);
  auto window = start({});
  const Address a = address_of(*window);
  const auto started = std::chrono::steady_clock::now();
  // The browser is asked after the address is printed and the profile folder made.
  for (int i = 0; i < 500 && read_file(log).value_or("").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(is_folder(home_ / "home" / ".cache" / "Talvex" / "window-profile"));
  EXPECT_EQ(read_file(log).value_or(""),
            "http://127.0.0.1:" + std::to_string(a.port) + "/" + a.token + "\n");
  // One ping, then silence: the program ends a little over 20 seconds later.
  const std::string cookie = cookie_from_page(a);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(api(a, "GET", "/api/ping", cookie).body, R"({"ok":true})");
  const auto pinged = std::chrono::steady_clock::now();
  EXPECT_FALSE(window->wait(19s).has_value());
  EXPECT_EQ(window->wait(10s), std::optional<int>(0));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GE(ended - pinged, 20s);
  EXPECT_LT(ended - started, 30s);
  // The "--serve" run beside it stayed just as silent and is still serving.
  EXPECT_TRUE(serving->running());
  serving->signal(SIGINT);
  EXPECT_EQ(serving->wait(10s), std::optional<int>(0));
  EXPECT_TRUE(work_folders().empty());
}

}  // namespace
}  // namespace talvex
