/*
 * Runs the app's HTTP server in process against a temporary home folder and checks its answers
 * from outside, over real requests. A typical test prepares data on disk, queues answers for the
 * folder dialog, sends a request, and compares the status and the exact JSON text. Opening,
 * exporting and capturing only answer "started"; their outcome is read afterwards with
 * wait_for_job, and a new task is refused while one still runs. State builds up within a test:
 * sources collect in one list with the newest hand-added one first, so the order of requests
 * decides which index means what.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "sources/recognise.h"
#include "support/android_builder.h"
#include "support/backup_builder.h"
#include "support/http_client.h"
#include "support/ios_schema_builder.h"
#include "support/served_app.h"
#include "support/temp_dir.h"
#include "window/page.h"

namespace talvex {
namespace {

// Text as it stands inside a JSON string: a Windows path's backslashes are escaped.
std::string json_text(const std::string& text) {
  // Dumping a string value yields it escaped and with a quote at each end, and the cut drops those
  // two characters. For example a\b becomes "a\\b" with quotes, and a\\b is returned.
  const std::string quoted = Json(text).dump();
  return quoted.substr(1, quoted.size() - 2);
}

namespace fs = std::filesystem;
using testing::Headers;
using testing::HttpReply;
using testing::ServedApp;
using testing::TempDir;

// A platform that is neither macOS nor Windows, with its home inside the test's folder. Paths
// starting with "~" and the default output folder therefore resolve there and not in the real home
// of whoever runs the tests.
Platform linux_home(const fs::path& home) {
  Platform p;
  p.system = System::other;
  p.home = home;
  return p;
}

class HttpTest : public ::testing::Test {
 protected:
  // Sends exactly the headers given and adds no credentials, unlike the get and post helpers of
  // ServedApp. Tests of the access rules need this, because a header added silently would hide a
  // refusal. A null body means a request without one.
  HttpReply raw(const std::string& method, const std::string& target, const Headers& headers,
                const std::string* body = nullptr) {
    return testing::send_raw(server_.port(), testing::request_text(method, target, headers, body));
  }
  // A loose database added by hand, as the page's folder picker would: index 0 of the list.
  void add_db_source(const std::string& label = "Database: test") {
    // The database file is only named here, not created. The source can be listed and chosen, but
    // opening it starts a task that ends in an error.
    Source db;
    db.kind = SourceKind::db;
    db.path = home_ / "loose" / "ChatStorage.sqlite";
    db.label = label;
    server_.app().add_source(db);
  }

  // Declared before the server because the server's initialiser reads its path. Members are
  // destroyed in reverse order, so the server is also gone before the folder it works in.
  TempDir home_;
  ServedApp server_{linux_home(home_.path())};
};

// The page as served with `secret` in its meta element.
std::string page_holding(const std::string& secret) {
  std::string page(page_html());
  const std::string slot = R"(<meta name="talvex-session" content=")";
  // Inserts right after the opening quote of the content attribute, so the rest of the page stays
  // byte for byte the same. This relies on the slot being present in the plain page, which the
  // first test checks.
  page.insert(page.find(slot) + slot.size(), secret);
  return page;
}

TEST_F(HttpTest, OnlyTheFirstLoadOfTheStartAddressGetsTheSecretAndNoAnswerSetsACookie) {
  // The start address is the token as the whole path. The token is good for one load; what the
  // page then holds is the separate session secret.
  const std::string start = "/" + server_.token();
  struct Load {
    std::string target;
    bool secret;
  };
  // "/" first: it must not use up the start token.
  const Load loads[] = {{"/", false}, {start, true}, {start, false}, {"/", false}, {start, false}};
  // The same start address is loaded three times and only the first gets the secret. The later
  // loads still answer 200 with the plain page, so a used token shows up in the body and not in
  // the status.
  for (const Load& load : loads) {
    HttpReply page = raw("GET", load.target, {});
    EXPECT_EQ(page.status, 200) << load.target;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    // Compared whole (a difference anywhere would be a leak), but not printed whole.
    EXPECT_TRUE(page.body ==
                (load.secret ? page_holding(server_.secret()) : std::string(page_html())))
        << load.target << (load.secret ? " lacks the secret" : " is not the plain page");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("Referrer-Policy"), "same-origin");
    EXPECT_EQ(page.header_count("Set-Cookie"), 0u);
  }
  // The plain page must carry the slot with an empty value. Without this check, a changed meta
  // element would break page_holding in a way that is harder to read.
  EXPECT_NE(std::string(page_html()).find(R"(<meta name="talvex-session" content="">)"),
            std::string::npos);
}

TEST_F(HttpTest, TheStartAddressOpensNothingOnceItsTimeIsOver) {
  // One past the lifetime on the test's own clock, so nothing has to sleep. No load came before,
  // which leaves the elapsed time as the only reason for the token to be refused.
  server_.clock().advance(testing::SERVED_TOKEN_LIFETIME + 1);
  HttpReply late = raw("GET", "/" + server_.token(), {});
  EXPECT_EQ(late.status, 200);
  EXPECT_TRUE(late.body == page_html()) << "the late page holds a secret";
  EXPECT_EQ(late.body.find(server_.secret()), std::string::npos);
}

TEST_F(HttpTest, ApiNeedsTheOriginTestAndExactlyOneSessionHeader) {
  const std::string origin = server_.origin();
  const std::string secret = server_.secret();
  // The page's own address includes the start token as its path, and this is what the accepted
  // Referer looks like. The bare origin without a path is refused as a Referer.
  const std::string page = origin + "/" + server_.token();
  const std::string port = std::to_string(server_.port());
  const std::string header = SESSION_HEADER;
  struct Case {
    const char* what;
    Headers headers;
    int status;
  };
  // Two conditions must hold together. Origin decides when it is not empty, and must equal the
  // server's origin exactly; an absent or empty one lets Referer decide. Then there must be
  // exactly one session header with the full secret, so even the right value sent twice is
  // refused. Header names match in either case, and cookies neither help nor harm.
  const Case cases[] = {
      {"origin and secret", {{"Origin", origin}, {header, secret}}, 200},
      {"referer of the page and secret", {{"Referer", page}, {header, secret}}, 200},
      {"empty origin, referer of the page", {{"Origin", ""}, {"Referer", page}, {header, secret}},
       200},
      {"referer of the bare origin", {{"Referer", origin}, {header, secret}}, 403},
      {"lower-case header names", {{"origin", origin}, {"x-talvex-session", secret}}, 200},
      {"no origin, no referer", {{header, secret}}, 403},
      {"origin with text before", {{"Origin", "x" + origin}, {header, secret}}, 403},
      {"origin with text after", {{"Origin", origin + "/"}, {header, secret}}, 403},
      {"origin of another port", {{"Origin", "http://127.0.0.1:1"}, {header, secret}}, 403},
      {"localhost origin", {{"Origin", "http://localhost:" + port}, {header, secret}}, 403},
      {"origin wins over a good referer",
       {{"Origin", "http://evil"}, {"Referer", page}, {header, secret}},
       403},
      {"origin without secret", {{"Origin", origin}}, 403},
      {"empty secret", {{"Origin", origin}, {header, ""}}, 403},
      {"secret prefix", {{"Origin", origin}, {header, secret.substr(0, secret.size() - 1)}}, 403},
      {"secret and more", {{"Origin", origin}, {header, secret + "x"}}, 403},
      {"the start token instead", {{"Origin", origin}, {header, server_.token()}}, 403},
      {"a second, wrong secret beside the right one",
       {{"Origin", origin}, {header, secret}, {header, "planted"}},
       403},
      {"the right secret twice", {{"Origin", origin}, {header, secret}, {header, secret}}, 403},
      // Cookies are no credential at all: neither the old session cookie nor a planted one.
      {"the secret as a cookie", {{"Origin", origin}, {"Cookie", "talvex_" + port + "=" + secret}},
       403},
      {"the start token as a cookie",
       {{"Origin", origin}, {"Cookie", "talvex_" + port + "=" + server_.token()}},
       403},
      {"planted cookies beside the secret",
       {{"Origin", origin},
        {header, secret},
        {"Cookie", "talvex_" + port + "=planted; x-talvex-session=planted"},
        {"Cookie", "talvex_" + port + "=again"}},
       200},
  };
  // Every case goes through both GET and POST, so a rule enforced for one method alone would fail
  // here. Cancelling is a handy POST because it answers 200 even when nothing runs.
  for (const Case& c : cases) {
    HttpReply reply = raw("GET", "/api/status", c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, R"({"error":"forbidden"})") << c.what;
    }
    const std::string empty = "{}";
    HttpReply post = raw("POST", "/api/cancel", c.headers, &empty);
    EXPECT_EQ(post.status, c.status) << "POST, " << c.what;
  }
}

TEST_F(HttpTest, BodiesThatAreNotOneJsonObjectAreRefusedBeforeAnyRouteRuns) {
  add_db_source();
  // Covers text that does not parse, JSON that is cut short, valid JSON of another type, an object
  // followed by more text, and bytes that are not UTF-8.
  const std::vector<std::string> bodies = {
      "garbage", "{", "{\"chats\": null", "[]", "null", "42", "\"text\"", "{} {}", "{}x", "\xff\xfe"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    for (const char* route : {"/api/export", "/api/open", "/api/add-path", "/api/cancel"}) {
      HttpReply reply = server_.post(route, body);
      EXPECT_EQ(reply.status, 400) << route;
      // The message matters as much as the status. Opening without an index also answers 400, but
      // with "Choose a source first.", so the status alone would not show that the body was
      // refused before the route ran.
      EXPECT_EQ(reply.json(), (Json{{"error", "The request body is not a JSON object."}}));
    }
  }
  // Nothing was started, and an empty body is still no fields at all.
  EXPECT_EQ(server_.get("/api/status").json()["running"], false);
  // Cancel needs no fields, so an empty body passes, and so does an object with blanks around it.
  // A parser that rejects empty input must therefore not see an empty body.
  EXPECT_EQ(server_.post("/api/cancel", "").status, 200);
  EXPECT_EQ(server_.post("/api/cancel", " {} ").status, 200);
}

TEST_F(HttpTest, PathsMatchExactlyOnTheRawTarget) {
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  // The target is compared as sent: no query is split off, no slash is merged or trimmed, and no
  // escape is decoded. "/api/st%61tus" would decode to the status path, yet it answers 404.
  const Case cases[] = {
      {"GET", "/api/status", 200},
      {"GET", "/api/status?x=1", 404},
      {"GET", "/api/status?", 404},
      {"GET", "/api/status/", 404},
      {"GET", "/api//status", 404},
      {"GET", "/API/status", 403},  // not an API path, so no secret matters; the origin test does
      {"GET", "/api/st%61tus", 404},
      {"GET", "/" + server_.token() + "?x", 404},
      {"POST", "/api/cancel?", 404},
      {"POST", "/api/unknown", 404},
      {"POST", "/" + server_.token(), 404},
  };
  for (const Case& c : cases) {
    const std::string body = "{}";
    // The upper-case path is sent without headers on purpose. Its 403 then comes from the origin
    // test, while the other cases carry full credentials so that only the path can make them fail.
    Headers headers = c.target == "/API/status" ? Headers{} : server_.page_headers();
    HttpReply reply = raw(c.method, c.target, headers, c.method == "POST" ? &body : nullptr);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(reply.body, R"({"error":"not found"})");
    }
  }
  // The page path passes the origin test by itself.
  const std::string body = "{}";
  // Both requests lack Origin and Referer. The start path gets as far as the routing and finds no
  // POST route, giving 404, while another path is stopped earlier with 403.
  EXPECT_EQ(raw("POST", "/" + server_.token(), {}, &body).status, 404);
  EXPECT_EQ(raw("POST", "/elsewhere", {}, &body).status, 403);
}

TEST_F(HttpTest, OtherMethodsAnswer501) {
  // The path and the credentials are valid, so the method alone causes the refusal. The list mixes
  // standard methods with an invented one, and they are answered alike.
  for (const char* method : {"PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "BREW"}) {
    HttpReply reply = raw(method, "/api/status", server_.page_headers());
    EXPECT_EQ(reply.status, 501) << method;
  }
  EXPECT_EQ(server_.get("/api/status").status, 200);
}

TEST_F(HttpTest, JsonAnswersAreAsciiWithTheirHeadersAndKeysInOrder) {
  // The label holds characters of two, three and four UTF-8 bytes and ends in a byte that is not
  // valid UTF-8. Such a label must still give a readable answer and not an error.
  add_db_source("Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x82 bad\xff");
  HttpReply reply = server_.get("/api/sources");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header_count("Content-Length"), 1u);
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_TRUE(std::all_of(reply.body.begin(), reply.body.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // Characters up to U+FFFF become one escape. U+1F602 needs a surrogate pair: less 0x10000 it is
  // 0xF602, whose upper bits 0x3D give d83d and whose lower ten bits 0x202 give de02. The invalid
  // byte turns into the replacement character fffd.
  EXPECT_NE(reply.body.find(R"(Caf\u00e9 \u2713 \ud83d\ude02 bad\ufffd)"), std::string::npos)
      << reply.body;
  // The path is compared inside raw JSON text, so it needs the same escaping as the server's
  // answer wherever the separator is a backslash.
  const std::string path = json_text((home_ / "loose" / "ChatStorage.sqlite").string());
  // Compared as text because looking up keys in parsed JSON would not show their order. The cut
  // stops before the output folder, which is checked by value below. If that marker were missing,
  // the whole body would be compared and the test would fail.
  EXPECT_EQ(reply.body.substr(0, reply.body.find(R"(],"out_dir")")),
            R"({"sources":[{"kind":"db","label":"Caf\u00e9 \u2713 \ud83d\ude02 bad\ufffd",)"
            R"("device":"Caf\u00e9 \u2713 \ud83d\ude02 bad\ufffd","encrypted":false,"date":"",)"
            R"("product":"","is_capture":false,"path":")" +
                path + R"(","app":"whatsapp","apps":null})");
  EXPECT_EQ(reply.json()["out_dir"], home_.path().string());

  // An idle server still sends every key, with null for what is not known, so a reader of the
  // status can tell "nothing yet" from a missing field.
  HttpReply status = server_.get("/api/status");
  EXPECT_EQ(status.body,
            R"({"running":false,"message":"","note":null,"fraction":null,"error":null,"error_note":null,)"
            R"("result":null})");
}

TEST_F(HttpTest, PingAccessAndPrivacyOffMacOs) {
  server_.clock().set(5000.0);
  EXPECT_EQ(server_.get("/api/ping").body, R"({"ok":true})");
  // The ping is recorded with the time of the app's clock, which the test set to 5000 just before.
  EXPECT_EQ(server_.app().last_ping(), 5000.0);
  EXPECT_EQ(server_.get("/api/access").body,
            R"({"ok":true,"blocked":[],"mac":false,"frozen":false})");
  // Off macOS there is no privacy pane to open. The request still answers ok, and the desktop must
  // not have been asked to start anything.
  EXPECT_EQ(server_.post("/api/open-privacy").body, R"({"ok":true})");
  EXPECT_TRUE(server_.desktop().started().empty());
}

TEST_F(HttpTest, OpenChecksItsIndexBeforeStarting) {
  add_db_source();
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // With one source in the list only index 0 is valid. Fractions lose their decimals towards zero,
  // so -0.9 and 0.9 both open source 0, while -1, 1 and the huge 1e300 are out of range. A missing
  // index is a choice not made and gives 400; one of the wrong type gives 500. A null password
  // counts as none, and an "app" that is not text is tolerated.
  const Case cases[] = {
      {"", 400, R"({"error":"Choose a source first.","error_note":{"key":"choose_source"}})"},
      {"not json {", 400, R"({"error":"The request body is not a JSON object."})"},
      {"{}", 400, R"({"error":"Choose a source first.","error_note":{"key":"choose_source"}})"},
      {R"({"index":1})", 400, R"({"error":"Choose a source first.","error_note":{"key":"choose_source"}})"},
      {R"({"index":-1})", 400, R"({"error":"Choose a source first.","error_note":{"key":"choose_source"}})"},
      {R"({"index":-0.9,"password":null})", 200, R"({"started":true})"},
      {R"({"index":0.9,"app":42})", 200, R"({"started":true})"},
      {R"({"index":1e300})", 400, R"({"error":"Choose a source first.","error_note":{"key":"choose_source"}})"},
      {R"({"index":"0"})", 500, R"({"error":"\"index\" is not a number."})"},
      {R"({"index":null})", 500, R"({"error":"\"index\" is not a number."})"},
      {R"({"index":0,"password":7})", 500, R"({"error":"\"password\" is not a text."})"},
      {R"([0])", 400, R"({"error":"The request body is not a JSON object."})"},
  };
  for (const Case& c : cases) {
    HttpReply reply = server_.post("/api/open", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.answer) << c.body;
    // Some cases start a task. Without waiting for it, the next request could be refused as busy
    // and get the wrong status. Cases that started nothing pass straight through.
    server_.wait_for_job();
  }
  // The loose database does not exist: the task failed with the engine's message.
  EXPECT_FALSE(server_.get("/api/status").json()["error"].is_null());
}

TEST_F(HttpTest, BadBodiesGetErrorAnswersAndTheServerGoesOn) {
  const Headers headers = server_.page_headers();
  // The body is appended after the finished head and not handed to request_text, so the stated
  // length can differ from the number of bytes sent.
  auto with_length = [&](const std::string& length, const std::string& body) {
    Headers h = headers;
    h.emplace_back("Content-Length", length);
    return testing::send_raw(server_.port(),
                             testing::request_text("POST", "/api/cancel", h) + body);
  };
  // Only plain decimal digits are a length. Signs, fractions and hexadecimal are refused, although
  // common C conversion functions would accept part of them. The last value is above the 64-bit
  // maximum of about 1.8e19, so it must be caught as an overflow and not wrap round.
  for (const char* length : {"abc", "-1", "1.5", "+2", "0x10", "99999999999999999999"}) {
    HttpReply reply = with_length(length, "{}");
    EXPECT_EQ(reply.status, 400) << "Content-Length: " << length;
    EXPECT_TRUE(reply.json().contains("error"));
  }
  // A body longer than it says is read only as far as it says.
  EXPECT_EQ(with_length("2", "{}trailing").body, R"({"ok":true})");
  // Too long to accept.
  EXPECT_EQ(with_length("2000000", "").status, 413);
  // Cut short: the client stops sending before the stated length.
  Headers h = headers;
  // Five bytes follow where 100 are promised. The server must answer 400 when the input ends and
  // not wait for the remaining 95.
  h.emplace_back("Content-Length", "100");
  HttpReply cut = testing::send_raw(
      server_.port(), testing::request_text("POST", "/api/cancel", h) + "{\"a\":", false);
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(server_.get("/api/status").status, 200);
  // Fields of the wrong type fail the route.
  EXPECT_EQ(server_.post("/api/export", R"({"chat_pks":"all"})").status, 500);
  // One bad element spoils the whole list, even after a good one. The error comes in the answer to
  // the request itself, so the types are checked before a task starts.
  EXPECT_EQ(server_.post("/api/export", R"({"chat_pks":[1,"x"]})").status, 500);
  EXPECT_EQ(server_.post("/api/add-path", R"({"path":["/"]})").status, 500);
  EXPECT_EQ(server_.post("/api/open-path", R"({"path":{}})").status, 500);
  EXPECT_EQ(server_.get("/api/status").status, 200);
}

TEST_F(HttpTest, OpenPathShowsFoldersOpensFilesAndIgnoresTheRest) {
  // On the system the test runs on, whose paths and file addresses the desktop is given.
  Platform here = linux_home(home_.path());
  here.system = current_platform().system;
  // A second server beside the fixture's, because this test needs the real system's path rules.
  // Its desktop keeps its own record of what was opened.
  ServedApp served{here};
  const fs::path folder = home_ / "out" / "my export";
  testing::write_text(folder / "index.html", "<html>");
  for (const Json& body : {Json{{"path", path_text(folder)}},
                           Json{{"path", path_text(folder / "index.html")}}, Json{{"path", ""}},
                           Json::object(), Json{{"path", path_text(home_ / "no" / "such")}}}) {
    EXPECT_EQ(served.post_json("/api/open-path", body).body, R"({"ok":true})") << body.dump();
  }
  // One entry for five requests: the folder was shown once, and the empty, absent and non-existing
  // paths left no trace although they were answered with ok.
  EXPECT_EQ(served.desktop().folders(), std::vector<std::string>{path_text(folder)});
  // "file:///home/…" or "file:///C:/Users/…": the names between "/", the blank encoded.
  const std::string names = generic_path_text(folder.parent_path());
  // A file address has three slashes before the first name. A path such as /home/x brings the
  // third itself, while C:/Users/x does not and gets one added.
  EXPECT_EQ(served.desktop().urls(),
            std::vector<std::string>{"file://" + std::string(names.starts_with("/") ? "" : "/") +
                                     names + "/my%20export/index.html"});
}

TEST_F(HttpTest, AddPathRecognisesAndroidFoldersThenBackups) {
  // The Android data is built before anything is added, and its file name ends in .crypt15, which
  // is why the answer below reports it as encrypted.
  testing::AndroidBuilder android(home_ / "phone", testing::AndroidNesting::app_folder, "business");
  android.add_database("msgstore.db.crypt15", 1700000000);
  testing::BackupBuilder backup(home_ / "backup");
  backup.write_info_plist(
      {.device_name = "Sam's iPhone", .product_name = {}, .last_backup_date = {}});
  backup.create_manifest_db();

  EXPECT_EQ(server_
                .post_json("/api/add-path",
                           Json{{"path", (home_ / "phone").string()}, {"app", "business"}})
                .body,
            R"({"added":true,"index":0,"encrypted":true,"kind":"android"})");
  // Again index 0: a source added by hand goes to the front and pushes the Android one to index 1.
  // An index from an earlier answer is therefore out of date after the next addition.
  EXPECT_EQ(server_.post_json("/api/add-path", Json{{"path", (home_ / "backup").string()}}).body,
            R"({"added":true,"index":0,"encrypted":false,"kind":"backup"})");
  for (const Json& body : {Json{{"path", (home_ / "nothing").string()}}, Json::object(),
                           Json{{"path", home_.path().string()}}}) {
    // These bodies name no kind, so one general message covers them all. The home folder fails
    // although both sources lie directly below it, which shows that the path itself must be the
    // source.
    EXPECT_EQ(server_.post_json("/api/add-path", body).body,
              R"({"added":false,"error":"not a backup folder"})");
  }
  // Still two entries, so the three refusals above added nothing.
  Json sources = server_.get("/api/sources").json()["sources"];
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]["kind"], "backup");
  EXPECT_EQ(sources[1]["kind"], "android");
  EXPECT_EQ(sources[1]["app"], "business");
}

TEST_F(HttpTest, ChooseOutputFolderKeepsTheOldOneWhenCancelled) {
  const std::string before = server_.app().out_dir().string();
  // An empty answer stands for a dialog closed without a choice. The route passes it on as an
  // empty path and must leave the current folder as it was.
  server_.dialog().answer("");
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"out"})").body, R"({"path":""})");
  EXPECT_EQ(server_.app().out_dir().string(), before);
  const std::string chosen = (home_ / "exports").string();
  server_.dialog().answer(chosen);
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"out"})").json()["path"], chosen);
  EXPECT_EQ(server_.get("/api/sources").json()["out_dir"], chosen);
  auto shown = server_.dialog().shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Save the export where?");
  // The dialog starts in the output folder in force at that moment, so the first one shows the
  // folder from before the change.
  EXPECT_EQ(shown[0].initial.string(), before);
}

TEST_F(HttpTest, ChooseAndroidFolderAddsItOrSaysWhyNot) {
  testing::AndroidBuilder android(home_ / "copied", testing::AndroidNesting::none, "business");
  android.add_database("msgstore.db", 1700000000);
  // Answers are queued and used in order, one per request: cancelled, a good folder, and a folder
  // without Android data. Cancelling gives no error text, while an unsuitable folder does.
  server_.dialog().answer("");
  server_.dialog().answer((home_ / "copied").string());
  server_.dialog().answer(home_.path().string());
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"android","app":"business"})").body,
            R"({"added":false})");
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"android","app":"business"})").body,
            R"({"added":true,"index":0,"encrypted":false,"kind":"android"})");
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"android"})").body,
            R"({"added":false,"error":"not an Android WhatsApp folder"})");
  auto shown = server_.dialog().shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Choose the 'WhatsApp Business' folder copied from the phone");
  // The request's app decides the name in the title. The third request names no app and gets the
  // plain WhatsApp wording.
  EXPECT_EQ(shown[2].title, "Choose the 'WhatsApp' folder copied from the phone");
  EXPECT_EQ(shown[0].initial, home_.path());
}

TEST_F(HttpTest, ChooseBackupFolderFindsTheNewestBackupOrALooseDatabase) {
  auto make_backup = [](const fs::path& folder, const std::string& device,
                        std::optional<double> date) {
    testing::BackupBuilder backup(folder);
    backup.write_info_plist({.device_name = device, .product_name = {}, .last_backup_date = date});
    backup.create_manifest_db();
  };
  // Three backups side by side, one without a date. The one dated 1700000000 must win over
  // 1600000000, and the undated one must neither win nor stop the search.
  make_backup(home_ / "several" / "a", "undated", std::nullopt);
  make_backup(home_ / "several" / "b", "older", 1600000000);
  make_backup(home_ / "several" / "c", "newer", 1700000000);
  make_backup(home_ / "single", "single", 1500000000);
  testing::write_text(home_ / "loose" / "ChatStorage.sqlite", "");
  fs::create_directories(home_ / "loose" / "Message");
  testing::write_text(home_ / "loose-flat" / "ChatStorage.sqlite", "");
  fs::create_directories(home_ / "empty");

  struct Case {
    fs::path chosen;
    std::string answer;
    std::string device;  // of the source now first in the list
    std::string kind;
  };
  const std::string not_backup =
      R"({"added":false,"error":"That folder is not an iPhone backup (no Manifest.db). If a )"
      R"(backup is still running, wait for it to finish.","error_note":{"key":"not_a_backup"}})";
  // Each answer that adds a source reports index 0, because the new source goes before those added
  // by earlier cases. The parent of several backups yields one source, the newest, and not three.
  const Case cases[] = {
      {"", R"({"added":false})", "", ""},
      {home_ / "empty", not_backup, "", ""},
      {home_ / "several", R"({"added":true,"index":0,"encrypted":false,"kind":"backup"})", "newer",
       "backup"},
      {home_ / "single", R"({"added":true,"index":0,"encrypted":false,"kind":"backup"})", "single",
       "backup"},
      {home_ / "loose", R"({"added":true,"index":0,"encrypted":false,"kind":"db"})",
       "Database: " + (home_ / "loose").string(), "db"},
  };
  for (const Case& c : cases) {
    server_.dialog().answer(c.chosen.string());
    EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"backup"})").body, c.answer)
        << c.chosen;
    // Nothing was added in these cases, and the list may still be empty, so there is no first
    // entry to look at.
    if (c.kind.empty()) continue;
    Json first = server_.get("/api/sources").json()["sources"][0];
    EXPECT_EQ(first["device"], c.device);
    EXPECT_EQ(first["kind"], c.kind);
  }
  EXPECT_EQ(server_.dialog().shown().front().title, "Choose the iPhone backup folder");
  EXPECT_EQ(server_.dialog().shown().front().initial, home_.path());

  // The loose database's media are its "Message" folder, or the folder itself without one.
  server_.dialog().answer((home_ / "loose-flat").string());
  // A kind the route does not know is handled like "backup", which is how this loose database gets
  // added.
  server_.post("/api/choose-folder", R"({"kind":"anything"})");
  std::vector<Source> sources = server_.app().sources();
  ASSERT_GE(sources.size(), 2u);
  // The latest addition is first, so index 0 is the folder without "Message" and index 1 the one
  // added in the last case of the table.
  EXPECT_EQ(sources[0].media_root, home_ / "loose-flat");
  EXPECT_EQ(sources[1].media_root, home_ / "loose" / "Message");
  EXPECT_EQ(sources[0].app, "whatsapp");
  EXPECT_FALSE(sources[0].apps.has_value());
}

TEST_F(HttpTest, CancelWhileIdleAnswersOkAndDoesNotStopTheNextTask) {
  EXPECT_EQ(server_.post("/api/cancel", "").body, R"({"ok":true})");
  // A cancel request that arrives while idle must not linger. If it did, this export would end as
  // cancelled and not with its own error.
  EXPECT_EQ(server_.post("/api/export", "{}").body, R"({"started":true})");
  // Not cancelled: the export ran and failed for want of open data.
  EXPECT_EQ(server_.wait_for_job()["error"], "Open a source first.");
}

// An iPhone-schema store with three chats (one archived), awkward CSV texts and one picture.
struct ExportFixture {
  // The counts the export tests expect come from here: Alice has three messages, one of them the
  // picture, and Bob and Old have one each. That makes 3 chats, 5 messages and 1 media file, or 2
  // chats and 4 messages without the archived chat.
  explicit ExportFixture(const fs::path& folder) {
    testing::IosStoreBuilder store(folder / "ChatStorage.sqlite");
    // Returns the new chat's key. The last-message dates fall from Alice to Old, the order in
    // which the chat list is later expected.
    auto chat = [&](const std::string& name, double last, bool archived) {
      return store.add_chat({{"ZCONTACTJID", name + "@s.whatsapp.net"},
                             {"ZPARTNERNAME", name},
                             {"ZLASTMESSAGEDATE", last},
                             {"ZARCHIVED", std::int64_t{archived}}});
    };
    alice = chat("Alice", 7e8 + 30, false);
    bob = chat("Bob", 7e8 + 20, false);
    old = chat("Old", 7e8 + 10, true);
    // Shared by all messages and raised once for each. The braces below are evaluated from left to
    // right, so the date uses the raised value and ZSORT repeats it: the first message gets 7e8 +
    // 1 and sort 1.
    int sort = 0;
    auto message = [&](std::int64_t c, const std::string& text, testing::Row extra = {}) {
      testing::Row row{{"ZCHATSESSION", c},
                       {"ZMESSAGEDATE", 7e8 + ++sort},
                       {"ZSORT", std::int64_t{sort}},
                       {"ZTEXT", text}};
      // Extra columns go at the end of the same row, so a plain message and one with media share
      // this code.
      row.insert(row.end(), extra.begin(), extra.end());
      store.add_message(row);
    };
    message(alice, "line one\nline two, with \"quotes\"");
    message(alice, "plain");
    message(alice, "",
            {{"ZMESSAGETYPE", std::int64_t{1}},
             {"ZMEDIAITEM", store.add_media({{"ZMEDIALOCALPATH", "Media/a/photo.jpg"}})}});
    // A Windows line break inside a text. With the quotes and the line feed in Alice's first
    // message, it covers the characters that force a CSV field to be quoted.
    message(bob, "a\r\nb");
    message(old, "archived");
    store.finish();
    // The path in the media row is relative to the "Message" folder, which is the media root of a
    // loose database that has one beside it.
    testing::write_text(folder / "Message" / "Media" / "a" / "photo.jpg", "jpeg bytes");
  }
  std::int64_t alice = 0, bob = 0, old = 0;
};

TEST_F(HttpTest, ExportThroughTheApiReportsWhatItWrote) {
  ExportFixture fixture(home_ / "store");
  server_.dialog().answer((home_ / "store").string());
  ASSERT_EQ(server_.post("/api/choose-folder", R"({"kind":"backup"})").body,
            R"({"added":true,"index":0,"encrypted":false,"kind":"db"})");
  ASSERT_EQ(server_.post("/api/open", R"({"index":0,"app":"business"})").body,
            R"({"started":true})");
  // The chats can only be read once the opening task has ended, so this wait must come before the
  // request for them.
  Json opened = server_.wait_for_job();
  EXPECT_EQ(opened["result"], (Json{{"chats", 3}})) << opened.dump();
  EXPECT_EQ(opened["message"], "Reading chats …");

  Json chats = server_.get("/api/chats").json()["chats"];
  ASSERT_EQ(chats.size(), 3u);
  // Fixes the keys and their order as text. The date is taken from the answer itself, so this line
  // says nothing about its value; the next one checks that it has ten characters.
  EXPECT_EQ(chats[0].dump(), R"({"pk":)" + std::to_string(fixture.alice) +
                                 R"(,"name":"Alice","kind":"chat","count":3,"last":")" +
                                 chats[0]["last"].get<std::string>() + R"(","archived":false})");
  EXPECT_EQ(chats[0]["last"].get<std::string>().size(), 10u);
  EXPECT_EQ(chats[2]["archived"], true);

  struct Case {
    Json body;
    int chats, messages, media;
  };
  // A missing or null chat_pks means all chats, an empty list means none, and an unknown key such
  // as 999 is passed over. Media are included by default and left out for 0, "", null, false and
  // empty lists or objects. Any other value counts as yes, even the text "no".
  const Case cases[] = {
      {Json::object(), 3, 5, 1},
      {Json{{"chat_pks", Json::array()}}, 0, 0, 0},
      {Json{{"chat_pks", {fixture.old, 999}}, {"include_media", 0}}, 1, 1, 0},
      {Json{{"chat_pks", nullptr}, {"include_media", ""}}, 3, 5, 0},
      {Json{{"include_media", Json::array()}}, 3, 5, 0},
      {Json{{"include_media", Json::object()}}, 3, 5, 0},
      {Json{{"include_media", nullptr}}, 3, 5, 0},
      {Json{{"include_media", false}}, 3, 5, 0},
      {Json{{"include_media", "no"}}, 3, 5, 1},
      {Json{{"include_media", {1}}}, 3, 5, 1},
  };
  int run = 0;
  for (const Case& c : cases) {
    Json body = c.body;
    // Every run gets a folder of its own, so a file left by an earlier export cannot satisfy the
    // checks of a later one.
    const fs::path out = home_ / ("out" + std::to_string(++run));
    body["out_dir"] = out.string();
    ASSERT_EQ(server_.post_json("/api/export", body).body, R"({"started":true})");
    Json done = server_.wait_for_job();
    // Stops the test here on failure, since the result would then be null and reading its path
    // below would throw.
    ASSERT_TRUE(done["error"].is_null()) << done.dump();
    Json result = done["result"];
    const std::string folder = result["path"];
    // The export makes a new folder inside the chosen one and reports that inner folder as its
    // path.
    EXPECT_EQ(fs::path(folder).parent_path(), out);
    EXPECT_EQ(result["index"], (fs::path(folder) / "index.html").string());
    EXPECT_EQ(result["chats"], c.chats) << body.dump();
    EXPECT_EQ(result["messages"], c.messages) << body.dump();
    EXPECT_EQ(result["media"], c.media) << body.dump();
    EXPECT_TRUE(is_file(fs::path(folder) / "index.html"));
  }
  // A leading "~" of the output folder is the home folder.
  ASSERT_EQ(server_.post("/api/export", R"({"out_dir":"~/tilde"})").body, R"({"started":true})");
  Json done = server_.wait_for_job();
  EXPECT_EQ(fs::path(done["result"]["path"].get<std::string>()).parent_path(), home_ / "tilde");
}

TEST_F(HttpTest, ExportChoicesPickTheFormatsAndLeaveOutArchivedChats) {
  ExportFixture fixture(home_ / "store");
  server_.dialog().answer((home_ / "store").string());
  server_.post("/api/choose-folder", R"({"kind":"backup"})");
  ASSERT_EQ(server_.post("/api/open", R"({"index":0})").body, R"({"started":true})");
  ASSERT_TRUE(server_.wait_for_job()["error"].is_null());

  struct Case {
    Json body;
    bool html, csv;
    int chats, messages;
    bool json = false;
  };
  // Naming a format twice does no harm, and leaving out "formats" gives HTML and CSV but no JSON.
  // Excluding archived chats wins over naming one: choosing only Old then exports 0 chats, yet the
  // index page is still written.
  const Case cases[] = {
      {Json{{"formats", {"csv"}}}, false, true, 3, 5},
      {Json{{"formats", {"json", "csv"}}}, false, true, 3, 5, true},
      // Without a CSV the reader's counts stand for the messages.
      {Json{{"formats", {"html"}}}, true, false, 3, 5},
      {Json{{"formats", {"html", "csv", "html"}}, {"include_archived", false}}, true, true, 2, 4},
      {Json{{"formats", {"html"}}, {"include_archived", false}, {"chat_pks", {fixture.old}}}, true,
       false, 0, 0},
      {Json{{"include_archived", true}, {"chat_pks", {fixture.old}}}, true, true, 1, 1},
  };
  int run = 0;
  for (const Case& c : cases) {
    Json body = c.body;
    body["out_dir"] = (home_ / ("choice" + std::to_string(++run))).string();
    ASSERT_EQ(server_.post_json("/api/export", body).body, R"({"started":true})");
    Json done = server_.wait_for_job();
    ASSERT_TRUE(done["error"].is_null()) << done.dump();
    const fs::path folder = done["result"]["path"].get<std::string>();
    EXPECT_EQ(is_file(folder / "index.html"), c.html) << body.dump();
    EXPECT_EQ(is_file(folder / "all_messages.csv"), c.csv) << body.dump();
    EXPECT_EQ(is_file(folder / "export.json"), c.json) << body.dump();
    // Without HTML there is no page to open, so the index is an empty text and not a path to a
    // file that does not exist.
    EXPECT_EQ(done["result"]["index"], c.html ? (folder / "index.html").string() : "");
    EXPECT_EQ(done["result"]["chats"], c.chats) << body.dump();
    EXPECT_EQ(done["result"]["messages"], c.messages) << body.dump();
  }

  // The page's language and zone choose the pages'.
  Json arabic{{"formats", {"html"}}, {"lang", "ar"}, {"timezone", "Asia/Dubai"},
              {"out_dir", (home_ / "arabic").string()}};
  ASSERT_EQ(server_.post_json("/api/export", arabic).body, R"({"started":true})");
  Json done = server_.wait_for_job();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  const std::string index = *read_file(fs::path(done["result"]["path"].get<std::string>()) / "index.html");
  // Searching backwards from position 0 can only match at the very start, so this tests that the
  // page begins with these tags. Arabic must set the direction as well as the language.
  EXPECT_EQ(index.rfind("<!doctype html><html lang='ar' dir='rtl'>", 0), 0u);

  // Bad choices are refused before anything starts (no folder after the last case's).
  for (const char* body :
       {R"({"formats":"html"})", R"({"formats":[]})", R"({"formats":["docx"]})",
        R"({"formats":["html",1]})", R"({"formats":null})", R"({"include_archived":"no"})",
        R"({"include_archived":0})", R"({"include_archived":null})", R"({"lang":"fr"})"}) {
    // Unlike include_media, include_archived must be a real boolean: 0, null and "no" are refused.
    // The answer is 400 on the request itself, so the caller need not wait for a task to learn of
    // it.
    HttpReply reply = server_.post("/api/export", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_TRUE(reply.json()["error"].is_string()) << body;
    EXPECT_EQ(server_.get("/api/status").json()["running"], false) << body;
  }
  EXPECT_FALSE(fs::exists(home_ / "choice7"));
}

TEST_F(HttpTest, WithoutADialogTheChoosersSaySoAndThePathFieldRecognisesTheSame) {
  EXPECT_EQ(server_.get("/api/sources").json()["dialog"], true);
  // From here on the choosers cannot ask. They answer with no_dialog, which keeps this case apart
  // from a dialog the user cancelled.
  server_.dialog().set_available(false);
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"backup"})").body,
            R"({"added":false,"no_dialog":true})");
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"android"})").body,
            R"({"added":false,"no_dialog":true})");
  EXPECT_EQ(server_.post("/api/choose-folder", R"({"kind":"out"})").body,
            R"({"path":"","no_dialog":true})");
  EXPECT_TRUE(server_.dialog().shown().empty());
  EXPECT_EQ(server_.get("/api/sources").json()["dialog"], false);

  for (const char* name : {"older", "newer"}) {
    testing::BackupBuilder backup(home_ / "several" / name);
    // The first letter picks the date, so "newer" gets 1.7e9 and "older" 1.6e9.
    backup.write_info_plist({.device_name = name,
                             .product_name = {},
                             .last_backup_date = name[0] == 'n' ? 1.7e9 : 1.6e9});
    backup.create_manifest_db();
  }
  fs::create_directories(home_ / "empty");
  testing::AndroidBuilder android(home_ / "copied", testing::AndroidNesting::none, "business");
  android.add_database("msgstore.db.crypt15", 1700000000);
  const std::string not_backup =
      R"({"added":false,"error":"That folder is not an iPhone backup (no Manifest.db). If a )"
      R"(backup is still running, wait for it to finish.","error_note":{"key":"not_a_backup"}})";
  struct Case {
    Json body;
    std::string answer;
    std::string device;  // of the source then first in the list
  };
  // With a kind, the path field gives the same answers as the matching chooser. The kind also
  // limits what is accepted: the Android folder "copied" is refused as a backup and taken as
  // Android. A missing folder is named in both the message and the note, so its path is escaped
  // twice here.
  const Case cases[] = {
      {Json{{"kind", "backup"}, {"path", "~/several"}},
       R"({"added":true,"index":0,"encrypted":false,"kind":"backup"})", "newer"},
      {Json{{"kind", "backup"}, {"path", (home_ / "empty").string()}}, not_backup, ""},
      {Json{{"kind", "backup"}, {"path", (home_ / "copied").string()}}, not_backup, ""},
      {Json{{"kind", "backup"}, {"path", (home_ / "missing").string()}},
       R"({"added":false,"error":"There is no folder at )" +
           json_text((home_ / "missing").string()) +
           R"(.","error_note":{"key":"no_folder_at","path":")" +
           json_text((home_ / "missing").string()) +
           R"("}})",
       ""},
      {Json{{"kind", "backup"}, {"path", ""}},
       R"({"added":false,"error":"Type or paste the folder's path.",)"
       R"("error_note":{"key":"path_needed"}})",
       ""},
      {Json{{"kind", "android"}, {"path", (home_ / "several" / "newer").string()}},
       R"({"added":false,"error":"not an Android WhatsApp folder"})", ""},
      {Json{{"kind", "android"}, {"app", "business"}, {"path", (home_ / "copied").string()}},
       R"({"added":true,"index":0,"encrypted":true,"kind":"android"})", "Android (copied)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_.post_json("/api/add-path", c.body).body, c.answer) << c.body.dump();
    if (c.device.empty()) continue;
    Json first = server_.get("/api/sources").json()["sources"][0];
    EXPECT_EQ(first["device"], c.device) << first.dump();
  }
  // The output folder is not a source, so this route refuses that kind outright, even for a path
  // that exists.
  EXPECT_EQ(server_.post("/api/add-path", R"({"kind":"out","path":"/"})").status, 400);
  EXPECT_TRUE(server_.dialog().shown().empty());
}

TEST_F(HttpTest, ExportWithoutOpenDataFails) {
  // Starting succeeds because the need for open data is only checked inside the task. The failure
  // shows in the final status and not in this answer.
  ASSERT_EQ(server_.post("/api/export", "{}").body, R"({"started":true})");
  Json done = server_.wait_for_job();
  EXPECT_EQ(done["error"], "Open a source first.");
  EXPECT_TRUE(done["result"].is_null());
}

// A capture that waits for the test before it "finishes", writing a backup where it was told.
struct GatedCapture {
  // Guards the fields below, which the capture's thread and the test's thread both use. Both
  // directions share one condition variable, so every change wakes all waiters and each tests its
  // own condition again.
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  bool running = false;
  fs::path destination;

  CaptureFn fn() {
    // The function keeps a pointer to this object, so the object must outlive the server that
    // holds the function.
    return [this](const fs::path& dest, const Progress& progress, const CancelCheck& cancelled) {
      {
        std::unique_lock l(lock);
        running = true;
        destination = dest;
        changed.notify_all();
        // Reported while the lock is still held. wait_running cannot return until the wait below
        // releases it, so a test that has passed wait_running can rely on this message and on the
        // destination being set.
        progress("Backing up …", 0.5);
        // The cancel check is only called when the thread wakes, so a cancel request alone does
        // not end the wait; someone must also notify.
        changed.wait(l, [&] { return open || cancelled(); });
        running = false;
      }
      // Checked again after the wait, so cancelling wins even if the gate was opened too, and no
      // backup is written then.
      if (cancelled()) throw UserError("Capture cancelled.");
      testing::BackupBuilder backup(dest / "00008101-CAPTURED");
      backup.write_info_plist(
          {.device_name = "Captured", .product_name = {}, .last_backup_date = 1.7e9});
      backup.create_manifest_db();
      return *describe_backup(dest / "00008101-CAPTURED");
    };
  }
  // Blocks without a time limit. Call it only after a capture was started and before finish,
  // because a capture that has already run through sets running back to false and would leave this
  // waiting.
  void wait_running() {
    std::unique_lock l(lock);
    changed.wait(l, [&] { return running; });
  }
  void finish() {
    std::lock_guard l(lock);
    // The gate stays open once opened. Calling this before the capture starts is allowed and lets
    // it run through without stopping.
    open = true;
    changed.notify_all();
  }
};

class CaptureTest : public ::testing::Test {
 protected:
  TempDir home_;
  // Must come before the server, whose initialiser takes the function from it, and which is then
  // destroyed first.
  GatedCapture capture_;
  ServedApp server_{linux_home(home_.path()), capture_.fn()};
};

TEST_F(CaptureTest, BusyWhileATaskRunsAndTheTaskIsLeftAlone) {
  Source db;
  db.kind = SourceKind::db;
  db.path = home_ / "x" / "ChatStorage.sqlite";
  server_.app().add_source(db);
  ASSERT_EQ(server_.post("/api/capture", "").body, R"({"started":true})");
  // The capture is now held at the gate, so the requests below meet a running task every time and
  // not only when the timing happens to suit.
  capture_.wait_running();
  for (const char* route : {"/api/export", "/api/capture"}) {
    HttpReply reply = server_.post(route, "{}");
    EXPECT_EQ(reply.status, 409) << route;
    EXPECT_EQ(reply.body, R"({"error":"Busy."})");
  }
  // Index 0 is a valid source here, so the 409 can only come from the running task.
  EXPECT_EQ(server_.post("/api/open", R"({"index":0})").status, 409);
  Json status = server_.get("/api/status").json();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["message"], "Backing up …");
  capture_.finish();
  // Into the default output folder: discovery lists the capture after the hand-added source.
  Json done = server_.wait_for_job();
  EXPECT_EQ(done["result"], (Json{{"index", 1}})) << done.dump();
  EXPECT_EQ(capture_.destination, home_ / "WhatsApp iPhone capture");
  Json sources = server_.get("/api/sources").json()["sources"];
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1]["is_capture"], true);
}

TEST_F(CaptureTest, CaptureIntoAnotherFolderIsListedFirstFromThenOn) {
  server_.dialog().answer((home_ / "elsewhere").string());
  server_.post("/api/choose-folder", R"({"kind":"out"})");
  // Opened in advance: this test is about where the backup lands, not about what happens while it
  // is being made.
  capture_.finish();
  ASSERT_EQ(server_.post("/api/capture", "").body, R"({"started":true})");
  // This capture lies outside the default output folder and is put first in the list, unlike the
  // one in the test above, which came after the hand-added source.
  EXPECT_EQ(server_.wait_for_job()["result"], (Json{{"index", 0}}));
  Source other;
  other.kind = SourceKind::db;
  other.path = home_ / "y" / "ChatStorage.sqlite";
  Json sources = server_.get("/api/sources").json()["sources"];
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["path"],
            (home_ / "elsewhere" / "WhatsApp iPhone capture" / "00008101-CAPTURED").string());
}

TEST_F(CaptureTest, CancelStopsACaptureWithItsOwnMessage) {
  ASSERT_EQ(server_.post("/api/capture", "").body, R"({"started":true})");
  capture_.wait_running();
  EXPECT_EQ(server_.post("/api/cancel", "").body, R"({"ok":true})");
  {
    // Wakes the capture so that it sees the cancel request, which was already answered. Taking the
    // lock ensures the capture is really waiting and not between its check and its sleep, where a
    // notification would be lost.
    std::lock_guard l(capture_.lock);
    capture_.changed.notify_all();
  }
  EXPECT_EQ(server_.wait_for_job()["error"], "Capture cancelled.");
}

}  // namespace
}  // namespace talvex
