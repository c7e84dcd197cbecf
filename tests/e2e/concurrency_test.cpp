// Many jobs at once through RunJob from several threads, each job with
// standard streams of its own: every job's captured bytes must be exactly
// its own, no job may wait on another's pipe (nor hang on one: each has a
// limit far past its time), no handle may be left open, and a time limit
// must end only its own job's tree.
//
// The program is chatter.exe (tests/fixtures): a marker of the job's own on
// both output streams, in turns, more than a pipe holds for some jobs; its
// input, the job's own text, read to the end and echoed. Every tenth job
// leaves holders running that keep its pipes open, and sleeps past its time
// limit.
//
// Settings from the environment: NTAGENT_CONCURRENCY_THREADS (8),
// NTAGENT_CONCURRENCY_JOBS (jobs per thread, 50), NTAGENT_CONCURRENCY_GUARD
// (list, lock or none: HandleGuard; none shows what the others prevent).
#include <windows.h>
// The process list needs the types windows.h declares.
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "host/job_run.h"

namespace e2e {
namespace {

constexpr DWORD kTimeLimitMs = 4000;
// Every other job has this limit, far past what it takes: one that reaches
// it hung (waiting on a pipe another job's tree holds, say).
constexpr DWORD kHangLimitMs = 60000;
// The holders of a timed-out job, and the job itself, would sleep this long.
constexpr const char* kOverrunMs = "60000";
// A job that waited this long for its pipes once its tree had been ended
// waited on another job's tree.
constexpr std::uint32_t kPipeWaitLimitMs = 1500;
constexpr unsigned kOutputSizes[] = {0, 100, 70000, 150000};
constexpr unsigned kInputSizes[] = {0, 10, 5000, 90000};
constexpr int kTimeOutEvery = 10;

// Handles open in this process, counted by asking each handle value (wine's
// GetProcessHandleCount always says 0).
int OpenHandles() {
  constexpr ULONG_PTR kHighest = 0x40000;
  int open = 0;
  for (ULONG_PTR value = 4; value < kHighest; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE) ++open;  // NOLINT
  }
  return open;
}

int Setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

host::HandleGuard GuardSetting() {
  const char* value = std::getenv("NTAGENT_CONCURRENCY_GUARD");
  const std::string text = value != nullptr ? value : "list";
  if (text == "lock") return host::HandleGuard::kLock;
  if (text == "none") return host::HandleGuard::kNone;
  return host::HandleGuard::kHandleList;
}

std::string Chatter() {
  const std::string& probe = Paths().probe;
  return probe.substr(0, probe.find_last_of("\\/") + 1) + "chatter.exe";
}

// Processes of this image still running.
int Running(const char* image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Process32First(snapshot, &entry); more != FALSE;
       more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, image) == 0) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

struct Tally {
  std::atomic<int> jobs{0};
  std::atomic<int> timedOut{0};
  std::atomic<int> wrong{0};
  std::atomic<int> hung{0};
  std::atomic<int> waited{0};
  std::atomic<std::uint32_t> longestWaitMs{0};
  std::atomic<int> underLock{0};
  CRITICAL_SECTION lock;
  std::vector<std::string> problems;  // the first few, under `lock`

  void Note(const std::string& problem) {
    EnterCriticalSection(&lock);
    if (problems.size() < 10) problems.push_back(problem);
    LeaveCriticalSection(&lock);
  }
};

struct Worker {
  int index = 0;
  int jobs = 0;
  host::HandleGuard guard = host::HandleGuard::kHandleList;
  std::string chatter;
  std::string agent;
  Tally* tally = nullptr;
};

