// The DeviceLink conversation of the USB capture, with the phone's side taken from the input:
// a count byte, that many messages (a 16-bit little-endian length and a binary or XML property
// list each), and the rest as the raw file stream. Whatever the phone sends, the loop ends with
// its own error or a file-system error, never writes or touches anything outside the backup
// folder, and leaves no half-written file behind.

#include <plist/plist.h>

#include <cstring>
#include <deque>

#include "capture/capture.h"
#include "capture/device_link.h"
#include "fuzz_support.h"

namespace talvex::fuzz {
namespace {

class FuzzedPhone : public DeviceLinkTransport {
 public:
  FuzzedPhone(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const std::size_t count = size > 0 ? data[at++] % 17 : 0;
    for (std::size_t i = 0; i < count && at + 2 <= size; ++i) {
      std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
      at += 2;
      length = std::min(length, size - at);
      messages_.emplace_back(reinterpret_cast<const char*>(data + at), length);
      at += length;
    }
    stream_.assign(reinterpret_cast<const char*>(data + at), size - at);
  }

  PlistPtr receive_message() override {
    if (messages_.empty()) throw DeviceLinkError("the connection closed");
    std::string bytes = std::move(messages_.front());
    messages_.pop_front();
    plist_t root = nullptr;
    if (bytes.rfind("bplist00", 0) == 0) {
      plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    } else if (!bytes.empty()) {
      plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    // The real client refuses what is not a DeviceLink array before the loop sees it.
    if (!root || plist_get_node_type(root) != PLIST_ARRAY) {
      plist_free(root);
      throw DeviceLinkError("not a DeviceLink message");
    }
    return PlistPtr(root);
  }

  void receive_raw(char* data, std::size_t length) override {
    if (stream_.size() - read_ < length) throw DeviceLinkError("the stream ended");
    std::memcpy(data, stream_.data() + read_, length);
    read_ += length;
  }

  void send_raw(const char*, std::size_t) override {}
  void send_status(int, const std::string&, void*) override {}

 private:
  std::deque<std::string> messages_;
  std::string stream_;
  std::size_t read_ = 0;
};

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  namespace fs = std::filesystem;
  fuzz::empty_scratch_folder();
  const fs::path outside = fuzz::scratch_folder() / "outside";
  const fs::path folder = fuzz::scratch_folder() / "backup";
  fs::create_directories(outside / "Keep");
  fuzz::write_bytes(outside / "Keep" / "Manifest.db", "not the phone's");
  fs::create_directories(folder);
  const std::string outside_before = fuzz::list_tree(outside);

  fuzz::FuzzedPhone phone(data, size);
  BackupHooks hooks;
  // Keeping depends on the names only, so a finding replays the same way.
  hooks.keep = [](const std::string& device_name, const std::string& backup_name) {
    return (device_name.size() + backup_name.size()) % 3 != 0;
  };
  const FreeSpaceAnswer free_space = fake_free_space;
  try {
    run_device_link(phone, folder, hooks, free_space, std::chrono::milliseconds(0));
  } catch (const DeviceLinkError&) {
  } catch (const std::system_error&) {
  }

  fuzz::check(fuzz::list_tree(outside) == outside_before, "a file outside the backup changed");
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(fuzz::scratch_folder())) {
    ++entries;
    fuzz::check(entry.path() == outside || entry.path() == folder,
                "something was written beside the backup folder", entry.path().string());
  }
  fuzz::check(entries == 2, "the backup folder itself went away");
  const std::string inside = fuzz::list_tree(folder);
  fuzz::check(inside.find(".talvex-part") == std::string::npos, "a half-written file was left",
              inside);
  return 0;
}
