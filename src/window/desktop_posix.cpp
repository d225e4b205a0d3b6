#include "window/desktop.h"

namespace talvex {

// Only Windows has a shell open action; POSIX desktops are asked through their commands.
bool shell_open(const std::string&) noexcept { return false; }

}  // namespace talvex
