// The host's FindProgram and the agent's own search, run against the same
// simulated machine, name the same file: generated names, folders, files and
// PATH values, with a fixed seed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/program_search.h"
#include "launch/launch.h"
#include "platform/nt.h"
#include "rt/environment.h"
#include "sim.h"

namespace ntagent::host {
namespace {

constexpr int kCases = 3000;
constexpr unsigned kSeed = 24;

// What the agent tried to start for `program`: the application name of its
// last start, whether it started or failed as no program; empty when it
// started nothing.
std::string AgentChoice(const std::string& program) {
  const char* args[] = {program.c_str()};
  const LaunchRequest request{args, 1, true};
  std::int32_t exitCode = 0;
  (void)LaunchProgram(program.c_str(), request, &exitCode);
  const std::vector<sim::Call> starts = sim::CallsOf({sim::Op::CreateProcessA});
  return starts.empty() ? std::string() : starts.back().arg;
}

TEST(SearchAgreement, HostAndAgentFindTheSameFile) {
  std::mt19937 random(kSeed);
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const std::vector<std::string> folders = {
      "C:\\w", "C:\\p1", "C:\\p 2", "D:\\bin", "C:\\w\\sub", "C:\\p1\\sub", "\\\\srv\\share\\bin"};
  const std::vector<std::string> files = {"t.com", "t.exe", "t.bat", "t.cmd",    "t",
                                          "t.v2",  "u.exe", "u.cmd", "t.exe.bat"};
  const std::vector<std::string> programs = {
      "t",     "t.exe",     "t.bat", "t.v2",         "t.exe.bat", "u",  "sub\\t", "sub/t",
      ".\\t",  "C:\\p1\\t", "C:t",   "D:\\bin\\u",   "..\\w\\t",  "t.", "T.EXE",  "nothing",
      "p1\\t", "\\p1\\t",   "u.exe", "x\\..\\sub\\t"};
  const std::vector<std::string> elements = {
      "C:\\p1",       "C:\\p1\\", "\"C:\\p 2\"", "C:\\p 2", "D:\\bin",
      "C:\\gone",     "E:\\none", "C:\\w/sub",   "sub",     "\\\\srv\\share\\bin",
      "\\\\nosrv\\x", "\"\""};
  for (int n = 0; n < kCases; ++n) {
    sim::Reset();
    sim::AddDrive('D');
    for (const std::string& folder : folders) sim::AddDir(folder);
    // Some of the files are programs; the others fail to start as none,
    // which ends the agent's walk where the host's ends too. Under a network
    // folder the agent's walk goes on past such a file, which the host cannot
    // foresee from the file's existence: those are programs.
    const int fileCount = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < fileCount; ++i) {
      const std::string folder = pick(folders);
      const std::string path = folder + "\\" + pick(files);
      if (folder[0] == '\\' || std::bernoulli_distribution(0.8)(random)) {
        sim::AddProgram(path, 0);
      } else {
        sim::AddFile(path, "not a program");
      }
    }
    std::string pathValue;
    const int elementCount = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < elementCount; ++i) {
      pathValue += (i == 0 ? "" : std::bernoulli_distribution(0.2)(random) ? ";;" : ";");
      pathValue += pick(elements);
    }
    sim::SetEnvironment({"PATH=" + pathValue});
    rt::InitEnvironmentTable();
    sim::SetCurrentDir(pick({"C:\\w", "C:\\p1", "C:\\"}));
    const std::string program = pick(programs);

    // A file exists where the platform gives attributes for its path, as
    // the agent asks.
    const std::string host = FindProgram(program, "", pathValue, [](const std::string& path) {
      return nt::GetFileAttributesA(path.c_str()) != nt::kInvalidFileAttributes;
    });
    const std::string current = sim::CurrentDir();
    EXPECT_EQ(host, AgentChoice(program))
        << "program " << program << ", PATH " << pathValue << ", in " << current;
  }
}

}  // namespace
}  // namespace ntagent::host
