// --- The platform operations of a job, one at a time --------------------
//
// Process starts are too noisy to show a few calls more or less, so --ops
// times each operation the agent or the floor makes inside this process:
// every round runs each operation once, in turn, and each is timed on its
// own, so a slow patch of the machine hits all of them alike. Medians.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "jobbench.h"
#include "jobbench_stats.h"

namespace jobbench {

namespace {

struct Operation {
  const char* name;
  std::function<void()> body;
  std::vector<double> microseconds;
};

enum {
  kLoad,
  kStoreExisting,
  kStoreTruncate,
  kStoreSetEnd,
  kSearch,
  kProbe,
  kDelete,
  kLine,
  kStdSlot,
  kEnvironment,
  kGccProbe,
  kImageHeader,
  kCount
};

HANDLE OpenRecord(const Setup& setup, DWORD access, DWORD disposition) {
  HANDLE file = CreateFileA(setup.recordPath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("open", setup.recordPath);
  return file;
}

void StoreRecord(const Setup& setup, const JobRecord& record, DWORD disposition, bool setEnd) {
  HANDLE file = OpenRecord(setup, GENERIC_WRITE, disposition);
  DWORD written = 0;
  WriteFile(file, &record, sizeof record, &written, nullptr);
  if (setEnd) SetEndOfFile(file);
  CloseHandle(file);
}

// The record's load and its three ways of being stored.
void AddRecordOperations(const Setup& setup, JobRecord* record, std::vector<Operation>* ops) {
  (*ops)[kLoad] = {"load: open, read 1058, close",
                   [&setup, record] {
                     HANDLE file = OpenRecord(setup, GENERIC_READ, OPEN_EXISTING);
                     DWORD got = 0;
                     ReadFile(file, record, sizeof *record, &got, nullptr);
                     CloseHandle(file);
                   },
                   {}};
  (*ops)[kStoreExisting] = {"store: open existing, write, close",
                            [&setup, record] { StoreRecord(setup, *record, OPEN_EXISTING, false); },
                            {}};
  (*ops)[kStoreTruncate] = {"store: create always, write, close",
                            [&setup, record] { StoreRecord(setup, *record, CREATE_ALWAYS, false); },
                            {}};
  (*ops)[kStoreSetEnd] = {"store: open always, write, set end, close",
                          [&setup, record] { StoreRecord(setup, *record, OPEN_ALWAYS, true); },
                          {}};
}

// The flag file's check and deletion, and the program probe.
void AddFlagOperations(const Setup& setup, const std::string& deletable,
                       std::vector<Operation>* ops) {
  (*ops)[kSearch] = {"flag check: FindFirstFileA + FindClose",
                     [&setup] {
                       WIN32_FIND_DATAA data;
                       HANDLE found = FindFirstFileA(setup.flagPath.c_str(), &data);
                       if (found != INVALID_HANDLE_VALUE) FindClose(found);
                     },
                     {}};
  (*ops)[kProbe] = {"flag or program probe: GetFileAttributesA",
                    [&setup] { (void)GetFileAttributesA(setup.flagPath.c_str()); },
                    {}};
  (*ops)[kDelete] = {"flag: create, close, DeleteFileA",
                     [&deletable] {
                       HANDLE file = CreateFileA(deletable.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                       CloseHandle(file);
                       DeleteFileA(deletable.c_str());
                     },
                     {}};
}

// What the process around the job costs: its streams, environment, start-up
// and the program's image headers.
void AddProcessOperations(const Setup& setup, std::vector<Operation>* ops) {
  (*ops)[kLine] = {"banner line: WriteFile to NUL",
                   [&setup] {
                     DWORD written = 0;
                     WriteFile(setup.nul, "Korvane NT Agent\r\n", 18, &written, nullptr);
                   },
                   {}};
  (*ops)[kStdSlot] = {"standard slot: GetStdHandle + GetFileType",
                      [] { (void)GetFileType(GetStdHandle(STD_ERROR_HANDLE)); },
                      {}};
  (*ops)[kEnvironment] = {"environment: GetEnvironmentStrings + free",
                          [] {
                            char* block = GetEnvironmentStringsA();
                            FreeEnvironmentStringsA(block);
                          },
                          {}};
  (*ops)[kGccProbe] = {"C runtime start-up: GetModuleHandleA(libgcc)",
                       [] { (void)GetModuleHandleA("libgcc_s_dw2-1.dll"); },
                       {}};
  (*ops)[kImageHeader] = {"image headers: open program, read 512, close",
                          [&setup] {
                            HANDLE file =
                                CreateFileA(setup.child.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                            if (file == INVALID_HANDLE_VALUE) Fail("open", setup.child);
                            unsigned char head[512];
                            DWORD got = 0;
                            ReadFile(file, head, sizeof head, &got, nullptr);
                            CloseHandle(file);
                          },
                          {}};
}

// Each operation's median in microseconds, printed with its p10.
std::vector<double> PrintOperations(const std::vector<Operation>& ops, int rounds) {
  std::vector<double> us(kCount);
  std::printf("%-48s %10s %10s   (%d rounds)\n", "operation", "median us", "p10 us", rounds);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::vector<double> sorted = ops[i].microseconds;
    std::sort(sorted.begin(), sorted.end());
    us[i] = Percentile(sorted, 0.5);
    std::printf("%-48s %10.1f %10.1f\n", ops[i].name, us[i], Percentile(sorted, 0.1));
  }
  return us;
}

// What ntagent does for a job beyond the floor, from its call sequence:
// two stores that also set the end of file, the flag check, the program
// probe, the image header read, the four banner lines and the three
// standard slots.
void PrintBeyondFloor(const std::vector<double>& us) {
  double setEnd = us[kStoreSetEnd] - us[kStoreExisting];
  double extra = 2 * setEnd + us[kSearch] + us[kProbe] + us[kImageHeader] + 4 * us[kLine] +
                 3 * us[kStdSlot] + us[kEnvironment];
  std::printf("\nntagent's platform work beyond the floor, per job: %.0f us\n", extra);
  std::printf("  end of file set by each store    2 x %7.1f\n", setEnd);
  std::printf("  flag check                           %7.1f\n", us[kSearch]);
  std::printf("  program probe                        %7.1f\n", us[kProbe]);
  std::printf("  image headers (block layout)         %7.1f\n", us[kImageHeader]);
  std::printf("  banner, written line by line     4 x %7.1f\n", us[kLine]);
  std::printf("  standard slots                   3 x %7.1f\n", us[kStdSlot]);
  std::printf("  environment block                    %7.1f\n", us[kEnvironment]);
  std::printf("a flag check by GetFileAttributesA instead: %+.1f us\n", us[kProbe] - us[kSearch]);
  std::printf("a truncating store instead of setting the end: %+.1f us per store\n",
              us[kStoreTruncate] - us[kStoreSetEnd]);
  std::printf("the C runtime start-up's look-up of libgcc (floor_crt pays it): %.1f us\n",
              us[kGccProbe]);
}

}  // namespace

int RunOps(const Setup& setup, int rounds) {
  JobRecord record = MakeRecord(setup, setup.flagPath, false);
  WriteJob(setup.recordPath, setup.flagPath, record);
  const std::string deletable = setup.folder + "gone.flag";

  std::vector<Operation> ops(kCount);
  AddRecordOperations(setup, &record, &ops);
  AddFlagOperations(setup, deletable, &ops);
  AddProcessOperations(setup, &ops);
  for (int round = 0; round < rounds; ++round) {
    for (Operation& op : ops) {
      double start = NowTicks();
      op.body();
      op.microseconds.push_back((NowTicks() - start) / setup.ticksPerMs * 1000.0);
    }
  }
  PrintBeyondFloor(PrintOperations(ops, rounds));
  return 0;
}

}  // namespace jobbench
