// The driver's pieces for the conformance pack, which builds every scenario
// in a temporary folder of its own: drive letters mapped to folders for a
// run, and the facts about the platform a report needs.
#pragma once

#include <string>

#include "letters.h"

namespace pack {

// Letters no drive of the machine or of its user uses (A: and B: are left
// to floppy drives).
replay::LetterSet FreeLetters();

// Finds how this platform maps a drive letter to a folder, by mapping a free
// letter to `folder` (an empty folder) and making a file through it:
// DefineDosDevice, or where its names reach no file (wine), wine's mount
// manager. Returns how, or "" when neither works (`why` says what failed).
std::string ChooseMapper(const std::string& folder, std::string* why);

// Maps `letter` to `folder` for the run, with the way chosen; and removes
// it again. Mappings left when the process is interrupted (Ctrl+C, the
// console closed) are removed then.
bool MapDrive(char letter, const std::string& folder);
void UnmapDrive(char letter);

// What the report says about the platform, as "key value" lines: wine or
// Windows with its version and build, the system's width, whether the user
// is elevated, the file system of `root` and how it deletes a file another
// process holds (measured there), how drive letters are mapped, the agents'
// version and SHA-256.
std::string Facts(const std::string& root, const std::string& mapper, const std::string& agent,
                  const std::string& agent64);

// The width of the system: 64 on 64-bit Windows, whatever this program's.
int SystemWidth();

}  // namespace pack
