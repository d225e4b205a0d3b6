/*
 * Plays the phone's side of a device link from a script and builds the bytes such a script needs.
 * Tests chain message, nothing_yet and raw to fill a message queue and a separate byte stream; the
 * receive methods use them up in order, while the send methods append to sent and statuses for
 * later checks.
 */
#include "support/scripted_transport.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace talvex::testing {

ScriptedTransport& ScriptedTransport::message(const PlistValue& array) {
  messages_.push_back(to_plist_bytes(array, PlistFormat::binary));
  return *this;
}

ScriptedTransport& ScriptedTransport::nothing_yet() {
  messages_.push_back(std::nullopt);
  return *this;
}

ScriptedTransport& ScriptedTransport::raw(const std::string& bytes) {
  stream_ += bytes;
  return *this;
}

PlistPtr ScriptedTransport::receive_message() {
  if (messages_.empty()) throw std::logic_error("the scripted phone has no message left");
  std::optional<std::string> bytes = std::move(messages_.front());
  messages_.pop_front();
  // An empty entry is a turn without a message, told apart from an exhausted script, which throws
  // above.
  if (!bytes) return nullptr;
  plist_t root = nullptr;
  plist_from_bin(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
  return PlistPtr(root);
}

void ScriptedTransport::receive_raw(char* data, std::size_t length) {
  if (raw_left() < length) {
    // The rest counts as read, so raw_left() is 0 after the failure, and nothing is copied to
    // data.
    read_ = stream_.size();
    throw DeviceLinkError("the scripted stream ended");
  }
  std::memcpy(data, stream_.data() + read_, length);
  read_ += length;
}

void ScriptedTransport::send_raw(const char* data, std::size_t length) {
  sent.append(data, length);
}

void ScriptedTransport::send_status(int code, const std::string& text, void* payload) {
  Status status{code, text, std::nullopt};
  if (payload) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(payload, &bytes, &length);
    // The payload is kept as a parsed copy made through its binary form, so the record does not
    // depend on the caller's tree.
    status.payload = Plist::parse(std::string_view(bytes, length));
    plist_to_bin_free(bytes);
  }
  statuses.push_back(std::move(status));
}

std::string be32(std::uint32_t value) {
  std::string out;
  // Highest byte first: 0x01020304 becomes the bytes 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

std::string stream_block(std::uint8_t code, const std::string& data) {
  // The length counts the code byte: code 0x0C with "abc" gives 00 00 00 04, 0C, then the three
  // letters.
  return be32(static_cast<std::uint32_t>(data.size() + 1)) + static_cast<char>(code) + data;
}

std::string stream_file(const std::string& device_name, const std::string& backup_name,
                        const std::string& contents, std::size_t chunk) {
  std::string out = be32(static_cast<std::uint32_t>(device_name.size())) + device_name +
                    be32(static_cast<std::uint32_t>(backup_name.size())) + backup_name;
  // With 2500 bytes and a chunk of 1000 the blocks hold 1000, 1000 and 500. Empty contents give no
  // data block, just the closing one; chunk must be above 0 for the loop to advance.
  for (std::size_t at = 0; at < contents.size(); at += chunk) {
    out += stream_block(0x0C, contents.substr(at, chunk));
  }
  return out + stream_block(0x00, "");
}

}  // namespace talvex::testing
