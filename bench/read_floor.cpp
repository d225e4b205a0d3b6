// The reader side of one export thread: the iPhone reader counting and handing over every
// message of the benchmark source to a sink that only looks at the record, with nothing
// rendered or written. Beside step_floor (the engine alone) it shows what building the records
// costs. The export does not count a chat before reading it, so the count that checks the
// messages handed over is taken after the clock stops. Prints the seconds and the messages, for
// bench/run-export-bench.
// read_floor <ChatStorage.sqlite>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "opening/media.h"
#include "opening/whatsapp_data.h"
#include "reading/reader.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_floor <ChatStorage.sqlite>\n");
    return 2;
  }
  try {
    const fs::path db = fs::absolute(argv[1]);
    talvex::WhatsAppData data(db, std::make_unique<talvex::FolderMedia>(db.parent_path()),
                              db.parent_path());
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<talvex::ChatReader> reader = talvex::open_reader(data);
    const std::vector<talvex::Chat> chats = reader->chats();
    long long messages = 0, counted = 0, bytes = 0;
    for (const talvex::Chat& chat : chats) {
      reader->for_each_message(chat, [&](talvex::Message& m) {
        ++messages;
        bytes += static_cast<long long>(m.text.size() + m.sender.size() + m.key_id.size());
      });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const talvex::Chat& chat : chats) counted += reader->count_messages(chat);
    std::printf("%.3f %lld %lld\n", seconds, messages, bytes);
    return messages == counted ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_floor: %s\n", e.what());
    return 1;
  }
}
