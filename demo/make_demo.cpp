// Writes the bundled demo source: a ChatStorage.sqlite in the iPhone schema, a
// ContactsV2.sqlite address book and the Message/ media folder, from the fixed script below.
// Usage: talvex_make_demo <folder>. Everything it writes is invented.
#include <sqlite3.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "chat_store_schema.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Seconds since 2001-01-01 UTC of a day in March 2024 at a time of day.
double at(int day, int hour, int minute) {
  // Days count from 1, so at(1, 0, 0) is the base itself; at(18, 19, 42) adds 17 days, 19 hours
  // and 42 minutes and gives 732483720.
  return 730944000.0 + (day - 1) * 86400.0 + hour * 3600.0 + minute * 60.0;  // 2024-03-01
}

// Owns one SQLite connection from constructor to destructor. Hand it on by reference, as Script
// holds it: a copy would share the handle, and both would close it.
class Db {
 public:
  explicit Db(const fs::path& path) {
    // The schema is created from scratch, so a database already at this path has to go first.
    // Removing a path that does not exist is no error.
    fs::remove(path);
    // SQLite takes UTF-8 names on every system.
    if (sqlite3_open(talvex::path_text(path).c_str(), &db_) != SQLITE_OK) {
      throw std::runtime_error("open " + talvex::path_text(path));
    }
  }
  ~Db() { sqlite3_close(db_); }
  // Runs every statement in the string, so a whole schema can go in one call. A failure becomes an
  // exception that carries SQLite's message and the SQL itself.
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases SQLite's buffer.
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in: " + sql);
    }
  }
  // The row id of the latest insert on this connection, so it must be read before the next insert.
  std::int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Makes an SQL string literal by doubling each single quote: Let's becomes 'Let''s'. Going byte by
// byte is fine for UTF-8, where the quote's byte never occurs inside a longer character.
std::string q(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Fixed notation with six decimals keeps large dates free of exponents and coordinates exact
// enough: 51.50322 becomes 51.503220.
std::string num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", v);
  return buffer;
}

// Makes the parent folders first, since opening a stream does not. Binary mode keeps Windows from
// turning newline bytes in a picture or sound into two bytes.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Most significant byte first, as PNG stores its numbers: 320 becomes 00 00 01 40.
void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

// A small picture: a sky-to-sea gradient with a sun, as an 8-bit RGB PNG.
std::string png(int w, int h, unsigned char r0, unsigned char g0, unsigned char b0) {
  // The uncompressed image: for each row one filter byte and three bytes per pixel, so 320 by 220
  // gives 220 * 961 = 211420 bytes.
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Each PNG row opens with its filter type; 0 means the pixel bytes follow unfiltered.
    raw += '\0';
    for (int x = 0; x < w; ++x) {
      // The sun's centre lies at 70% of the width and 30% of the height, its radius is 12% of the
      // width: for 320 by 220, centre (224, 66) and radius 38.4.
      double dx = x - w * 0.7, dy = y - h * 0.3;
      bool sun = dx * dx + dy * dy < (w * 0.12) * (w * 0.12);
      // Runs from 0 in the top row to just under 1 in the bottom one, blending the caller's colour
      // into the fixed sea colour 20, 90, 140.
      double t = static_cast<double>(y) / h;
      // Goes through unsigned char because values up to 255 do not fit a signed char, and
      // converting an out-of-range double is undefined.
      auto byte = [](double v) { return static_cast<char>(static_cast<unsigned char>(v)); };
      raw += byte(sun ? 255 : r0 * (1 - t) + 20 * t);
      raw += byte(sun ? 210 : g0 * (1 - t) + 90 * t);
      raw += byte(sun ? 60 : b0 * (1 - t) + 140 * t);
    }
  }
  // compressBound gives the worst-case size for the buffer; compress then overwrites size with the
  // length really used, and the resize below cuts off the rest.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  // A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
  // CRC covers type and data, so the empty IEND still has a checksum over its four letters.
  auto chunk = [](std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, w);
  put32(header, h);
  // Bit depth 8 and colour type 2 (RGB), then the default compression, filter and no interlacing.
  // The explicit length 5 is needed because the literal holds zero bytes, at which a plain string
  // would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

