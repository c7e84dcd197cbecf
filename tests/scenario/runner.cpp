// One run of a scenario: set up, run the agent to its exit, check.
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

#include "agent/code_page.h"
#include "agent/run.h"
#include "scenario/scenario.h"

namespace agent_scenario {
namespace {

// kAnsi until UseFlavour changes it; RunScenario reads it for each run.
Flavour g_flavour = Flavour::kAnsi;

}  // namespace

void UseFlavour(Flavour flavour) {
  g_flavour = flavour;
}

Flavour CurrentFlavour() {
  return g_flavour;
}

AgentEnd RunAgentToEnd(Flavour flavour) {
  AgentEnd end;
  try {
    // ProcessEntry still runs if ProcessEntryUtf8 returns; if neither throws, the ending stays
    // kReturned.
    if (flavour == Flavour::kUtf8) ProcessEntryUtf8();
    ProcessEntry();
  } catch (const sim::ProcessExit& exit) {
    end.ending = Ending::kExit;
    end.exitCode = exit.code;
  } catch (const sim::ProcessCrash&) {
    end.ending = Ending::kCrash;
  } catch (const std::exception& error) {
    end.ending = Ending::kRefused;
    end.refusal = error.what();
  }
  return end;
}

// kExit gives an empty string.
std::string Unended(const AgentEnd& end) {
  if (end.ending == Ending::kRefused) return "the simulated NT refused a call: " + end.refusal;
  if (end.ending == Ending::kReturned) return "the agent returned without ending the process";
  if (end.ending == Ending::kCrash) return "the agent was killed at a crash point";
  return std::string();
}

Outcome RunScenario(const Scenario& s) {
  Outcome outcome;
  Prepared p;
  try {
    p = Prepare(s);
  } catch (const std::invalid_argument&) {
    // A scenario the machine cannot hold counts as not run, with no broken rules.
    return outcome;
  }
  outcome.ran = true;
  const AgentEnd end = RunAgentToEnd(g_flavour);
  if (end.ending != Ending::kExit) {
    // Holds are released for a crash or a return, but not after a refusal.
    if (end.ending != Ending::kRefused) sim::ReleaseHolds();
    outcome.broken.push_back(Unended(end));
    return outcome;
  }
  outcome.exitCode = end.exitCode;
  // What the host sees at once, then after the other processes let go.
  if (p.flagTarget) p.flagListedAtExit = sim::Exists(*p.flagTarget);
  sim::ReleaseHolds();
  outcome.broken = Check(s, p, outcome.exitCode);
  return outcome;
}

std::string DescribeCalls() {
  std::ostringstream out;
  std::size_t index = 0;
  // Entries are numbered from 0, the same indices ProgramEffects::callIndex uses.
  for (const sim::Call& call : sim::Calls()) out << index++ << " " << call << "\n";
  return out.str();
}

}  // namespace agent_scenario
