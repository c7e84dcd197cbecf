// --- Many jobs at once ---------------------------------------------------
//
// --parallel N keeps N jobs in flight, each in a job folder of its own, the
// way a busy host does. Each round runs a batch of jobs through the agent and
// the same batch through the floor (the order alternating by round), a
// batch's time from its first start to its last outcome read, and then a
// mixed batch, agent and floor jobs in flight side by side (see PrintParallel
// for the ratios taken from them). Where the time goes: the wine server's CPU
// time per job (from --server-stat, its /proc stat file); the server handles
// every process's calls one at a time. (Wine's process times are no measure
// of CPU: they grow with the time a process is alive.)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/files.h"
#include "jobbench.h"
#include "jobbench_stats.h"

namespace jobbench {

namespace {

struct Slot {
  std::string folder;
  std::string recordPath;
  std::string flagPath;
  HANDLE process = nullptr;
  int kind = 0;        // which of the batch's two programs it runs next
  double started = 0;  // when its job started, in performance counter ticks
};

struct BatchCost {
  double serverTicks = 0;  // the wine server's CPU, in clock ticks
  int startRetries = 0;    // starts wine refused at first
};

// What the rounds measured.
struct ParallelTimes {
  int jobs = 0;                 // per batch
  std::vector<double> agentMs;  // separate batches' times
  std::vector<double> floorMs;
  std::vector<double> agentJobSum;  // per round, the mixed batch's job times
  std::vector<double> floorJobSum;
  std::vector<double> agentJobCount;
  std::vector<double> floorJobCount;
  BatchCost agentCost;
  BatchCost floorCost;
  BatchCost mixedCost;
};

// The wine server's user + system time in clock ticks, from its stat file
// (fields 14 and 15); 0 when there is none.
double ServerTicks(const std::string& statPath) {
  if (statPath.empty()) return 0;
  std::string text;
  if (!ntagent::host::ReadWholeFile(statPath, &text)) return 0;
  // The command name in parentheses may hold blanks; fields count after it.
  const std::size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  double ticks = 0;
  int field = 2;
  for (const char* p = text.c_str() + at + 1; *p != '\0' && field < 15; ++p) {
    if (*p != ' ') continue;
    ++field;
    if (field == 14 || field == 15) ticks += std::strtod(p + 1, nullptr);
  }
  return ticks;
}

void StartSlotJob(const Setup& setup, const std::string& agent, Slot* slot, BatchCost* cost) {
  WriteJob(slot->recordPath, slot->flagPath, MakeRecord(setup, slot->flagPath, false));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = setup.nul;
  startup.hStdOutput = setup.nul;
  startup.hStdError = setup.nul;
  PROCESS_INFORMATION process = {};
  std::string commandLine = JobCommandLine(agent, slot->recordPath);
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // Under load wine now and then fails a start with an internal error (1359)
  // that the next try does not meet; such retries are counted and reported.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(agent.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
      break;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) Fail("CreateProcessA", commandLine);
    ++cost->startRetries;
    Sleep(50);
  }
  CloseHandle(process.hThread);
  slot->process = process.hProcess;
}

// The job in `slot` has ended: its outcome is checked as a scenario's is.
void FinishSlotJob(const std::string& agent, Slot* slot) {
  DWORD agentExit = 0;
  GetExitCodeProcess(slot->process, &agentExit);
  CloseHandle(slot->process);
  slot->process = nullptr;
  CheckJob(agent, agentExit, slot->recordPath, slot->flagPath);
}

// Waits for one of the slots' jobs to end; that slot.
Slot* WaitForAny(std::vector<Slot>& slots, const std::string& program) {
  std::vector<HANDLE> waiting;
  std::vector<Slot*> owners;
  for (Slot& slot : slots) {
    if (slot.process != nullptr) {
      waiting.push_back(slot.process);
      owners.push_back(&slot);
    }
  }
  DWORD which =
      WaitForMultipleObjects(static_cast<DWORD>(waiting.size()), waiting.data(), FALSE, INFINITE);
  if (which >= WAIT_OBJECT_0 + waiting.size()) Fail("WaitForMultipleObjects", program);
  return owners[which - WAIT_OBJECT_0];
}

