/*
 * Builds a job's argument text under one of three rules: C runtime quoting, checks for cmd when
 * the program is a batch file, or shell words joined as they are. RuleFor picks the rule from the
 * shell flag and from the program's name or the found file's name. ArgumentText then calls
 * JoinArguments, or CheckBatchProgram followed by BatchArguments, or ShellText. The batch path
 * refuses text it cannot pass whole and writes a message naming the argument.
 */
#include "host/command_text.h"

#include <cstdio>

namespace ntagent::host {

namespace {

// These are the characters an argument may hold and still reach cmd bare. Anything else, including
// a blank or & | < > ^ ( ), makes BatchArguments quote the whole argument.
bool IsPlain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char* p = "#$*+-./:?@\\_~"; *p != '\0'; ++p) {
    if (c == *p) return true;
  }
  return false;
}

// What keeps a character out of a batch argument; null when it can be passed.
const char* Unpassable(char c) {
  if (c == '"') return "a double quote, which cmd cannot take inside a quoted argument";
  if (c == '%') return "a %, which cmd expands before the batch file sees it";
  if (c == '\r' || c == '\n') return "a line break, which ends cmd's command";
  // A tab is not refused here, but IsPlain does not list it, so an argument holding a tab is
  // passed inside quotes.
  if (c != '\t' && static_cast<unsigned char>(c) < 0x20) return "a control character";
  return nullptr;
}

// A text for a message: control characters as \xNN.
std::string Shown(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string QuoteArgument(const std::string& arg) {
  // An empty argument goes through QuoteAlways and becomes "", so it still counts as one argument.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  return QuoteAlways(arg);
}

std::string QuoteAlways(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so it still closes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string JoinArguments(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) out += ' ';
    out += QuoteArgument(args[i]);
  }
  return out;
}

bool IsBatchName(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The file system opens "x.bat." and "x.bat " as x.bat, and "x.bat::$data"
  // is its unnamed stream: all of them are the batch file.
  const std::string stream = "::$data";
  // The name is compared after lowering, so "X.BAT::$DATA" matches too. The name must be longer
  // than the suffix for it to be cut.
  if (name.size() > stream.size() &&
      name.compare(name.size() - stream.size(), stream.size(), stream) == 0) {
    name.resize(name.size() - stream.size());
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() < 4) return false;
  const std::string ext = name.substr(name.size() - 4);
  return ext == ".bat" || ext == ".cmd";
}

bool BatchArguments(const std::vector<std::string>& args, std::string* text, std::string* problem) {
  text->clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument starts out not plain, so it is passed as "" and is not lost.
    bool plain = !arg.empty();
    for (char c : arg) {
      if (const char* why = Unpassable(c)) {
        *problem = "argument " + std::to_string(i + 1) + ", " + Shown(arg) + ", holds " + why +
                   ": a batch file cannot be given it intact";
        return false;
      }
      plain = plain && IsPlain(c);
    }
    if (i != 0) *text += ' ';
    *text += plain ? arg : "\"" + arg + "\"";
  }
  return true;
}

bool CheckBatchProgram(const std::string& program, std::string* problem) {
  // The name is searched both for cmd's operators and for anything Unpassable refuses, and the
  // earlier of the two positions is reported. When a search finds nothing it gives npos or the
  // size, and both fail the check below.
  const std::size_t at = program.find_first_of("&|<>^\"%\r\n");
  std::size_t control = 0;
  while (control < program.size() && Unpassable(program[control]) == nullptr) ++control;
  const std::size_t first = at < control ? at : control;
  if (first >= program.size()) return true;
  *problem = "the batch file's name " + Shown(program) + " holds '" +
             std::string(1, program[first]) + "', which cmd would act on";
  return false;
}

std::string ShellText(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) text += ' ';
    text += words[i];
  }
  return text;
}

TextRule RuleFor(bool shell, const std::string& program, const std::string& found) {
  if (shell) return TextRule::kShell;
  // Either name decides. A program given without an extension, which the search resolves to x.cmd,
  // still takes the batch rule.
  return IsBatchName(program) || IsBatchName(found) ? TextRule::kBatch : TextRule::kCRuntime;
}

bool ArgumentText(TextRule rule, const std::string& program, const std::vector<std::string>& args,
                  std::string* text, std::string* problem) {
  switch (rule) {
    case TextRule::kShell:
      *text = ShellText(args);
      return true;
    case TextRule::kCRuntime:
      *text = JoinArguments(args);
      return true;
    case TextRule::kBatch:
      return CheckBatchProgram(program, problem) && BatchArguments(args, text, problem);
  }
  return false;
}

}  // namespace ntagent::host
