// Files and folders for a host on Windows: the job's files, its temporary
// folder and its removal, where the host's program is, and the system's
// words for an error.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace ntagent::host {

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool ReadWholeFile(const std::string& path, std::string* bytes);
bool PathExists(const std::string& path);
// An empty flag file; false when it cannot be created.
bool CreateFlagFile(const std::string& path);
// The directory that holds this program's executable, with a trailing '\'.
std::string ExecutableDir();
// The user's temporary folder, where job folders are made, with a trailing
// '\'; empty when the system has none.
std::string TempFolder();
// A new, empty, uniquely named folder in TempFolder() (see JobFolderName in
// folder_guard.h), with a trailing '\'; empty on failure.
std::string MakeTempFolder(const std::string& prefix);
// Deletes `folder` and everything in it; true when it is gone. A link or
// junction in it is removed as itself, never entered, and what it points at
// is never touched; where the system cannot remove a link as itself (wine
// resolves every link it opens), the link stays, and the folder with it.
bool RemoveFolder(const std::string& folder);
// The system's text for an error code from GetLastError, without the line
// break it ends with; "unknown error" when there is none.
std::string SystemMessage(DWORD error);

}  // namespace ntagent::host
