// A path between wine's two names for it: the Windows name wine gives a Unix
// path (Z: is /), and the Unix name of a Windows path.
#pragma once

#include <string>

namespace ntagent::support {

// A Unix-style /path as the Windows path wine gives it (Z:\path); any other
// path unchanged.
std::string WindowsPath(const std::string& path);
// Wine's Unix name for a Windows path; empty outside wine or for a path wine
// cannot name.
std::string UnixName(const std::string& path);

}  // namespace ntagent::support
