#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "window/connections.h"
#include "window/http.h"
#include "window/pacer.h"
#include "window/server_socket.h"

namespace talvex {
namespace {

using SteadyTime = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The answer to a head over the limits, written by the stream itself: the library has not
// parsed the head, so it cannot answer.
std::string head_too_large() {
  const std::string body = R"({"error":"request headers too large"})";
  return "HTTP/1.1 431 Request Header Fields Too Large\r\n"
         "Content-Type: application/json; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

// One connection's bytes as the library reads and writes them, within the server's limits.
// The library reads the head one byte at a time, so the bytes come from a buffer here; until
// the head has been parsed they are counted against the head limits.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(socket_t sock, const ServerLimits& limits, ConnectionPool& pool)
      : sock_(sock),
        limits_(limits),
        pool_(pool),
        mark_(pool.reading(sock)),
        deadline_(SteadyTime::now() + limits.read_time) {}
  ~RequestStream() override { read_done(); }
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  bool is_readable() const override {
    return next_ < end_ || wait_socket(sock_, false, time_left());
  }
  bool is_writable() const override {
    return !refused_ && wait_socket(sock_, true, limits_.write_time);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (refused_ || (next_ == end_ && !fill())) return -1;
    const std::size_t n = std::min(size, end_ - next_);
    if (in_head_ && !count_head(n)) return refuse();
    std::copy(buffer_ + next_, buffer_ + next_ + n, ptr);
    next_ += n;
    return static_cast<ssize_t>(n);
  }

  // The library writes an answer's head and body apart; they are held and leave together, in
  // one segment for a small answer, by flush(). A poll answered in two segments costs both
  // sides a wake-up and the loopback a packet more.
  ssize_t write(const char* ptr, size_t size) override {
    // After a refusal the answer has gone out already: the library's own is dropped.
    if (refused_) return static_cast<ssize_t>(size);
    if (held_.size() + size > HELD_BYTES && !flush()) return -1;
    if (size > HELD_BYTES) return send_within_limit(ptr, size);
    held_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  // Sends what write() holds; false when the connection does not take it in time.
  bool flush() {
    std::size_t sent = 0;
    while (sent < held_.size()) {
      const ssize_t n = send_within_limit(held_.data() + sent, held_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    const bool whole = sent == held_.size();
    held_.clear();
    return whole;
  }

  // The handler does not look at the peer's address: every peer is on this machine.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return sock_; }

  void head_done() { in_head_ = false; }
  // The whole request has been read: the connection may no longer be cut off.
  void read_done() {
    if (mark_ != 0) pool_.read_done(mark_);
    mark_ = 0;
  }

 private:
  ssize_t send_within_limit(const char* ptr, std::size_t size) {
    if (!wait_socket(sock_, true, limits_.write_time)) return -1;
    return static_cast<ssize_t>(send_some(sock_, ptr, size));
  }

  milliseconds time_left() const {
    return std::chrono::duration_cast<milliseconds>(deadline_ - SteadyTime::now());
  }

  // Waits in slices: a connection still reading once it is slow gives its thread to one that
  // waits for a thread.
  bool fill() {
    for (;;) {
      const milliseconds left = time_left();
      if (left.count() <= 0) return false;
      if (wait_socket(sock_, false, std::min(left, limits_.slow_reader))) break;
      if (pool_.gives_way(mark_)) return false;
    }
    const long got = receive_some(sock_, buffer_, sizeof buffer_);
    if (got <= 0) return false;
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  bool count_head(std::size_t n) {
    head_bytes_ += n;
    head_lines_ += static_cast<std::size_t>(std::count(buffer_ + next_, buffer_ + next_ + n, '\n'));
    return head_bytes_ <= limits_.head_bytes && head_lines_ <= limits_.header_lines;
  }

  // Answers 431 at once, then reads (and drops) a little more of what the client is still
  // sending: a socket closed with unread bytes is reset, which could destroy the answer before
  // the client has read it.
  ssize_t refuse() {
    refused_ = true;
    static const std::string answer = head_too_large();
    std::size_t sent = 0;
    while (sent < answer.size() && wait_socket(sock_, true, limits_.write_time)) {
      const long n = send_some(sock_, answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shut_socket(sock_, false);
    std::size_t drained = 0;
    while (drained < DRAIN_BYTES && wait_socket(sock_, false, milliseconds(200))) {
      const long n = receive_some(sock_, buffer_, sizeof buffer_);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
    return -1;
  }

  static constexpr std::size_t DRAIN_BYTES = 256 * 1024;
  static constexpr std::size_t HELD_BYTES = 16 * 1024;

  socket_t sock_;
  const ServerLimits& limits_;
  ConnectionPool& pool_;
  std::uint64_t mark_;
  SteadyTime::time_point deadline_;
  char buffer_[4096];
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool in_head_ = true;
  std::size_t head_bytes_ = 0;
  std::size_t head_lines_ = 0;
  bool refused_ = false;
  std::string held_;
};

// The stream of the connection served on this thread, for the handlers to say when its
// request has been read.
thread_local RequestStream* current_stream = nullptr;
// Set while the accepting thread ends a connection that the pool gave up.
thread_local bool refusing_here = false;

void current_read_done() {
  if (current_stream) current_stream->read_done();
}

// The library's server with each connection read through a RequestStream.
class GuardedServer : public httplib::Server {
 public:
  GuardedServer(const ServerLimits& limits, ConnectionPool& pool) : limits_(limits), pool_(pool) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (!refusing_here) {
      RequestStream stream(sock, limits_, pool_);
      current_stream = &stream;
      bool closed = false;
      process_request(stream, true, closed, [&stream](httplib::Request&) { stream.head_done(); });
      stream.flush();
      current_stream = nullptr;
    }
    shut_socket(sock, true);
    close_socket(sock);
    return true;
  }

  const ServerLimits& limits_;
  ConnectionPool& pool_;
};

// Hands each connection to the pool; every thread keeps the server's shared state alive until
// it ends, so a request that outlasts the WebServer object still finds its handler.
class PoolQueue : public httplib::TaskQueue {
 public:
  PoolQueue(ConnectionPool& pool, Pacer& pacer, std::weak_ptr<void> shared)
      : pool_(pool), pacer_(pacer), shared_(std::move(shared)) {}

  void enqueue(std::function<void()> fn) override {
    // Waiting here, on the accepting thread, leaves the connections still to be taken in the
    // system's queue, in the order they came.
    pacer_.wait();
    std::function<void()> given_up = pool_.enqueue(std::move(fn), shared_.lock());
    if (!given_up) return;
    refusing_here = true;
    given_up();
    refusing_here = false;
  }
  void shutdown() override {}

 private:
  ConnectionPool& pool_;
  Pacer& pacer_;
  std::weak_ptr<void> shared_;
};

void sleep_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

struct WebServer::Shared {
  explicit Shared(const ServerLimits& given)
      : limits(given),
        pool(given.threads, given.waiting, given.slow_reader),
        pacer(given.accepts_per_second, clock, sleep_seconds, given.accept_burst),
        server(limits, pool) {}
  const ServerLimits limits;
  ConnectionPool pool;
  const SteadyClock clock;
  Pacer pacer;
  GuardedServer server;
  std::optional<Handler> handler;
  std::atomic<bool> loop_ended{false};
};

WebServer::WebServer(std::shared_ptr<WindowApp> app, std::shared_ptr<Session> session,
                     ServerLimits limits)
    : shared_(std::make_shared<Shared>(limits)), token_(session->start_token()) {
  httplib::Server& server = shared_->server;
  std::weak_ptr<void> weak = shared_;
  ConnectionPool& pool = shared_->pool;
  Pacer& pacer = shared_->pacer;
  server.new_task_queue = [&pool, &pacer, weak] { return new PoolQueue(pool, pacer, weak); };
  server.set_keep_alive_max_count(1);
  // Headers and body leave in two writes; without this the body may wait for the client's
  // delayed acknowledgement of the headers.
  server.set_tcp_nodelay(true);
  socket_t listening = static_cast<socket_t>(-1);
  server.set_socket_options([&listening](socket_t sock) { listening = sock; });
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("Could not open a port on 127.0.0.1 for the window.");
  widen_listen_backlog(listening);

  const Handler* handler =
      &shared_->handler.emplace(make_handler(std::move(app), std::move(session), port_));
  server.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST") current_read_done();
    return handler->answer_head(req, res) ? httplib::Server::HandlerResponse::Handled
                                          : httplib::Server::HandlerResponse::Unhandled;
  });
  server.Post(".*", [handler](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    handler->answer_post(
        req, res,
        [&reader](std::string& body) {
          return reader([&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
          });
        },
        current_read_done);
  });
  server.set_error_handler([handler](const httplib::Request& req, httplib::Response& res) {
    handler->answer_server_error(req, res);
  });
}

WebServer::~WebServer() { stop(); }

std::string WebServer::page_address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_;
}

std::size_t WebServer::serving_threads() const { return shared_->pool.running(); }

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
  // Connections still reading are cut off and their threads given a moment to end: threads
  // that outlive the program's end would run on into its teardown.
  shared_->pool.close(std::chrono::seconds(1));
}

}  // namespace talvex
