#include "reading/reader.h"

#include <cstddef>
#include <string>

#include "reading/android_reader.h"
#include "reading/ios_reader.h"

namespace talvex {

namespace {

// Stands in for any member in a brace initialiser, to count an aggregate's members.
struct AnyMember {
  template <typename T>
  operator T() const;  // never defined: used only in unevaluated contexts
};

template <typename T, typename... Members>
constexpr std::size_t member_count() {
  if constexpr (requires { T{Members{}..., AnyMember{}}; })
    return member_count<T, Members..., AnyMember>();
  else
    return sizeof...(Members);
}

// clear_for_next_row names every member: a new one must be added there too.
static_assert(member_count<Message>() == 38, "clear_for_next_row must reset the new member");

// A buffer grown past this by one long text or card is let go rather than held for the rest of
// the chat, so that a thread holds at most one such text at a time, as it did before.
constexpr std::size_t KEPT_BUFFER_BYTES = std::size_t{64} << 10;

void clear_text(std::string& text) {
  if (text.capacity() > KEPT_BUFFER_BYTES)
    std::string().swap(text);
  else
    text.clear();
}

}  // namespace

// Member by member rather than by assigning a fresh record: a chat's rows pass through here one
// by one, and building and moving a whole record each time cost more than filling it.
void clear_for_next_row(Message& m) {
  m.pk = 0;
  m.when.reset();
  m.unix_time.reset();
  m.utc_offset.reset();
  m.from_me = false;
  m.sender.clear();
  m.sender_jid.clear();
  m.mtype = 0;
  clear_text(m.text);
  m.kind = MessageKind::text;
  m.media_local.reset();
  m.media_title.clear();
  m.vcard_name.clear();
  clear_text(m.vcard);
  m.lat.reset();
  m.lon.reset();
  m.url.clear();
  m.status.clear();
  m.starred = false;
  m.event.reset();
  m.key_id.clear();
  m.media_size.reset();
  m.media_duration.reset();
  m.media_mime.clear();
  m.notice.reset();
  m.call.reset();
  m.quote.reset();
  m.reactions.clear();
  m.poll.reset();
  m.edited = false;
  m.edited_unix.reset();
  m.edited_when.reset();
  m.view_once = false;
  m.mentions.clear();
  m.export_file.clear();
  m.text_cut = false;
  m.vcard_cut = false;
  m.text_scan.reset();
}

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
