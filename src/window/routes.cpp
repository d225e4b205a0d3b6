/*
 * Answers the window page's HTTP API: a GET target, or a POST target with its JSON body, is turned
 * into a status with JSON or ready text. POST targets are looked up in one table. Handlers read
 * the body through field helpers that throw std::invalid_argument for a wrong type, while a
 * refused folder comes back as a normal 200 answer with its reason. Opening, capturing and
 * exporting are handed to the app's job, and the answer says only whether it took the work.
 * Choosing a folder blocks the request thread until the dialog answers or the time runs out.
 */
#include "window/routes.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "export/page_text.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "sources/apps.h"
#include "sources/discover.h"
#include "sources/recognise.h"
#include "window/mac_access.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

Answer ok() { return {200, Json{{"ok", true}}}; }
Answer bad_request(const std::string& why) { return {400, Json{{"error", why}}}; }
// The refusal's English, and its key and values as "error_note" when it has a key.
Answer not_added(const Phrase& why) {
  Json out{{"added", false}, {"error", why.text}};
  if (!why.key.empty()) out["error_note"] = phrase_json(why);
  return {200, out};
}
// Sent when the job does not accept the work, so the page can tell this from a bad request.
Answer busy() { return {409, Json{{"error", "Busy."}}}; }
Answer started() { return {200, Json{{"started", true}}}; }

// --- Body fields ---------------------------------------------------------------------------

// The field `key` of the body, or null when it is missing.
const Json& field(const Json& body, const char* key) {
  // Static, so that the reference returned for a missing key outlives the call. Its value is null,
  // so callers that must tell a missing key from an explicit null also ask contains().
  static const Json missing;
  if (!body.is_object()) throw std::invalid_argument("The request body is not a JSON object.");
  auto it = body.find(key);
  return it == body.end() ? missing : *it;
}

// A text field; missing or null reads as the empty text.
std::string text_field(const Json& body, const char* key) {
  const Json& value = field(body, key);
  if (value.is_null()) return "";
  if (!value.is_string())
    throw std::invalid_argument(std::string("\"") + key + "\" is not a text.");
  return value.get<std::string>();
}

// An app key; anything that is not one reads as "whatsapp".
std::string app_field(const Json& body) {
  const Json& value = field(body, "app");
  // A number or a list here falls through to the default, where text_field() would throw.
  if (value.is_string()) {
    const std::string key = value.get<std::string>();
    for (const App& app : APPS) {
      if (app.key == key) return key;
    }
  }
  return "whatsapp";
}

