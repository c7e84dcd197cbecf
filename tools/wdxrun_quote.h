// How wdxrun turns its words into the record's program and argument text.
//
// A program started directly gets its arguments quoted by the usual
// command-line splitting rules. A batch file is run by cmd, which splits its
// command line by rules of its own and acts on & | < > ^ ( ) and %: each
// argument is passed bare when it holds only characters cmd takes as plain,
// and otherwise inside double quotes, where cmd takes everything but " and %
// literally. An argument that cmd cannot be handed intact inside quotes (one
// with ", %, a line break or another control character) is refused. Through
// the shell the words are the interpreter's own syntax and are joined as
// they are.
#pragma once

#include <string>
#include <vector>

namespace wdxrun {

// The file the agent would start for `program`, searching as it does: in
// `dir` (the job's working directory; empty for the current one) first, with
// .com, .exe, .bat and .cmd tried in that order when the name has no
// extension, then in each PATH directory. Empty when nothing is found.
std::string FindProgram(const std::string& program, const std::string& dir);

// Whether a file name ends in .bat or .cmd (any case), also when trailing
// dots or blanks or the "::$DATA" stream name follow, which name the same file.
bool IsBatchName(const std::string& path);

// The argument text for a batch file; false with `problem` naming the
// argument that cannot be passed.
bool BatchArguments(const std::vector<std::string>& args, std::string* text, std::string* problem);
// A batch file's own name reaches cmd as command text too; false with
// `problem` when it holds a character cmd would act on.
bool CheckBatchProgram(const std::string& program, std::string* problem);

// --shell: the words joined with single blanks, nothing added.
std::string ShellText(const std::vector<std::string>& words);

}  // namespace wdxrun
