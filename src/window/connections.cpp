#include "window/connections.h"

#include <system_error>
#include <thread>

#include "window/server_socket.h"

namespace talvex {

namespace {

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace

ConnectionPool::ConnectionPool(std::size_t threads, std::size_t waiting,
                               std::chrono::milliseconds slow_after, const Clock* clock)
    : threads_(threads),
      waiting_limit_(waiting),
      slow_after_(std::chrono::duration<double>(slow_after).count()),
      clock_(clock ? *clock : steady_clock()) {}

ConnectionPool::~ConnectionPool() {
  std::unique_lock hold(lock_);
  closing_ = true;
  work_.notify_all();
  thread_ended_.wait(hold, [this] { return threads_alive_ == 0; });
}

std::function<void()> ConnectionPool::enqueue(std::function<void()> serve,
                                              std::shared_ptr<void> keep) {
  {
    std::unique_lock hold(lock_);
    if (resting_ > waiting_.size()) {
      // A thread that rests takes it: no thread is made for it. It is woken once the lock is
      // let go, so that it does not wake only to wait for the lock.
      waiting_.push_back(std::move(serve));
      hold.unlock();
      work_.notify_one();
      return {};
    }
    if (threads_alive_ >= threads_) {
      std::function<void()> given_up;
      if (waiting_.size() > resting_ && waiting_.size() - resting_ >= waiting_limit_) {
        given_up = std::move(waiting_.front());
        waiting_.pop_front();
      }
      waiting_.push_back(std::move(serve));
      cut_off_slow_reader();
      return given_up;
    }
    ++threads_alive_;
  }
  try {
    std::thread([this, serve, keep = std::move(keep)]() mutable { work(std::move(serve)); })
        .detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard hold(lock_);
      --threads_alive_;
      thread_ended_.notify_all();
    }
    serve();  // no thread to be had: answer on the accepting thread instead
  }
  return {};
}

void ConnectionPool::work(std::function<void()> serve) {
  std::unique_lock hold(lock_);
  for (;;) {
    hold.unlock();
    serve();
    serve = nullptr;  // what the connection held goes before the thread rests
    hold.lock();
    // A thread that has served rests until the next connection rather than ending: making a
    // thread for each poll costs more than the poll, and its stack's unmapping interrupts
    // every core that runs the export.
    ++resting_;
    work_.wait(hold, [this] { return !waiting_.empty() || closing_; });
    --resting_;
    if (waiting_.empty()) break;
    serve = std::move(waiting_.back());
    waiting_.pop_back();
  }
  --threads_alive_;
  thread_ended_.notify_all();
}

void ConnectionPool::cut_off_slow_reader() {
  if (!readers_.empty() && clock_.now() - readers_.front().since >= slow_after_)
    cut_off_oldest_reader();
}

void ConnectionPool::cut_off_oldest_reader() {
  // Still registered, so its thread has not closed the socket: shutting it down is safe and
  // wakes that thread's wait.
  shut_socket(readers_.front().sock, true);
  cut_.insert(readers_.front().mark);
  readers_.pop_front();
}

std::uint64_t ConnectionPool::reading(socket_t sock) {
  std::lock_guard hold(lock_);
  if (closing_) {
    shut_socket(sock, true);
    return 0;
  }
  const std::uint64_t mark = next_mark_++;
  readers_.push_back({mark, sock, clock_.now()});
  return mark;
}

void ConnectionPool::read_done(std::uint64_t mark) {
  std::lock_guard hold(lock_);
  readers_.remove_if([mark](const Reader& r) { return r.mark == mark; });
  cut_.erase(mark);
}

bool ConnectionPool::gives_way(std::uint64_t mark) {
  std::lock_guard hold(lock_);
  if (cut_.count(mark) != 0) return true;
  if (waiting_.size() <= resting_ || readers_.empty() || readers_.front().mark != mark ||
      clock_.now() - readers_.front().since < slow_after_)
    return false;
  readers_.pop_front();
  return true;
}

std::size_t ConnectionPool::running() const {
  std::lock_guard hold(lock_);
  return threads_alive_ - resting_;
}

bool ConnectionPool::close(std::chrono::milliseconds wait) {
  std::unique_lock hold(lock_);
  closing_ = true;
  while (!readers_.empty()) cut_off_oldest_reader();
  work_.notify_all();
  return thread_ended_.wait_for(hold, wait, [this] { return threads_alive_ == 0; });
}

}  // namespace talvex
