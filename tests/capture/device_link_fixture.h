/*
 * Small builders turn plain C++ values into the property-list messages a phone sends, each an
 * array whose first item is the message name. The test fixture queues such messages and raw stream
 * bytes on a scripted phone, then runs the real loop into a folder inside a temporary directory.
 * Its hooks record the files offered and the progress percentages, so a test scripts the phone
 * first, runs the loop, and then checks what was written, recorded and answered.
 */
#pragma once

// The DeviceLink message loop run against a scripted phone into a temporary folder, and the
// messages a phone sends, shared by the loop's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "capture/device_link.h"
#include "support/plist_builder.h"
#include "support/scripted_transport.h"
#include "support/temp_dir.h"

namespace talvex::link_test {

namespace fs = std::filesystem;
using testing::PlistValue;
using testing::ScriptedTransport;
using testing::stream_end;
using testing::stream_file;

inline PlistValue message(const std::string& name, std::vector<PlistValue> rest = {}) {
  std::vector<PlistValue> items{PlistValue::string(name)};
  for (PlistValue& item : rest) items.push_back(std::move(item));
  return PlistValue::array(std::move(items));
}

// The total goes last, after two empty dictionaries. With 4000 announced, a first block of 1000
// bytes is reported as 25 percent.
inline PlistValue upload(std::int64_t total = 0) {
  return message("DLMessageUploadFiles",
                 {PlistValue::dict(), PlistValue::dict(), PlistValue::integer(total)});
}

// Code 0 ends the loop normally; another code, such as 105, makes it throw with the code and
// description in the error text.
inline PlistValue process_message(std::int64_t code, const std::string& description = "") {
  return message("DLMessageProcessMessage",
                 {PlistValue::dict({{"ErrorCode", PlistValue::integer(code)},
                                    {"ErrorDescription", PlistValue::string(description)}})});
}

inline PlistValue strings(const std::vector<std::string>& texts) {
  std::vector<PlistValue> items;
  for (const std::string& t : texts) items.push_back(PlistValue::string(t));
  return PlistValue::array(std::move(items));
}

// Every file below a folder, relative, with its contents.
inline std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> found;
  // The iterator would throw on a missing root, and a run may fail before the folder exists.
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Forward slashes on each system, so expected names can be written one way.
      found[entry.path().lexically_relative(root).generic_string()] =
          testing::read_text(entry.path());
    }
  }
  return found;
}

class DeviceLink : public ::testing::Test {
 protected:
  DeviceLink() {
    hooks_.keep = [this](const std::string& device, const std::string& backup) {
      // Recorded before the decision, so files the hook turns down are listed too.
      offered_.push_back({device, backup});
      return device.find("want") != std::string::npos;
    };
    hooks_.progress = [this](double percent) { percents_.push_back(percent); };
  }

  void run() {
    run_device_link(phone_, folder_, hooks_, fake_free_space, std::chrono::milliseconds(0));
  }

  // The DeviceLinkError message of a run that must fail.
  std::string failure() {
    try {
      run();
    } catch (const DeviceLinkError& e) {
      return e.what();
    }
    ADD_FAILURE() << "the loop did not fail";
    return "";
  }

  // A phone that sends one message (and the raw bytes after it) that the loop must refuse.
  struct Request {
    PlistValue message;
    std::string raw;
  };
  static Request upload_of(const std::string& name) {
    return {upload(), stream_file("want", name, "evil") + stream_end()};
  }
  void expect_refused(Request request, const std::string& what) {
    ScriptedTransport phone;
    phone.message(std::move(request.message));
    if (!request.raw.empty()) phone.raw(request.raw);
    EXPECT_THROW(
        run_device_link(phone, folder_, hooks_, fake_free_space, std::chrono::milliseconds(0)),
        DeviceLinkError)
        << what;
  }
  void expect_refused(PlistValue request, const std::string& what) {
    expect_refused(Request{std::move(request), ""}, what);
  }

  testing::TempDir dir_;
  // Must stay declared after dir_, which it is built from. Being one level down, a write to
  // "../evil" lands inside dir_, where a test can see it.
  fs::path folder_ = dir_ / "dest";
  ScriptedTransport phone_;
  BackupHooks hooks_;
  std::vector<std::pair<std::string, std::string>> offered_;
  std::vector<double> percents_;
};

}  // namespace talvex::link_test
