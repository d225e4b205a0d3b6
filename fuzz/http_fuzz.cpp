// The window's HTTP routes through the request handler, without a socket, given arbitrary
// methods, targets, headers and bodies. Whatever arrives: the answer is JSON (or the page),
// nothing under "/api/" is answered with success without the page's origin and exactly one
// session header holding the secret (cookies count for nothing), the secret reaches at most one
// page answer, garbage bodies are refused, and an oversized body is refused before it is read.
//
// The App behind the handler has a made-up home folder holding an Android app folder, which
// the fuzzer can add, open and export (into the scratch folder), and fake desktop services.

#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>

#include <array>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "support/android_builder.h"
#include "support/android_store_builder.h"
#include "support/served_app.h"
#include "window/http.h"

namespace talvex::fuzz {
namespace {

constexpr int PORT = 4321;  // the handler only needs it for the origin
constexpr std::size_t MAX_BODY = 1 << 20;

struct World {
  fs::path home = scratch_folder() / "home";
  fs::path phone = scratch_folder() / "phone";
  std::unique_ptr<testing::ServedApp> served;
  std::optional<Handler> handler;
  std::string origin = "http://127.0.0.1:" + std::to_string(PORT);
  int pages_with_secret = 0;

  World() {
    fs::create_directories(home);
    testing::AndroidBuilder app(phone, testing::AndroidNesting::none);
    fs::create_directories(app.app_folder() / "Databases");
    testing::AndroidStoreBuilder store(app.app_folder() / "Databases" / "msgstore.db");
    auto chat = store.add_chat("15555550123@s.whatsapp.net");
    store.add_message({{"chat_row_id", chat}, {"timestamp", 1.7e12}, {"text_data", "hi"}});
    store.finish();
    Platform platform;
    platform.system = System::other;
    platform.home = home;
    served = std::make_unique<testing::ServedApp>(
        platform, [](const fs::path&, const Progress&, const CancelCheck&) -> Source {
          throw UserError("No iPhone is connected.");
        });
    // The handler serves the same App as the server that the test support starts, with the
    // session that server uses; the socket server itself is never asked anything.
    std::shared_ptr<WindowApp> app_ptr(&served->app(), [](WindowApp*) {});
    handler.emplace(make_handler(app_ptr, served->session(), PORT));
  }
};

World& world() {
  static World w;
  return w;
}

constexpr std::array<const char*, 8> METHODS = {"GET", "POST",   "GET",     "POST",
                                                "PUT", "DELETE", "OPTIONS", "HEAD"};
// "/api/relaunch" is left out: it ends the process half a second later, as it should.
constexpr std::array<const char*, 16> TARGETS = {
    "/api/status",    "/api/ping",          "/api/sources",      "/api/chats",  "/api/access",
    "/api/open",      "/api/capture",       "/api/export",       "/api/cancel", "/api/add-path",
    "/api/open-path", "/api/choose-folder", "/api/open-privacy", "/",           "/api/",
    "/api/status?x=1"};
constexpr std::array<const char*, 9> FIELDS = {
    "index", "password", "app", "chats", "include_media", "out_dir", "path", "kind", "all"};

template <std::size_t N>
const char* pick(FuzzedDataProvider& in, const std::array<const char*, N>& set) {
  return set[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

Json fuzzed_value(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange(0, depth > 2 ? 5 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeIntegral<std::int64_t>();
    case 3:
      return in.ConsumeIntegralInRange(-2, 3);
    case 4:
      return in.ConsumeFloatingPoint<double>();
    case 5: {
      // Paths stay inside the scratch folder, where the fuzzer may export to.
      std::string text = in.ConsumeRandomLengthString(40);
      if (in.ConsumeBool()) return (scratch_folder() / text).string();
      if (in.ConsumeBool()) return world().phone.string();
      return text;
    }
    case 6: {
      Json list = Json::array();
      for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
        list.push_back(fuzzed_value(in, depth + 1));
      return list;
    }
    default: {
      Json object = Json::object();
      for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n)
        object[pick(in, FIELDS)] = fuzzed_value(in, depth + 1);
      return object;
    }
  }
}

bool is_api(const std::string& target) { return target.rfind("/api/", 0) == 0; }

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  fuzz::World& w = fuzz::world();
  FuzzedDataProvider in(data, size);

  httplib::Request request;
  request.method =
      in.ConsumeBool() ? fuzz::pick(in, fuzz::METHODS) : in.ConsumeRandomLengthString(8);
  request.target = in.ConsumeBool() ? fuzz::pick(in, fuzz::TARGETS) : "/";
  if (in.ConsumeBool()) request.target += in.ConsumeRandomLengthString(24);
  if (request.target == "/api/relaunch" || request.target.rfind("/api/relaunch?", 0) == 0) return 0;
  request.path = request.target.substr(0, request.target.find('?'));

  const int origin = in.ConsumeIntegralInRange(0, 3);
  if (origin == 1) request.headers.emplace("Origin", w.origin);
  if (origin == 2) request.headers.emplace("Origin", in.ConsumeRandomLengthString(30));
  if (origin == 3)
    request.headers.emplace("Referer", w.origin + "/" + in.ConsumeRandomLengthString(10));
  const std::string& secret = w.served->secret();
  const int credential = in.ConsumeIntegralInRange(0, 4);
  if (credential == 1 || credential == 3) request.headers.emplace(SESSION_HEADER, secret);
  if (credential == 2 || credential == 3)
    request.headers.emplace(SESSION_HEADER, in.ConsumeRandomLengthString(44));
  if (credential == 4) request.headers.emplace("Cookie", "talvex_4321=" + secret);
  for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n)
    request.headers.emplace(in.ConsumeRandomLengthString(16), in.ConsumeRandomLengthString(16));

