#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex {

enum class System { mac, windows, other };

// The facts about the computer that the engine's lookups depend on. It is a plain value so
// that the macOS and Windows rules can be exercised on any system by building one by hand.
struct Platform {
  System system = System::other;
  std::filesystem::path home;
  std::map<std::string, std::string> environment;

  // The variable's value, or absent when it is not set.
  std::optional<std::string> env(const std::string& name) const;
  // The variable's value when it is set and not empty.
  std::optional<std::string> env_nonempty(const std::string& name) const;
};

inline bool is_mac(const Platform& p) { return p.system == System::mac; }
inline bool is_win(const Platform& p) { return p.system == System::windows; }

// The running system, its user's home folder and its environment, read once per call.
Platform current_platform();

// Makes narrow strings UTF-8 for the system as they are for this program: on Windows the C
// runtime's character conversions and the console's output; elsewhere there is nothing to do.
// False when the C runtime cannot (Windows' old MSVCRT has no UTF-8 locale), which leaves file
// names alone: they go through path_text.h. Call first thing in main.
bool use_utf8_text() noexcept;

// The arguments the program was started with, its own name left out, in UTF-8. On Windows they
// come from the wide command line, split by the shell's rules, since `argv` is in the
// system's code page there and has already lost every letter outside it.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace talvex
