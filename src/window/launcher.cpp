#include "window/launcher.h"

#include <iostream>
#include <stdexcept>

#include "platform/browsers.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/stop_flag.h"
#include "window/http.h"

namespace talvex {

namespace fs = std::filesystem;

fs::path window_profile_folder(const Platform& platform) {
  fs::path base = platform.home / ".cache";
  if (auto local = platform.env_nonempty("LOCALAPPDATA")) base = *local;
  return base / "Talvex" / "window-profile";
}

std::vector<fs::path> browser_candidates(const Platform& platform) {
  // Elsewhere the desktop's default browser shows the page: it is what the user chose.
  if (!is_win(platform) && !is_mac(platform)) return {};
  return chromium_browsers(platform);
}

std::vector<std::string> app_window_command(const fs::path& browser, const std::string& address,
                                            const fs::path& profile) {
  return {path_text(browser),        "--app=" + address,
          "--window-size=860,820", "--user-data-dir=" + path_text(profile),
          "--no-first-run",        "--no-default-browser-check"};
}

bool open_app_window(const std::string& address, const fs::path& profile, const Platform& platform,
                     Desktop& desktop) {
  for (const fs::path& browser : browser_candidates(platform)) {
    if (is_file(browser) && desktop.start(app_window_command(browser, address, profile))) {
      return true;
    }
  }
  return desktop.open_url(address);
}

LoopEnd run_main_loop(WindowApp& app, FolderDialog& dialog, bool open_window,
                      const std::function<bool()>& interrupted, LoopSettings settings) {
  for (;;) {
    if (interrupted()) return LoopEnd::interrupted;
    if (std::shared_ptr<PickRequest> request = app.pick_requests().pop_for(settings.wait)) {
      // A dialog's time on screen is no silence of the page: no idle test follows it.
      run_picker(*request, dialog);
      continue;
    }
    if (interrupted()) return LoopEnd::interrupted;
    if (open_window && app.now() - app.last_ping() > settings.idle_limit && !app.job().running()) {
      return LoopEnd::idle;
    }
  }
}

namespace {

void serve(const std::shared_ptr<WindowApp>& app, bool open_window,
           const StopFlag& interrupt) {
  // The printed address only reaches whoever reads this program's output, who may take a while
  // to open it; the window's address is on a command line, readable by every user, and must
  // be worthless soon after the browser has used it.
  std::optional<double> lifetime;
  if (open_window) lifetime = START_TOKEN_LIFETIME;
  WebServer server(app, make_session(app->now(), lifetime));
  server.start();
  std::cout << "Talvex: " << server.page_address() << std::endl;
  if (open_window) {
    const fs::path profile = window_profile_folder(app->platform());
    fs::create_directories(profile);
    open_app_window(server.page_address(), profile, app->platform(), app->desktop());
  }
  app->ping();
  std::unique_ptr<FolderDialog> dialog = make_native_folder_dialog();
  run_main_loop(*app, *dialog, open_window, [&interrupt] { return interrupt.raised(); });
  server.stop();
}

// Requests still waiting for a dialog get no folder; a task still running (after Ctrl-C) is
// asked to stop and waited for, since it uses the data that closing releases.
struct ShutDown {
  WindowApp& app;
  ~ShutDown() {
    app.pick_requests().close();
    app.job().shut_down();
    app.close();
  }
};

}  // namespace

int run_gui(bool open_window) {
  const Platform platform = current_platform();
  try {
    StopFlag interrupt;
    AppServices services{
        platform, make_system_desktop(platform), std::make_shared<SteadyClock>(), {}};
    auto app = std::make_shared<WindowApp>(std::move(services));
    ShutDown shut_down{*app};
    serve(app, open_window, interrupt);
    return 0;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "talvex: " << failure_text(e) << "\n";
    return 1;
  }
}

}  // namespace talvex
