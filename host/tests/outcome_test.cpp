// Outcomes: what the host saw becomes a kind, codes and whether the outcome
// was lost; the words are checked where wdxrun prints them (tests/e2e).
#include "host/outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/record.h"

namespace ntagent::host {
namespace {

// Builds the bytes an agent would leave: a fresh record from NewRecord with only the status word
// and the program's exit code set, so each case differs in just these two fields.
std::string Record(std::int32_t status, std::int32_t exitCode) {
  JobRecord record = NewRecord();
  record.lErrorCode = status;
  record.lExitCode = exitCode;
  return RecordBytes(record);
}

// An agent that started. timedOut and interrupted keep their defaults, so Classify judges only the
// exit code, the record bytes and the flag file.
Observation Seen(std::uint32_t agentExit, const std::string& record, bool flagDeleted) {
  Observation seen;
  seen.agentStarted = true;
  seen.agentExitCode = agentExit;
  seen.record = record;
  seen.flagDeleted = flagDeleted;
  return seen;
}

TEST(Outcome, ClassifiesWhatTheHostSaw) {
  const std::int32_t notFound = PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_NOT_FOUND);
  const std::int32_t badFormat = PackStatusWord(AGENT_ERR_LAUNCH, LAUNCH_ERR_BAD_FORMAT);
  // lost says the record holds no outcome from the agent. hostExit is what the host exits with:
  // the program's own code after a run, 127 and 126 for the two launch failures, and 125 whenever
  // the agent is not believed.
  const struct {
    const char* name;
    Observation seen;
    OutcomeKind kind;
    bool lost;
    std::uint32_t hostExit;
  } cases[] = {
      {"ran", Seen(0, Record(0, 42), true), OutcomeKind::kRan, false, 42},
      {"ran, all bits", Seen(0, Record(0, -1), true), OutcomeKind::kRan, false, 0xFFFFFFFFU},
      {"ran, flag held", Seen(0, Record(0, 3), false), OutcomeKind::kRan, false, 3},
      {"not found", Seen(1, Record(notFound, 0), true), OutcomeKind::kLaunchFailed, false, 127},
      {"bad format", Seen(1, Record(badFormat, 0), true), OutcomeKind::kLaunchFailed, false, 126},
      // A program that is no agent leaves the host's preset in place.
      {"untouched, exit 0", Seen(0, Record(AGENT_STARTED, 0), false), OutcomeKind::kAgentFailed,
       true, 125},
      {"untouched, exit 7", Seen(7, Record(AGENT_STARTED, 0), false), OutcomeKind::kAgentFailed,
       true, 125},
      // Exit code and status disagree: neither is believed.
      {"exit 0, launch status", Seen(0, Record(notFound, 0), true), OutcomeKind::kAgentFailed,
       false, 125},
      {"exit 1, status ok", Seen(1, Record(0, 0), true), OutcomeKind::kAgentFailed, false, 125},
      {"record lost", Seen(513, Record(AGENT_STARTED, 0), true), OutcomeKind::kAgentFailed, true,
       125},
      {"short record", Seen(0, Record(0, 0).substr(0, 1000), true), OutcomeKind::kAgentFailed, true,
       125},
      {"no record", Seen(0, "", true), OutcomeKind::kAgentFailed, true, 125},
      {"workdir", Seen(516, Record(AGENT_STARTED, 0), false), OutcomeKind::kAgentFailed, true, 125},
  };
  // From the table, 'ran, all bits' shows that an exit code of -1 passes through as 0xFFFFFFFF,
  // not clamped. 'ran, flag held' shows that a flag file left in place does not by itself turn a
  // run into a failure.
  for (const auto& c : cases) {
    const Outcome out = Classify(c.seen);
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.lost, c.lost) << c.name;
    EXPECT_EQ(out.hostExitCode, c.hostExit) << c.name;
  }
}

