/*
 * Prepares the machine for the conformance pack: it finds drive letters nothing uses, maps a
 * letter onto a folder and removes it again, and writes a text of facts about the platform.
 * ChooseMapper must run first. It initializes g_lock, installs the console handler and picks a
 * mapping way. To pick it, ChooseMapper tries each way on the highest free letter and keeps the
 * first whose files land in the folder. MapDrive and UnmapDrive then use that way and keep
 * g_mapped current, so an interrupt can remove every letter still mapped. Facts gathers versions,
 * width, elevation, file system, deletion behaviour and the agents' digests.
 */
#include "pack.h"

#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pack {

namespace {

// Wine's mount manager: the request that defines a drive letter as a Unix
// folder (the layout wine 8 answers its query for C: with, measured).
constexpr DWORD kDefineUnixDrive = 0x006DC080;    // CTL_CODE('m', 32, buffered, read|write)
// The request's header holds its total size at 0, the drive type at 4, the letter at 24 and the
// path's offset at 26. The NUL-terminated Unix path follows right after these 32 bytes.
constexpr std::size_t kUnixDriveHeader = 32;      // size, type, fs, serial, device, letter, offsets
constexpr std::size_t kUnixDriveLetter = 24;      // the letter, as a wide character
constexpr std::size_t kUnixDriveMountPoint = 26;  // where the Unix path begins, 0 to remove

// kNone is what g_mapper holds until ChooseMapper finds a way; Define fails for it and Undefine
// does nothing.
enum class Mapper { kNone, kDefineDosDevice, kWineMountManager };
Mapper g_mapper = Mapper::kNone;

// What is mapped now, for the removal when the run is interrupted.
struct Mapped {
  char letter;
  std::string folder;
};
// Guarded by g_lock, because the console handler runs on a thread of its own while MapDrive or
// UnmapDrive may be changing the list.
std::vector<Mapped> g_mapped;
CRITICAL_SECTION g_lock;
// Keeps a second ChooseMapper call from initializing the lock again or adding the handler twice.
bool g_handlerSet = false;

std::string DriveName(char letter) {
  return std::string(1, letter) + ":";
}

// Looked up at run time in ntdll. The export exists only under wine, so null means Windows;
// otherwise the text is wine's version.
const char* WineVersion() {
  using Get = const char*(CDECL*)();
  const auto get = reinterpret_cast<Get>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
  return get == nullptr ? nullptr : get();
}

// The Unix path of a folder under wine.
std::string UnixPath(const std::string& folder) {
  using Get = char*(CDECL*)(const wchar_t*);
  const auto get = reinterpret_cast<Get>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  // Null outside wine, and the empty result then also means no mount-manager drive can be made.
  if (get == nullptr) return std::string();
  // With -1 as the length, the count includes the terminating NUL, so the wide string holds it and
  // c_str() passes a terminated text.
  const int n = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::string();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), n) != n) return std::string();
  char* unix = get(wide.c_str());
  if (unix == nullptr) return std::string();
  std::string path = unix;
  // The returned name lives on the process heap, so it is freed there once copied.
  HeapFree(GetProcessHeap(), 0, unix);
  return path;
}

// Defines (or with an empty path removes) a wine drive letter.
bool WineDrive(char letter, const std::string& unixPath) {
  HANDLE manager =
      CreateFileA("\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE) return false;
  // Header, path and its NUL: for "/tmp/x" the request is 32 + 6 + 1 = 39 bytes, and that total is
  // written at offset 0.
  std::vector<unsigned char> request(kUnixDriveHeader + unixPath.size() + 1, 0);
  auto put32 = [&request](std::size_t at, DWORD value) { std::memcpy(&request[at], &value, 4); };
  auto put16 = [&request](std::size_t at, WORD value) { std::memcpy(&request[at], &value, 2); };
  put32(0, static_cast<DWORD>(request.size()));
  put32(4, unixPath.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED);
  // The letter goes in as a lower-case wide character: 'Q' becomes 'q'.
  put16(kUnixDriveLetter, static_cast<WORD>(letter - 'A' + 'a'));
  // An offset of 0 together with DRIVE_NO_ROOT_DIR is what removes the letter; the empty path
  // still leaves one NUL after the header.
  put16(kUnixDriveMountPoint, unixPath.empty() ? 0 : static_cast<WORD>(kUnixDriveHeader));
  std::memcpy(&request[kUnixDriveHeader], unixPath.c_str(), unixPath.size() + 1);
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, request.data(),
                                  static_cast<DWORD>(request.size()), nullptr, 0, &got, nullptr);
  CloseHandle(manager);
  return ok != FALSE;
}

