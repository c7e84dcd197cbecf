// The simulated NT's own codes against their documented Win32 values. The
// seam's constants (platform/nt.h), which the simulation uses for the rest,
// are checked against <windows.h> itself by nt_win32.cpp; these live only in
// the simulation, which never sees that header, so a wrong number here would
// pass every native test and only show on a real machine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/nt.h"
#include "sim.h"

namespace {

struct Constant {
  const char* win32Name;
  std::uint64_t ours;
  std::uint64_t documented;
};

template <std::size_t N>
void ExpectDocumented(const Constant (&table)[N]) {
  for (const Constant& c : table)
    EXPECT_EQ(c.ours, c.documented) << c.win32Name << " is 0x" << std::hex << c.documented;
}

// The simulated NT's own codes stand for real ones in the tests' expectations.
TEST(NtConstantsTest, SimulatedCodesHaveTheirWin32Values) {
  const Constant table[] = {
      {"ERROR_INVALID_NAME", sim::kErrorInvalidName, 123},
      {"ERROR_DIRECTORY", sim::kErrorDirectory, 267},
      {"ERROR_NOACCESS", sim::kErrorNoAccess, 998},
      {"STILL_ACTIVE", sim::kStillActive, 259},
      {"FILE_SHARE_DELETE", sim::kShareDelete, 0x4},
  };
  ExpectDocumented(table);
}

}  // namespace
