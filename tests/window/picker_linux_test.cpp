// The native dialog on a desktop that shows windows through a display server (X11 or Wayland).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "window/picker.h"

namespace talvex {
namespace {

using namespace std::chrono_literals;

// Takes the display variables away for the life of the object.
class NoDisplay {
 public:
  NoDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  ~NoDisplay() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(Picker, NativeDialogWithoutADisplayAnswersAtOnceWithNoFolder) {
  // Whether or not GTK is installed here, without a display no dialog can show.
  NoDisplay no_display;
  auto dialog = make_native_folder_dialog();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dialog->choose("/", "Choose"), "");
  EXPECT_EQ(dialog->choose("/", "Choose again"), "");
  EXPECT_FALSE(dialog->can_show());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace talvex
