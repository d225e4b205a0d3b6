// Writes a large synthetic source in the iPhone schema for the export benchmark:
// make_bench_source <folder> [messages] [chats] [media files] [bytes per media file].
// Chat sizes fall off like real histories (the largest about a tenth of all messages); texts
// have realistic lengths and a type mix of text, pictures, voice notes, links and events.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "../demo/chat_store_schema.h"

namespace fs = std::filesystem;

namespace {

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// The caller owns the statement and has to finalize it before the database is closed.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  return st;
}

// For statements that return no rows, as anything but SQLITE_DONE throws. The reset keeps the
// bound values, so a caller has to bind every parameter again, with NULL where a row has no value.
void run(sqlite3* db, sqlite3_stmt* st) {
  if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(st);
}

// Chat sizes: a power law scaled so that they sum to `messages`, the largest near 10%.
std::vector<std::int64_t> chat_sizes(std::int64_t messages, int chats) {
  std::vector<double> weight(chats);
  double sum = 0;
  for (int i = 0; i < chats; ++i) sum += weight[i] = 1.0 / std::pow(i + 1, 0.8);
  std::vector<std::int64_t> sizes(chats);
  std::int64_t given = 0;
  // Rounds each share but gives every chat at least one message, so the sum can miss the target.
  for (int i = 0; i < chats; ++i) given += sizes[i] = std::max<std::int64_t>(1, std::llround(messages * weight[i] / sum));
  // The largest chat absorbs the difference. For 3 messages in 3 chats the rounded shares are 2, 1
  // and 1; given is 4, so the first drops to 1.
  sizes[0] += messages - given;
  return sizes;
}

// Mixes Latin, Arabic and emoji, so that the texts contain UTF-8 sequences of several lengths.
const char* WORDS[] = {"the", "and", "see", "you", "tomorrow", "ok", "great", "thanks", "لا",
                        "مرحبا", "شكرا", "meeting", "coffee", "😂", "❤️", "at", "home", "when",
                        "are", "we", "going", "lunch", "photo", "nice", "yes", "no", "maybe",
                        "call", "later", "سلام", "weekend", "train"};

