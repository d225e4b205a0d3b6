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

// A process whose command line holds `text`, found as any user of the machine could (ps reads
// the same files): its id and the argument that holds the text.
std::optional<std::pair<pid_t, std::string>> process_with(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_file(entry.path() / "cmdline").value_or("");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      const std::size_t end = std::min(cmdline.find('\0', start), cmdline.size());
      const std::string argument = cmdline.substr(start, end - start);
      if (argument.find(text) != std::string::npos) {
        return std::make_pair(static_cast<pid_t>(std::stol(name)), argument);
      }
      start = end + 1;
    }
  }
  return std::nullopt;
}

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
                                const std::string& target, const testing::Headers& credentials) {
    const std::string body = "{}";
    testing::Headers headers = {{"Origin", "http://127.0.0.1:" + std::to_string(a.port)}};
    headers.insert(headers.end(), credentials.begin(), credentials.end());
    return testing::send_raw(a.port, testing::request_text(method, target, headers,
                                                           method == "POST" ? &body : nullptr));
  }
  static testing::HttpReply api(const Address& a, const std::string& method,
                                const std::string& target, const std::string& secret) {
    return api(a, method, target, testing::Headers{{"X-Talvex-Session", secret}});
  }
  // Loads the start address as the browser does: the session secret in the page, or empty.
  static std::string secret_from_page(const Address& a, const std::string& target = "") {
    testing::HttpReply page = testing::send_raw(
        a.port, testing::request_text("GET", target.empty() ? "/" + a.token : target, {}));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header_count("Set-Cookie"), 0u);
    const std::string slot = R"(<meta name="talvex-session" content=")";
    const std::size_t at = page.body.find(slot);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return "";
    const std::size_t from = at + slot.size();
    return page.body.substr(from, page.body.find('"', from) - from);
  }

  TempDir home_;
};

TEST_F(ServeTest, ServesThePageAndTheApiAndCleansUpOnInterrupt) {
  auto program = start({"--serve", "ignored", "--arguments"});
  const Address a = address_of(*program);
  ASSERT_GT(a.port, 0);
  EXPECT_EQ(work_folders().size(), 1u);
  const std::string secret = secret_from_page(a);
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(api(a, "GET", "/api/status", "").status, 403);
  testing::HttpReply status = api(a, "GET", "/api/status", secret);
  EXPECT_EQ(status.body,
            R"({"running":false,"message":"","note":null,"fraction":null,"error":null,"error_note":null,)"
            R"("result":null})");
  testing::HttpReply sources = api(a, "GET", "/api/sources", secret);
  EXPECT_EQ(sources.json()["out_dir"], (home_ / "home").string());
  // Folder requests answer at once: no dialog can be shown without a display, and the page is
  // told so, then and in the source list.
  EXPECT_EQ(sources.json()["dialog"], true);
  EXPECT_EQ(api(a, "POST", "/api/choose-folder", secret).body,
            R"({"added":false,"no_dialog":true})");
  EXPECT_EQ(api(a, "GET", "/api/sources", secret).json()["dialog"], false);

  program->signal(SIGINT);
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
  EXPECT_TRUE(work_folders().empty());
  // No window profile in this mode.
  EXPECT_FALSE(fs::exists(home_ / "home" / ".cache" / "Talvex"));
}

TEST_F(ServeTest, NoAnswerSetsACookieAndPlantedCookiesChangeNothing) {
  auto program = start({"--serve"});
  const Address a = address_of(*program);
  const std::string secret = secret_from_page(a);
  ASSERT_EQ(secret.size(), 43u);
  const std::string name = "talvex_" + std::to_string(a.port);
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
  testing::Headers with_secret = planted;
  with_secret.emplace_back("X-Talvex-Session", secret);
  EXPECT_EQ(api(a, "GET", "/api/status", with_secret).status, 200);
  EXPECT_EQ(api(a, "POST", "/api/cancel", with_secret).status, 200);
  EXPECT_EQ(api(a, "GET", "/api/status", planted).status, 403);
  EXPECT_EQ(api(a, "POST", "/api/cancel", planted).status, 403);
  program->signal(SIGINT);
  EXPECT_EQ(program->wait(10s), std::optional<int>(0));
}

TEST_F(ServeTest, TheAddressInTheProcessListOpensNothingOnceTheWindowHasLoadedIt) {
  // The "browser" stays in the process list, its command line holding the address, until the
  // test ends it.
  testing::write_text(home_ / "bin" / "xdg-open", "#!/bin/sh\nwhile :; do /bin/sleep 0.2; done\n");
  chmod((home_ / "bin" / "xdg-open").c_str(), 0755);
  auto window = start({});
  const Address a = address_of(*window);
  const std::string needle = "127.0.0.1:" + std::to_string(a.port) + "/";
  std::optional<std::pair<pid_t, std::string>> listed;
  for (int i = 0; i < 500 && !(listed = process_with(needle)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(listed.has_value()) << "no process shows the address";
  // The script outlives the window that started it: it is ended however the test ends.
  struct EndAtExit {
    pid_t pid;
    ~EndAtExit() { kill(pid, SIGTERM); }
  } end_script{listed->first};
  const std::string url = listed->second;
  EXPECT_EQ(url, "http://" + needle + a.token);

  // The browser's load comes first and gets the session.
  const std::string secret = secret_from_page(a);
  ASSERT_EQ(secret.size(), 43u);
  EXPECT_EQ(api(a, "GET", "/api/ping", secret).status, 200);

  // Whoever read the listing gets a page without the secret, and the start token, sent in any
  // way along with a forged origin, opens nothing.
  const std::string path = url.substr(url.find(needle) + needle.size() - 1);
  EXPECT_EQ(secret_from_page(a, path), "");
  const std::string token = path.substr(1);
  const std::string cookie = "talvex_" + std::to_string(a.port) + "=" + token;
  const std::vector<testing::Headers> tries = {
      {{"X-Talvex-Session", token}}, {{"Cookie", cookie}}, {{"Referer", url}}, {}};
  for (const testing::Headers& credentials : tries) {
    EXPECT_EQ(api(a, "GET", "/api/sources", credentials).status, 403);
    EXPECT_EQ(api(a, "POST", "/api/export", credentials).status, 403);
  }
  window->signal(SIGTERM);
  EXPECT_EQ(window->wait(10s), std::optional<int>(0));
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(ServeTest, TwoRunsGetTheirOwnPortAndToken) {
  auto first = start({"--serve"});
  auto second = start({"--serve"});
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
  first->signal(SIGTERM);
  second->signal(SIGINT);
  EXPECT_EQ(first->wait(10s), std::optional<int>(0));
  EXPECT_EQ(second->wait(10s), std::optional<int>(0));
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(ServeTest, RelaunchAnswersThenEndsTheProgramHalfASecondLater) {
  auto program = start({"--serve"});
  const Address a = address_of(*program);
  const std::string secret = secret_from_page(a);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(api(a, "POST", "/api/relaunch", secret).body, R"({"ok":true})");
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
  const std::string secret = secret_from_page(a);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(api(a, "GET", "/api/ping", secret).body, R"({"ok":true})");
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
