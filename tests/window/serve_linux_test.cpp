// The window front end on Linux: the default browser started through "xdg-open", found on a
// PATH that holds only a folder of the test's own, and the process list in /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "platform/files.h"
#include "window/serve_fixture.h"

namespace talvex {
namespace {

using namespace serve_test;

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
