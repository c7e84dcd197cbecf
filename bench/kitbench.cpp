// kitbench: what the host kit's RunJob costs beside a bare start of the agent.
//
//   kitbench [--jobs N] [--rounds R] [--warmup W] [--agent PATH] [--child PATH]
//
// Two ways to run the same job (the agent starts bench_child.exe, which ends
// at once), N at a time from N threads:
//   bare  the record and flag file written into a folder made beforehand, the
//         agent started on it with the null device as its standard handles,
//         waited for, the record read back: no folder per job, no folder
//         guard, no job object, no handle list;
//   kit   RunJob with the null device as the job's streams: a folder per job,
//         the agent suspended in a job object, the handle list, the wait, the
//         outcome and the folder's removal.
// Each round times a batch of 4N jobs (at least 8) each way, in alternating
// order. It prints the median batch time of each and "kit/bare at N: R", the
// kit's median over the bare one (1.00: no cost).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/code_page.h"
#include "host/command_text.h"
#include "host/files.h"
#include "host/job_run.h"
#include "job/job_record.h"

namespace host = ntagent::host;

namespace {

struct Options {
  int jobs = 1;
  int rounds = 10;
  int warmup = 1;
  std::string agent;
  std::string child;
};

[[noreturn]] void Fail(const std::string& what) {
  std::printf("kitbench: %s (error %lu)\n", what.c_str(), GetLastError());
  std::fflush(stdout);
  std::exit(2);
}

double NowMs() {
  LARGE_INTEGER now;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// One bare job in `folder` (with a trailing '\').
void BareJob(const Options& options, const std::string& folder, HANDLE nul) {
  const std::string recordPath = folder + "job.rec";
  const std::string flagPath = folder + "job.flg";
  host::Job job;
  job.program = options.child;
  JobRecord record;
  std::string problem;
  if (!host::EncodeJob(job, flagPath, &record, &problem)) Fail(problem);
  if (!host::WriteWholeFile(recordPath, &record, sizeof record) || !host::CreateFlagFile(flagPath))
    Fail("job files in " + folder);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  std::string line = host::QuoteAlways(options.agent) + " " + host::QuoteAlways(recordPath);
  PROCESS_INFORMATION process = {};
  if (CreateProcessA(options.agent.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process) == FALSE)
    Fail("starting " + options.agent);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  std::string bytes;
  JobRecord outcome = {};
  if (exitCode != 0 || host::PathExists(flagPath) || !host::ReadWholeFile(recordPath, &bytes) ||
      !host::RecordFromBytes(bytes, &outcome) || outcome.lErrorCode != AGENT_OK)
    Fail("a bare job failed");
}

void KitJob(const Options& options) {
  host::RunRequest request;
  request.agentPath = options.agent;
  request.job.program = options.child;
  request.folderPrefix = "kb";
  request.input = host::Stream::Null();
  request.output = host::Stream::Null();
  request.error = host::Stream::Null();
  const host::RunResult result = host::RunJob(request);
  const host::Outcome outcome = host::Classify(result.seen);
  if (!result.prepared || outcome.kind != host::OutcomeKind::kRan) Fail("a kit job failed");
}

struct Batch {
  const Options* options = nullptr;
  bool kit = false;
  int jobs = 0;
  std::string folder;
  HANDLE nul = nullptr;
};

DWORD WINAPI RunBatch(void* parameter) {
  const auto* batch = static_cast<const Batch*>(parameter);
  for (int i = 0; i < batch->jobs; ++i) {
    if (batch->kit) {
      KitJob(*batch->options);
    } else {
      BareJob(*batch->options, batch->folder, batch->nul);
    }
  }
  return 0;
}

// One batch of `total` jobs, `options.jobs` at a time; its time in ms.
double TimeBatch(const Options& options, bool kit, int total, std::vector<Batch>* slots) {
  std::vector<HANDLE> threads;
  const double start = NowMs();
  for (int i = 0; i < options.jobs; ++i) {
    Batch& slot = (*slots)[static_cast<std::size_t>(i)];
    slot.kit = kit;
    slot.jobs = total / options.jobs;
    threads.push_back(CreateThread(nullptr, 0, RunBatch, &slot, 0, nullptr));
    if (threads.back() == nullptr) Fail("a thread");
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return NowMs() - start;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string dir = host::ExecutableDir();
  options.agent = dir + "ntagent.exe";
  options.child = dir + "bench_child.exe";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--jobs") {
      options.jobs = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--rounds") {
      options.rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--warmup") {
      options.warmup = std::max(0, std::atoi(argv[i + 1]));
    } else if (name == "--agent") {
      options.agent = argv[i + 1];
    } else if (name == "--child") {
      options.child = argv[i + 1];
    } else {
      std::printf(
          "usage: kitbench [--jobs N] [--rounds R] [--warmup W] [--agent PATH] "
          "[--child PATH]\n");
      return 2;
    }
  }
  SECURITY_ATTRIBUTES inherit = {static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) Fail("NUL");
  std::vector<Batch> slots(static_cast<std::size_t>(options.jobs));
  for (Batch& slot : slots) {
    slot.options = &options;
    slot.nul = nul;
    slot.folder = host::MakeTempFolder("kbare");
    if (slot.folder.empty()) Fail("a folder");
  }
  const int total = std::max(8, 4 * options.jobs) / options.jobs * options.jobs;
  std::vector<double> bare;
  std::vector<double> kit;
  for (int round = 0; round < options.warmup + options.rounds; ++round) {
    // Alternating order, so neither way always meets the other's aftermath.
    const bool kitFirst = round % 2 == 1;
    const double first = TimeBatch(options, kitFirst, total, &slots);
    const double second = TimeBatch(options, !kitFirst, total, &slots);
    if (round < options.warmup) continue;
    (kitFirst ? kit : bare).push_back(first);
    (kitFirst ? bare : kit).push_back(second);
  }
  for (Batch& slot : slots) host::RemoveFolder(slot.folder);
  CloseHandle(nul);
  const double bareMs = Median(bare);
  const double kitMs = Median(kit);
  std::printf("bare at %d: median %.1f ms a batch of %d jobs (%.1f ms a job)\n", options.jobs,
              bareMs, total, bareMs / total);
  std::printf("kit  at %d: median %.1f ms a batch of %d jobs (%.1f ms a job)\n", options.jobs,
              kitMs, total, kitMs / total);
  std::printf("kit/bare at %d: %.3f\n", options.jobs, kitMs / bareMs);
  return 0;
}