// Runs `jobs` jobs, `slots.size()` at a time; the batch's wall time in ms.
// Each slot starts `programs[slot.kind]`. In a mixed batch each slot then
// switches to the other program, so both are in flight in equal numbers under
// the same load, and each job's time from start to outcome is kept by program
// in `jobMs`.
double RunBatch(const Setup& setup, const std::string* programs, bool mixed,
                std::vector<Slot>& slots, int jobs, const std::string& serverStat, BatchCost* cost,
                std::vector<double>* jobMs) {
  const double serverBefore = ServerTicks(serverStat);
  const double start = NowTicks();
  int started = 0;
  int running = 0;
  auto startJob = [&](Slot* slot) {
    slot->started = NowTicks();
    StartSlotJob(setup, programs[slot->kind], slot, cost);
    ++started;
    ++running;
  };
  for (std::size_t i = 0; i < slots.size() && started < jobs; ++i) {
    slots[i].kind = mixed ? static_cast<int>(i & 1) : 0;
    startJob(&slots[i]);
  }
  while (running > 0) {
    Slot* done = WaitForAny(slots, programs[0]);
    FinishSlotJob(programs[done->kind], done);
    if (jobMs != nullptr) {
      jobMs[done->kind].push_back((NowTicks() - done->started) / setup.ticksPerMs);
    }
    --running;
    if (mixed) done->kind ^= 1;
    if (started < jobs) startJob(done);
  }
  const double end = NowTicks();
  cost->serverTicks += ServerTicks(serverStat) - serverBefore;
  return (end - start) / setup.ticksPerMs;
}

std::vector<Slot> MakeSlots(const Setup& setup, int width) {
  std::vector<Slot> slots(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].folder = setup.folder + "slot" + std::to_string(i);
    if (!CreateDirectoryA(slots[i].folder.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail("CreateDirectoryA", slots[i].folder);
    }
    slots[i].recordPath = slots[i].folder + "\\job.rec";
    slots[i].flagPath = slots[i].folder + "\\job.flag";
  }
  return slots;
}

// The warm-up rounds (negative) and the measured ones.
ParallelTimes RunRounds(const Setup& setup, const Options& options, const std::string& agent,
                        const std::string& floor, std::vector<Slot>& slots) {
  ParallelTimes t;
  t.jobs = options.batch > 0 ? options.batch : std::max(8, 4 * options.parallel);
  const std::string agentOnly[2] = {agent, agent};
  const std::string floorOnly[2] = {floor, floor};
  const std::string both[2] = {agent, floor};
  for (int round = -options.warmup; round < options.rounds; ++round) {
    BatchCost scratch;
    const bool floorFirst = (round & 1) != 0;
    for (int k = 0; k < 2; ++k) {
      const bool isFloor = (k == 0) == floorFirst;
      BatchCost* cost = round < 0 ? &scratch : isFloor ? &t.floorCost : &t.agentCost;
      double ms = RunBatch(setup, isFloor ? floorOnly : agentOnly, false, slots, t.jobs,
                           options.serverStat, cost, nullptr);
      if (round >= 0) (isFloor ? t.floorMs : t.agentMs).push_back(ms);
    }
    std::vector<double> jobMs[2];
    RunBatch(setup, both, true, slots, 2 * t.jobs, options.serverStat,
             round < 0 ? &scratch : &t.mixedCost, jobMs);
    if (round < 0) continue;
    t.agentJobSum.push_back(Sum(jobMs[0]));
    t.floorJobSum.push_back(Sum(jobMs[1]));
    t.agentJobCount.push_back(static_cast<double>(jobMs[0].size()));
    t.floorJobCount.push_back(static_cast<double>(jobMs[1].size()));
    if (options.raw) {
      std::printf(
          "round %3d:  agent %8.1f ms  floor %8.1f ms  mixed job: agent %6.1f, floor %6.1f\n",
          round, t.agentMs.back(), t.floorMs.back(), t.agentJobSum.back() / t.agentJobCount.back(),
          t.floorJobSum.back() / t.floorJobCount.back());
    }
  }
  return t;
}

