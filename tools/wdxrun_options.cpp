#include "wdxrun_options.h"

#include <cstdio>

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
};

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

}  // namespace

ParseResult ParseOptions(int argc, const char* const* argv, Options* options,
                         std::string* problem) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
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
    if (name == "--shell") {
      options->shell = true;
    } else if (name == "--debug") {
      options->debug = true;
    } else if (name == "--json") {
      options->json = true;
    } else if (name == "--dir") {
      options->dir = value;
    } else if (name == "--agent") {
      options->agent = value;
    } else {
      if (!ParseDuration(value, &options->timeoutMs)) {
        *problem = "--timeout takes seconds, or a number with s, m or h, not \"" + value + "\"";
        return ParseResult::kMisuse;
      }
      options->timeoutText = SecondsText(options->timeoutMs);
    }
  }
  if (i >= argc) {
    *problem = "no program given";
    return ParseResult::kMisuse;
  }
  for (; i < argc; ++i) options->words.emplace_back(argv[i]);
  return ParseResult::kRun;
}

bool ParseDuration(const std::string& text, std::uint32_t* ms) {
  std::size_t i = 0;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;  // thousandths
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (whole > 0xFFFFFFFFULL) return false;
  }
  if (i < text.size() && text[i] == '.') {
    std::uint64_t scale = 100;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      fraction += static_cast<std::uint64_t>(text[i] - '0') * scale;
      scale /= 10;
    }
  }
  if (digits == 0) return false;
  std::uint64_t unit = 1;
  if (i < text.size()) {
    switch (text[i]) {
      case 's':
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      default:
        return false;
    }
    if (++i != text.size()) return false;
  }
  const std::uint64_t total = (whole * 1000 + fraction) * unit;
  // INFINITE (0xFFFFFFFF) is no time at all for a wait.
  if (total >= 0xFFFFFFFFULL) return false;
  *ms = static_cast<std::uint32_t>(total);
  return true;
}

std::string SecondsText(std::uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lu.%03lu", static_cast<unsigned long>(ms / 1000),
                static_cast<unsigned long>(ms % 1000));
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

const char* Usage() {
  return "usage: wdxrun [OPTION ...] [--] PROGRAM [ARG ...]\n"
         "Runs PROGRAM through ntagent, prints the outcome and exits with the program's exit "
         "code.\n"
         "  --dir DIR          run in DIR; the program search starts there\n"
         "  --shell            run PROGRAM and ARGs, joined with blanks, through %COMSPEC% /c\n"
         "  --timeout DURATION end the job after DURATION (seconds, or with s, m or h); exit "
         "124\n"
         "  --json             print the outcome as one JSON object\n"
         "  --debug            run the agent in its debug mode\n"
         "  --agent PATH       the agent to start (default: ntagent.exe beside wdxrun)\n"
         "  -h, --help         print this help and exit\n"
         "  --version          print the version and exit\n";
}

const char* Version() {
  static const std::string text =
      std::string("wdxrun 1.1 (job records version ") + kJobVersion + ")\n";
  return text.c_str();
}

}  // namespace wdxrun
