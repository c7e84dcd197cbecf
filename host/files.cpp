#include "host/files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/folder_guard.h"

namespace ntagent::host {

namespace {

// Names a temporary folder may be tried with before MakeTempFolder gives up.
constexpr int kFolderNameAttempts = 1000;

}  // namespace

std::string TempFolder() {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string base(temp, n);
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base;
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  const BOOL closed = CloseHandle(file);
  return ok != FALSE && closed != FALSE && written == size;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  return WriteWholeFile(path, bytes.data(), bytes.size());
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) == FALSE) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes->append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFlagFile(const std::string& path) {
  return WriteWholeFile(path, "", 0);
}

std::string ExecutableDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".\\";
  std::string dir(path, n);
  const std::size_t cut = dir.find_last_of("\\/");
  return cut == std::string::npos ? ".\\" : dir.substr(0, cut + 1);
}

std::string MakeTempFolder(const std::string& prefix) {
  const std::string base = TempFolder();
  if (base.empty()) return std::string();
  static std::uint32_t counter = 0;
  for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
    const std::string folder =
        base + JobFolderName(prefix, GetCurrentProcessId(), GetTickCount(), counter++);
    if (CreateDirectoryA(folder.c_str(), nullptr) != FALSE) return folder + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where a handle's file is, every link on the way resolved; empty when the
// system cannot say.
std::string FinalPath(HANDLE file) {
  std::string path(MAX_PATH, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleA(file, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);  // too small: n is the size it needs
  }
  return std::string();
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Paths equal but for the case of ASCII letters, as the file system compares
// them; other letters must match exactly, which at worst leaves a file.
bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool RemoveEntry(const std::string& parent, const std::string& name);

// Removes everything in `folder` (a resolved path); true when all went.
bool RemoveChildren(const std::string& folder) {  // NOLINT(misc-no-recursion)
  // The names first: removing while listing can skip entries.
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found) != FALSE);
  FindClose(search);
  bool all = true;
  for (const std::string& name : names) all = RemoveEntry(folder, name) && all;
  return all;
}

// Opens `path` as itself (a link, not what it leads to) for deleting; only
// when the handle's resolved path is `path`, so it is that very entry. Where
// the system resolves a link even so (wine does), the handle would be the
// target's, and the entry is not opened.
HANDLE OpenToDelete(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  const auto open = [&path](DWORD access) {
    return CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE entry = open(DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  // Wine refuses a read-only file any write access, and its attribute
  // change needs none.
  if (entry == INVALID_HANDLE_VALUE) entry = open(DELETE | FILE_READ_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE) return entry;
  if (!SamePath(FinalPath(entry), path) || GetFileInformationByHandle(entry, info) == FALSE) {
    CloseHandle(entry);
    return INVALID_HANDLE_VALUE;
  }
  return entry;
}

// Removes `name` in the folder whose resolved path is `parent`, through a
// handle on that very entry: a link or junction is removed as itself and
// never entered, and one the system cannot open as itself is left alone.
// Recursion only as deep as the folder's own nesting.
bool RemoveEntry(const std::string& parent, const std::string& name) {  // NOLINT(misc-no-recursion)
  const std::string path = parent + (parent.back() == '\\' ? "" : "\\") + name;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE entry = OpenToDelete(path, &info);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const auto folder = [&info] {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  };
  if (folder()) {
    // Wine's listing does not share a folder open for deleting.
    CloseHandle(entry);
    if (!RemoveChildren(path)) return false;
    entry = OpenToDelete(path, &info);
    if (entry == INVALID_HANDLE_VALUE) return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Through the handle: the entry itself, never a file it leads to.
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO dispose;
  dispose.DeleteFile = TRUE;
  const bool gone =
      SetFileInformationByHandle(entry, FileDispositionInfo, &dispose, sizeof dispose) != FALSE;
  CloseHandle(entry);
  return gone;
}

}  // namespace

bool RemoveFolder(const std::string& folder) {
  std::string dir = folder;
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  const std::size_t cut = dir.find_last_of("\\/");
  if (cut == std::string::npos || cut + 1 == dir.size()) return false;
  const std::string name = dir.substr(cut + 1);
  if (name == "." || name == "..") return false;
  // The folder's own place is taken as given, links on the way included;
  // from there on every step is checked.
  std::string parent = dir.substr(0, cut + 1);
  HANDLE above = CreateFileA(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (above == INVALID_HANDLE_VALUE) return false;
  parent = FinalPath(above);
  CloseHandle(above);
  return !parent.empty() && RemoveEntry(parent, name);
}

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? std::string("unknown error") : message;
}

}  // namespace ntagent::host