// Throughput is jobs per time. With N jobs always in flight it is N over a
// job's mean time, so in the mixed batches, where agent and floor jobs run
// side by side under the same load, the agent's throughput against the
// floor's is the floor's mean job time over the agent's. The separate
// batches give it directly, as the floor's median batch time over the
// agent's, but each meets the machine's load of its own moment.
void PrintParallel(const ParallelTimes& t, const Options& options) {
  const std::size_t n = t.agentMs.size();
  auto mixedRatio = [&](const std::vector<std::size_t>& rounds) {
    double agentSum = 0, agentCount = 0, floorSum = 0, floorCount = 0;
    for (std::size_t i : rounds) {
      agentSum += t.agentJobSum[i];
      agentCount += t.agentJobCount[i];
      floorSum += t.floorJobSum[i];
      floorCount += t.floorJobCount[i];
    }
    return (floorSum / floorCount) / (agentSum / agentCount);
  };
  auto batchRatio = [&](const std::vector<std::size_t>& rounds) {
    std::vector<double> a;
    std::vector<double> f;
    for (std::size_t i : rounds) {
      a.push_back(t.agentMs[i]);
      f.push_back(t.floorMs[i]);
    }
    return Median(f) / Median(a);
  };
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  const auto mixedInterval = RoundInterval(n, mixedRatio);
  const auto batchInterval = RoundInterval(n, batchRatio);
  const double total = static_cast<double>(t.jobs) * static_cast<double>(n);
  std::printf("parallel %d: agent/floor throughput %.3f\n", options.parallel, mixedRatio(all));
  std::printf(
      "  mixed batches, %d rounds of %d jobs of each side by side: 90%% interval %.3f .. %.3f;"
      " mean job %.1f ms agent, %.1f ms floor\n",
      options.rounds, t.jobs, mixedInterval.first, mixedInterval.second,
      Sum(t.agentJobSum) / Sum(t.agentJobCount), Sum(t.floorJobSum) / Sum(t.floorJobCount));
  std::printf(
      "  separate batches of %d: %.3f, 90%% interval %.3f .. %.3f; jobs/s agent %.1f, floor %.1f\n",
      t.jobs, batchRatio(all), batchInterval.first, batchInterval.second,
      t.jobs / Median(t.agentMs) * 1000.0, t.jobs / Median(t.floorMs) * 1000.0);
  const int retries =
      t.agentCost.startRetries + t.floorCost.startRetries + t.mixedCost.startRetries;
  if (retries != 0) {
    std::printf("  starts wine failed once and the next try made: %d\n", retries);
  }
  if (ServerTicks(options.serverStat) > 0) {
    // The kernel counts the server's time in 10 ms clock ticks.
    std::printf(
        "  wine server CPU per job (separate batches): with the agent %.2f ms, with the floor %.2f "
        "ms\n",
        t.agentCost.serverTicks * 10.0 / total, t.floorCost.serverTicks * 10.0 / total);
  }
}

}  // namespace

int RunParallel(const Setup& setup, const Options& options, const std::string& agent,
                const std::string& floor) {
  std::vector<Slot> slots = MakeSlots(setup, options.parallel);
  const ParallelTimes times = RunRounds(setup, options, agent, floor, slots);
  for (const Slot& slot : slots) ntagent::host::RemoveFolder(slot.folder);
  PrintParallel(times, options);
  return 0;
}

}  // namespace jobbench
