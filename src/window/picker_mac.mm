// The folder dialog of macOS: an NSOpenPanel that chooses folders only.
#import <AppKit/AppKit.h>

#include "window/picker.h"

namespace talvex {
namespace {

class PanelFolderDialog : public FolderDialog {
 public:
  std::string choose(const std::filesystem::path& initial, const std::string& title) override {
    @autoreleasepool {
      NSApplication* app = [NSApplication sharedApplication];
      // An accessory application shows no Dock icon of its own but may bring a panel forward.
      [app setActivationPolicy:NSApplicationActivationPolicyAccessory];
      [app activateIgnoringOtherApps:YES];
      NSOpenPanel* panel = [NSOpenPanel openPanel];
      [panel setCanChooseDirectories:YES];
      [panel setCanChooseFiles:NO];
      [panel setAllowsMultipleSelection:NO];
      [panel setCanCreateDirectories:YES];
      [panel setMessage:[NSString stringWithUTF8String:title.c_str()]];
      [panel setTitle:[NSString stringWithUTF8String:title.c_str()]];
      [panel setLevel:NSModalPanelWindowLevel];
      NSString* start = [NSString stringWithUTF8String:initial.c_str()];
      if (start) [panel setDirectoryURL:[NSURL fileURLWithPath:start isDirectory:YES]];
      if ([panel runModal] != NSModalResponseOK) return "";
      NSURL* url = [[panel URLs] firstObject];
      const char* path = url ? [[url path] UTF8String] : nullptr;
      return path ? std::string(path) : std::string();
    }
  }
};

}  // namespace

std::unique_ptr<FolderDialog> make_native_folder_dialog() {
  return std::make_unique<PanelFolderDialog>();
}

}  // namespace talvex
