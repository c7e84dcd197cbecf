/*
 * Turns the command line into Options: each flag either sets a boolean or takes the next argument,
 * and the values are checked only once every argument is read. A wrong or missing argument prints
 * the usage and exits.
 */
#include <cstdio>
#include <cstdlib>

#include "jobbench.h"

namespace jobbench {

namespace {

void Usage() {
  std::printf(
      "usage: jobbench [--rounds N] [--warmup N] [--rotate] [--only LETTERS] [--raw]\n"
      "                [--inherit-std] [--agent EXE] [--floor EXE] [--program LETTER EXE]\n"
      "                [--child EXE] [--dir FOLDER]\n"
      "       jobbench --ops [--rounds N]   (a job's platform operations, one by one)\n"
      "       jobbench --parallel N [--batch JOBS] [--rounds N] [--agent EXE] [--floor EXE]\n"
      "                [--server-stat FILE]   (N jobs at a time, agent against floor)\n"
      "  A bare start, B job, C shell job, D cmd /c child, E floor job;\n"
      "  F floor with the C runtime start-up, G agent linked without msvcrt.dll\n");
}

[[noreturn]] void UsageExit(int code) {
  Usage();
  std::exit(code);
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances i past the value it returns, so the loop goes on after it; a flag at the end of the
    // line exits with 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageExit(2);
      return argv[++i];
    };
    if (arg == "--rounds") {
      // atoi gives 0 for text that is no number, so "--rounds x" fails the check below, while
      // "--warmup x" passes as 0.
      options.rounds = std::atoi(value().c_str());
    } else if (arg == "--warmup") {
      options.warmup = std::atoi(value().c_str());
    } else if (arg == "--rotate") {
      options.rotate = true;
    } else if (arg == "--only") {
      options.only = value();
    } else if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "--inherit-std") {
      options.inheritStd = true;
    } else if (arg == "--agent") {
      options.programs['B' - 'A'] = value();
      // C's shell job goes through the same agent as B.
      options.programs['C' - 'A'] = options.programs['B' - 'A'];
    } else if (arg == "--floor") {
      options.programs['E' - 'A'] = value();
    } else if (arg == "--program") {
      std::string letter = value();
      std::string program = value();
      // Only A to F are accepted, so the index is 0 to 5.
      if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'F') UsageExit(2);
      options.programs[letter[0] - 'A'] = program;
    } else if (arg == "--child") {
      options.child = value();
    } else if (arg == "--ops") {
      options.ops = true;
    } else if (arg == "--dir") {
      options.folder = value();
    } else if (arg == "--parallel") {
      options.parallel = std::atoi(value().c_str());
    } else if (arg == "--batch") {
      options.batch = std::atoi(value().c_str());
    } else if (arg == "--server-stat") {
      options.serverStat = value();
    } else {
      // Any other argument prints the usage; only --help exits with 0.
      UsageExit(arg == "--help" ? 0 : 2);
    }
  }
  // WaitForMultipleObjects waits on at most 64 handles, one per slot in --parallel.
  if (options.rounds < 1 || options.warmup < 0 || options.parallel < 0 || options.parallel > 64 ||
      options.batch < 0) {
    UsageExit(2);
  }
  return options;
}

}  // namespace jobbench
