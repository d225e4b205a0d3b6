#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "opening/whatsapp_data.h"
#include "reading/records.h"

namespace talvex {

// The one face of every chat reader (the iPhone store, the Android layouts): the chat list and
// the messages of a chat, as the same Chat and Message records, so that the export and the
// front ends never ask which kind of data they hold.
//
// A reader works on the WhatsAppData it was made for, which must outlive it, and keeps what is
// read once per opened source (push names, the phone's address book, the LID map) for as long
// as it lives. Like the data, one thread at a time may use it. Errors of the database engine (a
// missing required table or column, a damaged file) propagate as DatabaseError; odd values (a
// date that is not a number, an unlisted type or status code) never fail.
class ChatReader {
 public:
  virtual ~ChatReader() = default;
  ChatReader(const ChatReader&) = delete;
  ChatReader& operator=(const ChatReader&) = delete;

  // The chats of the source, newest first (chats without a date last, ties in the order the
  // store gives them), each with its folder assigned.
  virtual std::vector<Chat> chats() = 0;
  // How many messages for_each_message hands over for `chat`, asked before reading them so that
  // a page can say it at its top.
  virtual std::int64_t count_messages(const Chat& chat) = 0;
  // Hands every message of `chat` to `sink`, one at a time, in conversation order, so that a
  // chat of any length is read in bounded memory; each message is the sink's only for the
  // call (MessageSink), the record being filled again for the next row. A text or contact card longer than `cap`
  // bytes comes cut to at most `cap` bytes at a character boundary, with text_cut or vcard_cut
  // set. Throws whatever `sink` throws too (the reading then stops).
  virtual void for_each_message(const Chat& chat, const MessageSink& sink,
                                std::size_t cap = TEXT_CAP) = 0;

  // A reader of the same kind on `data`, another connection to the same working copy
  // (WhatsAppData::another_connection), for another thread; it reads again what it keeps per
  // source. The default chooses it as open_reader does. Throws what open_reader throws.
  virtual std::unique_ptr<ChatReader> another(WhatsAppData& data) const;

  WhatsAppData& data() const { return data_; }

 protected:
  explicit ChatReader(WhatsAppData& data) : data_(data) {}

 private:
  WhatsAppData& data_;
};

// The reader for `data`, chosen once by its platform and, for Android data, by the layout its
// tables have. Throws UserError for an Android database that holds no chat tables of any
// layout, and DatabaseError.
std::unique_ptr<ChatReader> open_reader(WhatsAppData& data);

// All messages of `chat` collected from for_each_message: for small chats and tests; the export
// streams instead.
std::vector<Message> load_messages(ChatReader& reader, const Chat& chat);

}  // namespace talvex
