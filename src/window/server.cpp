#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "window/http.h"
#include "window/server_socket.h"

namespace talvex {

struct WebServer::Shared {
  httplib::Server server;
  std::optional<Handler> handler;
  std::atomic<bool> loop_ended{false};
};

namespace {

// Each request on a thread of its own: requests that wait for a folder dialog must not hold up
// the status polls. Every thread keeps the server's shared state alive until it ends, so a
// request that outlasts the WebServer object still finds its handler.
class RequestThreads : public httplib::TaskQueue {
 public:
  explicit RequestThreads(std::weak_ptr<void> shared) : shared_(std::move(shared)) {}

  void enqueue(std::function<void()> fn) override {
    try {
      std::thread([fn, keep = shared_.lock()] { fn(); }).detach();
    } catch (const std::system_error&) {
      fn();  // no thread to be had: answer on the accepting thread instead
    }
  }
  void shutdown() override {}

 private:
  std::weak_ptr<void> shared_;
};

}  // namespace

WebServer::WebServer(std::shared_ptr<WindowApp> app, std::string token)
    : shared_(std::make_shared<Shared>()), token_(std::move(token)) {
  httplib::Server& server = shared_->server;
  std::weak_ptr<void> weak = shared_;
  server.new_task_queue = [weak] { return new RequestThreads(weak); };
  server.set_keep_alive_max_count(1);
  // Headers and body leave in two writes; without this the body may wait for the client's
  // delayed acknowledgement of the headers.
  server.set_tcp_nodelay(true);
  socket_t listening = static_cast<socket_t>(-1);
  server.set_socket_options([&listening](socket_t sock) { listening = sock; });
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("Could not open a port on 127.0.0.1 for the window.");
  widen_listen_backlog(listening);

  const Handler* handler = &shared_->handler.emplace(make_handler(std::move(app), token_, port_));
  server.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    return handler->answer_head(req, res) ? httplib::Server::HandlerResponse::Handled
                                          : httplib::Server::HandlerResponse::Unhandled;
  });
  server.Post(".*", [handler](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    handler->answer_post(req, res, [&reader](std::string& body) {
      return reader([&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    });
  });
  server.set_error_handler([handler](const httplib::Request& req, httplib::Response& res) {
    handler->answer_server_error(req, res);
  });
}

WebServer::~WebServer() { stop(); }

std::string WebServer::page_address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_;
}

void WebServer::start() {
  loop_ = std::thread([shared = shared_] {
    shared->server.listen_after_bind();
    shared->loop_ended = true;
  });
}

void WebServer::stop() {
  if (!loop_.joinable()) return;
  // The server only takes a stop once its loop runs.
  while (!shared_->server.is_running() && !shared_->loop_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  shared_->server.stop();
  loop_.join();
}

}  // namespace talvex
