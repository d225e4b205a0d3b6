#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "capture/device_link.h"
#include "sources/plist.h"
#include "support/plist_builder.h"

namespace talvex::testing {

// A DeviceLink transport that replays a scripted phone: queued messages (and "nothing yet"
// turns), one raw byte stream that the loop reads in order, and a record of every answer.
class ScriptedTransport : public DeviceLinkTransport {
 public:
  // A message: an array whose first item is the message name.
  ScriptedTransport& message(const PlistValue& array);
  // A turn in which nothing has arrived yet.
  ScriptedTransport& nothing_yet();
  // Bytes appended to the raw stream.
  ScriptedTransport& raw(const std::string& bytes);

  struct Status {
    int code = 0;
    std::string text;
    std::optional<Plist> payload;  // absent when none was sent
  };
  std::vector<Status> statuses;
  std::string sent;  // every raw byte sent, in order
  std::size_t raw_left() const { return stream_.size() - read_; }
  std::size_t messages_left() const { return messages_.size(); }

  // Throws std::logic_error when the script has no message left (the loop should have ended).
  PlistPtr receive_message() override;
  // Throws DeviceLinkError when the stream has fewer bytes left than asked.
  void receive_raw(char* data, std::size_t length) override;
  void send_raw(const char* data, std::size_t length) override;
  void send_status(int code, const std::string& text, void* payload) override;

 private:
  std::deque<std::optional<std::string>> messages_;  // binary plists; absent: nothing yet
  std::string stream_;
  std::size_t read_ = 0;
};

// A big-endian 32-bit integer, as the file streams write lengths.
std::string be32(std::uint32_t value);
// One block of a file stream: length (code byte included), code, data.
std::string stream_block(std::uint8_t code, const std::string& data);
// One file of an upload stream: both names, the contents in data blocks of `chunk` bytes, and
// the file-done block.
std::string stream_file(const std::string& device_name, const std::string& backup_name,
                        const std::string& contents, std::size_t chunk = 1000);
// The end of an upload stream.
inline std::string stream_end() { return be32(0); }

}  // namespace talvex::testing
