/*
 * Starts the built binary as a child process and talks to it over raw HTTP. The usual order is
 * start, address_of, secret_from_page, then api, since each step needs what the one before
 * returned: the port and start token come from the printed line, and loading the page with that
 * token yields the session secret. The helpers record failures through gtest and return blank
 * values, so a test that depends on a value checks it before going on.
 */
#pragma once

// The built program's window front end run in the background as a user would, with a home, a
// temporary folder and a folder of programs of the test's own: the fixture of its tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/background_program.h"
#include "support/http_client.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace talvex::serve_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProgram;
using testing::TempDir;

// Port 0 with an empty token means that no address line could be read.
struct Address {
  int port = 0;
  std::string token;
};

class ServeTest : public ::testing::Test {
 protected:
  // The folders are made before any program starts. The "bin" folder is empty at first, so a test
  // that needs a program to be found puts it there before calling start.
  ServeTest() {
    fs::create_directories(home_ / "home");
    fs::create_directories(home_ / "tmp");
    fs::create_directories(home_ / "bin");
  }
  std::map<std::string, std::string> env() const {
    return testing::window_env(home_ / "home", home_ / "tmp", home_ / "bin");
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
    // The search starts after the prefix because the prefix has slashes of its own. For empty
    // output the prefix test below fails first, so back() is not called on an empty string.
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
  // Sends the program's own origin with whatever credentials the test chooses, so a refusal comes
  // down to the credentials. Only a POST carries the body.
  static testing::HttpReply api(const Address& a, const std::string& method,
                                const std::string& target, const testing::Headers& credentials) {
    const std::string body = "{}";
    testing::Headers headers = {{"Origin", "http://127.0.0.1:" + std::to_string(a.port)}};
    headers.insert(headers.end(), credentials.begin(), credentials.end());
    return testing::send_raw(
        a.port, testing::request_text(method, target, headers, method == "POST" ? &body : nullptr));
  }
  // An empty secret still sends the header, with an empty value.
  static testing::HttpReply api(const Address& a, const std::string& method,
                                const std::string& target, const std::string& secret) {
    return api(a, method, target, testing::Headers{{"X-Talvex-Session", secret}});
  }
  // Loads the start address as the browser does: the session secret in the page, or empty.
  static std::string secret_from_page(const Address& a, const std::string& target = "") {
    // The secret is given out once: a later load still answers 200, but with an empty slot, so
    // call this once per run and keep the result.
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

  // Programs held in a test's local variables are destroyed before this folder, which belongs to
  // the fixture.
  TempDir home_;
};

}  // namespace talvex::serve_test