  std::string body = in.ConsumeBool() ? fuzz::fuzzed_value(in, 0).dump(
                                            -1, ' ', false, Json::error_handler_t::replace)
                                      : in.ConsumeRandomLengthString(200);
  const int length = in.ConsumeIntegralInRange(0, 4);
  if (length == 1) request.headers.emplace("Content-Length", std::to_string(body.size()));
  if (length == 2) request.headers.emplace("Content-Length", in.ConsumeRandomLengthString(12));
  if (length == 3) request.headers.emplace("Content-Length", std::to_string(fuzz::MAX_BODY + 1));
  if (length == 4) request.headers.emplace("Transfer-Encoding", "chunked");

  httplib::Response response;
  bool body_read = false;
  if (!w.handler->answer_head(request, response)) {
    w.handler->answer_post(request, response, [&](std::string& text) {
      body_read = true;
      text += body;
      return true;
    });
  }

  const int status = response.status;
  fuzz::check(status >= 200 && status < 600, "an answer without a status", request.target);
  const bool page = response.get_header_value("Content-Type").rfind("text/html", 0) == 0;
  if (page) {
    fuzz::check(request.method == "GET" && !fuzz::is_api(request.target),
                "the page at an API path");
    if (response.body.find(secret) != std::string::npos) ++w.pages_with_secret;
    fuzz::check(w.pages_with_secret <= 1, "the session secret in a second page");
  } else {
    const Json answer = Json::parse(response.body, nullptr, false);
    fuzz::check(answer.is_object(), "an answer that is not a JSON object", response.body);
    if (status >= 400)
      fuzz::check(answer.contains("error"), "an error without its text", response.body);
  }
  // Without exactly one session header, holding the secret, nothing under "/api/" may succeed.
  const bool one_secret = request.get_header_value_count(SESSION_HEADER) == 1 &&
                          request.get_header_value(SESSION_HEADER) == secret;
  if (fuzz::is_api(request.target) && !one_secret)
    fuzz::check(status >= 400, "an API answer without the session secret", request.target);
  if (request.method == "POST" && status < 400 && !body.empty() && body_read) {
    const Json sent = Json::parse(body, nullptr, false);
    fuzz::check(!sent.is_discarded() && sent.is_object(), "a body that is no JSON object taken");
  }
  if (length == 3 && request.method == "POST" &&
      request.get_header_value_count("Content-Length") == 1 &&
      !request.has_header("Transfer-Encoding")) {
    fuzz::check(status == 413, "an oversized body was not refused", request.target);
    fuzz::check(!body_read, "an oversized body was read");
  }
  return 0;
}
