#pragma once

// A window server on loopback for tests and benchmarks: a WindowApp with a fake desktop, clock
// and folder dialog, its WebServer, and a main loop on a thread of its own that shows the
// fake dialogs. Requests made through get() and post() pass the origin test and carry the
// session secret in its header, as the page does. The start token is left unused, for the
// test (or the browser) to redeem; it expires SERVED_TOKEN_LIFETIME seconds of the fake clock
// after the start.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/window_fakes.h"
#include "window/app.h"
#include "window/http.h"

namespace talvex::testing {

inline constexpr double SERVED_TOKEN_LIFETIME = 60.0;

class ServedApp {
 public:
  // `platform` gives the home folder and system that discovery and the routes see; `capture`
  // stands in for the USB capture and `printer` for the browser that prints PDF copies (empty:
  // the real ones).
  explicit ServedApp(Platform platform, CaptureFn capture = {}, ServerLimits limits = {},
                     PrinterFn printer = {});
  ~ServedApp();
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  WindowApp& app() { return *app_; }
  FakeDesktop& desktop() { return *desktop_; }
  FakeClock& clock() { return *clock_; }
  FakeFolderDialog& dialog() { return dialog_; }
  int port() const { return server_->port(); }
  WebServer& server() { return *server_; }
  // The start token: the page address is origin() + "/" + token().
  const std::string& token() const { return session_->start_token(); }
  const std::string& secret() const { return session_->secret(); }
  const std::shared_ptr<Session>& session() const { return session_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // The headers a page of this server sends: its origin and the session secret.
  Headers page_headers() const;
  HttpReply get(const std::string& target);
  HttpReply post(const std::string& target, const std::string& body = "{}");
  HttpReply post_json(const std::string& target, const Json& body) {
    return post(target, body.dump());
  }
  // Polls "/api/status" until no task runs (30 seconds at most) and returns that snapshot.
  Json wait_for_job();

 private:
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  FakeFolderDialog dialog_;
  std::shared_ptr<WindowApp> app_;
  std::shared_ptr<Session> session_;
  std::unique_ptr<WebServer> server_;
  std::atomic<bool> stop_loop_{false};
  std::thread loop_;
};

}  // namespace talvex::testing
