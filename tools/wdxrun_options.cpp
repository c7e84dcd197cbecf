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

constexpr OptionSpec kOptions[] = {
    {"--shell", Takes::kNothing}, {"--debug", Takes::kNothing}, {"--json", Takes::kNothing},
    {"--dir", Takes::kValue},     {"--agent", Takes::kValue},   {"--timeout", Takes::kValue},
    {"--help", Takes::kNothing},  {"-h", Takes::kNothing},      {"--version", Takes::kNothing},
    {"--utf8", Takes::kNothing},
};

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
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
  for (; i < argc; ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // The first word that is not an option starts the program.
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr) {
      *problem = "unknown option " + name;
      return ParseResult::kMisuse;
    }
    std::string value;
    if (spec->takes == Takes::kValue) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        *problem = name + " needs a value";
        return ParseResult::kMisuse;
      }
    } else if (eq != std::string::npos) {
      *problem = name + " takes no value";
      return ParseResult::kMisuse;
    }
    if (name == "--help" || name == "-h") return ParseResult::kHelp;
    if (name == "--version") return ParseResult::kVersion;
    if (!SetOption(name, value, options, problem)) return ParseResult::kMisuse;
  }
  return TakeProgram(argv, i, options, problem);
}

const char* Usage() {
  return "usage: wdxrun [OPTION ...] [--] PROGRAM [ARG ...]\n"
         "Runs PROGRAM through ntagent, prints the outcome and exits with the program's exit "
         "code.\n"
         "  --dir DIR          run in DIR; the program search starts there\n"
         "  --shell            run PROGRAM and ARGs, joined with blanks, through %COMSPEC% /c\n"
         "  --timeout DURATION end the job after DURATION (seconds, or with s, m or h; 0: no "
         "limit); exit 124\n"
         "  --json             print the outcome as one JSON object\n"
         "  --debug            run the agent in its debug mode\n"
         "  --agent PATH       the agent to start (default: ntagent.exe beside wdxrun)\n"
         "  --utf8             texts in UTF-8, any language, through ntagent-utf8.exe beside "
         "wdxrun\n"
         "  -h, --help         print this help and exit\n"
         "  --version          print the version and exit\n";
}

const char* Version() {
  static const std::string text =
      std::string("wdxrun " NTAGENT_VERSION " (job records version ") + kJobVersion + ")\n";
  return text.c_str();
}

}  // namespace wdxrun
