// How a program name becomes the file the agent starts. The agent searches
// by these rules (launch/launch.cpp), and a host that must know the same file
// beforehand (host/program_search.cpp: a batch file takes other argument
// quoting) searches by them too, so the two cannot drift apart.
//
// A name is tried where it points, a bare name in the current directory as
// ".\NAME". A name whose last component has a dot is tried as written;
// otherwise with each extension in kExtensions, in order, and the first file
// that exists is the one. A name not found there, and without a '/', is then
// tried in each PATH element (WalkPath).
#pragma once

#include <cstddef>
#include <cstring>

// The next element of a PATH value at `position` into `buffer`; returns the
// position after it, or nullptr when the walk is to end. Runs of ';' are one
// separator, '"' groups and is dropped; an element that fills the buffer ends
// the walk untried. Defined in launch/path_walk.cpp; outside the namespace
// below, as the agent has always named it.
const char* NextPathElement(const char* position, char* buffer, std::size_t capacity);

namespace search {

// The extensions a name without one is tried with, in this order.
constexpr const char* kExtensions[] = {".com", ".exe", ".bat", ".cmd"};
constexpr std::size_t kExtensionLength = 4;
// A PATH candidate (element, separator and name) with its terminator fits in
// this many bytes, or the walk ends there.
constexpr std::size_t kCandidateSize = 260;
// What a bare name is looked for as: the current directory's file.
constexpr const char kCurrentDirPrefix[] = ".\\";

inline bool IsSlash(char c) {
  return c == '\\' || c == '/';
}

// Where the last component of `name` begins (at its separator or drive
// colon), or nullptr for a bare name.
inline const char* LastComponent(const char* name) {
  const char* backslash = std::strrchr(name, '\\');
  const char* slash = std::strrchr(name, '/');
  const char* separator = backslash > slash ? backslash : slash;
  if (separator != nullptr) return separator;
  return std::strchr(name, ':');
}

// Whether a last component is tried as written rather than with each
// extension.
inline bool HasExtension(const char* last) {
  return std::strchr(last, '.') != nullptr;
}

// Whether a name not found where it points goes on to the PATH walk.
inline bool WalksPath(const char* program) {
  return std::strchr(program, '/') == nullptr;
}

// What trying one candidate came to.
enum class Tried {
  kFound,     // the file was there (and, for the agent, started)
  kNotFound,  // no such file: the walk goes on
  kFailed,    // another failure: the walk ends, except under a network path
};

// Tries `program` in each element of `pathValue`: the element, a backslash
// unless it ends with a slash, then the name, handed to `tryCandidate` in
// `candidate` (kCandidateSize bytes). The walk ends at the first candidate
// found (true), at an empty element ("" in the value), at the first candidate
// that would not fit, and at a failure other than not found unless the
// candidate is under a network path (\\server\share), where one share being
// away must not hide the next.
template <typename TryCandidate>
bool WalkPath(const char* pathValue, const char* program, char* candidate,
              TryCandidate tryCandidate) {
  const std::size_t programLength = std::strlen(program);
  const char* position = pathValue;
  for (;;) {
    position = NextPathElement(position, candidate, kCandidateSize - 1);
    if (position == nullptr || candidate[0] == '\0') return false;
    std::size_t length = std::strlen(candidate);
    if (!IsSlash(candidate[length - 1])) candidate[length++] = '\\';
    if (length + programLength >= kCandidateSize) return false;
    std::memcpy(candidate + length, program, programLength + 1);
    const Tried tried = tryCandidate(static_cast<const char*>(candidate));
    if (tried == Tried::kFound) return true;
    if (tried == Tried::kFailed && !(IsSlash(candidate[0]) && IsSlash(candidate[1]))) return false;
  }
}

}  // namespace search
