#pragma once

// The capture run from the command line into a test's folder, and what it must say when no
// iPhone can be reached, shared by the capture's command-line tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "capture/device_client.h"
#include "platform/platform.h"
#include "support/cli_fixture.h"

namespace talvex::capture_cli_test {

namespace fs = std::filesystem;
using testing::RunResult;

inline const std::string NO_IPHONE =
    "Error: Could not connect to an iPhone (no iPhone was found on USB). Is the iPhone connected "
    "by cable, unlocked, and trusted?\n";
inline const std::string LOOKING =
    "Looking for an iPhone on USB … unlock it and tap “Trust” if it asks.\n";

class CaptureCli : public testing::CliFixture {
 protected:
  // `talvex --capture` with the usbmux service looked for at `usbmuxd_address`.
  RunResult capture(const std::string& usbmuxd_address) {
    testing::RunOptions options = run_options();
    options.env["USBMUXD_SOCKET_ADDRESS"] = usbmuxd_address;
    return testing::run_talvex({"--capture", "--out", (dir_ / "out").string()}, options);
  }

  // A build without the device client says so; one with it says that no iPhone answered and
  // leaves only the empty capture folder.
  void expect_no_iphone(const RunResult& r) {
    if (!DEVICE_CLIENT_BUILT_IN) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      // Windows users get no advice to install and build; elsewhere they do.
      const std::string start =
          is_win(current_platform())
              ? "Error: USB capture from an iPhone is not part of this Windows build of Talvex: "
              : "Error: Capturing from an iPhone needs an extra component that is not installed: ";
      EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
      EXPECT_TRUE(r.err.ends_with(
          "(ComponentMissing: this build of Talvex was made without libimobiledevice).\n"))
          << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "out"));
      EXPECT_TRUE(leftovers().empty());
      return;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, LOOKING + NO_IPHONE);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "WhatsApp iPhone capture"));
    EXPECT_TRUE(leftovers().empty());
  }

};

}  // namespace talvex::capture_cli_test
