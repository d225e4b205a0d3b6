// The window server under polling load: while the benchmark source is opened and exported
// through the API, again and again, `clients` connections poll "/api/status" for `seconds`.
// Between two API runs the pollers pause and the command line exports the same source with the
// same number of jobs, so that both sides meet the same state of the machine; the two take
// turns at going first. A round that is not counted comes first, to warm the caches. Prints
// the polls answered per second and their latency percentiles (the round that warms up counted
// in neither), the median times of both exports, the median, quartiles and 95 % range of the
// median of the rounds' own ratios, and the same for CPU time (the API's:
// this process's, less what the polling clients spent; the command line's: its process's),
// for bench/run-window-bench, which judges them: polls refused are counted and reported, not
// a failure of the program.
// A task's time runs from its request to the moment it ends, which this process sees through
// the job itself: a status poll would add up to its own interval and latency.
// Each client polls back to back, or every `interval_ms` (the page polls every 500 ms).
// status_bench <ChatStorage.sqlite> <scratch folder> [seconds] [clients] [interval_ms] [rounds]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "export/export.h"
#include "platform/files.h"
#include "support/run_program.h"
#include "support/served_app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using talvex::Json;
using talvex::testing::ServedApp;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process (RUSAGE_SELF) or of its waited-for children (RUSAGE_CHILDREN).
double cpu_of(int who) {
  rusage r{};
  getrusage(who, &r);
  return cpu_seconds(r);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts a task through the API and waits until it has ended; its seconds. The outcome is read
// through the API.
double run_task(ServedApp& server, const std::string& route, const Json& body) {
  const auto start = Clock::now();
  talvex::testing::HttpReply started = server.post_json(route, body);
  if (started.status != 200) throw std::runtime_error(route + ": " + started.body);
  server.app().job().wait();
  const double took = seconds_since(start);
  for (;;) {
    // Under back-to-back polling by every client the server may turn this poll away as well;
    // it asks again, as the page would.
    talvex::testing::HttpReply reply = server.get("/api/status");
    if (reply.status == 200) {
      Json status = reply.json();
      if (!status["error"].is_null()) throw std::runtime_error(status["error"].get<std::string>());
      return took;
    }
    std::fprintf(stderr, "status poll answered %d\n", reply.status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Took {
  double wall = 0;
  double cpu = 0;
};

// The command line's open + export of the same source: its seconds and its CPU seconds.
Took run_command_line(const fs::path& db, const fs::path& out, const fs::path& home,
                      std::size_t jobs) {
  const double cpu_before = cpu_of(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  talvex::testing::RunOptions options;
  options.env = talvex::testing::base_env(home);
  auto result = talvex::testing::run_talvex(
      {"--source", db.string(), "--no-media", "--jobs", std::to_string(jobs), "--out",
       out.string()},
      options);
  if (result.status != 0) throw std::runtime_error("talvex: " + result.err);
  const Took took{seconds_since(start), cpu_of(RUSAGE_CHILDREN) - cpu_before};
  talvex::remove_tree(out);
  return took;
}

// The value at `share` (0 to 1) of the sorted values, between the two nearest.
double quantile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = share * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// The range that holds the median of what the rounds sample with 95 % confidence, from the
// rounds' own sorted values (order statistics, so no distribution is assumed): a median whose
// range spans a limit is not told apart from it by this many rounds.
std::pair<double, double> median_range(std::vector<double> values) {
  if (values.empty()) return {0, 0};
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  const auto below =
      static_cast<std::size_t>(std::max(0.0, std::floor((n - 1.96 * std::sqrt(n)) / 2)));
  return {values[below], values[values.size() - 1 - below]};
}

// One side's run in a round, timed in wall-clock and CPU seconds.
struct Round {
  Took api;
  Took cli;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: status_bench <ChatStorage.sqlite> <scratch folder> [seconds] [clients] "
                 "[interval_ms] [rounds]\n";
    return 2;
  }
  const fs::path db = fs::absolute(argv[1]);
  const fs::path scratch = fs::absolute(argv[2]);
  const double seconds = argc > 3 ? std::stod(argv[3]) : 10.0;
  const int clients = argc > 4 ? std::stoi(argv[4]) : 50;
  const auto interval = std::chrono::milliseconds(argc > 5 ? std::stoi(argv[5]) : 0);
  const std::size_t rounds = argc > 6 ? std::stoul(argv[6]) : 31;
  fs::create_directories(scratch / "home");

  talvex::Platform platform;
  platform.home = scratch / "home";
  ServedApp server(platform);
  talvex::Source source;
  source.kind = talvex::SourceKind::db;
  source.path = db;
  source.label = "Database: benchmark";
  source.media_root = db.parent_path() / "Message";
  server.app().add_source(source);

  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  // The polls of the round that warms up are not counted: neither is its time.
  std::atomic<bool> counting{false};
  std::mutex lock;
  std::vector<double> latencies;
  std::atomic<long> failures{0};
  std::atomic<long long> pollers_cpu_ns{0};  // CPU the polling clients spent, not the server
  std::vector<std::thread> pollers;
  const std::string request =
      talvex::testing::request_text("GET", "/api/status", server.page_headers());
  for (int i = 0; i < clients; ++i) {
    pollers.emplace_back([&, i] {
      std::vector<double> mine;
      // Paced clients start spread over one interval, as pages opened at different times would.
      std::this_thread::sleep_for(interval * i / clients);
      double cpu = thread_cpu_seconds();
      while (!stop) {
        if (paused) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          cpu = thread_cpu_seconds();  // a pause is no part of the API's run
          continue;
        }
        const auto t = Clock::now();
        const bool counted = counting;
        talvex::testing::HttpReply reply = talvex::testing::send_raw(server.port(), request);
        if (counted) mine.push_back(seconds_since(t));
        if (reply.status != 200) ++failures;
        const double now_cpu = thread_cpu_seconds();
        pollers_cpu_ns += static_cast<long long>((now_cpu - cpu) * 1e9);
        cpu = now_cpu;
        if (interval.count() > 0) std::this_thread::sleep_until(t + interval);
      }
      std::lock_guard l(lock);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }

  // Open + export cycles until the polling time is up (`rounds` at least, so that the medians
  // hold still on a busy machine), each beside the command line's export while the pollers
  // pause.
  const std::size_t jobs = talvex::default_jobs();
  auto api_run = [&](int run) {
    const double cpu_before = cpu_of(RUSAGE_SELF);
    const long long pollers_before = pollers_cpu_ns;
    const double open_s = run_task(server, "/api/open", Json{{"index", 0}});
    const fs::path out = scratch / ("export-" + std::to_string(run));
    const double export_s =
        run_task(server, "/api/export", Json{{"include_media", false}, {"out_dir", out.string()}});
    const double cpu = cpu_of(RUSAGE_SELF) - cpu_before -
                       static_cast<double>(pollers_cpu_ns - pollers_before) / 1e9;
    talvex::remove_tree(out);
    return Took{open_s + export_s, cpu};
  };
  auto cli_run = [&] {
    paused = true;
    const Took took = run_command_line(db, scratch / "cli", scratch / "home", jobs);
    paused = false;
    return took;
  };
  std::vector<double> cycles, command_line, ratios, api_cpu, cli_cpu, cpu_ratios;
  double polled = 0;
  for (int run = 0; polled < seconds || cycles.size() < rounds; ++run) {
    const auto active = Clock::now();
    Round round;
    if (run % 2 == 0) {
      round.api = api_run(run);
      polled += seconds_since(active);
      round.cli = cli_run();
    } else {
      round.cli = cli_run();
      const auto api_start = Clock::now();
      round.api = api_run(run);
      polled += seconds_since(api_start);
    }
    std::fprintf(stderr, "round %d%s: API %.3f s, CPU %.2f s; command line %.3f s, CPU %.2f s\n",
                 run, run == 0 ? " (warming up, not counted)" : "", round.api.wall,
                 round.api.cpu, round.cli.wall, round.cli.cpu);
    if (run == 0) {
      polled = 0;
      counting = true;
      continue;
    }
    cycles.push_back(round.api.wall);
    command_line.push_back(round.cli.wall);
    ratios.push_back(round.api.wall / round.cli.wall);
    api_cpu.push_back(round.api.cpu);
    cli_cpu.push_back(round.cli.cpu);
    cpu_ratios.push_back(round.api.cpu / round.cli.cpu);
  }
  stop = true;
  for (std::thread& t : pollers) t.join();

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0
                             : latencies[std::min(latencies.size() - 1,
                                                  static_cast<std::size_t>(p * latencies.size()))];
  };
  std::printf(
      "polls %zu\nfailed %ld\nseconds %.2f\nper_second %.0f\np50_ms %.3f\np99_ms %.3f\nmax_ms "
      "%.3f\n",
      latencies.size(), failures.load(), polled, latencies.size() / polled, pct(0.5) * 1e3,
      pct(0.99) * 1e3, latencies.empty() ? 0.0 : latencies.back() * 1e3);
  const auto [ratio_low, ratio_high] = median_range(ratios);
  std::printf("jobs %zu\ncycles %zu\napi_s %.3f\ncli_s %.3f\nratio %.3f\nratio_q1 %.3f\n"
              "ratio_q3 %.3f\nratio_low %.3f\nratio_high %.3f\n",
              jobs, cycles.size(), median(cycles), median(command_line), median(ratios),
              quantile(ratios, 0.25), quantile(ratios, 0.75), ratio_low, ratio_high);
  const auto [cpu_low, cpu_high] = median_range(cpu_ratios);
  std::printf("api_cpu_s %.3f\ncli_cpu_s %.3f\ncpu_ratio %.3f\ncpu_ratio_q1 %.3f\n"
              "cpu_ratio_q3 %.3f\ncpu_ratio_low %.3f\ncpu_ratio_high %.3f\n",
              median(api_cpu), median(cli_cpu), median(cpu_ratios), quantile(cpu_ratios, 0.25),
              quantile(cpu_ratios, 0.75), cpu_low, cpu_high);
  talvex::remove_tree(scratch);
  return 0;
}