bool Define(Mapper mapper, char letter, const std::string& folder) {
  if (mapper == Mapper::kDefineDosDevice)
    return DefineDosDeviceA(0, DriveName(letter).c_str(), folder.c_str()) != FALSE;
  if (mapper == Mapper::kWineMountManager) {
    const std::string unix = UnixPath(folder);
    // Under wine the folder is handed over as its Unix path. An empty one (no wine, or a name wine
    // cannot convert) counts as failure.
    return !unix.empty() && WineDrive(letter, unix);
  }
  return false;
}

void Undefine(Mapper mapper, char letter, const std::string& folder) {
  const std::string name = DriveName(letter);
  if (mapper == Mapper::kDefineDosDevice) {
    (void)DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name.c_str(),
                           folder.c_str());
    // Where the exact match missed (the target kept in another form), the
    // newest definition of the letter goes: ours, as the letter was free.
    char target[1024];
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0)
      (void)DefineDosDeviceA(DDD_REMOVE_DEFINITION, name.c_str(), nullptr);
  }
  // Removal through the mount manager needs only the letter; the folder plays no part on this way.
  if (mapper == Mapper::kWineMountManager) (void)WineDrive(letter, std::string());
}

// ChooseMapper installs this handler. It undoes every letter still in g_mapped under the lock, so
// a Ctrl+C or a closed console leaves no drive behind.
BOOL WINAPI OnInterrupt(DWORD event) {
  (void)event;  // every one ends the process
  EnterCriticalSection(&g_lock);
  for (const Mapped& m : g_mapped) Undefine(g_mapper, m.letter, m.folder);
  g_mapped.clear();
  LeaveCriticalSection(&g_lock);
  return FALSE;  // and the process ends as it would have
}