TEST(Outcome, TheHostsOwnEndingsComeFirst) {
  // An untouched record and a flag left in place would read as a failed agent on their own; the
  // time limit is classified instead, whatever the agent's exit code.
  Observation seen = Seen(1460, Record(AGENT_STARTED, 0), false);
  seen.timedOut = true;
  Outcome out = Classify(seen);
  EXPECT_EQ(out.kind, OutcomeKind::kTimedOut);
  EXPECT_EQ(out.hostExitCode, 124U);
  // Describe's second argument holds, in order, the agent's name, the job's working directory, the
  // start error's message and the time limit's seconds, as the tests below use them.
  EXPECT_EQ(Describe(out, {"", "", "", "2.5"}),
            "timed out after 2.5 s: the agent and everything it started were ended");
  // The timeout is cleared so that the interrupt is seen by itself; it gives the Ctrl-C status as
  // the host's exit code.
  seen.timedOut = false;
  seen.interrupted = true;
  out = Classify(seen);
  EXPECT_EQ(out.kind, OutcomeKind::kInterrupted);
  EXPECT_EQ(out.hostExitCode, 0xC000013AU);
}

TEST(Outcome, WordsNameWhatHappened) {
  // A default observation: agentStarted is false, and startError 2 is printed after the message
  // text passed to Describe.
  Observation notStarted;
  notStarted.startError = 2;
  // -1073741824 is 0xC0000000 as unsigned and gets its hex form; -1073741825, one below, is
  // 0xBFFFFFFF and prints in decimal alone.
  const struct {
    Observation seen;
    const char* line;
  } cases[] = {
      {Seen(0, Record(0, -1073741819), true),
       "ran: exit code -1073741819 (0xC0000005, access violation)"},
      {Seen(0, Record(0, 5), false), "ran: exit code 5; flag file left in place"},
      // The hex form starts where the error statuses do.
      {Seen(0, Record(0, -1073741824), true), "ran: exit code -1073741824 (0xC0000000)"},
      {Seen(0, Record(0, -1073741825), true), "ran: exit code -1073741825"},
      {Seen(0, Record(AGENT_STARTED, 0), false),
       "agent failed: no outcome in the record (exit code 0, status 0x000000F2); flag file left "
       "in place; check that --agent names ntagent.exe"},
      {Seen(0, "", false),
       "agent failed: no outcome in the record (exit code 0); flag file left in place; check "
       "that --agent names ntagent.exe"},
      {Seen(514, Record(0, 0), false),
       "agent failed: flag file could not be deleted (exit code 514, status 0x00000000); flag "
       "file left in place; check that nothing else holds the flag file open"},
      {notStarted, "agent failed: could not start a.exe: File not found (error 2); check --agent"},
      // An agent that crashed: its status in hex from 0xC0000000 on.
      {Seen(0xC0000000U, Record(AGENT_STARTED, 0), true),
       "agent failed: unexpected exit code (exit code 0xC0000000, status 0x000000F2); check that "
       "--agent names ntagent.exe"},
      {Seen(0xC0000005U, "", true),
       "agent failed: unexpected exit code (exit code 0xC0000005, access violation); check that "
       "--agent names ntagent.exe"},
      {Seen(518, Record(AGENT_STARTED, 0), false),
       "agent failed: this Windows did not give the UTF-8 agent the UTF-8 code page (exit code "
       "518, status 0x000000F2); flag file left in place; use the ANSI agent, ntagent.exe, on "
       "Windows before 10 version 1903"},
  };
  for (const auto& c : cases) {
    // The same texts serve every case; only the not-started line draws a.exe and the message from
    // them.
    EXPECT_EQ(Describe(Classify(c.seen), {"a.exe", "", "File not found", ""}), c.line);
  }
}

