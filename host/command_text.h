// The record's argument text, built from an argument list by the rule the
// program that receives it splits its command line by.
//
// - A program started directly (.exe, .com) splits its line by the C
//   runtime's rules: blanks and tabs separate, double quotes group, 2n
//   backslashes before a quote give n and the quote groups, 2n+1 give n and a
//   literal quote. JoinArguments quotes each argument (QuoteArgument) so
//   that split gives it back byte for byte.
// - A batch file (.bat, .cmd) is run by cmd, which splits by rules of its own
//   and acts on & | < > ^ ( ) and %. An argument made only of letters, digits
//   and # $ * + - . / : ? @ \ _ ~ is passed bare; any other inside double
//   quotes, where cmd takes everything but " and % literally. An argument
//   holding ", %, a line break or another control character cannot be handed
//   over intact and is refused, with the argument named.
// - Through the shell (the record's shell flag) the words are the
//   interpreter's own syntax and are joined with single blanks as they are.
#pragma once

#include <string>
#include <vector>

namespace ntagent::host {

// One argument for the C runtime's split: as it is when it holds no blank,
// tab, line feed, vertical tab or quote and is not empty; else QuoteAlways.
std::string QuoteArgument(const std::string& arg);
// As QuoteArgument, but always inside double quotes.
std::string QuoteAlways(const std::string& arg);
// The arguments quoted by QuoteArgument and joined with single blanks.
std::string JoinArguments(const std::vector<std::string>& args);

// Whether a file name ends in .bat or .cmd (any case), also when trailing
// dots or blanks or the "::$DATA" stream name follow, which name the same file.
bool IsBatchName(const std::string& path);

// The argument text for a batch file; false with `problem` naming the
// argument (1-based) that cannot be passed and why.
bool BatchArguments(const std::vector<std::string>& args, std::string* text, std::string* problem);
// A batch file's own name reaches cmd as command text too; false with
// `problem` when it holds a character cmd would act on.
bool CheckBatchProgram(const std::string& program, std::string* problem);

// The words joined with single blanks, nothing added.
std::string ShellText(const std::vector<std::string>& words);

// Which of the rules above applies to a job.
enum class TextRule { kCRuntime, kBatch, kShell };
// `found` is the file the agent's search finds for `program` (empty when
// none): a batch file by either name takes the batch rule.
TextRule RuleFor(bool shell, const std::string& program, const std::string& found);

// The argument text for `args` under `rule`; false with `problem` when the
// batch rule refuses the list or the batch file's name.
bool ArgumentText(TextRule rule, const std::string& program, const std::vector<std::string>& args,
                  std::string* text, std::string* problem);

}  // namespace ntagent::host