// Whether a file made through the letter lands in the folder.
bool Reaches(char letter, const std::string& folder) {
  // CREATE_NEW fails on a file that is already there, so a leftover check file makes the test fail
  // rather than pass by chance.
  const std::string through = DriveName(letter) + "\\drive-check.tmp";
  HANDLE file = CreateFileA(through.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  const std::string direct = folder + "\\drive-check.tmp";
  // The file is looked for straight in the folder. Both deletes run whatever the answer; the
  // second removes the file where the letter led somewhere else.
  const bool there = GetFileAttributesA(direct.c_str()) != INVALID_FILE_ATTRIBUTES;
  DeleteFileA(direct.c_str());
  DeleteFileA(through.c_str());
  return there;
}

std::string Sha256(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // The returned text doubles as the reason for failure: "unreadable" when the file cannot be
  // opened, "no SHA-256 here" when a BCrypt step fails.
  if (file == INVALID_HANDLE_VALUE) return "unreadable";
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  // BCrypt returns NTSTATUS values, where any non-negative value is success.
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  unsigned char buffer[65536];
  DWORD got = 0;
  // Reads 64 KiB at a time until ReadFile reports zero bytes at the end of the file.
  while (ok && ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE && got != 0)
    ok = BCryptHashData(hash, buffer, got, 0) >= 0;
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  CloseHandle(file);
  if (!ok) return "no SHA-256 here";
  std::string text;
  for (unsigned char byte : digest) {
    char two[3];
    (void)std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

std::string ProductVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "unknown";
  std::vector<char> info(size);
  void* value = nullptr;
  UINT length = 0;
  // Only the ProductVersion of the 040904B0 string table is read; a file without one gives
  // "unknown".
  if (GetFileVersionInfoA(path.c_str(), 0, size, info.data()) == FALSE ||
      VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\ProductVersion", &value, &length) ==
          FALSE ||
      length == 0)
    return "unknown";
  // The length counts the terminating NUL, hence length - 1, which the zero check above keeps from
  // wrapping.
  return std::string(static_cast<const char*>(value), length - 1);
}

std::string RegistryText(HKEY key, const char* name) {
  char value[256];
  DWORD size = sizeof value;
  DWORD type = 0;
  // Only a REG_SZ that fits the 256-byte buffer is read; any other type or a longer value gives
  // the empty text.
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ || size == 0)
    return std::string();
  // strnlen stops at the stored NUL, or at the buffer's end when the value has none.
  return std::string(value, strnlen(value, size));
}

std::string WindowsVersion() {
  OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  using Get = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get = reinterpret_cast<Get>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  // RtlGetVersion returns 0 on success; without it, the whole text is "unknown".
  if (get == nullptr || get(&version) != 0) return "unknown";
  std::string text = std::to_string(version.dwMajorVersion) + "." +
                     std::to_string(version.dwMinorVersion) + "." +
                     std::to_string(version.dwBuildNumber);
  HKEY key = nullptr;
  // KEY_WOW64_64KEY reads the 64-bit view even from a 32-bit process. Without the key, the text
  // stays major.minor.build.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    DWORD revision = 0;
    DWORD size = sizeof revision;
    DWORD type = 0;
    if (RegQueryValueExA(key, "UBR", nullptr, &type, reinterpret_cast<BYTE*>(&revision), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      text += "." + std::to_string(revision);
    const std::string product = RegistryText(key, "ProductName");
    std::string release = RegistryText(key, "DisplayVersion");
    // ReleaseId is used only when DisplayVersion is empty or missing. The parenthesised part
    // appears only when a product name was read.
    if (release.empty()) release = RegistryText(key, "ReleaseId");
    if (!product.empty()) text += " (" + product + (release.empty() ? "" : " " + release) + ")";
    RegCloseKey(key);
  }
  return text;
}

bool Elevated() {
  HANDLE token = nullptr;
  // A token that cannot be opened counts as not elevated.
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return false;
  TOKEN_ELEVATION elevation;
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

std::string FileSystem(const std::string& folder) {
  char volume[MAX_PATH];
  char system[64];
  // First the volume holding the folder is found, then its file-system name is read; either step
  // failing gives "unknown".
  if (GetVolumePathNameA(folder.c_str(), volume, sizeof volume) == FALSE ||
      GetVolumeInformationA(volume, nullptr, 0, nullptr, nullptr, nullptr, system, sizeof system) ==
          FALSE)
    return "unknown";
  return system;
}

// Whether a file deleted while another handle (sharing delete) holds it
// keeps its name until that handle closes.
std::string DeleteSemantics(const std::string& folder) {
  const std::string path = folder + "\\delete-check.tmp";
  // Sharing delete lets DeleteFileA succeed while this handle still holds the file.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return "unknown";
  std::string semantics = "unknown";
  // If the name still answers after the delete, the file waits for the handle to close ("legacy");
  // if it is already gone, the result is "posix". A failed delete leaves "unknown".
  if (DeleteFileA(path.c_str()) != FALSE)
    semantics = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ? "legacy" : "posix";
  CloseHandle(held);
  // Removes the file where the delete failed or only took effect at the close; where it is already
  // gone, this call simply fails.
  DeleteFileA(path.c_str());
  return semantics;
}

}  // namespace

replay::LetterSet FreeLetters() {
  const DWORD used = GetLogicalDrives();
  replay::LetterSet free = 0;
  // Only C to Z are offered; A and B never are.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const replay::LetterSet bit = replay::LetterBit(letter);
    // GetLogicalDrives puts A at bit 0, the same layout LetterBit uses, so the bits compare
    // directly.
    if ((used & bit) != 0) continue;
    char target[1024];
    // A letter with a DOS device definition is in use even when GetLogicalDrives does not list it.
    if (QueryDosDeviceA(DriveName(letter).c_str(), target, sizeof target) != 0) continue;
    // A network drive the user keeps, connected or not.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ("Network\\" + std::string(1, letter)).c_str(), 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      continue;
    }
    free |= bit;
  }
  return free;
}

