// The folder dialog of Windows: the common item dialog in folder mode.
#include <windows.h>
// After windows.h, which it needs.
#include <shobjidl.h>

#include <string>

#include "platform/wide.h"
#include "window/picker.h"

namespace talvex {
namespace {

// Releases a COM interface when the scope ends.
template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

class ItemFolderDialog : public FolderDialog {
 public:
  std::string choose(const std::filesystem::path& initial, const std::string& title) override {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::string chosen = show(initial, title);
    if (SUCCEEDED(init)) CoUninitialize();
    return chosen;
  }

 private:
  static std::string show(const std::filesystem::path& initial, const std::string& title) {
    // A hidden topmost owner keeps the dialog in front of the browser window.
    HWND owner = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0,
                                 0, 0, nullptr, nullptr, nullptr, nullptr);
    Released<IFileOpenDialog> dialog;
    std::string chosen;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&dialog.p)))) {
      DWORD options = 0;
      dialog.p->GetOptions(&options);
      dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
      dialog.p->SetTitle(widen(title).c_str());
      Released<IShellItem> start;
      if (SUCCEEDED(SHCreateItemFromParsingName(initial.wstring().c_str(), nullptr,
                                                IID_PPV_ARGS(&start.p)))) {
        dialog.p->SetFolder(start.p);
      }
      Released<IShellItem> result;
      if (SUCCEEDED(dialog.p->Show(owner)) && SUCCEEDED(dialog.p->GetResult(&result.p))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(result.p->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          chosen = narrow(path);
          CoTaskMemFree(path);
        }
      }
    }
    if (owner) DestroyWindow(owner);
    return chosen;
  }
};

}  // namespace

std::unique_ptr<FolderDialog> make_native_folder_dialog() {
  return std::make_unique<ItemFolderDialog>();
}

}  // namespace talvex
