// One run of a scenario: set up, run the agent to its exit, check.
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

#include "agent/run.h"
#include "scenario/scenario.h"

namespace agent_scenario {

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
    ProcessEntry();
  } catch (const sim::ProcessExit& exit) {
    exited = true;
    outcome.exitCode = exit.code;
  } catch (const std::exception& error) {
    outcome.broken.push_back(std::string("the simulated NT refused a call: ") + error.what());
    return outcome;
  }
  if (!exited) {
    outcome.broken.push_back("the agent returned without ending the process");
    return outcome;
  }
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
