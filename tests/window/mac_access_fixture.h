#pragma once

// The system and the folders the access check of macOS looks at, for its tests.

#include <filesystem>

#include "platform/platform.h"

namespace talvex::mac_access_test {

namespace fs = std::filesystem;

inline Platform on(System system, const fs::path& home) {
  Platform p;
  p.system = system;
  p.home = home;
  return p;
}

inline const char* BACKUPS = "Library/Application Support/MobileSync/Backup";
inline const char* WHATSAPP = "Library/Group Containers/group.net.whatsapp.WhatsApp.shared";
inline const char* BUSINESS = "Library/Group Containers/group.net.whatsapp.WhatsAppSMB.shared";

}  // namespace talvex::mac_access_test
