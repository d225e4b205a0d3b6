#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "window/app.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace talvex {

// Answers the requests of the local web interface: serves the page, guards the API and answers
// its JSON routes by driving the WindowApp. It keeps no state of its own; any number of request
// threads may use one handler at once.
//
// Guard: a request passes the origin test when its "Origin" is exactly this server's origin,
// or, without an "Origin", when its "Referer" begins with the origin and "/", or when its
// target is the page path. Requests for "/api/" must also carry the session cookie that the
// page path's answer sets (talvex_<port>=<token>), which no other local program can know.
class Handler {
 public:
  Handler(std::shared_ptr<WindowApp> app, std::string token, int port);

  // Answers a request whose body has not been read: every GET, every method other than GET and
  // POST (501), and a POST whose declared length is unusable (400). Returns false for a POST
  // that answer_post() should take.
  bool answer_head(const httplib::Request& request, httplib::Response& response) const;

  // Answers a POST, reading its body through `read_body` (which appends the declared number of
  // bytes to the text and returns false when they cannot be read).
  void answer_post(const httplib::Request& request, httplib::Response& response,
                   const std::function<bool(std::string&)>& read_body) const;

  // Gives an error answer of the server itself (a request it could not read, an unknown
  // method) a JSON body; answers that have a body are left alone.
  void answer_server_error(const httplib::Request& request, httplib::Response& response) const;

  const std::string& page_path() const { return page_path_; }
  const std::string& cookie_name() const { return cookie_name_; }

 private:
  bool origin_ok(const httplib::Request& request) const;
  bool cookie_ok(const httplib::Request& request) const;
  bool allowed(const httplib::Request& request) const;
  void serve_page(const std::string& target, httplib::Response& response) const;

  std::shared_ptr<WindowApp> app_;
  std::string token_;
  std::string origin_;
  std::string page_path_;
  std::string cookie_name_;
};

// The handler bound to the WindowApp, the page's token and the server's port.
Handler make_handler(std::shared_ptr<WindowApp> app, std::string token, int port);

// The local web server: 127.0.0.1 on a port the system picks, one thread per request (threads
// that do not keep the program alive), one request per connection, no request log.
class WebServer {
 public:
  // Binds the port and installs the handler. Throws std::runtime_error when it cannot bind.
  WebServer(std::shared_ptr<WindowApp> app, std::string token);
  // Stops serving.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<token>".
  std::string page_address() const;

  // Runs the serving loop on a thread of its own.
  void start();
  // Ends the serving loop and waits for it; requests under way finish on their own threads.
  // Later calls do nothing.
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