std::string sentence(std::mt19937& rng) {
  // Most messages are short; a few are paragraphs.
  std::geometric_distribution<int> words(0.12);
  // The distribution can return 0, so the 1 guarantees a word and the text is never empty. Its
  // mean is 0.88 / 0.12, about 7.3, which makes roughly 8 words a message.
  int n = 1 + words(rng);
  std::string text;
  for (int i = 0; i < n; ++i) {
    // Breaks the line before the 11th word, then after every 11 more, so only longer texts have
    // several lines.
    if (i) text += (i % 11 == 10) ? ",\n" : " ";
    text += WORDS[rng() % (sizeof WORDS / sizeof WORDS[0])];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: make_bench_source <folder> [messages] [chats] [media files] [bytes per media file]\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const std::int64_t messages = argc > 2 ? std::stoll(argv[2]) : 1000000;
  const int chats = argc > 3 ? std::stoi(argv[3]) : 2000;
  const int media_files = argc > 4 ? std::stoi(argv[4]) : 20000;
  // Pictures and voice notes of a few kilobytes by default: a phone's are tens to hundreds of
  // times larger, which is where a copy that clones differs from one that reads and writes.
  const std::size_t media_bytes = argc > 5 ? std::stoul(argv[5]) : 3000;
  try {
    // Deletes the given folder with everything in it, so that no files of an earlier run remain.
    fs::remove_all(dir);
    fs::create_directories(dir / "Message" / "Media");
    sqlite3* db = nullptr;
    if (sqlite3_open((dir / "ChatStorage.sqlite").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    // Set before BEGIN, since SQLite does not change these inside a transaction.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    exec(db, talvex::demo::SCHEMA);
    exec(db, "BEGIN");
    // The fixed seed makes runs with the same arguments and the same standard library produce the
    // same data.
    std::mt19937 rng(20261219);
    // These inserts name no columns, so the values must follow the column order of the schema and
    // match its column count.
    sqlite3_stmt* chat = prepare(db, "INSERT INTO ZWACHATSESSION VALUES (?,?,?,?,?,?,0)");
    sqlite3_stmt* member = prepare(db, "INSERT INTO ZWAGROUPMEMBER VALUES (?,?,?)");
    sqlite3_stmt* item = prepare(db, "INSERT INTO ZWAMEDIAITEM VALUES (?,?,?,NULL,NULL,?,?,?)");
    sqlite3_stmt* msg = prepare(db, "INSERT INTO ZWAMESSAGE VALUES (?,?,?,?,?,?,?,?,?,NULL,NULL,?,?,?)");
    const auto sizes = chat_sizes(messages, chats);
    std::int64_t msg_pk = 0, item_pk = 0, media_written = 0;
    const double start = 600000000.0;  // 2020
    // Spreads the media over all messages: the defaults give 1000000 / 20000, every 50th message.
    // The inner max avoids dividing by zero when no media is wanted; the outer one keeps the later
    // modulo from having a zero divisor.
    const std::int64_t media_every = std::max<std::int64_t>(1, messages / std::max(1, media_files));
    std::string blob(media_bytes, 'x');
    for (int c = 0; c < chats; ++c) {
      // Chats 1, 6, 11 and so on are groups, so the largest chat, number 0, is not.
      const bool group = c % 5 == 1;
      const std::string jid = group ? "1203630" + std::to_string(100000 + c) + "@g.us"
                                    : "4477009" + std::to_string(10000 + c) + "@s.whatsapp.net";
      sqlite3_bind_int(chat, 1, c + 1);
      sqlite3_bind_text(chat, 2, jid.c_str(), -1, SQLITE_TRANSIENT);
      const std::string name = (group ? "Group " : "Friend ") + std::to_string(c + 1);
      sqlite3_bind_text(chat, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(chat, 4, group ? 1 : 0);
      sqlite3_bind_double(chat, 5, start + 1e8 - c * 1000.0);
      sqlite3_bind_int(chat, 6, c % 50 == 7);
      run(db, chat);
      std::int64_t first_member = 0;
      if (group) {
        for (int k = 0; k < 8; ++k) {
          // Eight consecutive keys for each group, computed from the chat number so that groups
          // never overlap: chat 1 has 9 to 16.
          std::int64_t pk = static_cast<std::int64_t>(c) * 8 + k + 1;
          if (!first_member) first_member = pk;
          sqlite3_bind_int64(member, 1, pk);
          const std::string mname = "Member " + std::to_string(k + 1);
          sqlite3_bind_text(member, 2, mname.c_str(), -1, SQLITE_TRANSIENT);
          const std::string mjid = "4477008" + std::to_string(pk) + "@s.whatsapp.net";
          sqlite3_bind_text(member, 3, mjid.c_str(), -1, SQLITE_TRANSIENT);
          run(db, member);
        }
      }
      double when = start + c;
      for (std::int64_t i = 0; i < sizes[c]; ++i) {
        ++msg_pk;
        // Adds 30 to 7229 seconds, so times strictly rise within a chat.
        when += 30 + rng() % 7200;
        int type = 0;
        std::int64_t media = 0;
        unsigned roll = rng() % 100;
        // Media is decided by the message number before the roll is looked at; links and events
        // share what is left. The second condition stops at the requested number of files, which
        // the rounded-down interval could otherwise exceed.
        if (msg_pk % media_every == 0 && media_written < media_files) {
          type = (roll % 3 == 0) ? 3 : 1;
          // The number modulo 16 spreads a chat's files over up to 16 folders.
          const std::string rel = "Media/" + jid + "/" + std::to_string(msg_pk % 16) + "/" +
                                  (type == 1 ? "IMG_" : "PTT_") + std::to_string(msg_pk) +
                                  (type == 1 ? ".jpg" : ".opus");
          fs::create_directories((dir / "Message" / rel).parent_path());
          // The message number at the end makes each file's contents different, and the file a few
          // bytes longer than media_bytes. The temporary stream closes at the end of the
          // statement.
          std::ofstream(dir / "Message" / rel, std::ios::binary) << blob << msg_pk;
          ++media_written;
          // Sets media along with the key, and the message row below uses it to point to this
          // item.
          sqlite3_bind_int64(item, 1, media = ++item_pk);
          sqlite3_bind_text(item, 2, rel.c_str(), -1, SQLITE_TRANSIENT);
          // Link rows fill this parameter, so it has to be cleared here: the statement remembers
          // earlier values.
          sqlite3_bind_null(item, 3);
          sqlite3_bind_double(item, 4, 0);
          sqlite3_bind_double(item, 5, 0);
          sqlite3_bind_null(item, 6);
          run(db, item);
        } else if (roll < 2) {
          type = 7;
          sqlite3_bind_int64(item, 1, media = ++item_pk);
          sqlite3_bind_null(item, 2);
          // SQLITE_STATIC spares a copy, as a string literal outlives the statement.
          sqlite3_bind_text(item, 3, "A page title", -1, SQLITE_STATIC);
          sqlite3_bind_double(item, 4, 0);
          sqlite3_bind_double(item, 5, 0);
          sqlite3_bind_text(item, 6, "https://example.org/article", -1, SQLITE_STATIC);
          run(db, item);
        } else if (roll < 3) {
          type = 6;
        }
        const bool mine = rng() % 2;
        sqlite3_bind_int64(msg, 1, msg_pk);
        sqlite3_bind_int(msg, 2, c + 1);
        sqlite3_bind_int(msg, 3, mine);
        sqlite3_bind_double(msg, 4, when);
        // Voice notes have no text and are stored as NULL below; every other type gets a sentence,
        // pictures included.
        const std::string text = type == 3 ? std::string() : sentence(rng);
        if (text.empty()) sqlite3_bind_null(msg, 5); else sqlite3_bind_text(msg, 5, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(msg, 6, type);
        sqlite3_bind_null(msg, 7);
        // Only a group message from somebody else names a member, one of the eight keys that start
        // at first_member.
        if (group && !mine) sqlite3_bind_int64(msg, 8, first_member + rng() % 8); else sqlite3_bind_null(msg, 8);
        if (media) sqlite3_bind_int64(msg, 9, media); else sqlite3_bind_null(msg, 9);
        sqlite3_bind_int(msg, 10, mine ? 5 : 0);
        sqlite3_bind_int(msg, 11, rng() % 200 == 0);
        sqlite3_bind_int64(msg, 12, msg_pk);
        run(db, msg);
      }
    }
    // The statements have to be finalized before sqlite3_close, which otherwise refuses to close.
    for (sqlite3_stmt* st : {chat, member, item, msg}) sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
    std::cout << messages << " messages in " << chats << " chats, " << media_written
              << " media files: " << (dir / "ChatStorage.sqlite").string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "make_bench_source: " << e.what() << "\n";
    return 1;
  }
}
