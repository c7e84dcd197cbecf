#include "wdxrun_options.h"

#include <cstddef>
#include <cstdio>

#include "host/duration.h"
#include "job/job_record.h"

namespace wdxrun {

namespace {

enum class Takes { kNothing, kValue };

struct OptionSpec {
  const char* name;
  Takes takes;
};

// The one table of options; a long and a short spelling of one option are
// two rows that SetOption treats alike.
constexpr OptionSpec kOptions[] = {
    {"--shell", Takes::kNothing},
    {"--debug", Takes::kNothing},
    {"--json", Takes::kNothing},
    {"--dir", Takes::kValue},
    {"--agent", Takes::kValue},
    {"--timeout", Takes::kValue},
    {"--ignore-environment", Takes::kNothing},
    {"-i", Takes::kNothing},
    {"--unset", Takes::kValue},
    {"-u", Takes::kValue},
    {"--utf8", Takes::kNothing},
    {"--help", Takes::kNothing},
    {"-h", Takes::kNothing},
    {"--version", Takes::kNothing},
};

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Splits an option word into its name and a value written into it: after
// '=' for a long option (--dir=C:\x), right after the letter for a short one
// that takes a value (-uNAME). False when there is none.
bool SplitOption(const std::string& arg, std::string* name, std::string* value) {
  if (arg.compare(0, 2, "--") == 0) {
    const std::size_t eq = arg.find('=');
    *name = arg.substr(0, eq);
    if (eq == std::string::npos) return false;
    *value = arg.substr(eq + 1);
    return true;
  }
  const OptionSpec* shortSpec = FindOption(arg.substr(0, 2));
  if (arg.size() > 2 && shortSpec != nullptr && shortSpec->takes == Takes::kValue) {
    *name = arg.substr(0, 2);
    *value = arg.substr(2);
    return true;
  }
  *name = arg;
  return false;
}

// Sets the option `name` (known, one of those that run the program) to
// `value`; false with `problem` set when the value is not one it takes.
bool SetOption(const std::string& name, const std::string& value, Options* options,
               std::string* problem) {
  if (name == "--shell") {
    options->shell = true;
  } else if (name == "--debug") {
    options->debug = true;
  } else if (name == "--json") {
    options->json = true;
  } else if (name == "--utf8") {
    options->utf8 = true;
  } else if (name == "--dir") {
    options->dir = value;
  } else if (name == "--agent") {
    options->agent = value;
  } else if (name == "--ignore-environment" || name == "-i") {
    options->environment.inherit = false;
    // As env: -i drops what came before it too.
    options->environment.changes.clear();
  } else if (name == "--unset" || name == "-u") {
    if (!ntagent::host::CheckName(value, problem)) {
      *problem = name + ": " + *problem;
      return false;
    }
    options->environment.changes.push_back({value, "", true});
  } else {
    switch (ntagent::host::ParseDuration(value, &options->timeoutMs)) {
      case ntagent::host::DurationResult::kOk:
        break;
      case ntagent::host::DurationResult::kOverMaximum:
        *problem = "--timeout " + value + " is over the maximum, " +
                   ntagent::host::SecondsText(ntagent::host::kMaxDurationMs) + " s";
        return false;
      case ntagent::host::DurationResult::kNotADuration:
        *problem = "--timeout takes seconds, or a number with s, m or h, not \"" + value + "\"";
        return false;
    }
    options->timeoutText = ntagent::host::SecondsText(options->timeoutMs);
  }
  return true;
}

// The option at argv[*i] and its value (written into it, or the next word,
// which *i then moves to); false with `problem` set for an unknown option or
// a value missing or not taken.
bool TakeOption(const std::vector<std::string>& argv, std::size_t* i, std::string* name,
                std::string* value, std::string* problem) {
  const bool inlineValue = SplitOption(argv[*i], name, value);
  const OptionSpec* spec = FindOption(*name);
  if (spec == nullptr) {
    *problem = "unknown option " + *name;
    return false;
  }
  if (spec->takes == Takes::kNothing) {
    if (inlineValue) *problem = *name + " takes no value";
    return !inlineValue;
  }
  if (inlineValue) return true;
  if (*i + 1 >= argv.size()) {
    *problem = *name + " needs a value";
    return false;
  }
  *value = argv[++*i];
  return true;
}

// NAME=VALUE words from `*first` on, up to the program (or a "--" before
// it); `*first` ends at the program. False with `problem` set for a word with no name before its
// '='.
bool TakeAssignments(const std::vector<std::string>& argv, std::size_t* first, Options* options,
                     std::string* problem) {
  for (; *first < argv.size(); ++*first) {
    const std::string& word = argv[*first];
    if (word == "--") {
      // A program named "--" is no program anyone means: here too it only
      // says that the program follows.
      ++*first;
      break;
    }
    if (word.find('=') == std::string::npos) break;
    const std::string name = ntagent::host::EntryName(word);
    if (name.size() == word.size() || !ntagent::host::CheckName(name, problem)) {
      *problem = "\"" + word + "\" sets no environment variable: it needs a name before '='";
      return false;
    }
    options->environment.changes.push_back({name, word.substr(name.size() + 1), false});
  }
  return true;
}

// The program and its arguments: the words from `first` on.
ParseResult TakeProgram(const std::vector<std::string>& argv, std::size_t first, Options* options,
                        std::string* problem) {
  if (first >= argv.size()) {
    *problem = "no program given";
    return ParseResult::kMisuse;
  }
  if (argv[first].empty()) {
    *problem = "the program name is empty";
    return ParseResult::kMisuse;
  }
  options->words.insert(options->words.end(), argv.begin() + static_cast<std::ptrdiff_t>(first),
                        argv.end());
  return ParseResult::kRun;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& argv, Options* options,
                         std::string* problem) {
  const std::size_t argc = argv.size();
  std::size_t i = 1;
  bool ended = false;  // "--": the program follows
  for (; i < argc; ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      ++i;
      ended = true;
      break;
    }
    // The first word that is not an option starts the environment's words
    // or the program.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string name;
    std::string value;
    if (!TakeOption(argv, &i, &name, &value, problem)) return ParseResult::kMisuse;
    if (name == "--help" || name == "-h") return ParseResult::kHelp;
    if (name == "--version") return ParseResult::kVersion;
    if (!SetOption(name, value, options, problem)) return ParseResult::kMisuse;
  }
  // After "--" every word is the program's, '=' or not.
  if (!ended && !TakeAssignments(argv, &i, options, problem)) return ParseResult::kMisuse;
  return TakeProgram(argv, i, options, problem);
}

const char* Usage() {
  return "usage: wdxrun [OPTION ...] [NAME=VALUE ...] [--] PROGRAM [ARG ...]\n"
         "Runs PROGRAM through ntagent, prints the outcome and exits with the program's exit "
         "code.\n"
         "NAME=VALUE sets a variable of the job's environment (the agent's search and the "
         "program see it).\n"
         "  --dir DIR          run in DIR; the program search starts there\n"
         "  --shell            run PROGRAM and ARGs, joined with blanks, through %COMSPEC% /c\n"
         "  --timeout DURATION end the job after DURATION (seconds, or with s, m or h; 0: no "
         "limit); exit 124\n"
         "  --json             print the outcome as one JSON object\n"
         "  --debug            run the agent in its debug mode\n"
         "  --agent PATH       the agent to start (default: ntagent.exe beside wdxrun)\n"
         "  --utf8             texts in UTF-8, any language, through ntagent-utf8.exe beside "
         "wdxrun\n"
         "  -i, --ignore-environment  start the job with an empty environment\n"
         "  -u, --unset NAME   remove NAME from the job's environment\n"
         "  -h, --help         print this help and exit\n"
         "  --version          print the version and exit\n";
}

const char* Version() {
  static const std::string text =
      std::string("wdxrun " NTAGENT_VERSION " (job records version ") + kJobVersion + ")\n";
  return text.c_str();
}

}  // namespace wdxrun
