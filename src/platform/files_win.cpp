#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/contained.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/wide.h"

namespace talvex {
namespace {

// Takes the error code first, so that nothing between the failed call and GetLastError() can
// change it.
[[noreturn]] void fail(DWORD error, const char* what, const fs::path& path) {
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          std::string(what) + " " + path_text(path));
}

// Closes a handle on every way out.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// "D:P(A;OICI;FA;;;<this user>)": full access for this user alone, inherited by everything
// created inside and not widened by the temporary folder's own entries. Empty when the user's
// identity cannot be read, and the folder then takes the temporary folder's rights.
std::wstring private_folder_rights() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size)) return {};
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    return {};
  }
  std::wstring rights = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return rights;
}

void remove_entry(const std::wstring& path, DWORD attributes) noexcept;

// Deletes what a folder holds. Listed with the system's calls: MinGW's folder listing, which
// std::filesystem's iterators use, cannot take a path past MAX_PATH and lists the current
// folder instead.
void remove_children(const std::wstring& folder) noexcept {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      remove_entry(folder + L"\\" + found.cFileName, found.dwFileAttributes);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A link or junction is removed itself, never what it points to. Windows refuses to delete a
// read-only file or folder: the attribute goes first.
void remove_entry(const std::wstring& path, DWORD attributes) noexcept {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) remove_children(path);
  RemoveDirectoryW(path.c_str());
}

// Read-only, hidden and system attributes of a source would make the copy hard to change or
// find; an export file is an ordinary one.
void make_ordinary(const fs::path& path) {
  if (!SetFileAttributesW(long_form(path).c_str(), FILE_ATTRIBUTE_NORMAL))
    fail(GetLastError(), "cannot set the attributes of", path);
}

}  // namespace

void make_folder(const fs::path& path) {
  if (CreateDirectoryW(long_form(path).c_str(), nullptr)) return;
  DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS || !is_folder(path)) fail(error, "cannot create folder", path);
}

bool make_new_folder(const fs::path& path) {
  if (CreateDirectoryW(long_form(path).c_str(), nullptr)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return false;
  fail(error, "cannot create folder", path);
}

// Files take the access list their folder hands down: the working folder's is private, an
// export folder's is the user's usual one.
void create_new_file(const fs::path& path, FileAccess) {
  Handle out(CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "cannot create", path);
}

fs::path make_work_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::system_error(ec, "cannot find the temporary folder");
  std::wstring rights = private_folder_rights();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!rights.empty()) {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(rights.c_str(), SDDL_REVISION_1,
                                                         &descriptor, nullptr);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, 35);
  const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "talvex-";
    for (int i = 0; i < 8; ++i) name += alphabet[pick(random)];
    fs::path folder = base / name;
    if (CreateDirectoryW(long_form(folder).c_str(), descriptor ? &attributes : nullptr)) {
      LocalFree(descriptor);
      return folder;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      LocalFree(descriptor);
      fail(error, "cannot create working folder in", base);
    }
  }
  LocalFree(descriptor);
  fail(ERROR_ALREADY_EXISTS, "cannot create working folder in", base);
}

void write_text_file(const fs::path& path, const std::string& text) {
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Handle out(CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "cannot create", path);
  for (std::size_t done = 0; done < crlf.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(crlf.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(out.h, crlf.data() + done, chunk, &written, nullptr))
      fail(GetLastError(), "cannot write", path);
    done += written;
  }
}

void remove_tree(const fs::path& path) noexcept {
  if (path.empty()) return;
  const std::wstring at = long_form(path);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) remove_entry(at, attributes);
}

// Through this process: Windows has no call that appends one file to another.
void append_file_contents(const fs::path& from, const fs::path& to, std::uintmax_t skip) {
  std::ifstream in(from, std::ios::binary);
  if (!in) fail(ERROR_OPEN_FAILED, "cannot open", from);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uintmax_t>(in.tellg());
  in.seekg(static_cast<std::streamoff>(std::min(skip, size)));
  std::ofstream out(to, std::ios::binary | std::ios::app);
  if (!out) fail(ERROR_OPEN_FAILED, "cannot write", to);
  std::string chunk(std::size_t{1} << 20, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.write(chunk.data(), in.gcount());
  }
  if (in.bad()) fail(ERROR_READ_FAULT, "cannot read", from);
  out.close();
  if (!out) fail(ERROR_WRITE_FAULT, "cannot write", to);
}