void RunOne(const Worker& worker, int n) {
  const std::string marker = "t" + std::to_string(worker.index) + "j" + std::to_string(n);
  const bool timesOut = n % kTimeOutEvery == kTimeOutEvery - 1;
  const unsigned outBytes = kOutputSizes[(n + worker.index) % 4];
  const std::string input = ChatterPattern(marker, "in", kInputSizes[(n / 4 + worker.index) % 4]);
  host::RunRequest request;
  request.agentPath = worker.agent;
  request.job.program = worker.chatter;
  request.job.arguments = marker + " " + std::to_string(outBytes);
  if (timesOut) request.job.arguments += std::string(" ") + kOverrunMs + " 2";
  request.timeoutMs = timesOut ? kTimeLimitMs : kHangLimitMs;
  request.folderPrefix = "cc";
  request.input = host::Stream::Capture(input);
  request.output = host::Stream::Capture();
  request.error = host::Stream::Capture();
  request.handleGuard = worker.guard;
  const host::RunResult result = host::RunJob(request);
  Tally& tally = *worker.tally;
  ++tally.jobs;
  if (result.startedUnderLock) ++tally.underLock;
  if (result.pipeWaitMs > tally.longestWaitMs) tally.longestWaitMs = result.pipeWaitMs;
  if (result.pipeWaitMs > kPipeWaitLimitMs) {
    ++tally.waited;
    tally.Note(marker + ": waited " + std::to_string(result.pipeWaitMs) + " ms for its pipes");
  }
  std::string problem;
  const host::Outcome outcome = host::Classify(result.seen);
  if (!result.prepared) {
    problem = "not prepared: " + result.problem;
  } else if (!timesOut && outcome.kind == host::OutcomeKind::kTimedOut) {
    ++tally.hung;
    problem = "hung: ended at its limit of " + std::to_string(kHangLimitMs / 1000) + " s";
  } else if (timesOut ? outcome.kind != host::OutcomeKind::kTimedOut
                      : outcome.kind != host::OutcomeKind::kRan || outcome.programExitCode != 0) {
    problem = std::string("outcome ") + host::KindName(outcome.kind) + ", program exit code " +
              std::to_string(outcome.programExitCode);
  } else if (result.output != ChatterPattern(marker, "out", outBytes) + input) {
    problem = "standard output is not its own (" + std::to_string(result.output.size()) +
              " bytes, begins \"" + result.output.substr(0, 40) + "\")";
  } else if (result.error.substr(host::AgentBannerLength(result.error)) !=
                 ChatterPattern(marker, "err", outBytes) ||
             host::AgentBannerLength(result.error) == 0) {
    problem = "standard error is not the banner and its own (" +
              std::to_string(result.error.size()) + " bytes)";
  }
  if (timesOut) ++tally.timedOut;
  if (!problem.empty()) {
    ++tally.wrong;
    tally.Note(marker + ": " + problem);
  }
}

DWORD WINAPI WorkerThread(void* parameter) {
  const auto* worker = static_cast<const Worker*>(parameter);
  for (int n = 0; n < worker->jobs; ++n) RunOne(*worker, n);
  return 0;
}

TEST(Concurrency, EveryJobGetsItsOwnStreams) {
  const int threads = Setting("NTAGENT_CONCURRENCY_THREADS", 8);
  const int perThread = Setting("NTAGENT_CONCURRENCY_JOBS", 50);
  const host::HandleGuard guard = GuardSetting();
  const char* guardName = guard == host::HandleGuard::kHandleList ? "list"
                          : guard == host::HandleGuard::kLock     ? "lock"
                                                                  : "none";
  Tally tally;
  InitializeCriticalSection(&tally.lock);
  const int handlesBefore = OpenHandles();

  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  std::vector<HANDLE> running;
  const DWORD start = GetTickCount();
  for (int i = 0; i < threads; ++i) {
    Worker& worker = workers[static_cast<std::size_t>(i)];
    worker.index = i;
    worker.jobs = perThread;
    worker.guard = guard;
    worker.chatter = Chatter();
    worker.agent = Paths().agent;
    worker.tally = &tally;
    running.push_back(CreateThread(nullptr, 0, WorkerThread, &worker, 0, nullptr));
    ASSERT_NE(running.back(), nullptr);
  }
  for (HANDLE thread : running) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  const DWORD seconds = (GetTickCount() - start) / 1000;
  const int handlesLeft = OpenHandles() - handlesBefore;
  // Every job's tree was ended with its job; none of their programs stays
  // (a tree ended a moment ago may take that moment to go).
  int left = Running("chatter.exe");
  for (int i = 0; i < 50 && left != 0; ++i) {
    Sleep(100);
    left = Running("chatter.exe");
  }

  std::printf(
      "concurrency: guard %s, %d threads, %d jobs (%d timed out on purpose), %d wrong (%d of "
      "them hung), %d waited on another's pipe (longest pipe wait %u ms), %d handles left, %d "
      "processes left, %d started under the lock, %lu s\n",
      guardName, threads, tally.jobs.load(), tally.timedOut.load(), tally.wrong.load(),
      tally.hung.load(), tally.waited.load(), tally.longestWaitMs.load(), handlesLeft, left,
      tally.underLock.load(), seconds);
  for (const std::string& problem : tally.problems) std::printf("  %s\n", problem.c_str());
  (void)std::fflush(stdout);
  EXPECT_EQ(tally.jobs.load(), threads * perThread);
  EXPECT_EQ(tally.wrong.load(), 0);
  EXPECT_EQ(tally.waited.load(), 0);
  EXPECT_LE(handlesLeft, 0);
  EXPECT_EQ(left, 0);
  DeleteCriticalSection(&tally.lock);
}

}  // namespace
}  // namespace e2e
