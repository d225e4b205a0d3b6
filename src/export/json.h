#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_files.h"
#include "reading/records.h"

namespace talvex {

// The JSON files of an export ("--format json"). Both carry "format": JSON_FORMAT and
// "version": JSON_VERSION; a change that removes or renames a field raises the version, a new
// field does not.
//   chats/<folder>/messages.json  {"format","version","chat":{chat},"messages":[{message},...],
//                                  "count":N}
//   export.json                   {"format","version","name","source","timezone",
//                                  "chats":[{chat, "messages":N, "messages_file":"chats/…"}]}
// A message object holds every field of the Message record (see json_message); absent values
// are null, absent lists empty. Strings are UTF-8 with bytes outside UTF-8 written as U+FFFD.
inline constexpr std::string_view JSON_FORMAT = "talvex-export";
inline constexpr int JSON_VERSION = 1;

// The object of one chat (without its counts).
std::string json_chat(const Chat& chat);
// The object of one message of a chat of `chat_kind`.
std::string json_message(const Message& m, ChatKind chat_kind);

// A chat's messages.json, written one message at a time: memory does not grow with the chat.
// The file appears under its name only from finish(). Throws std::system_error for the file
// system. Keeps a reference to `chat`. With `behind`, the file is written on its thread (see
// PendingFile).
class JsonMessagesFile {
 public:
  JsonMessagesFile(const std::filesystem::path& path, const Chat& chat,
                   WriteBehind* behind = nullptr);
  void add(const Message& m);
  void finish();

 private:
  PendingTextFile file_;
  const Chat& chat_;
  std::int64_t count_ = 0;
  std::string text_;
};

// The text of export.json for `chats` in order; `counts` maps a chat's pk to its exported
// message count.
std::string json_export(const std::vector<Chat>& chats,
                        const std::map<std::int64_t, std::int64_t>& counts,
                        std::string_view export_name, std::string_view source_label,
                        std::string_view zone);

}  // namespace talvex
