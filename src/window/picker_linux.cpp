// The folder dialog of Linux and other desktops that use GTK 3. GTK is loaded at run time:
// linked, it would stop the program from starting at all where GTK is missing, while the
// window and the command line need no dialog. macOS has its own dialog in picker_mac.mm.
#include <dlfcn.h>

#include "window/picker.h"

namespace talvex {
namespace {

// The few GTK and GLib entry points the dialog needs, declared with their C types.
using GtkInitCheck = int (*)(int*, char***);
using GtkWindowNew = void* (*)(int);
using GtkWindowSetKeepAbove = void (*)(void*, int);
using GtkWidgetDestroy = void (*)(void*);
using GtkEventsPending = int (*)();
using GtkMainIterationDo = int (*)(int);
using GtkFileChooserNativeNew = void* (*)(const char*, void*, int, const char*, const char*);
using GtkFileChooserSetCurrentFolder = int (*)(void*, const char*);
using GtkNativeDialogRun = int (*)(void*);
using GtkFileChooserGetFilename = char* (*)(void*);
using GFree = void (*)(void*);
using GObjectUnref = void (*)(void*);

constexpr int GTK_WINDOW_TOPLEVEL = 0;
constexpr int GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER = 2;
constexpr int GTK_RESPONSE_ACCEPT = -3;

struct Gtk {
  GtkInitCheck init_check = nullptr;
  GtkWindowNew window_new = nullptr;
  GtkWindowSetKeepAbove window_set_keep_above = nullptr;
  GtkWidgetDestroy widget_destroy = nullptr;
  GtkEventsPending events_pending = nullptr;
  GtkMainIterationDo main_iteration_do = nullptr;
  GtkFileChooserNativeNew chooser_native_new = nullptr;
  GtkFileChooserSetCurrentFolder chooser_set_current_folder = nullptr;
  GtkNativeDialogRun native_dialog_run = nullptr;
  GtkFileChooserGetFilename chooser_get_filename = nullptr;
  GFree g_free = nullptr;
  GObjectUnref g_object_unref = nullptr;
};

template <typename F>
bool find(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

// The library's entry points, or absent when GTK 3 is not installed. The library stays loaded
// for the rest of the run: GTK cannot be unloaded once initialised.
std::optional<Gtk> load_gtk() {
  void* lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  Gtk g;
  bool ok = find(lib, "gtk_init_check", g.init_check) &&
            find(lib, "gtk_window_new", g.window_new) &&
            find(lib, "gtk_window_set_keep_above", g.window_set_keep_above) &&
            find(lib, "gtk_widget_destroy", g.widget_destroy) &&
            find(lib, "gtk_events_pending", g.events_pending) &&
            find(lib, "gtk_main_iteration_do", g.main_iteration_do) &&
            find(lib, "gtk_file_chooser_native_new", g.chooser_native_new) &&
            find(lib, "gtk_file_chooser_set_current_folder", g.chooser_set_current_folder) &&
            find(lib, "gtk_native_dialog_run", g.native_dialog_run) &&
            find(lib, "gtk_file_chooser_get_filename", g.chooser_get_filename) &&
            find(lib, "g_free", g.g_free) && find(lib, "g_object_unref", g.g_object_unref);
  if (!ok) return std::nullopt;
  return g;
}

class GtkFolderDialog : public FolderDialog {
 public:
  std::string choose(const std::filesystem::path& initial, const std::string& title) override {
    if (!ready()) return "";
    void* root = gtk_->window_new(GTK_WINDOW_TOPLEVEL);  // never shown
    gtk_->window_set_keep_above(root, 1);
    drain_events();
    void* dialog = gtk_->chooser_native_new(
        title.c_str(), root, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    std::string chosen;
    if (dialog) {
      gtk_->chooser_set_current_folder(dialog, initial.c_str());
      if (gtk_->native_dialog_run(dialog) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_->chooser_get_filename(dialog)) {
          chosen = name;
          gtk_->g_free(name);
        }
      }
      gtk_->g_object_unref(dialog);
    }
    gtk_->widget_destroy(root);
    // Lets the dialog's window actually leave the screen before the main loop goes on.
    drain_events();
    return chosen;
  }

  bool can_show() override { return ready(); }

 private:
  // Loads GTK once and initialises it on the first dialog; a display that is missing is looked
  // for again next time.
  bool ready() {
    if (!tried_) {
      tried_ = true;
      gtk_ = load_gtk();
    }
    if (!gtk_) return false;
    if (!initialised_) initialised_ = gtk_->init_check(nullptr, nullptr) != 0;
    return initialised_;
  }
  void drain_events() {
    while (gtk_->events_pending()) gtk_->main_iteration_do(0);
  }

  bool tried_ = false;
  bool initialised_ = false;
  std::optional<Gtk> gtk_;
};

}  // namespace

std::unique_ptr<FolderDialog> make_native_folder_dialog() {
  return std::make_unique<GtkFolderDialog>();
}

}  // namespace talvex