// Least significant byte first, as WAV stores its numbers: 8000 becomes 40 1f.
void put16le(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32le(std::string& s, std::uint32_t v) {
  put16le(s, v & 0xffff);
  put16le(s, v >> 16);
}

// A one-second hum as 8 kHz mono WAV, standing in for a voice note.
std::string wav() {
  const int rate = 8000, samples = 8000;
  std::string data;
  for (int i = 0; i < samples; ++i) {
    // The loudness rises from 0 to full at sample 4000 and falls back towards 0, so the tone
    // neither starts nor ends with a click.
    double env = std::sin(std::numbers::pi * i / samples);
    // The peak of 9000 fits 16 signed bits. The step through int16_t keeps negative samples in
    // two's complement: -1 is written as ff ff.
    put16le(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                      9000 * env * std::sin(2 * std::numbers::pi * 220 * i / rate))));
  }
  std::string out = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of header remain, plus 16000 of
  // samples, so 16036.
  put32le(out, 36 + data.size());
  out += "WAVEfmt ";
  // The format block is 16 bytes long: PCM, one channel, the sample rate, 16000 bytes a second, 2
  // bytes per sample frame, 16 bits per sample.
  put32le(out, 16);
  put16le(out, 1);
  put16le(out, 1);
  put32le(out, rate);
  put32le(out, rate * 2);
  put16le(out, 2);
  put16le(out, 16);
  out += "data";
  put32le(out, data.size());
  return out + data;
}

