/*
 * Plays a scripted phone backup. The script calls queue closures in steps_, connect_usb hands out
 * a connection, and its run_full_backup calls back into replay, which runs the closures in order
 * against the target folder and hooks. The connection and the free-space steps refer to the client
 * itself, so it must outlive the connection and stay at the same address once scripted.
 */
#include "support/fake_device_client.h"

#include <fstream>
#include <set>
#include <stdexcept>

#include "capture/device_link.h"
#include "platform/files.h"

namespace talvex::testing {
namespace {

// Notes what an answer does with a free-space question. It writes straight into the caller's
// reply, which must outlive it; a field left empty means the answer never made that call.
class RecordingRequest : public FreeSpaceRequest {
 public:
  explicit RecordingRequest(FakeDeviceClient::FreeSpaceReply& reply) : reply_(reply) {}
  void set_reported_free_space(std::uint64_t bytes) override { reply_.reported = bytes; }
  void send_status(int code, std::uint64_t free_bytes) override {
    reply_.code = code;
    reply_.payload = free_bytes;
  }

 private:
  FakeDeviceClient::FreeSpaceReply& reply_;
};

class FakeConnection : public DeviceConnection {
 public:
  explicit FakeConnection(FakeDeviceClient& client) : client_(client) {}
  std::string udid() const override { return client_.udid; }
  void run_full_backup(const fs::path& folder, const BackupHooks& hooks) override {
    client_.replay(folder, hooks);
  }

 private:
  FakeDeviceClient& client_;
};

void write_bytes(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("fake client: cannot write " + path.string());
}

}  // namespace

// Installs an answer from the start, because connect_usb calls answer_ even when the test has set
// none.
FakeDeviceClient::FakeDeviceClient() {
  answer_ = [](FreeSpaceRequest& request) {
    request.set_reported_free_space(OWN_FREE_SPACE);
    request.send_status(0, OWN_FREE_SPACE);
  };
}

FakeDeviceClient& FakeDeviceClient::offer(std::string device_name, std::string backup_name,
                                          std::string contents) {
  steps_.push_back(
      [device_name, backup_name, contents](const fs::path& folder, const BackupHooks& hooks) {
        // The filter is asked about bookkeeping files too, so it sees every offered name, but its
        // refusal does not stop those from being written.
        bool keep = hooks.keep(device_name, backup_name);
        if (keep || is_bookkeeping_name(backup_name)) write_bytes(folder / backup_name, contents);
      });
  return *this;
}

FakeDeviceClient& FakeDeviceClient::progress(double percent) {
  steps_.push_back(
      [percent](const fs::path&, const BackupHooks& hooks) { hooks.progress(percent); });
  return *this;
}

FakeDeviceClient& FakeDeviceClient::ask_free_space() {
  // answer_ is looked up when the step runs, so an answer installed after scripting is the one
  // asked.
  steps_.push_back([this](const fs::path&, const BackupHooks&) {
    FreeSpaceReply& reply = free_space_replies.emplace_back();
    RecordingRequest request(reply);
    answer_(request);
  });
  return *this;
}

FakeDeviceClient& FakeDeviceClient::add_failure(std::exception_ptr error) {
  steps_.push_back([error](const fs::path&, const BackupHooks&) { std::rethrow_exception(error); });
  return *this;
}

FakeDeviceClient& FakeDeviceClient::then(std::function<void()> action) {
  steps_.push_back([action](const fs::path&, const BackupHooks&) { action(); });
  return *this;
}

FakeDeviceClient& FakeDeviceClient::offer_backup(
    const fs::path& folder, const std::function<std::string(const std::string&)>& device_name) {
  // Directory iteration has no fixed order; the sets sort the paths so that the script comes out
  // the same on each run.
  std::set<fs::path> top;
  std::set<fs::path> stored;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) top.insert(entry.path());
    if (!entry.is_directory()) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(entry.path())) {
      if (file.is_regular_file()) stored.insert(file.path());
    }
  }
  for (const fs::path& file : top) {
    // The udid and the contents are copied into the step here, so a later change to either does
    // not reach the script.
    offer("", udid + "/" + file.filename().string(), read_file(file).value());
  }
  for (const fs::path& file : stored) {
    std::string id = file.filename().string();
    offer(device_name(id), stored_name(id), read_file(file).value());
  }
  return *this;
}

std::string FakeDeviceClient::stored_name(const std::string& id) const {
  return udid + "/" + id.substr(0, 2) + "/" + id;
}

FakeDeviceClient::FreeSpaceReply FakeDeviceClient::ask_answer_in_place() const {
  FreeSpaceReply reply;
  RecordingRequest request(reply);
  answer_(request);
  return reply;
}

std::unique_ptr<DeviceConnection> FakeDeviceClient::connect_usb() {
  ++connects;
  // Recorded before the failure is thrown, so a refused connection still leaves its count and
  // figure. An answer that sent no status counts as 0.
  free_space_at_connect.push_back(ask_answer_in_place().payload.value_or(0));
  if (connect_failure) std::rethrow_exception(connect_failure);
  return std::make_unique<FakeConnection>(*this);
}

void FakeDeviceClient::replay(const fs::path& folder, const BackupHooks& hooks) {
  ++backups;
  // Created up front, so the folder exists even when no step writes a file.
  fs::create_directories(folder / udid);
  for (const auto& step : steps_) step(folder, hooks);
}

}  // namespace talvex::testing
