#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "window/app.h"
#include "window/session.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace talvex {

// Answers the requests of the local web interface: serves the page, guards the API and answers
// its JSON routes by driving the WindowApp. Its only state is the Session's; any number of
// request threads may use one handler at once.
//
// Guard: a request passes the origin test when its "Origin" is exactly this server's origin,
// or, without an "Origin", when its "Referer" begins with the origin and "/", or when its
// target is the page path ("/" and the start token). Requests for "/api/" must also carry the
// session secret in exactly one SESSION_HEADER; a second one, even beside the right one, is
// refused. Cookies are never read: one planted by a page on another local port changes nothing.
//
// The page: the first GET of the page path within the token's lifetime gets the page with the
// session secret in its "talvex-session" meta element; every other GET of "/" or the page path
// gets the page with that element empty (a reload finds the secret in the tab's session
// storage; any other tab shows that the window is already open). Neither sets a cookie; both
// are sent with "Cache-Control: no-store" and "Referrer-Policy: same-origin", so no cache keeps
// the secret and no link or request to elsewhere carries the start address (the page's own
// GETs keep their Referer, which is how they pass the origin test without an "Origin").
class Handler {
 public:
  Handler(std::shared_ptr<WindowApp> app, std::shared_ptr<Session> session, int port);

  // Answers a request whose body has not been read: every GET, every method other than GET and
  // POST (501), and a POST whose declared length is unusable (400). Returns false for a POST
  // that answer_post() should take.
  bool answer_head(const httplib::Request& request, httplib::Response& response) const;

  // Answers a POST, reading its body through `read_body` (which appends the declared number of
  // bytes to the text and returns false when they cannot be read); `body_read`, when given, is
  // called once the body has been read (or there is none), before any route runs. A body that
  // is not empty and not one JSON object is refused with 400.
  void answer_post(const httplib::Request& request, httplib::Response& response,
                   const std::function<bool(std::string&)>& read_body,
                   const std::function<void()>& body_read = {}) const;

  // Gives an error answer of the server itself (a request it could not read, an unknown
  // method) a JSON body; answers that have a body are left alone.
  void answer_server_error(const httplib::Request& request, httplib::Response& response) const;

  const std::string& page_path() const { return page_path_; }

 private:
  bool origin_ok(const httplib::Request& request) const;
  bool session_ok(const httplib::Request& request) const;
  bool allowed(const httplib::Request& request) const;
  void serve_page(const std::string& target, httplib::Response& response) const;

  std::shared_ptr<WindowApp> app_;
  std::shared_ptr<Session> session_;
  std::string origin_;
  std::string page_path_;
};

// The handler bound to the WindowApp, the window's Session and the server's port.
Handler make_handler(std::shared_ptr<WindowApp> app, std::shared_ptr<Session> session, int port);

// What the local web server allows a connection, against other local programs that connect to
// it. The page's own requests are a few hundred bytes, a few dozen headers, a JSON body of at
// most a mebibyte (answered 413 beyond), and arrive at once.
struct ServerLimits {
  std::size_t head_bytes = 32 * 1024;  // the request line and the headers together
  std::size_t header_lines = 100;      // lines of the head, the request line included
  // For reading the whole request, head and body, from the moment its connection is taken.
  std::chrono::milliseconds read_time{5000};
  std::chrono::milliseconds write_time{5000};  // for each write of the answer
  std::size_t threads = 32;                    // connections served at once (ConnectionPool)
  std::size_t waiting = 64;                    // connections waiting beyond those
  // How long a connection reads its request before a newcomer may cut it off (ConnectionPool):
  // far beyond the few milliseconds the page's requests take even on a busy machine.
  std::chrono::milliseconds slow_reader{200};
  // Connections taken at most per second (Pacer; 0: no limit); the others wait their turn in
  // the system's queue, taking neither a thread nor time from an export. The page makes a few
  // a second; a flood of polls answered as fast as they come takes cores that the export's
  // threads need (50 clients polling back to back made it a fifth slower at 20,000 a second).
  // Clients that poll back to back each wait for the others' turns, so the rate also sets
  // their latency: 50 of them wait 10 ms at 5,000 a second, and one in a hundred over 20 ms.
  double accepts_per_second = 6000;
  // Connections that may be taken at once to make up for turns the accepting thread missed
  // (Pacer's burst): on a machine whose cores the export keeps busy it often comes late.
  std::size_t accept_burst = 8;
};

// The local web server: 127.0.0.1 on a port the system picks, each connection on a thread of
// its own (threads that do not keep the program alive) within the limits, one request per
// connection, connections taken at a limited rate, no request log. A head over its limits is answered 431 and the connection
// closed without reading the rest; a request that is not read in time is dropped.
class WebServer {
 public:
  // Binds the port and installs the handler. Throws std::runtime_error when it cannot bind.
  WebServer(std::shared_ptr<WindowApp> app, std::shared_ptr<Session> session,
            ServerLimits limits = {});
  // Stops serving.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<start token>".
  std::string page_address() const;
  // The threads serving connections now.
  std::size_t serving_threads() const;

  // Runs the serving loop on a thread of its own.
  void start();
  // Ends the serving loop and waits for it, cuts off the connections still reading their
  // request and waits up to a second for their threads; requests being answered finish on
  // their own threads. Later calls do nothing.
  void stop();

 private:
  struct Shared;
  // Shared with every request thread, which may outlive this object.
  std::shared_ptr<Shared> shared_;
  std::string token_;
  int port_ = 0;
  std::thread loop_;
};

}  // namespace talvex
