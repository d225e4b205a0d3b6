#pragma once

#include <array>
#include <string>
#include <string_view>

namespace talvex {

// One supported messenger app and where each platform keeps its data.
struct App {
  std::string_view key;             // "whatsapp" or "business"
  std::string_view label;           // the app's name in labels and messages
  std::string_view domain;          // its backup domain in an iPhone backup's manifest
  std::string_view mac_container;   // its group container folder on a Mac
  std::string_view android_pkg;     // its Android package
  std::string_view android_folder;  // its folder on the phone's storage
};

// The supported apps, in the order every list of them follows.
inline constexpr std::array<App, 2> APPS{{
    {"whatsapp", "WhatsApp", "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
     "group.net.whatsapp.WhatsApp.shared", "com.whatsapp", "WhatsApp"},
    {"business", "WhatsApp Business", "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared",
     "group.net.whatsapp.WhatsAppSMB.shared", "com.whatsapp.w4b", "WhatsApp Business"},
}};

// The row of `key`; an unknown key gives the "whatsapp" row.
const App& app_row(std::string_view key);
inline std::string app_label(std::string_view key) { return std::string(app_row(key).label); }
inline std::string app_domain(std::string_view key) { return std::string(app_row(key).domain); }

// The folder that USB captures are written into, directly inside the output folder.
inline constexpr std::string_view CAPTURE_DIR_NAME = "WhatsApp iPhone capture";

}  // namespace talvex
