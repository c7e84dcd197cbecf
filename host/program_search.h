// Which file the agent will start for a program name: the host needs it to
// choose the argument rule (a batch file takes cmd's). The search is the
// agent's own, by the rules both share (launch/search_rules.h): the name in
// the job's working directory first (a bare name there as .\NAME), then in
// each PATH element; a last component without a dot is tried with .com,
// .exe, .bat and .cmd in that order.
#pragma once

#include <functional>
#include <string>

namespace ntagent::host {

// Whether a file exists at a path (the agent asks for its attributes).
using FileExists = std::function<bool(const std::string& path)>;

// The file found for `program`, as a path under `workDir` (the job's working
// directory; empty for the current one) when the name is relative; empty
// when nothing is found. `pathValue` is the PATH the agent will see.
std::string FindProgram(const std::string& program, const std::string& workDir,
                        const std::string& pathValue, const FileExists& exists);

}  // namespace ntagent::host
