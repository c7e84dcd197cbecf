// wdxrun's command line: options first, as env and timeout take them, then
// the program and its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wdxrun {

struct Options {
  bool shell = false;
  bool debug = false;
  bool json = false;
  std::string dir;
  std::string agent;
  std::uint32_t timeoutMs = 0;     // 0: no limit
  std::string timeoutText;         // the limit in seconds, as the outcome line gives it
  std::vector<std::string> words;  // the program and its arguments
};

enum class ParseResult {
  kRun,
  kHelp,     // print Usage() on standard output, exit 0
  kVersion,  // print Version() on standard output, exit 0
  kMisuse,   // `problem` says what is wrong
};

ParseResult ParseOptions(int argc, const char* const* argv, Options* options, std::string* problem);

// "5", "2.5s", "3m", "1h": the time in milliseconds. False for anything
// else, and for more than the longest wait the system takes (about 49 days).
bool ParseDuration(const std::string& text, std::uint32_t* ms);
// Milliseconds as seconds for people: "5", "2.5", "0.001".
std::string SecondsText(std::uint32_t ms);

const char* Usage();
const char* Version();

}  // namespace wdxrun
