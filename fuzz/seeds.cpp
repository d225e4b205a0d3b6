// Writes the seed corpus of every fuzz target, made with the tests' fixture builders:
//   talvex_fuzz_seeds <folder>
// gives <folder>/<target>/<seed> for each target. Nothing of it is kept in the repository.

#include <iostream>

#include "capture/device_link.h"
#include "export/csv.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "sources/plist_check.h"
#include "sources/sqlite.h"
#include "support/android_store_builder.h"
#include "support/backup_builder.h"
#include "support/encrypted_backup_builder.h"
#include "support/http_client.h"
#include "support/ios_extras_builder.h"
#include "support/plist_builder.h"
#include "support/scripted_transport.h"
#include "support/temp_dir.h"

namespace talvex::fuzz {
namespace {

using testing::PlistValue;

// Numbers the seeds of one target from seed-1 upwards. The count belongs to the writer and not to
// the folder, so a target needs a single writer: a second one would start at seed-1 again.
class SeedWriter {
 public:
  SeedWriter(const fs::path& root, const std::string& target) : folder_(root / target) {
    fs::create_directories(folder_);
  }
  void add(const std::string& bytes) {
    write_bytes(folder_ / ("seed-" + std::to_string(++count_)), bytes);
  }

 private:
  fs::path folder_;
  int count_ = 0;
};

// Fills three targets in one go because they share the encrypted backups built under work: each
// backup gives a manifest and a keybag, and one of them the archives. Like the other seed
// functions, it returns the names of its targets for main to print.
std::string backup_plist_seeds(const fs::path& root, const fs::path& work) {
  SeedWriter plists(root, "plist"), archives(root, "keyed_archive"), keybags(root, "keybag");
  using testing::PlistFormat;
  for (PlistFormat format : {PlistFormat::binary, PlistFormat::xml}) {
    plists.add(testing::to_plist_bytes(
        testing::manifest_plist({true, 1.7e9, "Sam's iPhone", "iPhone15,2"}), format));
    plists.add(testing::to_plist_bytes(
        testing::info_plist({"Sam's iPhone", "iPhone 14 Pro", 1.7e9}), format));
    plists.add(testing::to_plist_bytes(
        PlistValue::dict(
            {{"SnapshotState", PlistValue::string("finished")},
             {"Items", PlistValue::array({PlistValue::integer(7), PlistValue::real(0.5),
                                          PlistValue::uid(3), PlistValue::data("\x01\x02")})}}),
        format));
    // Just past the depth limit, which mutations move to either side.
    plists.add(testing::nested_arrays(PLIST_MAX_DEPTH + 1, format));
  }
  plists.add(testing::shared_arrays(24, 2));
  // An encrypted backup of the current scheme (keybag with DPSL, ManifestKey) and one of the
  // old scheme, whose Manifest.db is in the clear and gives the file records' archives.
  for (std::uint32_t dp_iterations : {1000u, 0u}) {
    // The round count is part of the name, giving backup-1000 and backup-0, so the two backups do
    // not mix their files.
    const fs::path folder = work / ("backup-" + std::to_string(dp_iterations));
    testing::EncryptedBackupOptions options;
    options.dp_iterations = dp_iterations;
    // The base row that the next two copy and alter, so that the manifest describes a plain file,
    // a file whose key is held by reference, and a folder.
    testing::BackupFileSpec chat{"AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
                                 "ChatStorage.sqlite", "SQLite format 3"};
    testing::BackupFileSpec by_reference = chat;
    by_reference.relative_path = "Media/a.jpg";
    by_reference.key_by_reference = true;
    testing::BackupFileSpec folder_row = chat;
    folder_row.relative_path = "Media";
    folder_row.flags = 2;
    testing::write_encrypted_backup(folder, options, {chat, by_reference, folder_row});
    plists.add(*read_file(folder / "Manifest.plist"));
    keybags.add(testing::manifest_plist_data(folder, "BackupKeyBag"));
    // The pass with 1000 rounds ends here, with its manifest and keybag written. The pass with 0
    // goes on, as its Manifest.db can be opened as ordinary SQLite without decrypting it first.
    if (dp_iterations != 0) continue;
    Database db = Database::open_immutable(folder / "Manifest.db");
    Statement rows = db.prepare("SELECT file FROM Files");
    while (rows.step()) archives.add(rows.get_text(0));
  }
  return "plist, keyed_archive, keybag";
}

// Covers the way from key to database: key files in several forms, encrypted containers of each
// format, and the compressed data that a container holds. The containers share one made-up
// database and differ in format, key and header.
std::string android_seeds(const fs::path& root) {
  SeedWriter keys(root, "android_key"), headers(root, "android_header"),
      plaintexts(root, "android_inflate");
  // The same kind of secret in different wrappings: a phone's key file, a backup key as a
  // serialized Java byte array, and that same backup key as plain hex text.
  keys.add(testing::test_phone_key_file());
  keys.add(testing::java_byte_array_file(testing::from_hex(testing::TEST_BACKUP_KEY_HEX)));
  keys.add(testing::TEST_BACKUP_KEY_HEX);

  const std::string database = testing::fake_sqlite_bytes(3000);
  const AndroidKey backup_key = android_key_from_hex(testing::TEST_BACKUP_KEY_HEX);
  for (AndroidFormat format :
       {AndroidFormat::crypt12, AndroidFormat::crypt14, AndroidFormat::crypt15}) {
    // Made anew in each pass, so the header variant that crypt14 switches on below does not carry
    // over to crypt15.
    testing::ContainerOptions options;
    options.format = format;
    options.server_salt = testing::test_server_salt();
    options.google_id_salt = testing::test_google_id_salt();
    // crypt15 is encrypted with the AES key derived from the backup key, the two older formats
    // with the one from the phone's key file. The pairing must match the key seeds above.
    const testing::Bytes32 key =
        format == AndroidFormat::crypt15 ? backup_key.aes_key : testing::test_phone_aes_key();
    // The leading byte is the format's value plus one, which keeps 0 free, even for a format whose
    // value is 0. The extra crypt14 seed below uses that 0.
    const char named = static_cast<char>(static_cast<int>(format) + 1);
    headers.add(named +
                testing::build_android_container(testing::zlib_compress(database), key, options));
    if (format == AndroidFormat::crypt14) {
      options.length_byte_and_flag = true;
      // This container holds the database uncompressed, unlike the ones above. The prefix is the
      // character '\0' and not the string "\0", which would add nothing, as a C string ends at its
      // first zero byte.
      headers.add('\0' + testing::build_android_container(database, key, options));
    }
  }
  // Two compressed databases, the second at level 9, then a database that was not compressed at
  // all, then compressed data that unpacks to the start of a ZIP archive instead of a database.
  plaintexts.add(testing::zlib_compress(database));
  plaintexts.add(testing::zlib_compress(testing::fake_sqlite_bytes(3000, 2, false), 9));
  plaintexts.add(database);
  plaintexts.add(testing::zlib_compress(std::string("PK\x03\x04", 4) + "an archive"));
  return "android_key, android_header, android_inflate";
}

// The device_link target's input: a count byte, messages with 16-bit lengths, the raw stream.
std::string phone_script(const std::vector<PlistValue>& messages, const std::string& stream) {
  // The count has a single byte, so a script can hold at most 255 messages.
  std::string out(1, static_cast<char>(messages.size()));
  for (const PlistValue& message : messages) {
    const std::string bytes = testing::to_plist_bytes(message);
    // The length goes low byte first: 300 is 0x012C and is written as 2C 01. A message must stay
    // below 65536 bytes, or the two bytes no longer give its length.
    out += static_cast<char>(bytes.size() & 0xFF);
    out += static_cast<char>(bytes.size() >> 8);
    out += bytes;
  }
  return out + stream;
}

// Puts the name in front of the arguments, so the result is one array, [name, argument, ...]. The
// arguments are taken by value because the insertion changes them.
PlistValue message(const std::string& name, std::vector<PlistValue> arguments = {}) {
  arguments.insert(arguments.begin(), PlistValue::string(name));
  return PlistValue::array(std::move(arguments));
}

std::string device_link_seeds(const fs::path& root) {
  SeedWriter seeds(root, "device_link");
  const std::string udid = "00008110-001A2B3C4D5E6F70";
  // The name a backup gives this file, worked out from its domain and path. The stream below
  // stores it as the device's folder, then the first two characters of the id, then the id.
  const std::string id = testing::BackupBuilder::file_id(
      "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite");
  const PlistValue upload =
      message("DLMessageUploadFiles",
              {PlistValue::dict(), PlistValue::string(""), PlistValue::integer(4096)});
  // The files that follow an upload message, closed by an end mark. The stream comes after the
  // messages in a script, so the same bytes serve both of the longer sessions.
  const std::string stream =
      testing::stream_file("ChatStorage.sqlite", udid + "/" + id.substr(0, 2) + "/" + id,
                           "SQLite format 3", 7) +
      testing::stream_file("Status.plist", udid + "/Status.plist", "bplist00") +
      testing::stream_end();
  const PlistValue end = message("DLMessageProcessMessage",
                                 {PlistValue::dict({{"ErrorCode", PlistValue::integer(0)}})});
  // The shortest complete session: one upload, then the closing message with error code 0.
  seeds.add(phone_script({upload, end}, stream));
  // The order matters, as each step uses what the one before left: Status.plist arrives with the
  // upload, is moved to Moved, copied to Copy, asked for and then removed. Missing is never
  // created, so the download request names one file that exists and one that does not.
  seeds.add(phone_script(
      {message("DLMessageCreateDirectory", {PlistValue::string(udid + "/Snapshot")}), upload,
       message("DLMessageMoveItems",
               {PlistValue::dict({{udid + "/Status.plist", PlistValue::string(udid + "/Moved")}})}),
       message("DLMessageCopyItem",
               {PlistValue::string(udid + "/Moved"), PlistValue::string(udid + "/Copy")}),
       message("DLContentsOfDirectory", {PlistValue::string(udid)}),
       message("DLMessageDownloadFiles",
               {PlistValue::array(
                   {PlistValue::string(udid + "/Copy"), PlistValue::string(udid + "/Missing")})}),
       message("DLMessageRemoveItems", {PlistValue::array({PlistValue::string(udid + "/Copy")})}),
       message("DLMessageGetFreeDiskSpace"), message("DLMessageDisconnect")},
      stream));
  // A session that ends in an error, with an uploaded file whose path climbs out of the device's
  // folder through "..".
  seeds.add(phone_script(
      {upload, message("DLMessageProcessMessage",
                       {PlistValue::dict({{"ErrorCode", PlistValue::integer(-38)},
                                          {"ErrorDescription", PlistValue::string("failed")}})})},
      testing::stream_file("a", udid + "/../escape", "x") + testing::stream_end()));
  return "device_link";
}

std::string text_seeds(const fs::path& root) {
  SeedWriter naming(root, "naming"), html(root, "html"), csv(root, "csv");
  // Texts 1, 2 and 3 are used again by index for the csv seeds, so new ones belong at the end.
  // Some break a naming rule on purpose: reserved characters, a control character, a no-break
  // space, 70 letters, and UTF-8 that is invalid or cut short. In the last text, \x1E and \x1F are
  // followed by letters outside a to f, which would otherwise be read as part of the escape.
  const std::vector<std::string> texts = {
      "Family \xF0\x9F\x91\xAA",
      "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF <b>&amp;</b>",
      "see https://example.com/a?b=1&c=\"2\" and http://x.y",
      "CON.txt a/b:c*d?e\"f<g>h|i\t\x01 \xC2\xA0 trailing. ",
      std::string(70, 'z') + " .",
      "15555550123@s.whatsapp.net",
      "\xFF\xC3\x28 invalid \xE2\x82",
      "Mom\x1Emom\x1FMOM (9)\x1EMom",
  };
  for (const std::string& text : texts) {
    naming.add(text);
    html.add(text);
  }
  // The name and the message text hold commas, quotes and a line break, the characters that force
  // a CSV field into quotes.
  Chat chat;
  chat.name = "Family, \"the\" group";
  chat.kind = ChatKind::group;
  chat.jid = "120363000000000000@g.us";
  Message m;
  m.kind = MessageKind::text;
  m.text = "line one\r\nline two, with \"quotes\"";
  m.sender = "Sam";
  std::string record;
  CsvWriter::format_record(csv_row(chat, m), record);
  // Each csv seed starts with a control byte in front of its text. Here it is a zero byte, which
  // has to be added as a character to survive.
  csv.add('\0' + record + record);
  csv.add('\3' + record);
  csv.add("\x04" + texts[3] + "\x1F" + texts[1] + "\x1E" + texts[2]);
  // Text the writer did not make: a quote that is never closed, a CRLF inside it and a carriage
  // return on its own.
  csv.add("\x09\x10\"open quote\r\nand a lone\rreturn");
  return "naming, html, csv";
}

// The http target reads its request through FuzzedDataProvider, so any bytes make a request;
// the page's own requests give it a start.
std::string http_seeds(const fs::path& root) {
  SeedWriter seeds(root, "http");
  // The origin must stay equal to the one the http target builds from its port, 4321; with another
  // port the seeds would no longer carry a matching origin.
  const testing::Headers page = {{"Origin", "http://127.0.0.1:4321"},
                                 {"X-Talvex-Session", "SessionSecretForTests-0123456789abcdefghijk"}};
  // The bodies are named strings because request_text takes their address. Their keys are among
  // the field names the http target itself picks from.
  const std::string open = R"({"index": 0, "password": "", "app": "whatsapp"})";
  const std::string add = R"({"path": "phone", "app": "whatsapp"})";
  const std::string export_all = R"({"chats": null, "include_media": true, "out_dir": "out"})";
  seeds.add(testing::request_text("GET", "/api/status", page));
  seeds.add(testing::request_text("POST", "/api/add-path", page, &add));
  seeds.add(testing::request_text("POST", "/api/open", page, &open));
  seeds.add(testing::request_text("POST", "/api/export", page, &export_all));
  // Sent without the page's headers, so it carries neither an origin nor a session.
  seeds.add(testing::request_text("DELETE", "/api/chats", {}));
  return "http";
}

// Names as a chat database, a backup or a phone gives them, escaping ones among them.
std::string contained_seeds(const fs::path& root) {
  SeedWriter seeds(root, "contained");
  for (const char* name : {"Media/a.jpg", "a.jpg", "link.jpg", "secret", "deep/b.jpg", "ab12",
                           "../outside/secret", "Media\\..\\..\\x", "C:x", "./a/./b",
                           "dangling", "Linked/secret", "caf\xc3\xa9.jpg", "a/b:c"})
    seeds.add(name);
  // The explicit length of 7 keeps the zero byte and what follows it; built from the bare literal,
  // the name would end after "a".
  seeds.add(std::string("a\0/../x", 7));
  return "contained";
}

// The iPhone store's blobs: a reply's metadata in both forms, a picture's, receipts with and
// without reactions.
std::string ios_blob_seeds(const fs::path& root) {
  // Both targets get the same seeds, since the blobs are largely protocol-buffer messages. The
  // packed and the plain JID near the end lead to the two branches of the protobuf target's JID
  // check.
  SeedWriter blobs(root, "ios_blobs"), protobuf(root, "protobuf");
  using testing::pb_bytes;
  using testing::pb_varint;
  const std::string jid = "15555550123@s.whatsapp.net";
  const std::vector<std::string> seeds = {
      pb_bytes(5, "3A0000000000000000AB") + pb_bytes(6, jid) + pb_bytes(19, pb_bytes(1, "hi")),
      pb_bytes(5, "3A0000000000000000AB") + pb_bytes(19, pb_bytes(3, pb_varint(1, 1))),
      pb_bytes(4, "/v/t62.7118-24/x.enc") + pb_varint(13, 0) + pb_varint(72, 1),
      testing::to_plist_bytes(
          PlistValue::dict({{"senderJID", PlistValue::string(jid)},
                            {"quotedMessageData", PlistValue::data(pb_bytes(1, "hi"))}})),
      pb_varint(4, 2) + testing::pb_reaction("", "\xF0\x9F\x91\x8D", 1700000000000),
      testing::pb_reaction("15555550123", "A", 1) + testing::pb_reaction("4915112345", "", 2),
      pb_bytes(2, pb_bytes(1, testing::packed_jid_bytes("15555550123")) + pb_varint(4, 1)) +
          pb_varint(3, 1700000000) + testing::pb_fixed32(9, 7) + testing::pb_fixed64(10, 8),
      testing::packed_jid_bytes("15555550123"),
      jid,
  };
  for (const std::string& seed : seeds) {
    blobs.add(seed);
    protobuf.add(seed);
  }
  return "ios_blobs, protobuf";
}

// Serialized files of the old Android layout's thumb_image, a few of them broken.
std::string java_file_seeds(const fs::path& root) {
  SeedWriter seeds(root, "java_file");
  // A full path as a phone stores it. The seeds after it start directly at Media/, climb out of
  // Media with "..", or lose their last 20 bytes, so that the value ends early.
  const std::string whole = testing::serialized_file(
      "/storage/emulated/0/WhatsApp/Media/WhatsApp Images/IMG-20180101-WA0001.jpg");
  seeds.add(whole);
  seeds.add(testing::serialized_file("Media/WhatsApp Audio/AUD-1.opus"));
  seeds.add(testing::serialized_file("/storage/emulated/0/WhatsApp/Media/../../x"));
  seeds.add(whole.substr(0, whole.size() - 20));
  return "java_file";
}

}  // namespace
}  // namespace talvex::fuzz

// Returns 2 for a wrong call, 1 when a step throws and 0 when the whole corpus is written. A
// failure stops the run at that step, and seeds written before it stay in the folder.
int main(int argc, char** argv) {
  using namespace talvex;
  if (argc != 2) {
    std::cerr << "usage: talvex_fuzz_seeds <folder>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    // Working space for the encrypted backups, which are only a source: the pieces taken from them
    // go to root, the backups themselves do not.
    testing::TempDir work;
    // The operands of << are evaluated from left to right, so "seeds: " is sent before the
    // function runs and the target names follow once its files are written.
    std::cout << "seeds: " << fuzz::backup_plist_seeds(root, work.path()) << "\n";
    std::cout << "seeds: " << fuzz::android_seeds(root) << "\n";
    std::cout << "seeds: " << fuzz::device_link_seeds(root) << "\n";
    std::cout << "seeds: " << fuzz::text_seeds(root) << "\n";
    std::cout << "seeds: " << fuzz::http_seeds(root) << "\n";
    std::cout << "seeds: " << fuzz::contained_seeds(root) << "\n";
    std::cout << "seeds: " << fuzz::ios_blob_seeds(root) << "\n";
    std::cout << "seeds: " << fuzz::java_file_seeds(root) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "talvex_fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
