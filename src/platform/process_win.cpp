#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/process.h"
#include "platform/wide.h"

namespace talvex {

namespace {

// Starts `argv` with the creation `flags`; false when Windows refuses. No handle is inherited (a
// browser would otherwise keep the server's socket). A bare program name is looked up as a
// command prompt would, the current folder before PATH, so this program's own callers pass full
// paths (the browsers it finds, itself). With a `job` the program is placed in it before it runs
// its first instruction, so that every process it starts is in the job too. Throws what widening
// throws.
bool create_process(const std::vector<std::string>& argv, DWORD flags, PROCESS_INFORMATION& started,
                    HANDLE job = nullptr) {
  std::vector<std::wstring> wide;
  for (const auto& a : argv) wide.push_back(widen(a));
  std::wstring line = windows_command_line(wide);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (job) flags |= CREATE_SUSPENDED;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &started)) {
    return false;
  }
  // Outside the job (Windows refuses when we sit in a job that allows no nesting) the program
  // still runs; only its children then outlive a timeout.
  if (job) {
    AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
  }
  CloseHandle(started.hThread);
  return true;
}

// A job whose processes all end when its last handle is closed; null when Windows gives none.
HANDLE make_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Closes a handle on every way out.
struct OwnedHandle {
  HANDLE h;
  ~OwnedHandle() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

bool start_detached(const std::vector<std::string>& argv) noexcept {
  if (argv.empty()) return false;
  try {
    PROCESS_INFORMATION started{};
    // The program gets no console of ours to write into.
    if (!create_process(argv, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, started)) return false;
    CloseHandle(started.hProcess);
    return true;
  } catch (...) {
    return false;
  }
}

// A browser started here may start helpers of its own (a hung one keeps them waiting too): the
// job ends the whole tree at the limit, and whatever the program left behind when it ended.
std::optional<int> run_and_wait(const std::vector<std::string>& argv, double time_limit) noexcept {
  if (argv.empty()) return std::nullopt;
  try {
    OwnedHandle job{make_kill_on_close_job()};
    PROCESS_INFORMATION started{};
    if (!create_process(argv, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, started, job.h)) {
      return std::nullopt;
    }
    OwnedHandle process{started.hProcess};
    const DWORD waited = WaitForSingleObject(process.h, static_cast<DWORD>(time_limit * 1000));
    DWORD code = 0;
    const bool ended = waited == WAIT_OBJECT_0 && GetExitCodeProcess(process.h, &code);
    if (!ended) {
      if (job.h) TerminateJobObject(job.h, 1);
      TerminateProcess(process.h, 1);
      return std::nullopt;
    }
    return static_cast<int>(code);
  } catch (...) {
    return std::nullopt;
  }
}

bool is_superuser() noexcept { return false; }

bool shell_open(const std::string& target) noexcept {
  try {
    std::wstring wide = widen(target);
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The shell reports success with a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
  } catch (...) {
    return false;
  }
}

void show_folder(const std::string& path, const Platform& platform) noexcept {
  try {
    std::vector<std::string> command = show_folder_command(path, platform);
    if (command.empty()) {
      shell_open(path);
    } else {
      start_detached(command);
    }
  } catch (...) {
  }
}

}  // namespace talvex