// A number cut toward zero; values beyond the 64-bit range stay beyond every list's end.
std::int64_t integer_of(const Json& value, const char* key) {
  if (value.is_number_integer()) {
    // Unsigned values count as integers too, and one above the signed maximum would turn negative
    // in the cast below. 9223372036854775808 is therefore read as 9223372036854775807, which an
    // index check still refuses as too large.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // 2.9 becomes 2, and -0.5 becomes 0, so as an index it means the first entry.
    const double d = std::trunc(value.get<double>());
    // Converting a double outside the 64-bit range is undefined, so the limit sits at 9.2e18,
    // slightly below 2^63 (about 9.223e18).
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  throw std::invalid_argument(std::string("\"") + key + "\" is not a number.");
}

// The truth value of a field the way the page's scripts mean it; missing reads as true.
bool truth_field(const Json& body, const char* key) {
  // Has to come before field(), which returns null for a missing key as well, and null reads as
  // false here. A body that is not an object goes on to field() and throws there.
  if (body.is_object() && !body.contains(key)) return true;
  const Json& value = field(body, key);
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // (The library's empty() is false for every text, so texts are asked themselves.)
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// Absent for a missing or null field, which is not the same as an empty list: [] gives a present
// vector with no keys. A single entry that is not a number throws, so no partial list is returned.
std::optional<std::vector<std::int64_t>> chat_keys_field(const Json& body) {
  const Json& value = field(body, "chat_pks");
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) throw std::invalid_argument("\"chat_pks\" is not a list.");
  std::vector<std::int64_t> keys;
  for (const Json& key : value) keys.push_back(integer_of(key, "chat_pks"));
  return keys;
}

// --- GET ----------------------------------------------------------------------------------

Json chat_json(const Chat& chat) {
  Json out;
  out["pk"] = chat.pk;
  out["name"] = chat.name;
  out["kind"] = chat_kind_word(chat.kind);
  out["count"] = chat.count;
  // A chat without a last date gets an empty text, so the key is present in each entry.
  out["last"] = chat.last_date ? chat.last_date->format("%Y-%m-%d") : "";
  out["archived"] = chat.archived;
  return out;
}

Answer get_sources(WindowApp& app) {
  // Comes first so that the sources and the refusals below are both read after the refresh. The
  // length of this source list is also the bound post_open() checks its index against.
  app.refresh_sources();
  Json list = Json::array();
  for (const Source& source : app.sources()) list.push_back(source_json(source));
  Json out;
  out["sources"] = std::move(list);
  out["out_dir"] = path_text(app.out_dir());
  // Each refusal as its English and, for the page's language, its key and values.
  Json skipped = Json::array();
  for (const Phrase& why : app.skipped_sources()) {
    skipped.push_back({{"text", why.text}, {"note", phrase_json(why)}});
  }
  out["skipped"] = std::move(skipped);
  // Stays true until a request has been noted as finding no dialog; a cancelled dialog does not
  // change it.
  out["dialog"] = !app.pick_requests().dialog_missing();
  out["pdf"] = app.can_print();
  return {200, out};
}

Answer get_chats(WindowApp& app) {
  Json list = Json::array();
  for (const Chat& chat : app.chats()) list.push_back(chat_json(chat));
  return {200, Json{{"chats", std::move(list)}}};
}

Answer get_access(WindowApp& app) {
  std::vector<std::string> blocked = mac_access_problems(app.platform());
  Json out;
  out["ok"] = blocked.empty();
  out["blocked"] = blocked;
  out["mac"] = is_mac(app.platform());
  out["frozen"] = is_frozen(app.platform(), running_executable());
  return {200, out};
}

// --- POST ---------------------------------------------------------------------------------

Answer post_open(WindowApp& app, const Json& body) {
  const Json& index_value = field(body, "index");
  // A missing index becomes -1, which the range check below answers with "Choose a source first."
  // An explicit null is not missing: it reaches integer_of() and throws.
  const std::int64_t index =
      index_value.is_null() && !body.contains("index") ? -1 : integer_of(index_value, "index");
  const std::string password = text_field(body, "password");
  const std::string key = app_field(body);
  if (index < 0 || index >= static_cast<std::int64_t>(app.sources().size())) {
    const Phrase why = keyed("choose_source", "Choose a source first.");
    return {400, Json{{"error", why.text}, {"error_note", phrase_json(why)}}};
  }
  WindowApp* a = &app;
  // Index, password and key are captured by value because these locals end with this call, while
  // the job may still be running. The app is held by pointer and has to outlive the job.
  return app.job().start([a, index, password, key] { return a->open(index, password, key); })
             ? started()
             : busy();
}

Answer post_capture(WindowApp& app, const Json&) {
  WindowApp* a = &app;
  return app.job().start([a] { return a->capture(); }) ? started() : busy();
}

// The formats of an export body into `choices`: absent means both; otherwise a list of
// "html", "csv", "json" and "pdf", not empty. The reason it is not, when it is not.
std::optional<std::string> read_formats(const Json& body, ExportChoices& choices) {
  const Json& value = field(body, "formats");
  // A missing key leaves the choices as the caller set them up. An explicit null goes on to the
  // list check and is refused.
  if (value.is_null() && !body.contains("formats")) return std::nullopt;
  constexpr char WHY[] =
      "\"formats\" must list some of \"html\", \"csv\", \"json\" and \"pdf\".";
  if (!value.is_array() || value.empty()) return WHY;
  // Cleared first, so the list is the whole choice: ["csv", "csv"] leaves only csv on. When a
  // later entry is refused, some flags may already be set, so the caller must drop the choices.
  choices.html = choices.csv = choices.json = choices.pdf = false;
  for (const Json& format : value) {
    if (format == "html") {
      choices.html = true;
    } else if (format == "csv") {
      choices.csv = true;
    } else if (format == "json") {
      choices.json = true;
    } else if (format == "pdf") {
      choices.pdf = true;
    } else {
      // An entry that is not a text, such as 1, equals none of the names and ends here too.
      return WHY;
    }
  }
  return std::nullopt;
}

Answer post_export(WindowApp& app, const Json& body) {
  // Every field is read and checked before the job starts, so a bad request starts nothing.
  auto keys = chat_keys_field(body);
  ExportChoices choices;
  choices.include_media = truth_field(body, "include_media");
  if (auto why = read_formats(body, choices)) return bad_request(*why);
  // The JSON library's [] on a const object needs the key to exist, hence contains() first. Unlike
  // "include_media", this field takes only a real boolean: 1 is answered with 400.
  if (body.contains("include_archived")) {
    const Json& archived = body["include_archived"];
    if (!archived.is_boolean()) return bad_request("\"include_archived\" must be true or false.");
    choices.include_archived = archived.get<bool>();
  }
  const std::string lang = text_field(body, "lang");
  // An empty or missing language keeps the default of the choices.
  if (!lang.empty()) {
    std::optional<Lang> named = lang_named(lang);
    if (!named) return bad_request("\"lang\" must be \"en\" or \"ar\".");
    choices.lang = *named;
  }
  choices.timezone = text_field(body, "timezone");
  const std::string out_dir = text_field(body, "out_dir");
  WindowApp* a = &app;
  return app.job().start(
             [a, keys, choices, out_dir] { return a->run_export(keys, choices, out_dir); })
             ? started()
             : busy();
}

Answer post_open_privacy(WindowApp& app, const Json&) {
  open_privacy_settings(app.platform(), app.desktop());
  return ok();
}

Answer post_relaunch(WindowApp& app, const Json&) {
  // The answer goes out long before the half second is over. A new instance that cannot be
  // started leaves the program running; the page has its answer already and shows nothing.
  try {
    // The work folder's path is copied into the callback, so the clean-up does not reach back into
    // the app.
    relaunch_self(app.platform(), app.desktop(), [work = app.work_path()] { remove_tree(work); });
  } catch (const std::exception&) {
  }
  return ok();
}

Answer post_cancel(WindowApp& app, const Json&) {
  // The answer says that the cancel was passed on, not that the job has ended.
  app.job().cancel();
  return ok();
}

constexpr char NOT_A_BACKUP[] =
    "That folder is not an iPhone backup (no Manifest.db). If a backup is still running, wait for "
    "it to finish.";
constexpr char NOT_ANDROID[] = "not an Android WhatsApp folder";

// The answer for a recognised source: it goes to the front of the list.
Answer added(WindowApp& app, Source source) {
  // Read before the source is moved into the app, since a moved-from source can no longer be
  // relied on for its values.
  const bool encrypted = source.encrypted;
  const SourceKind kind = source.kind;
  Json out;
  out["added"] = true;
  out["index"] = app.add_source(std::move(source));
  out["encrypted"] = encrypted;
  out["kind"] = source_kind_name(kind);
  return {200, out};
}

Answer add_backup_folder(WindowApp& app, const fs::path& folder) {
  std::optional<Source> source = backup_in_folder(folder);
  if (!source) return not_added(keyed("not_a_backup", NOT_A_BACKUP));
  // A folder can be recognised as a backup and still carry a refusal; its own reason is then sent
  // and nothing is added.
  if (source->refusal) return not_added(*source->refusal);
  return added(app, std::move(*source));
}

Answer add_android_folder(WindowApp& app, const fs::path& folder, const std::string& key) {
  std::optional<Source> source = describe_android(folder, key);
  if (!source) return not_added(NOT_ANDROID);
  return added(app, std::move(*source));
}

// A folder typed or pasted into the page: "backup" and "android" recognise it as the dialogs'
// choices are; without a kind it may be either.
Answer post_add_path(WindowApp& app, const Json& body) {
  const std::string text = text_field(body, "path");
  const std::string which = text_field(body, "kind");
  const std::string key = app_field(body);
  // An empty text stays an empty path, which both branches below turn away before looking for a
  // source.
  const fs::path path = text.empty() ? fs::path() : expand_user(text, app.platform());
  if (which == "backup" || which == "android") {
    if (text.empty()) return not_added(keyed("path_needed", "Type or paste the folder's path."));
    if (!is_folder(path)) {
      return not_added(keyed("no_folder_at", "There is no folder at " + path_text(path) + ".",
                             {{"path", path_text(path)}}));
    }
    return which == "backup" ? add_backup_folder(app, path) : add_android_folder(app, path, key);
  }
  // A kind is either one of the two above or empty; an empty one goes on to try both.
  if (!which.empty()) return bad_request("\"kind\" must be \"backup\" or \"android\".");
  std::optional<Source> source;
  if (!path.empty() && is_folder(path)) {
    // Android is tried first and a backup only when that finds nothing, so a folder that would
    // pass as both is added as Android.
    source = describe_android(path, key);
    if (!source) source = describe_backup(path);
  }
  if (!source) return not_added("not a backup folder");
  if (source->refusal) return not_added(*source->refusal);
  return added(app, std::move(*source));
}

// The answer when the dialog showed nothing: "no_dialog" tells the page to offer its path
// field.
Json dismissed(const PickAnswer& picked, const char* key, Json value) {
  // The "no_dialog" key is written only when it is true: a cancelled dialog gives {"added":
  // false}, a missing one {"added": false, "no_dialog": true}.
  Json out;
  out[key] = std::move(value);
  if (picked.no_dialog) out["no_dialog"] = true;
  return out;
}

Answer choose_android(WindowApp& app, const Json& body) {
  const std::string key = app_field(body);
  const std::string title =
      "Choose the '" + std::string(app_row(key).android_folder) + "' folder copied from the phone";
  const PickAnswer picked = pick(app.pick_requests(), app.platform().home, title);
  // Empty covers a cancelled dialog, a failed one, one that cannot be shown and a request that
  // timed out.
  if (picked.folder.empty()) return {200, dismissed(picked, "added", false)};
  return add_android_folder(app, utf8_path(picked.folder), key);
}

Answer choose_out(WindowApp& app) {
  const PickAnswer picked = pick(app.pick_requests(), app.out_dir(), "Save the export where?");
  // With nothing chosen the current output folder stays, and "path" goes back as an empty text.
  if (!picked.folder.empty()) app.set_out_dir(utf8_path(picked.folder));
  return {200, dismissed(picked, "path", picked.folder)};
}

Answer choose_backup(WindowApp& app) {
  const std::vector<fs::path> roots = backup_roots(app.platform());
  // Starts the dialog in the first known backup root, or in the home folder when there is none.
  const fs::path initial = roots.empty() ? app.platform().home : roots.front();
  const PickAnswer picked = pick(app.pick_requests(), initial, "Choose the iPhone backup folder");
  if (picked.folder.empty()) return {200, dismissed(picked, "added", false)};
  return add_backup_folder(app, utf8_path(picked.folder));
}

// A missing or unknown kind, or one that is not a text, opens the backup dialog; post_add_path()
// answers an unknown kind with 400 instead.
Answer post_choose_folder(WindowApp& app, const Json& body) {
  const Json& kind = field(body, "kind");
  const std::string which = kind.is_string() ? kind.get<std::string>() : "";
  if (which == "android") return choose_android(app, body);
  if (which == "out") return choose_out(app);
  return choose_backup(app);
}

Answer post_open_path(WindowApp& app, const Json& body) {
  const std::string text = text_field(body, "path");
  if (text.empty()) return ok();
  std::error_code ec;
  // Absolute, so that the started program never reads the path as one of its options.
  const fs::path path = fs::absolute(utf8_path(text), ec);
  // A path that cannot be made absolute or does not exist is passed over, and the page still gets
  // ok, so that answer does not prove that something was opened.
  if (ec || !fs::exists(path, ec) || ec) return ok();
  if (is_folder(path)) {
    app.desktop().show_folder(path_text(path));
  } else {
    app.desktop().open_url(file_url(path, app.platform()));
  }
  return ok();
}

// Pairs a target with its handler. Handlers that need nothing from the body still take it, so that
// they fit this one function type.
struct PostRoute {
  const char* target;
  Answer (*answer)(WindowApp&, const Json&);
};

// Both is_post_route() and answer_post_route() walk this table, so a row added here makes a target
// known to both.
constexpr PostRoute POST_ROUTES[] = {
    {"/api/open", post_open},           {"/api/capture", post_capture},
    {"/api/export", post_export},       {"/api/open-privacy", post_open_privacy},
    {"/api/relaunch", post_relaunch},   {"/api/cancel", post_cancel},
    {"/api/add-path", post_add_path},   {"/api/choose-folder", post_choose_folder},
    {"/api/open-path", post_open_path},
};

}  // namespace

// Absent for an unknown target, which leaves that reply to the caller. Targets are compared whole:
// "/api/ping?x=1" does not match "/api/ping".
std::optional<Answer> answer_get_route(WindowApp& app, const std::string& target) {
  if (target == "/api/ping") {
    app.ping();
    return ok();
  }
  if (target == "/api/sources") return get_sources(app);
  if (target == "/api/chats") return get_chats(app);
  // The status is text already, so it goes in the answer's third member and the JSON stays null.
  if (target == "/api/status") return Answer{200, nullptr, app.job().status_text()};
  if (target == "/api/access") return get_access(app);
  return std::nullopt;
}

bool is_post_route(const std::string& target) {
  for (const PostRoute& route : POST_ROUTES) {
    if (target == route.target) return true;
  }
  return false;
}

// A std::invalid_argument thrown over a body field is not caught here; the caller has to turn it
// into a reply.
Answer answer_post_route(WindowApp& app, const std::string& target, const Json& body) {
  for (const PostRoute& route : POST_ROUTES) {
    if (target == route.target) return route.answer(app, body);
  }
  return {404, Json{{"error", "not found"}}};
}

}  // namespace talvex