// Every status the kit names, as a crashed program's line shows it.
TEST(Outcome, StatusNamesOnlyTheCodesItKnows) {
  // The last three codes have no name: 0xC0000006 lies between named codes, 0 is below them all,
  // and the last lies just past the highest named code.
  const struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {0xC0000005U, "access violation"},
      {0xC0000008U, "invalid handle"},
      {0xC0000017U, "no memory"},
      {0xC000001DU, "illegal instruction"},
      {0xC0000025U, "noncontinuable exception"},
      {0xC000008CU, "array bounds exceeded"},
      {0xC000008EU, "float divide by zero"},
      {0xC0000094U, "integer divide by zero"},
      {0xC0000095U, "integer overflow"},
      {0xC0000096U, "privileged instruction"},
      {0xC00000FDU, "stack overflow"},
      {0xC0000135U, "DLL not found"},
      {0xC0000139U, "entry point not found"},
      {0xC000013AU, "Ctrl-C exit"},
      {0xC0000142U, "DLL initialisation failed"},
      {0xC0000374U, "heap corruption"},
      {0xC0000409U, "stack buffer overrun"},
      {0xC0000420U, "assertion failure"},
      {0xC0000006U, nullptr},
      {0, nullptr},
      {0xC0000420U + 1, nullptr},
  };
  for (const auto& c : cases) {
    const char* name = StatusName(c.code);
    // Sixteen bytes hold 0x, eight hex digits and the terminator.
    char hex[16];
    (void)std::snprintf(hex, sizeof hex, "0x%08X", c.code);
    // Each code is used as the program's own exit code. The cast keeps the same 32 bits, so
    // Describe reports a run with the code's hex form and name.
    const std::string line =
        Describe(Classify(Seen(0, Record(0, static_cast<std::int32_t>(c.code)), true)), {});
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << hex;
      // With no name the line has no ', ' at all: the hex stands alone in its brackets, or, below
      // 0xC0000000, there are no brackets.
      EXPECT_EQ(line.find(", "), std::string::npos) << line;
    } else {
      EXPECT_STREQ(name, c.name) << hex;
      // A named code reads as, for example, (0xC0000005, access violation).
      EXPECT_NE(line.find(std::string("(") + hex + ", " + c.name + ")"), std::string::npos) << line;
    }
  }
}

// Only the working-directory failure names the job's folder; every other
// agent code keeps its own words with a working directory set.
TEST(Outcome, OnlyTheWorkingDirectoryFailureNamesTheFolder) {
  // Each code is the agent's exit code, with an untouched record and the flag deleted. D:\w must
  // appear only in the workdir words; 7 is no agent code and gets the generic words.
  const struct {
    std::uint32_t code;
    const char* what;
  } cases[] = {
      {AGENT_ERR_VERSION, "version mismatch or no record path"},
      {AGENT_ERR_RECORD_IO, "record file could not be read or written"},
      {AGENT_ERR_FLAG_DELETE, "flag file could not be deleted"},
      {AGENT_ERR_FLAG_MISSING, "flag file missing"},
      {AGENT_ERR_WORKDIR, "working directory D:\\w could not be entered or left"},
      {AGENT_ERR_SIGNATURE, "incorrect signature"},
      {7, "unexpected exit code"},
  };
  for (const auto& c : cases) {
    const std::string line = Describe(Classify(Seen(c.code, Record(AGENT_STARTED, 0), true)),
                                      {"a.exe", "D:\\w", "", ""});
    // rfind from position 0 matches only at the start, so this checks that the line begins with
    // the words and the opening of the codes' bracket.
    EXPECT_EQ(line.rfind(std::string("agent failed: ") + c.what + " (exit code ", 0), 0U) << line;
  }
}

}  // namespace
}  // namespace ntagent::host

namespace ntagent::host {
namespace {

TEST(AgentBanner, OnlyAWholeBannerAtTheStartCounts) {
  // Three CR LF lines and an empty one; the length counts through the blank line's CR LF and
  // nothing the program writes after it.
  const std::string banner =
      "Korvane NT Agent\r\nVersion 1.0\r\nRuns one job for its host and reports the "
      "outcome.\r\n\r\n";
  const struct {
    std::string error;
    std::size_t length;
  } cases[] = {
      {banner, banner.size()},
      {banner + "program's own\r\n", banner.size()},
      {"", 0},
      {banner.substr(0, banner.size() - 2), 0},  // no empty line yet
      {"Korvane NT Agent\r\nVersion 2.0\r\nx\r\n\r\n", 0},
      {"Korvane NT Agent\nVersion 1.0\nx\n\n", 0},  // the agent writes CR LF
      {"Korvane NT Agent\r\nVersion 1.0\r\nx\ny\r\n\r\n", 0},
      {"program first\r\n" + banner, 0},
  };
  // Anything but a whole banner at the very start gives 0, never a partial length.
  for (const auto& c : cases) EXPECT_EQ(AgentBannerLength(c.error), c.length) << c.error;
}

}  // namespace
}  // namespace ntagent::host
