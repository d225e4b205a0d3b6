/*
 * Runs the window application behind a real web server inside the test process and talks to it
 * over HTTP. The constructor builds the application, session and server, then runs the main loop
 * on a thread of its own; get and post send requests with the page's headers, and wait_for_job
 * polls the status through get. The destructor takes it all down in a fixed order.
 */
#include "support/served_app.h"

#include <gtest/gtest.h>

#include <chrono>

#include "window/launcher.h"

namespace talvex::testing {

ServedApp::ServedApp(Platform platform, CaptureFn capture, ServerLimits limits,
                     PrinterFn printer) {
  app_ = std::make_shared<WindowApp>(AppServices{std::move(platform), desktop_, clock_,
                                                 std::move(capture), std::move(printer)});
  session_ = std::make_shared<Session>("TokenForTests123",
                                       "SessionSecretForTests-0123456789abcdefghijk",
                                       clock_->now() + SERVED_TOKEN_LIFETIME);
  server_ = std::make_unique<WebServer>(app_, session_, limits);
  server_->start();
  loop_ = std::thread([this] {
    run_main_loop(
        *app_, dialog_, false, [this] { return stop_loop_.load(); },
        LoopSettings{std::chrono::milliseconds(20), 20.0});
  });
}

ServedApp::~ServedApp() {
  // The flag must be set before the join, since the loop's stop test reads it. The thread uses
  // app_ and dialog_ by reference, so it has to end before they do.
  stop_loop_ = true;
  loop_.join();
  server_->stop();
  app_->pick_requests().close();
  app_->job().shut_down();
  app_->close();
}

Headers ServedApp::page_headers() const {
  return {{"Origin", origin()}, {SESSION_HEADER, secret()}};
}

HttpReply ServedApp::get(const std::string& target) {
  return send_raw(port(), request_text("GET", target, page_headers()));
}

HttpReply ServedApp::post(const std::string& target, const std::string& body) {
  Headers headers = page_headers();
  headers.emplace_back("Content-Type", "application/json");
  return send_raw(port(), request_text("POST", target, headers, &body));
}

Json ServedApp::wait_for_job() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    Json status = get("/api/status").json();
    // A reply without "running" counts as still running. Past 30 seconds the test is marked
    // failed, but the last status is still returned.
    if (!status.value("running", true) || std::chrono::steady_clock::now() > deadline) {
      EXPECT_FALSE(status.value("running", true)) << "the task did not end";
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace talvex::testing