// A one-page PDF with a line of text.
std::string pdf(const std::string& line) {
  // Entry i becomes object i + 1, and references such as "4 0 R" rely on that order. The fourth
  // entry stays empty until the length of its stream is known.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 200] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // The line goes unescaped into a PDF string, so it must hold no backslash or unbalanced
  // parenthesis.
  std::string stream = "BT /F1 18 Tf 30 100 Td (" + line + ") Tj ET";
  // The length counts the stream's bytes without the newline before endstream: 50 for "Spring
  // reading list".
  objects[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
               "\nendstream";
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object's first byte; the first
    // object starts at 9, right after the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // The table also counts entry 0, the head of the free list, hence 6 entries for 5 objects.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char entry[32];
    // Cross-reference entries must be exactly 20 bytes long, which is why a space stands before
    // the newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Inserts the rows of the script and hands back their keys. Chats, members and items must come
// before the messages that refer to them. The sort counter runs on across all chats, so the order
// of the msg calls sets ZSORT. It only borrows the database, which must outlive it.
struct Script {
  Db& db;
  fs::path media;
  int sort = 0;

  // An empty jid or name is stored as NULL. The caller gives the last message's date by hand, so
  // it must be kept equal to the time of the chat's last msg call.
  std::int64_t chat(const std::string& jid, const std::string& name, int type, double last,
                    bool archived = false) {
    db.exec("INSERT INTO ZWACHATSESSION (ZCONTACTJID, ZPARTNERNAME, ZSESSIONTYPE, "
            "ZLASTMESSAGEDATE, ZARCHIVED, ZREMOVED) VALUES (" +
            (jid.empty() ? "NULL" : q(jid)) + ", " + (name.empty() ? "NULL" : q(name)) + ", " +
            std::to_string(type) + ", " + num(last) + ", " + (archived ? "1" : "0") + ", 0)");
    return db.last_id();
  }
  // Unlike a chat's name, an empty name is stored here as an empty string. The row names no chat;
  // only messages tie a member to one.
  std::int64_t member(const std::string& jid, const std::string& name) {
    db.exec("INSERT INTO ZWAGROUPMEMBER (ZCONTACTNAME, ZMEMBERJID) VALUES (" + q(name) + ", " +
            q(jid) + ")");
    return db.last_id();
  }
  // Texts left empty become NULL, but coordinates not given are stored as 0, not NULL.
  std::int64_t item(const std::string& path, const std::string& title,
                    const std::string& vcard_name = "", const std::string& vcard = "",
                    double lat = 0, double lon = 0, const std::string& url = "") {
    db.exec("INSERT INTO ZWAMEDIAITEM (ZMEDIALOCALPATH, ZTITLE, ZVCARDNAME, ZVCARDSTRING, "
            "ZLATITUDE, ZLONGITUDE, ZMEDIAURL) VALUES (" +
            (path.empty() ? "NULL" : q(path)) + ", " + (title.empty() ? "NULL" : q(title)) +
            ", " + (vcard_name.empty() ? "NULL" : q(vcard_name)) + ", " +
            (vcard.empty() ? "NULL" : q(vcard)) + ", " + num(lat) + ", " + num(lon) + ", " +
            (url.empty() ? "NULL" : q(url)) + ")");
    return db.last_id();
  }
  // A member or item key of 0 means none and is stored as NULL, as is an empty text. The counter
  // goes up before use, so the first message gets 1.
  void msg(std::int64_t chat_pk, bool mine, double when, const std::string& text, int type = 0,
           std::int64_t member_pk = 0, std::int64_t item_pk = 0, int status = 0,
           bool starred = false, const std::string& from = "") {
    db.exec("INSERT INTO ZWAMESSAGE (ZCHATSESSION, ZISFROMME, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE, "
            "ZFROMJID, ZGROUPMEMBER, ZMEDIAITEM, ZMESSAGESTATUS, ZSTARRED, ZSORT) VALUES (" +
            std::to_string(chat_pk) + ", " + (mine ? "1" : "0") + ", " + num(when) + ", " +
            (text.empty() ? "NULL" : q(text)) + ", " + std::to_string(type) + ", " +
            (from.empty() ? "NULL" : q(from)) + ", " +
            (member_pk ? std::to_string(member_pk) : "NULL") + ", " +
            (item_pk ? std::to_string(item_pk) : "NULL") + ", " + std::to_string(status) + ", " +
            (starred ? "1" : "0") + ", " + std::to_string(++sort) + ")");
  }
  // Returns the relative path it was given, so a call can stand inside item(): the database stores
  // the path as seen from the Message folder.
  std::string file(const std::string& rel, const std::string& bytes) {
    write_bytes(media / rel, bytes);
    return rel;
  }
};

void write_chats(Script& s) {
  const std::string sara = "447700900123@s.whatsapp.net";
  auto c1 = s.chat(sara, "Sara", 0, at(18, 19, 42));
  s.msg(c1, false, at(17, 9, 15), "Morning! Are we still on for the market on Saturday?");
  s.msg(c1, true, at(17, 9, 20), "Yes! Let's meet at the fountain at 10.", 0, 0, 0, 5);
  s.msg(c1, false, at(17, 9, 21), "Perfect. The map is here: https://www.openstreetmap.org/#map=17/51.5079/-0.0877");
  auto pic = s.item(s.file("Media/447700900123@s.whatsapp.net/a/1/IMG_0042.png", png(320, 220, 120, 180, 235)), "");
  s.msg(c1, false, at(18, 19, 40), "The view from the bridge", 1, 0, pic, 0, true);
  s.msg(c1, true, at(18, 19, 42), "Beautiful 😍 Save me a coffee ☕", 0, 0, 0, 4, true);

  const std::string ahmed = "971501234567@s.whatsapp.net";
  auto c2 = s.chat(ahmed, "أحمد", 0, at(18, 21, 5));
  s.msg(c2, false, at(18, 20, 58), "مرحبا! كيف حالك؟");
  s.msg(c2, true, at(18, 21, 0), "بخير والحمد لله، وأنت؟", 0, 0, 0, 5);
  auto voice = s.item(s.file("Media/971501234567@s.whatsapp.net/b/2/voice-note.wav", wav()), "");
  s.msg(c2, false, at(18, 21, 5), "", 3, 0, voice);

  const std::string family = "120363012345678901@g.us";
  auto c3 = s.chat(family, "Family 2024 🏡", 1, at(16, 18, 30));
  auto mum = s.member("447700900456@s.whatsapp.net", "Mum");
  auto dad = s.member("447700900789@s.whatsapp.net", "");
  s.msg(c3, false, at(10, 8, 0), "Mum created group “Family 2024 🏡”", 6, mum);
  s.msg(c3, false, at(10, 8, 1), "Sunday lunch at ours? 🍲", 0, mum);
  s.msg(c3, false, at(10, 8, 30), "Count me in", 0, dad);
  // A place has no file, only a title and coordinates.
  auto place = s.item("", "Riverside Park", "", "", 51.50322, -0.11949);
  s.msg(c3, false, at(16, 18, 0), "", 5, mum, place);
  auto picnic = s.item(s.file("Media/120363012345678901@g.us/c/3/IMG_0107.png", png(300, 300, 250, 160, 90)), "");
  s.msg(c3, true, at(16, 18, 30), "Picnic spot 🌳", 1, 0, picnic, 5);

  const std::string club = "120363099999999999@g.us";
  auto c4 = s.chat(club, "Book Club", 1, at(15, 20, 10));
  auto lena = s.member("4915112345678@s.whatsapp.net", "Lena");
  s.msg(c4, false, at(15, 20, 0), "Here is the reading list for spring", 0, lena);
  auto doc = s.item(s.file("Media/120363099999999999@g.us/d/4/Reading list.pdf", pdf("Spring reading list")), "Reading list.pdf");
  s.msg(c4, false, at(15, 20, 2), "", 8, lena, doc);
  s.msg(c4, false, at(15, 20, 5), "Which book first?", 46, lena);  // a poll
  s.msg(c4, true, at(15, 20, 10), "I vote for the short one 📚", 0, 0, 0, 4);

  auto c5 = s.chat("1710000000@broadcast", "Weekly updates", 2, at(12, 9, 0));
  s.msg(c5, true, at(12, 9, 0), "This week: the garden is blooming 🌷", 0, 0, 0, 3);

  auto c6 = s.chat("447700900999@s.whatsapp.net", "Old Colleague", 0, at(2, 17, 0), true);
  s.msg(c6, false, at(2, 16, 55), "Thanks for everything at the old office!");
  s.msg(c6, true, at(2, 17, 0), "Stay in touch 👋", 0, 0, 0, 5);

  // A chat without a name; main stores a push name under this same JID, so the two literals must
  // stay equal.
  auto c7 = s.chat("98765432104321@lid", "", 0, at(14, 11, 0));
  s.msg(c7, false, at(14, 11, 0), "Hi, I got your number from the school group.");

  const std::string omar = "201001234567@s.whatsapp.net";
  auto c8 = s.chat(omar, "Omar", 0, at(13, 22, 15));
  s.msg(c8, false, at(13, 22, 0), "", 14);
  s.msg(c8, false, at(13, 22, 10), "", 13);
  s.msg(c8, true, at(13, 22, 15), "Sorry, I missed your call. Tomorrow?", 0, 0, 0, 4);

  auto card = s.item("", "", "Dr. Maya Rahman",
                     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dr. Maya Rahman\r\nTEL;type=CELL:+44 7700 900111\r\nEND:VCARD\r\n");
  auto c9 = s.chat("447700900222@s.whatsapp.net", "Noor", 0, at(11, 15, 30));
  s.msg(c9, false, at(11, 15, 29), "Here's the dentist's number");
  s.msg(c9, false, at(11, 15, 30), "", 4, 0, card);

  auto c10 = s.chat("120363055556789@g.us", "", 1, at(9, 12, 0));
  s.msg(c10, false, at(9, 12, 0), "Welcome everyone!", 0, s.member("447700900333@s.whatsapp.net", "Jo"));

  auto c11 = s.chat("447700900444@s.whatsapp.net", "Corner Bakery", 0, at(8, 7, 45));
  auto link = s.item("", "Fresh sourdough every morning", "", "", 0, 0, "https://example.org/bakery");
  s.msg(c11, false, at(8, 7, 40), "Our new menu is online", 7, 0, link);
  s.msg(c11, true, at(8, 7, 45), "See you at 8 — two croissants please", 0, 0, 0, 5);

  const std::string cousins = "120363077777777777@g.us";
  auto c12 = s.chat(cousins, "أبناء العم", 1, at(7, 19, 0));
  auto yusuf = s.member("966501112233@s.whatsapp.net", "يوسف");
  s.msg(c12, false, at(7, 18, 50), "رمضان كريم 🌙", 0, yusuf);
  s.msg(c12, true, at(7, 19, 0), "كل عام وأنتم بخير", 0, 0, 0, 5);
  // Has the same time as the message before it, so only ZSORT tells their order.
  s.msg(c12, false, at(7, 19, 0), "", 6, yusuf);
}

// Two of the contacts have no ID, only a phone number whose digits, without plus and spaces, equal
// the number in their chat's JID.
void write_contacts(const fs::path& path) {
  Db db(path);
  db.exec(talvex::demo::CONTACTS_SCHEMA);
  db.exec("INSERT INTO ZWAADDRESSBOOKCONTACT (ZFULLNAME, ZWHATSAPPID, ZPHONENUMBER) VALUES "
          "('Sara Haddad', '447700900123@s.whatsapp.net', '+44 7700 900123'), "
          "('Omar Farouk', NULL, '+20 100 123 4567'), "
          "('Noor', NULL, '+44 7700 900222')");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = talvex::program_arguments(argc, argv);
  // A leading dash is refused, so that a mistaken option is not taken for a folder to create or
  // empty.
  if (args.size() != 1 || args[0].starts_with("-")) {
    std::cerr << "usage: talvex_make_demo <folder>\n";
    return 2;
  }
  try {
    const fs::path dir = talvex::utf8_path(args[0]);
    // The folder is made anew, so only an earlier demo source is removed: a mistyped folder that
    // holds anything else is left as it is.
    if (fs::exists(dir) && !fs::is_empty(dir) && !fs::exists(dir / "ChatStorage.sqlite")) {
      std::cerr << "talvex_make_demo: " << talvex::path_text(dir)
                << " holds other files than a demo source; give a new or empty folder\n";
      return 2;
    }
    // Clears what an earlier run left; a missing folder is no error. Creating Message also creates
    // the folder itself, which SQLite would not do.
    fs::remove_all(dir);
    fs::create_directories(dir / "Message");
    {
      // The block closes the database before the address book is written and the path is printed.
      Db db(dir / "ChatStorage.sqlite");
      db.exec(talvex::demo::SCHEMA);
      // One transaction spares a commit for each insert; if an insert throws, closing the
      // connection rolls all of them back.
      db.exec("BEGIN");
      Script script{db, dir / "Message"};
      write_chats(script);
      db.exec("INSERT INTO ZWAPROFILEPUSHNAME (ZJID, ZPUSHNAME) VALUES "
              "('98765432104321@lid', 'Rana from school')");
      db.exec("COMMIT");
    }
    write_contacts(dir / "ContactsV2.sqlite");
    // Only the path goes to standard output and errors go to standard error, so a calling script
    // can capture it.
    std::cout << talvex::path_text(dir / "ChatStorage.sqlite") << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "talvex_make_demo: " << e.what() << "\n";
    return 1;
  }
}
