// wdxrun's command line: options first, as env and timeout take them, then
// NAME=VALUE words for the job's environment, then the program and its
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/environment.h"

namespace wdxrun {

struct Options {
  bool shell = false;
  bool debug = false;
  bool json = false;
  bool utf8 = false;  // the UTF-8 agent: the job's texts in UTF-8
  std::string dir;
  std::string agent;
  std::uint32_t timeoutMs = 0;  // 0: no limit
  std::string timeoutText;      // the limit in seconds, as the outcome line gives it
  // The job's environment: wdxrun's own unless -i, with -u NAME removals and
  // NAME=VALUE settings in the order given.
  ntagent::host::JobEnvironment environment;
  std::vector<std::string> words;  // the program and its arguments
};

enum class ParseResult {
  kRun,
  kHelp,     // print Usage() on standard output, exit 0
  kVersion,  // print Version() on standard output, exit 0
  kMisuse,   // `problem` says what is wrong
};

ParseResult ParseOptions(const std::vector<std::string>& argv, Options* options,
                         std::string* problem);

const char* Usage();
const char* Version();

}  // namespace wdxrun
