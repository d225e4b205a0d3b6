#include "reading/reader.h"

#include "reading/android_reader.h"
#include "reading/ios_reader.h"

namespace talvex {

std::unique_ptr<ChatReader> open_reader(WhatsAppData& data) {
  switch (data.platform) {
    case DataPlatform::android:
      return make_android_reader(data);
    case DataPlatform::ios:
      break;
  }
  return make_ios_reader(data);
}

std::unique_ptr<ChatReader> ChatReader::another(WhatsAppData& data) const {
  return open_reader(data);
}

std::vector<Message> load_messages(ChatReader& reader, const Chat& chat) {
  std::vector<Message> messages;
  reader.for_each_message(chat, [&](Message& m) { messages.push_back(std::move(m)); });
  return messages;
}

}  // namespace talvex
