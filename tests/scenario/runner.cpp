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

Flavour g_flavour = Flavour::kAnsi;

}  // namespace

void UseFlavour(Flavour flavour) {
  g_flavour = flavour;
}

Flavour CurrentFlavour() {
  return g_flavour;
}

void EnterAgent() {
  if (g_flavour == Flavour::kUtf8) ProcessEntryUtf8();
  ProcessEntry();
}

Outcome RunScenario(const Scenario& s) {
  Outcome outcome;
  Prepared p;
  try {
    p = Prepare(s);
  } catch (const std::invalid_argument&) {
    return outcome;
  }
  outcome.ran = true;
  bool exited = false;
  try {
    EnterAgent();
  } catch (const sim::ProcessExit& exit) {
    exited = true;
    outcome.exitCode = exit.code;
  } catch (const std::exception& error) {
    outcome.broken.push_back(std::string("the simulated NT refused a call: ") + error.what());
    return outcome;
  }
  if (!exited) {
    sim::ReleaseHolds();
    outcome.broken.push_back("the agent returned without ending the process");
    return outcome;
  }
  // What the host sees at once, then after the other processes let go.
  if (p.flagTarget) p.flagListedAtExit = sim::Exists(*p.flagTarget);
  sim::ReleaseHolds();
  outcome.broken = Check(s, p, outcome.exitCode);
  return outcome;
}

std::string DescribeCalls() {
  std::ostringstream out;
  std::size_t index = 0;
  for (const sim::Call& call : sim::Calls()) out << index++ << " " << call << "\n";
  return out.str();
}

}  // namespace agent_scenario
