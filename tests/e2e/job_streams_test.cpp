// RunJob's stream choices and the job's environment, one job each: a file
// in and out, the null device, a handle of the host's, a pipe handed to the
// host, and an environment whose PATH the agent's search walks.
#include <string>
#include <vector>

#include "e2e_support.h"
#include "host/job_run.h"

namespace e2e {
namespace {

class JobStreamsTest : public JobTest {
 protected:
  host::RunRequest Chatter(const std::string& marker, unsigned bytes) const {
    host::RunRequest request;
    request.agentPath = Paths().agent;
    request.job.program = DirOfProbe() + "chatter.exe";
    request.job.arguments = marker + " " + std::to_string(bytes);
    request.timeoutMs = 60000;
    return request;
  }
  static std::string DirOfProbe() {
    return Paths().probe.substr(0, Paths().probe.find_last_of("\\/") + 1);
  }
  static std::string AfterBanner(const std::string& error) {
    return error.substr(host::AgentBannerLength(error));
  }
};

TEST_F(JobStreamsTest, FilesInAndOutAndTheNullDevice) {
  const std::string in = folder_ + "in.txt";
  const std::string out = folder_ + "out.txt";
  ASSERT_TRUE(host::WriteWholeFile(in, "from a file"));
  ASSERT_TRUE(host::WriteWholeFile(out, "kept:"));
  host::RunRequest request = Chatter("f", 3000);
  request.input = host::Stream::File(in);
  request.output = host::Stream::File(out, true);  // appended to what is there
  request.error = host::Stream::Null();
  const host::RunResult result = host::RunJob(request);
  ASSERT_TRUE(result.prepared) << result.problem;
  EXPECT_EQ(host::Classify(result.seen).kind, host::OutcomeKind::kRan);
  EXPECT_EQ(ReadFile(out), "kept:" + ChatterPattern("f", "out", 3000) + "from a file");
  EXPECT_TRUE(result.output.empty() && result.error.empty());

  // Made anew without append; the input the null device: at its end at once.
  request.input = host::Stream::Null();
  request.output = host::Stream::File(out);
  request.error = host::Stream::Capture();
  const host::RunResult again = host::RunJob(request);
  EXPECT_EQ(ReadFile(out), ChatterPattern("f", "out", 3000));
  EXPECT_EQ(AfterBanner(again.error), ChatterPattern("f", "err", 3000));

  // A file that cannot be opened: nothing runs, the problem names it.
  request.input = host::Stream::File(folder_ + "missing.txt");
  const host::RunResult refused = host::RunJob(request);
  EXPECT_FALSE(refused.prepared);
  EXPECT_NE(refused.problem.find("missing.txt"), std::string::npos) << refused.problem;
}

TEST_F(JobStreamsTest, AHandleOfTheHostsAndAPipeHandedOver) {
  // The host's own handle: the job gets a copy, the host's stays open.
  const std::string out = folder_ + "handle.txt";
  HANDLE file = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  host::RunRequest request = Chatter("h", 500);
  request.input = host::Stream::Null();
  request.output = host::Stream::Handle(file);
  request.error = host::Stream::Null();
  ASSERT_TRUE(host::RunJob(request).prepared);
  DWORD written = 0;
  EXPECT_NE(WriteFile(file, "|host", 5, &written, nullptr), FALSE) << "the host's handle went";
  CloseHandle(file);
  EXPECT_EQ(ReadFile(out), ChatterPattern("h", "out", 500) + "|host");

  // Pipes handed to the host: it writes the input and reads both outputs
  // while the job runs, more than a pipe holds on each.
  request = Chatter("p", 200000);
  request.input = host::Stream::Pipe();
  request.output = host::Stream::Pipe();
  request.error = host::Stream::Pipe();
  std::string output;
  std::string error;
  struct Reader {
    HANDLE pipe;
    std::string* text;
    static DWORD WINAPI Run(void* parameter) {
      auto* reader = static_cast<Reader*>(parameter);
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) != FALSE && got != 0)
        reader->text->append(buffer, got);
      CloseHandle(reader->pipe);
      return 0;
    }
  };
  Reader readers[2] = {{nullptr, &output}, {nullptr, &error}};
  HANDLE threads[2] = {nullptr, nullptr};
  request.onPipes = [&](const host::JobPipes& pipes) {
    readers[0].pipe = pipes.output;
    readers[1].pipe = pipes.error;
    for (int i = 0; i < 2; ++i)
      threads[i] = CreateThread(nullptr, 0, Reader::Run, &readers[i], 0, nullptr);
    DWORD done = 0;
    WriteFile(pipes.input, "handed over", 11, &done, nullptr);
    CloseHandle(pipes.input);
  };
  const host::RunResult result = host::RunJob(request);
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  EXPECT_EQ(host::Classify(result.seen).kind, host::OutcomeKind::kRan);
  EXPECT_EQ(output, ChatterPattern("p", "out", 200000) + "handed over");
  EXPECT_EQ(AfterBanner(error), ChatterPattern("p", "err", 200000));
}

TEST_F(JobStreamsTest, TheJobsEnvironmentReachesTheSearchAndTheProgram) {
  const std::string bin = folder_ + "bin\\";
  MakeDir(bin);
  CopyProbe(bin + "jobprobe.exe");
  host::RunRequest request;
  request.agentPath = Paths().agent;
  request.job.program = "jobprobe";  // found only in the job's PATH
  request.input = host::Stream::Null();
  request.output = host::Stream::Null();
  request.error = host::Stream::Null();
  for (const std::string& entry : AgentEnvironment({}, false)) {
    const std::string name = host::EntryName(entry);
    if (name.compare(0, 7, "NTPROBE") == 0)
      request.environment.changes.push_back({name, entry.substr(name.size() + 1), false});
  }
  request.environment.changes.push_back({"NTPROBE_ENV", "JOB_ONLY,Path", false});
  request.environment.changes.push_back({"JOB_ONLY", "\xe9t\xe9 1=2", false});
  request.environment.changes.push_back({"PATH", bin, false});
  const host::RunResult result = host::RunJob(request);
  EXPECT_EQ(host::Classify(result.seen).kind, host::OutcomeKind::kRan) << result.problem;
  EXPECT_EQ(host::FindProgramOnDisk("jobprobe", "", request.environment), bin + "jobprobe.exe");
  EXPECT_EQ(host::FindProgramOnDisk("jobprobe", ""), "");
  const std::vector<ProbeReport> probes = ReadProbeReports(probeOut_);
  ASSERT_EQ(probes.size(), 1U);
  EXPECT_EQ(probes[0].Get("env:JOB_ONLY"), "\xe9t\xe9 1=2");
  EXPECT_EQ(probes[0].Get("env:Path"), bin);
  // This process's own environment is not the job's.
  EXPECT_EQ(GetEnvironmentVariableA("JOB_ONLY", nullptr, 0), 0U);
}

}  // namespace
}  // namespace e2e