// Through this process, each call with streams of its own: the file of all messages the
// threads copy into is open in the caller's stream too, which shares it for writing.
void copy_range_into(const fs::path& from, std::uintmax_t from_at, std::uintmax_t size,
                     const fs::path& to, std::uintmax_t to_at) {
  std::ifstream in(from, std::ios::binary);
  if (!in) fail(ERROR_OPEN_FAILED, "cannot open", from);
  std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) fail(ERROR_OPEN_FAILED, "cannot write", to);
  in.seekg(static_cast<std::streamoff>(from_at));
  out.seekp(static_cast<std::streamoff>(to_at));
  std::string chunk(std::size_t{1} << 20, '\0');
  for (std::uintmax_t left = size; left > 0;) {
    in.read(chunk.data(),
            static_cast<std::streamsize>(std::min<std::uintmax_t>(left, chunk.size())));
    if (in.gcount() <= 0)
      fail(in.bad() ? ERROR_READ_FAULT : ERROR_HANDLE_EOF, "cannot read all of", from);
    out.write(chunk.data(), in.gcount());
    left -= static_cast<std::uintmax_t>(in.gcount());
  }
  out.close();
  if (!out) fail(ERROR_WRITE_FAULT, "cannot write", to);
}

namespace {

// CopyFileExW calls this between the blocks it copies; the stop check comes as `data`. Nothing
// may be thrown through the system's frames: a check that throws stops the copy.
DWORD CALLBACK go_on_copying(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD, HANDLE, HANDLE, LPVOID data) {
  try {
    return (*static_cast<const CancelCheck*>(data))() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
  } catch (...) {
    return PROGRESS_CANCEL;
  }
}

// The copy carries a read-only source's attribute, and Windows deletes no read-only file: the
// attribute goes first.
void delete_copy(const fs::path& to) noexcept {
  const std::wstring at = long_form(to);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  SetFileAttributesW(at.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(at.c_str());
}

// Windows' own copy, stopped between its blocks when `stop` says so; a stopped copy leaves
// nothing under its name, as the POSIX one, which replaces the old file first.
void copy_stopping(const fs::path& from, const fs::path& to, const CancelCheck& stop) {
  const std::string step = "copying " + path_text(from);
  LPPROGRESS_ROUTINE routine = stop ? go_on_copying : nullptr;
  void* data = const_cast<CancelCheck*>(&stop);
  try {
    stop_if_asked(stop, step);
    if (!CopyFileExW(long_form(from).c_str(), long_form(to).c_str(), routine, data, nullptr, 0)) {
      const DWORD error = GetLastError();
      if (error != ERROR_REQUEST_ABORTED) fail(error, "cannot copy to", to);
      throw Stopped(step);
    }
    // Where the system never called back (Wine), this is the one ask after the first.
    stop_if_asked(stop, step);
  } catch (const Stopped&) {
    delete_copy(to);
    throw;
  }
}

}  // namespace

void copy_file_with_times(const fs::path& from, const fs::path& to, FileAccess,
                          const CancelCheck& stop) {
  WIN32_FILE_ATTRIBUTE_DATA source{};
  if (!GetFileAttributesExW(long_form(from).c_str(), GetFileExInfoStandard, &source)) {
    fail(GetLastError(), "cannot open", from);
  }
  // CopyFileExW follows a link in the last component; a link there is refused as POSIX's
  // O_NOFOLLOW refuses it. Folders are not files to copy.
  if (is_link_entry(from) || (source.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    fail(ERROR_CANT_ACCESS_FILE, "cannot open as a file", from);
  // CopyFileExW keeps the contents, the attributes and the modification time; the attributes
  // are made ordinary and the access time carried over afterwards.
  copy_stopping(from, to, stop);
  make_ordinary(to);
  Handle copy(CreateFileW(long_form(to).c_str(), FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (copy.h == INVALID_HANDLE_VALUE ||
      !SetFileTime(copy.h, nullptr, &source.ftLastAccessTime, &source.ftLastWriteTime)) {
    fail(GetLastError(), "cannot set the times of", to);
  }
}

}  // namespace talvex