std::string ChooseMapper(const std::string& folder, std::string* why) {
  if (!g_handlerSet) {
    InitializeCriticalSection(&g_lock);
    // Returning FALSE from the handler lets the handlers after it, ending with the default one,
    // end the process.
    SetConsoleCtrlHandler(&OnInterrupt, TRUE);
    g_handlerSet = true;
  }
  const replay::LetterSet free = FreeLetters();
  char letter = 0;
  // The test uses the highest free letter, the same end ChooseLetters takes its letters from.
  for (char c = 'Z'; c >= 'C' && letter == 0; --c)
    if ((free & replay::LetterBit(c)) != 0) letter = c;
  if (letter == 0) {
    *why = "no drive letter is free";
    return std::string();
  }
  struct Way {
    Mapper mapper;
    const char* name;
  };
  const Way ways[] = {{Mapper::kDefineDosDevice, "DefineDosDevice"},
                      {Mapper::kWineMountManager,
                       "wine's mount manager (a DefineDosDevice name reaches no file under wine)"}};
  for (const Way& way : ways) {
    // The mount manager is last in the list, so outside wine this break only skips it.
    if (way.mapper == Mapper::kWineMountManager && WineVersion() == nullptr) break;
    if (!Define(way.mapper, letter, folder)) {
      *why += std::string(why->empty() ? "" : "; ") + way.name + " failed: error " +
              std::to_string(GetLastError());
      continue;
    }
    const bool reaches = Reaches(letter, folder);
    // The test letter is removed whatever the outcome. Only the way is kept, in g_mapper, and the
    // letter never enters g_mapped.
    Undefine(way.mapper, letter, folder);
    if (reaches) {
      g_mapper = way.mapper;
      return way.name;
    }
    *why += std::string(why->empty() ? "" : "; ") + way.name + " made " + DriveName(letter) +
            " but no file reaches its folder";
  }
  // Empty means no way worked; `why` then holds a reason for each way tried.
  return std::string();
}

bool MapDrive(char letter, const std::string& folder) {
  // Relies on ChooseMapper having initialized g_lock and set g_mapper. The letter joins g_mapped
  // only when Define succeeded.
  EnterCriticalSection(&g_lock);
  const bool ok = Define(g_mapper, letter, folder);
  if (ok) g_mapped.push_back(Mapped{letter, folder});
  LeaveCriticalSection(&g_lock);
  return ok;
}

void UnmapDrive(char letter) {
  EnterCriticalSection(&g_lock);
  // Only the first entry for the letter is undone. Breaking right after erase keeps the
  // invalidated iterator from being used. An unmapped letter leaves the list unchanged.
  for (auto it = g_mapped.begin(); it != g_mapped.end(); ++it) {
    if (it->letter != letter) continue;
    Undefine(g_mapper, it->letter, it->folder);
    g_mapped.erase(it);
    break;
  }
  LeaveCriticalSection(&g_lock);
}

int SystemWidth() {
  SYSTEM_INFO info;
  // GetNativeSystemInfo gives the machine's architecture even to a 32-bit process under WOW64, so
  // a 32-bit agent on a 64-bit system reports 64.
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
    case PROCESSOR_ARCHITECTURE_ARM64:
      return 64;
    default:
      return 32;
  }
}

// Writes one "key value" line per fact. The platform, width and deletes lines take the form
// ReadPlatform is fed in the compare test. An empty mapper is written as "none can be mapped".
std::string Facts(const std::string& root, const std::string& mapper, const std::string& agent,
                  const std::string& agent64) {
  std::string out;
  auto line = [&out](const char* key, const std::string& value) {
    out += std::string(key) + " " + value + "\n";
  };
  const char* wine = WineVersion();
  line("platform", wine != nullptr ? std::string("wine ") + wine : "windows");
  line("windows", WindowsVersion());
  line("width", std::to_string(SystemWidth()) + "-bit");
  line("user", Elevated() ? "elevated" : "not elevated");
  line("folder", root);
  line("filesystem", FileSystem(root));
  line("deletes", DeleteSemantics(root));
  line("drives", mapper.empty() ? "none can be mapped" : mapper);
  line("agent", agent + " (run), version " + ProductVersion(agent) + ", SHA-256 " + Sha256(agent));
  // The 64-bit agent is only described, never run. Its line appears only when a path was given.
  if (!agent64.empty())
    line("agent64", agent64 + " (not run), version " + ProductVersion(agent64) + ", SHA-256 " +
                        Sha256(agent64));
  return out;
}

}  // namespace pack
