// The simulated NT checked against the NT behaviour the agent's tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_head.h"
#include "sim.h"

namespace {

// Fixture for every test below. SetUp calls Reset, so each test begins on a fresh machine. Reset
// does not restore the delete semantics, the block reading or the code page, so a test that
// changes one of them sets it back itself.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
};

// Reads the current directory through nt::GetCurrentDirectoryA, so the read is logged and can be
// hit by an armed fault. When the text fits with its terminator, the return value is its length
// without the terminator, and that length sizes the string.
std::string Cwd() {
  char buffer[300];
  const nt::u32 length = nt::GetCurrentDirectoryA(sizeof buffer, buffer);
  return std::string(buffer, length);
}

// Attributes, or the error with the high bit set, so one table column holds both.
nt::u32 Probe(const char* path) {
  // Goes through nt::GetFileAttributesA, so a failure reads the last error right after the call,
  // before any other nt:: call can change it. For example, a missing file gives 0x80000000 | 2.
  const nt::u32 attributes = nt::GetFileAttributesA(path);
  return attributes != nt::kInvalidFileAttributes ? attributes : 0x80000000U | nt::GetLastError();
}
// Builds the same encoding as Probe's failure branch, so a table's expected column can hold
// Err(code) next to plain attribute values.
constexpr nt::u32 Err(nt::u32 code) {
  return 0x80000000U | code;
}

// Every case goes through Probe, and so through GetFileAttributesA. The set-up gives a second
// drive, a drive that is not ready, a UNC share made on demand by AddDir, a read-only file and a
// per-drive variable.
TEST_F(SimTest, PathsResolveAsOnNt) {
  sim::AddDrive('D');
  sim::AddDrive('E');
  sim::SetDriveReady('E', false);
  sim::AddFile("C:\\Work\\Job.rec", "x");
  sim::AddFile("C:\\Work\\prog", "x");
  sim::AddFile("D:\\root.txt", "x");
  sim::AddFile("D:\\Other\\there.txt", "x");
  sim::AddDir("\\\\srv\\share\\dir");
  sim::AddFile("C:\\ro.txt", "x", nt::kAttributeReadOnly);
  // With the current directory on C:, "D:there.txt" resolves against this variable's value to
  // D:\Other\there.txt.
  sim::SetEnvironment({"=D:=D:\\Other"});
  sim::SetCurrentDir("C:\\Work");

  // The text alone reaches the limit of 260, so the call fails with 206 before any lookup.
  const std::string tooLong(260, 'a');
  // In the table below, "C:\..\..\Work" shows that ".." stops at the root. "job.rec\x" fails with
  // 3 because a file stands where a folder is needed. "job.rec\" fails with 123 because a
  // separator follows a file name.
  struct Case {
    const char* path;
    nt::u32 expected;
  } cases[] = {
      {"job.rec", nt::kAttributeNormal},
      {".\\JOB.REC", nt::kAttributeNormal},
      {"..\\work\\job.rec", nt::kAttributeNormal},
      {"C:/work//job.rec", nt::kAttributeNormal},
      {"\\Work\\job.rec", nt::kAttributeNormal},
      {"C:job.rec", nt::kAttributeNormal},    // drive-relative on the current drive
      {"D:there.txt", nt::kAttributeNormal},  // against =D:
      {"prog.", nt::kAttributeNormal},        // trailing dot dropped
      {"C:\\..\\..\\Work", nt::kAttributeDirectory},
      {"\\\\SRV\\Share\\Dir", nt::kAttributeDirectory},
      {"C:\\", nt::kAttributeDirectory},
      {"C:\\ro.txt", nt::kAttributeReadOnly},
      {"missing.txt", Err(nt::kErrorFileNotFound)},
      {"nodir\\job.rec", Err(nt::kErrorPathNotFound)},
      {"job.rec\\x", Err(nt::kErrorPathNotFound)},
      {"job.rec\\", Err(sim::kErrorInvalidName)},
      {"*.rec", Err(sim::kErrorInvalidName)},
      {"", Err(nt::kErrorPathNotFound)},
      {"F:\\x", Err(nt::kErrorPathNotFound)},
      {"E:\\x", Err(nt::kErrorNotReady)},
      {"\\\\srv\\other\\x", Err(sim::kErrorBadNetName)},
      {"\\\\nohost\\share", Err(sim::kErrorBadNetPath)},
      {tooLong.c_str(), Err(sim::kErrorFilenameTooLong)},
  };
  // Streaming c.path names the failing row in the test output.
  for (const Case& c : cases) EXPECT_EQ(Probe(c.path), c.expected) << c.path;

  // Without =D: a drive-relative path starts at the drive's root.
  sim::SetEnvironment({});
  // With no =D: entry, "D:root.txt" resolves against the drive's root, D:\.
  EXPECT_EQ(Probe("D:root.txt"), nt::kAttributeNormal);
}

// Each SetCurrentDirectoryA below resolves against the result of the one before it. The reported
// text keeps the case the caller typed, while the lookup ignores case.
TEST_F(SimTest, CurrentDirectorySwitchesAndReportsAsNtDoes) {
  sim::AddDrive('D');
  sim::AddDrive('E');
  sim::AddDir("C:\\Agent\\Sub");
  sim::AddDir("D:\\Work");
  sim::AddFile("C:\\Agent\\file.txt", "x");
  sim::SetDriveReady('E', false);

  // Forward slashes become backslashes. The lowercase "c:" and "agent" are kept as typed, although
  // the directory was made as "C:\Agent".
  ASSERT_TRUE(nt::SetCurrentDirectoryA("c:/agent"));
  EXPECT_EQ(Cwd(), "c:\\agent");  // the case the caller typed
  // "Sub\.." goes down and back up, so the directory and its typed text stay "c:\agent".
  ASSERT_TRUE(nt::SetCurrentDirectoryA("Sub\\.."));
  EXPECT_EQ(Cwd(), "c:\\agent");
  // D: is not the current drive and there is no =D: variable, so a bare "D:" means D:\.
  ASSERT_TRUE(nt::SetCurrentDirectoryA("D:"));  // another drive, no =D:: its root
  EXPECT_EQ(Cwd(), "D:\\");
  // A trailing separator after a directory name is accepted. The stored text drops it and keeps
  // the typed "work", which gives "D:\work".
  ASSERT_TRUE(nt::SetCurrentDirectoryA("work\\"));
  EXPECT_EQ(Cwd(), "D:\\work");

  // The expected errors: a missing last name gives 2, a missing folder before it gives 3, a file
  // gives 267 and a drive that is not ready gives 21.
  struct Failure {
    const char* path;
    nt::u32 error;
  } failures[] = {
      {"C:\\Agent\\none", nt::kErrorFileNotFound},
      {"C:\\none\\none", nt::kErrorPathNotFound},
      {"C:\\Agent\\file.txt", sim::kErrorDirectory},
      {"E:\\", nt::kErrorNotReady},
  };
  for (const Failure& f : failures) {
    EXPECT_FALSE(nt::SetCurrentDirectoryA(f.path)) << f.path;
    EXPECT_EQ(nt::GetLastError(), f.error) << f.path;
  }
  // A failed SetCurrentDirectoryA leaves the current directory as it was.
  EXPECT_EQ(Cwd(), "D:\\work");

  // Sizes: the length when it fits with its terminator, else the size needed,
  // with the buffer untouched.
  const std::string dir = sim::CurrentDir();
  // Here n is 7, the length of "D:\work".
  const nt::u32 n = static_cast<nt::u32>(dir.size());
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // A size of 0 with a null buffer asks for the size needed: 7 + 1 = 8, counting the terminator.
  EXPECT_EQ(nt::GetCurrentDirectoryA(0, nullptr), n + 1);
  // A buffer of exactly 7 has no room for the terminator. The call again reports 8 and writes
  // nothing, which the '#' fill proves.
  EXPECT_EQ(nt::GetCurrentDirectoryA(n, buffer), n + 1);
  EXPECT_EQ(buffer[0], '#');
  // With 8 bytes the text fits, and the call returns its length, 7.
  EXPECT_EQ(nt::GetCurrentDirectoryA(n + 1, buffer), n);
  EXPECT_STREQ(buffer, "D:\\work");

  // A directory too deep for MAX_PATH is refused; one that fits is kept.
  const std::string fits = "C:\\" + std::string(254, 'd');  // 257 characters
  // The set-up call AddDir builds this 260-character directory. Only the nt:: call below is held
  // to the limit.
  const std::string tooDeep = fits + "\\ee";                // 260 characters of path text
  sim::AddDir(tooDeep);
  EXPECT_TRUE(nt::SetCurrentDirectoryA(fits.c_str()));
  // The text "ee" is short, but joined to the 257-character current directory it reaches 260, so
  // the call fails with 206.
  EXPECT_FALSE(nt::SetCurrentDirectoryA("ee"));
  EXPECT_EQ(nt::GetLastError(), sim::kErrorFilenameTooLong);
}

TEST_F(SimTest, FindFirstFileMatchesFilesAndDirectories) {
  sim::AddFile("C:\\Jobs\\Flag.FLG", "");
  sim::AddFile("C:\\Jobs\\a1.txt", "");
  sim::AddDir("C:\\Jobs\\Sub");
  sim::AddDir("C:\\Empty");
  struct Case {
    const char* pattern;
    nt::u32 error;  // 0: found
  } cases[] = {
      {"C:\\jobs\\flag.flg", 0},
      {"C:\\jobs\\*.flg", 0},
      {"C:\\jobs\\a?.txt", 0},
      {"C:\\jobs\\sub", 0},  // a directory matches its own name
      {"C:\\jobs", 0},
      {"C:\\empty\\*", 0},  // "." is listed
      {"C:\\empty\\*.*", 0},
      {"C:\\*", 0},
      {"C:\\jobs\\a??.txt", nt::kErrorFileNotFound},
      {"C:\\empty\\*.txt", nt::kErrorFileNotFound},
      {"C:\\jobs\\", nt::kErrorFileNotFound},
      {"C:\\", nt::kErrorFileNotFound},
      {"", nt::kErrorFileNotFound},
      {"C:\\none\\*", nt::kErrorPathNotFound},
      {"C:\\j*\\flag.flg", sim::kErrorInvalidName},
  };
  // Successful searches are closed as they go, so the handle count below must come back to 0.
  for (const Case& c : cases) {
    nt::Handle search = nt::FindFirstFileA(c.pattern);
    if (c.error == 0) {
      EXPECT_NE(search, nt::kInvalidHandle) << c.pattern;
      EXPECT_TRUE(nt::FindClose(search)) << c.pattern;
    } else {
      EXPECT_EQ(search, nt::kInvalidHandle) << c.pattern;
      EXPECT_EQ(nt::GetLastError(), c.error) << c.pattern;
    }
  }
  EXPECT_EQ(sim::OpenHandleCount(), 0);
  // A search handle is not closed by CloseHandle: the call fails and the handle stays open, so the
  // count is 1. The next test's Reset starts a fresh machine.
  EXPECT_FALSE(nt::CloseHandle(nt::FindFirstFileA("C:\\jobs\\*"))) << "not a kernel handle";
  EXPECT_EQ(sim::OpenHandleCount(), 1);
}

// Odd names, as the differential replay measured them under wine (the
// DOS wildcards as NT documents them: wine matches "<" and a final ">" less).
TEST_F(SimTest, OddNamesResolveAsThePlatformDoes) {
  // Builds a folder whose name ends in a blank ("x "), to show that a folder component keeps its
  // blank while a last component loses trailing dots and blanks.
  sim::AddFile("C:\\Exp\\prog.exe", "x");
  sim::AddDir("C:\\Exp\\sub");
  sim::AddDir("C:\\Exp\\x \\wil");  // a folder whose name ends in a blank
  sim::AddDir("C:\\Other");
  sim::SetCurrentDir("C:\\Exp");
  // Returns 0 when the pattern finds something, after closing the search. Otherwise it returns Err
  // of the last error, read before FindClose could change it.
  auto find = [](const char* pattern) -> nt::u32 {
    nt::Handle search = nt::FindFirstFileA(pattern);
    if (search == nt::kInvalidHandle) return Err(nt::GetLastError());
    nt::FindClose(search);
    return 0;
  };
  // Each path is run both ways. GetFileAttributesA refuses every DOS wildcard with 123, while
  // FindFirstFileA matches them in the last component.
  struct Case {
    const char* path;
    nt::u32 attributes;  // GetFileAttributesA
    nt::u32 found;       // FindFirstFileA: 0 found, else Err(code)
  } cases[] = {
      {". ", nt::kAttributeDirectory, Err(nt::kErrorFileNotFound)},  // "C:\Exp\"
      {"C:\\Exp\\. ", nt::kAttributeDirectory, Err(nt::kErrorFileNotFound)},
      {"prog.exe .", nt::kAttributeNormal, 0},
      {"x.", Err(nt::kErrorFileNotFound), Err(nt::kErrorFileNotFound)},
      {"x \\wil", nt::kAttributeDirectory, 0},
      {"x\\wil", Err(nt::kErrorPathNotFound), Err(nt::kErrorPathNotFound)},
      {"prog.exe:s", Err(nt::kErrorFileNotFound), Err(nt::kErrorFileNotFound)},
      {"\\:WI\\prog.exe", Err(nt::kErrorPathNotFound), Err(nt::kErrorPathNotFound)},
      // > takes no dot, so not "." either (wine's search matches it there).
      {">", Err(sim::kErrorInvalidName), Err(nt::kErrorFileNotFound)},
      {"sub\\>", Err(sim::kErrorInvalidName), Err(nt::kErrorFileNotFound)},
      {"su>", Err(sim::kErrorInvalidName), 0},
      {"p>", Err(sim::kErrorInvalidName), Err(nt::kErrorFileNotFound)},
      {"prog.exe>", Err(sim::kErrorInvalidName), 0},  // none at the end
      {"prog>.exe", Err(sim::kErrorInvalidName), 0},  // none at the dot
      {"<", Err(sim::kErrorInvalidName), 0},          // "sub"
      {"pro<", Err(sim::kErrorInvalidName), Err(nt::kErrorFileNotFound)},
      {"<.exe", Err(sim::kErrorInvalidName), 0},
      {"prog\"exe", Err(sim::kErrorInvalidName), 0},
      {"sub\"", Err(sim::kErrorInvalidName), 0},
      {"s<\\x", Err(sim::kErrorInvalidName), Err(sim::kErrorInvalidName)},
  };
  // Traced rows: ". " loses its blank and dot and leaves "C:\Exp\", a directory, while a search on
  // it finds nothing. "prog.exe ." becomes "prog.exe". "pro<" fails because < stops short of the
  // last dot, leaving ".exe" unmatched.
  for (const Case& c : cases) {
    EXPECT_EQ(Probe(c.path), c.attributes) << c.path;
    EXPECT_EQ(find(c.path), c.found) << c.path;
  }

  // A per-drive variable is taken when it holds a full path, on any drive.
  sim::SetEnvironment({"=D:=C:\\Exp"});
  EXPECT_EQ(Probe("D:prog.exe"), nt::kAttributeNormal);
  // This value is not a full path, so the drive's root applies. D: was never added in this test,
  // so the lookup fails with 3.
  sim::SetEnvironment({"=D:=D 1x:D37"});
  EXPECT_EQ(Probe("D:prog.exe"), Err(nt::kErrorPathNotFound));  // no D:, its root

  // A program may remove a folder whose name ends in a blank.
  EXPECT_TRUE(sim::RemovePath("C:\\Exp\\x \\wil"));
  EXPECT_FALSE(sim::Exists("C:\\Exp\\x \\wil"));
}

// A file another process holds: what deleting it does under each semantics.
TEST_F(SimTest, DeletingAHeldFileFollowsTheDeleteSemantics) {
  // One row per pair of semantics and holder sharing. A share of 7 includes the kShareDelete bit
  // (0x4) and a share of 3 does not. Without that bit the deletion fails with a sharing violation
  // under both semantics, and the file stays intact and openable.
  struct Case {
    const char* name;
    sim::DeleteSemantics semantics;
    nt::u32 share;         // the holder's sharing
    nt::u32 deleteError;   // 0: the deletion succeeds
    bool listedWhileHeld;  // the name after the deletion, before the holder lets go
    nt::u32 openError;     // opening it meanwhile
  } cases[] = {
      {"posix", sim::DeleteSemantics::Posix, 7, 0, false, nt::kErrorFileNotFound},
      {"legacy", sim::DeleteSemantics::Legacy, 7, 0, true, nt::kErrorAccessDenied},
      {"posix, no delete sharing", sim::DeleteSemantics::Posix, 3, nt::kErrorSharingViolation, true,
       0},
      {"legacy, no delete sharing", sim::DeleteSemantics::Legacy, 3, nt::kErrorSharingViolation,
       true, 0},
  };
  // Each case needs its own Reset because the semantics survive Reset. They are set again before
  // the file is made and held.
  for (const Case& c : cases) {
    sim::Reset();
    sim::SetDeleteSemantics(c.semantics);
    sim::AddFile("C:\\Jobs\\job.flg", "x");
    sim::HoldFile("C:\\Jobs\\job.flg", nt::kGenericRead, c.share);
    EXPECT_EQ(nt::DeleteFileA("C:\\Jobs\\job.flg"), c.deleteError == 0) << c.name;
    if (c.deleteError != 0) {
      EXPECT_EQ(nt::GetLastError(), c.deleteError) << c.name;
    }
    // Under Posix the name is gone at once, so a later open fails with 2. Under Legacy the name
    // stays listed until the holder lets go, and an open fails with 5.
    EXPECT_EQ(sim::Exists("C:\\Jobs\\job.flg"), c.listedWhileHeld) << c.name;
    nt::Handle search = nt::FindFirstFileA("C:\\Jobs\\job.flg");
    EXPECT_EQ(search != nt::kInvalidHandle, c.listedWhileHeld) << c.name;
    if (search != nt::kInvalidHandle) nt::FindClose(search);
    // The open shares everything, so it conflicts with no holder. Only a pending deletion or a
    // missing name can make it fail.
    nt::Handle file = nt::CreateFileA("C:\\Jobs\\job.flg", nt::kGenericRead, 7, nt::kOpenExisting,
                                      nt::kAttributeNormal);
    EXPECT_EQ(file == nt::kInvalidHandle ? nt::GetLastError() : 0U, c.openError) << c.name;
    if (file != nt::kInvalidHandle) nt::CloseHandle(file);
    EXPECT_EQ(sim::OpenHandleCount(), 0) << "a hold is not the process's handle";
    // Releasing the hold lets a legacy deletion finish. Afterwards the name exists only when the
    // deletion was refused.
    sim::ReleaseHolds();
    EXPECT_EQ(sim::Exists("C:\\Jobs\\job.flg"), c.deleteError != 0) << c.name;
  }
  // The process's own handle keeps a legacy deletion pending too.
  sim::Reset();
  sim::SetDeleteSemantics(sim::DeleteSemantics::Legacy);
  sim::AddFile("C:\\own.txt", "x");
  // The open shares delete (7), which is what lets the DeleteFileA below succeed while this handle
  // is open.
  nt::Handle own =
      nt::CreateFileA("C:\\own.txt", nt::kGenericRead, 7, nt::kOpenExisting, nt::kAttributeNormal);
  EXPECT_TRUE(nt::DeleteFileA("C:\\own.txt"));
  EXPECT_TRUE(sim::Exists("C:\\own.txt"));
  // The file is already marked for deletion, so a second DeleteFileA fails with 5 rather than 2.
  EXPECT_FALSE(nt::DeleteFileA("C:\\own.txt"));
  EXPECT_EQ(nt::GetLastError(), nt::kErrorAccessDenied);
  // Closing the last handle completes the pending deletion.
  nt::CloseHandle(own);
  EXPECT_FALSE(sim::Exists("C:\\own.txt"));
  // The semantics outlive Reset, so the default, Posix, is put back for the tests that follow.
  sim::SetDeleteSemantics(sim::DeleteSemantics::Posix);
}

// The handles a started program's C runtime takes from the block it is
// given, under each reading.
TEST_F(SimTest, AProgramsRuntimeReadsTheBlockAsItsReadingSays) {
  // SetFileBytes keeps the file a program while these bytes make it a 64-bit image, so
  // Launch.wideImage is set.
  const std::string wideImage = sim::ImageHead(sim::kMagicPe32Plus);
  // A 4-byte count of 3, three flag bytes, then three 4-byte handles: 19 bytes in all. Slots 1 and
  // 2 hold the fixed stdout and stderr values, 0x7 and 0xB.
  auto narrow = [](unsigned char flag, std::uint32_t h0) {
    std::string block("\x03\0\0\0", 4);
    block += std::string(3, static_cast<char>(flag));
    for (std::uint32_t h : {h0, 0x7U, 0xBU}) block.append(reinterpret_cast<const char*>(&h), 4);
    return block;
  };
  // The same layout with 8-byte handles and every flag 0x01 (open), making 31 bytes.
  auto wide = [](std::uint64_t h0) {
    std::string block("\x03\0\0\0\x01\x01\x01", 7);
    for (std::uint64_t h : {h0, std::uint64_t{0x7}, std::uint64_t{0xB}})
      block.append(reinterpret_cast<const char*>(&h), 8);
    return block;
  };
  const std::uint64_t past = sim::kReadPastBlock;
  // The expected column holds the runtimeHandles value of each slot after the start.
  struct Case {
    const char* name;
    sim::BlockReading reading;
    bool wideProgram;
    std::string block;
    std::uint64_t expected[3];
  } cases[] = {
      {"narrow block, 32-bit", sim::BlockReading::Ucrt, false, narrow(1, 0x3), {0x3, 0x7, 0xB}},
      {"wide block, 64-bit", sim::BlockReading::Ucrt, true, wide(0x3), {0x3, 0x7, 0xB}},
      // A 64-bit UCRT program misreads a narrow block, past its end too.
      {"narrow block, 64-bit UCRT",
       sim::BlockReading::Ucrt,
       true,
       narrow(1, 0x3),
       {0x3, past, past}},
      {"narrow block, 64-bit msvcrt",
       sim::BlockReading::Msvcrt,
       true,
       narrow(1, 0x3),
       {0x3, 0x7, 0xB}},
      // A pipe flag is believed by the UCRT, checked by msvcrt.
      {"pipe flag, unknown handle, UCRT",
       sim::BlockReading::Ucrt,
       false,
       narrow(9, 0x1234),
       {0x1234, 0x7, 0xB}},
      {"pipe flag, unknown handle, msvcrt",
       sim::BlockReading::Msvcrt,
       false,
       narrow(9, 0x1234),
       {0x3, 0x7, 0xB}},
  };
  // Reset per case clears Launches, so back() below is this case's start. The reading is set after
  // Reset, although it would survive it anyway.
  for (const Case& c : cases) {
    sim::Reset();
    sim::SetBlockReading(c.reading);
    sim::AddProgram("C:\\prog.exe", 0);
    if (c.wideProgram) sim::SetFileBytes("C:\\prog.exe", wideImage);
    // A cb of 68 matches the size the simulation reports for a start-up structure. lpReserved2
    // points into c.block, which outlives the call.
    nt::StartupInfo info{};
    info.cb = 68;
    info.cbReserved2 = static_cast<nt::u16>(c.block.size());
    info.lpReserved2 = reinterpret_cast<const nt::u8*>(c.block.data());
    nt::ProcessInformation process{};
    ASSERT_TRUE(nt::CreateProcessA("C:\\prog.exe", nullptr, true, 0, &info, &process)) << c.name;
    // Both handles are closed so they do not stay counted as open.
    nt::CloseHandle(process.hProcess);
    nt::CloseHandle(process.hThread);
    const sim::Launch& launch = sim::Launches().back();
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(launch.runtimeHandles[i], c.expected[i]) << c.name << ", slot " << i;
  }
  // Reset does not restore the reading, so the UCRT reading is set back for the tests that follow.
  sim::SetBlockReading(sim::BlockReading::Ucrt);
}

TEST_F(SimTest, OpenHandlesShareAndBlockAsOnNt) {
  sim::AddFile("C:\\job.rec", "0123456789");
  const nt::u32 shareBoth = nt::kShareRead | nt::kShareWrite;

  // The upper-case "JOB" finds "job.rec". OPEN_EXISTING success sets the last error to 0.
  nt::Handle reader = nt::CreateFileA("C:\\JOB.rec", nt::kGenericRead, shareBoth, nt::kOpenExisting,
                                      nt::kAttributeNormal);
  ASSERT_NE(reader, nt::kInvalidHandle);
  EXPECT_EQ(nt::GetLastError(), 0U);

  // A writer sharing both ways may join; one that shares nothing may not.
  EXPECT_EQ(nt::CreateFileA("C:\\job.rec", nt::kGenericWrite, 0, nt::kOpenExisting, 0),
            nt::kInvalidHandle);
  EXPECT_EQ(nt::GetLastError(), nt::kErrorSharingViolation);
  // Clears the error from the refusal, so the 183 seen next can only come from the successful
  // CREATE_ALWAYS.
  sim::SetLastError(0);
  // Read access is shared by this writer, and write access is shared by the reader, so both
  // handles can stay open together.
  nt::Handle writer = nt::CreateFileA("C:\\job.rec", nt::kGenericWrite, shareBoth,
                                      nt::kCreateAlways, nt::kAttributeNormal);
  ASSERT_NE(writer, nt::kInvalidHandle);
  EXPECT_EQ(nt::GetLastError(), sim::kErrorAlreadyExists);
  EXPECT_EQ(sim::ReadFile("C:\\job.rec"), "") << "CREATE_ALWAYS truncates at once";

  nt::u32 done = 0;
  ASSERT_TRUE(nt::WriteFile(writer, "abcdef", 6, &done));
  EXPECT_EQ(done, 6U);
  // After "abcdef" is written, moving to offset 2 and setting the end cuts the file to "ab".
  ASSERT_TRUE(nt::SetFilePointer(writer, 2));
  ASSERT_TRUE(nt::SetEndOfFile(writer));
  char buffer[8] = {};
  // The reader's position is still 0 and both handles share one node, so it sees "ab".
  ASSERT_TRUE(nt::ReadFile(reader, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "ab") << "writes are visible to the other handle";
  ASSERT_TRUE(nt::ReadFile(reader, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 0U) << "end of file reads 0 bytes and succeeds";
  EXPECT_FALSE(nt::WriteFile(reader, "x", 1, &done));
  EXPECT_EQ(nt::GetLastError(), nt::kErrorAccessDenied);

  // Neither open handle shares deletion, so DeleteFileA fails with a sharing violation.
  EXPECT_FALSE(nt::DeleteFileA("C:\\job.rec"));
  EXPECT_EQ(nt::GetLastError(), nt::kErrorSharingViolation);
  EXPECT_TRUE(nt::CloseHandle(reader));
  EXPECT_TRUE(nt::CloseHandle(writer));
  // Handle values are never reused within a machine's life, so a second close of the same handle
  // fails with 6.
  EXPECT_FALSE(nt::CloseHandle(writer));
  EXPECT_EQ(nt::GetLastError(), nt::kErrorInvalidHandle);
  EXPECT_EQ(sim::OpenHandleCount(), 0);
  // A writer that shares only reading keeps out anyone who does not share writing.
  writer = nt::CreateFileA("C:\\job.rec", nt::kGenericWrite, nt::kShareRead, nt::kOpenExisting, 0);
  EXPECT_EQ(nt::CreateFileA("C:\\job.rec", nt::kGenericRead, nt::kShareRead, nt::kOpenExisting, 0),
            nt::kInvalidHandle);
  EXPECT_EQ(nt::GetLastError(), nt::kErrorSharingViolation);
  EXPECT_TRUE(nt::CloseHandle(writer));
  EXPECT_TRUE(nt::DeleteFileA("c:\\job.rec"));
  EXPECT_FALSE(sim::Exists("C:\\job.rec"));

  // Deleting a read-only file or a directory with DeleteFileA fails with 5. A wildcard fails with
  // 123. A missing name fails with 2, and a missing folder with 3.
  sim::AddFile("C:\\ro.flg", "", nt::kAttributeReadOnly);
  sim::AddDir("C:\\dir.flg");
  struct Refusal {
    const char* path;
    nt::u32 error;
  } deletes[] = {{"C:\\ro.flg", nt::kErrorAccessDenied},
                 {"C:\\dir.flg", nt::kErrorAccessDenied},
                 {"C:\\*.flg", sim::kErrorInvalidName},
                 {"C:\\gone.flg", nt::kErrorFileNotFound},
                 {"C:\\gone\\x.flg", nt::kErrorPathNotFound}};
  for (const Refusal& r : deletes) {
    EXPECT_FALSE(nt::DeleteFileA(r.path)) << r.path;
    EXPECT_EQ(nt::GetLastError(), r.error) << r.path;
  }
  // Opening a read-only file for writing fails with 5, and so does opening a directory through
  // CreateFileA.
  EXPECT_EQ(nt::CreateFileA("C:\\ro.flg", nt::kGenericWrite, 0, nt::kOpenExisting, 0),
            nt::kInvalidHandle);
  EXPECT_EQ(nt::GetLastError(), nt::kErrorAccessDenied);
  EXPECT_EQ(nt::CreateFileA("C:\\dir.flg", nt::kGenericRead, 0, nt::kOpenExisting, 0),
            nt::kInvalidHandle);
  EXPECT_EQ(nt::GetLastError(), nt::kErrorAccessDenied);
}

// The first write, "a", comes before any fault is armed. Counting starts at the arming: "b" is
// write 1 and passes, "c" is write 2 and fails with no byte taken, and "def" is write 3, which is
// cut to its first byte. That leaves "abd".
TEST_F(SimTest, FaultsCountFromArmingAndTheLogKeepsOrder) {
  sim::AddFile("C:\\job.rec", "");
  sim::AddFile("C:\\job.flg", "");
  nt::Handle file = nt::CreateFileA("C:\\job.rec", nt::kGenericWrite, 0, nt::kOpenExisting, 0);
  nt::u32 done = 0;
  ASSERT_TRUE(nt::WriteFile(file, "a", 1, &done));

  sim::FailCall(sim::Op::WriteFile, 2, nt::kErrorDiskFull);  // the second write from here
  sim::ShortWrite(3, 1);
  EXPECT_TRUE(nt::WriteFile(file, "b", 1, &done));
  EXPECT_FALSE(nt::WriteFile(file, "c", 1, &done));
  EXPECT_EQ(nt::GetLastError(), nt::kErrorDiskFull);
  EXPECT_EQ(done, 0U);
  EXPECT_TRUE(nt::WriteFile(file, "def", 3, &done));
  EXPECT_EQ(done, 1U);
  EXPECT_EQ(sim::ReadFile("C:\\job.rec"), "abd");

  // The close fails but still releases the handle, as the count of 0 shows.
  sim::FailCall(sim::Op::CloseHandle, 1, nt::kErrorDiskFull);
  EXPECT_FALSE(nt::CloseHandle(file));
  EXPECT_EQ(sim::OpenHandleCount(), 0) << "a failing close still closes";
  EXPECT_TRUE(nt::DeleteFileA("C:\\job.flg"));

  using sim::Op;
  // The failed WriteFile is logged like the others. Handle operations log the path the handle was
  // opened with, and CreateFileA is filtered out here.
  const std::vector<sim::Call> expected = {
      {Op::WriteFile, "C:\\job.rec"},   {Op::WriteFile, "C:\\job.rec"},
      {Op::WriteFile, "C:\\job.rec"},   {Op::WriteFile, "C:\\job.rec"},
      {Op::CloseHandle, "C:\\job.rec"}, {Op::DeleteFileA, "C:\\job.flg"}};
  EXPECT_EQ(sim::CallsOf({Op::WriteFile, Op::CloseHandle, Op::DeleteFileA}), expected);
  // Failed calls count too: four WriteFile calls since Reset.
  EXPECT_EQ(sim::CallCount(Op::WriteFile), 4);

  // From the second HeapAlloc after arming on, every call fails. The first one, of 10 bytes,
  // succeeds.
  sim::FailCallsFrom(Op::HeapAlloc, 2, nt::kErrorNotEnoughMemory);
  void* first = nt::HeapAlloc(10);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(nt::HeapAlloc(1), nullptr);
  EXPECT_EQ(nt::HeapAlloc(1), nullptr);
  EXPECT_EQ(sim::HeapStats().outstandingBlocks, 1U);
  nt::HeapFree(first);
  EXPECT_EQ(sim::HeapStats().outstandingBytes, 0U);
  // peakBytes keeps the 10 bytes outstanding before the free, even though nothing is outstanding
  // now.
  EXPECT_EQ(sim::HeapStats().peakBytes, 10U);

  // GetLastError is a call that cannot fail, so arming a fault on it throws. An nth of 0 names no
  // call from here on and throws too.
  EXPECT_THROW(sim::FailCall(Op::GetLastError, 1, 5), std::invalid_argument);
  EXPECT_THROW(sim::FailCall(Op::ReadFile, 0, 5), std::invalid_argument);
}

// The short reads count every ReadFile from the arming on, the standard input read among them, and
// not only reads of the file.
TEST_F(SimTest, AShortReadGivesPartAndLeavesTheRestForTheNextRead) {
  sim::AddFile("C:\\job.rec", "abcdef");
  sim::SetStdin(sim::Input{sim::Stream::Pipe, "xyz", false, 0});
  nt::Handle file = nt::CreateFileA("C:\\job.rec", nt::kGenericRead, 0, nt::kOpenExisting, 0);
  char buffer[8] = {};
  // Starts at 99, so a read that reports 0 bytes visibly overwrites it.
  nt::u32 got = 99;
  sim::ShortRead(1, 2);
  sim::ShortRead(3, 0);  // the third read from here: nothing, as at the end
  sim::ShortRead(4, 1);
  ASSERT_TRUE(nt::ReadFile(file, buffer, 4, &got));
  EXPECT_EQ(std::string(buffer, got), "ab");
  // Read 2 has no fault armed and reads on from offset 2, giving "cde".
  ASSERT_TRUE(nt::ReadFile(file, buffer, 3, &got));
  EXPECT_EQ(std::string(buffer, got), "cde");
  // Read 3 gives 0 bytes and succeeds, although "f" is still in the file. To the caller this looks
  // like the end of the file.
  ASSERT_TRUE(nt::ReadFile(file, buffer, 8, &got));
  EXPECT_EQ(got, 0U);
  // Read 4 is the short read of 1 byte, so the pipe gives "x" and keeps "yz".
  ASSERT_TRUE(nt::ReadFile(sim::kStdinHandle, buffer, 8, &got));
  EXPECT_EQ(std::string(buffer, got), "x");
  // Read 5 shows that the byte read 3 held back is still there.
  ASSERT_TRUE(nt::ReadFile(file, buffer, 8, &got));
  EXPECT_EQ(std::string(buffer, got), "f");
  EXPECT_EQ(sim::StdinRemaining(), "yz");
  EXPECT_TRUE(nt::CloseHandle(file));
}

TEST_F(SimTest, ACrashEndsTheProcessBeforeTheNextCallAndClosesItsHandles) {
  sim::AddFile("C:\\job.rec", "old");
  sim::AddFile("C:\\job.flg", "");
  // CreateFileA is call 1 since Reset. CrashAfterCall(1) makes the next call, the WriteFile, the
  // crash point.
  nt::Handle file = nt::CreateFileA("C:\\job.rec", nt::kGenericWrite, 0, nt::kOpenExisting, 0);
  sim::CrashAfterCall(1);
  nt::u32 done = 0;
  EXPECT_TRUE(nt::WriteFile(file, "new", 3, &done));  // the crash point itself completes
  // The DeleteFileA is neither logged nor carried out. The exception reports 2 calls: CreateFileA
  // and WriteFile.
  try {
    (void)nt::DeleteFileA("C:\\job.flg");
    ADD_FAILURE() << "the call after the crash point ran";
  } catch (const sim::ProcessCrash& crash) {
    EXPECT_EQ(crash.calls, 2U);
  }
  EXPECT_EQ(sim::Calls().size(), 2U);
  EXPECT_TRUE(sim::Exists("C:\\job.flg"));
  // The write before the crash reached the machine, and "new" replaces the 3 bytes of "old".
  EXPECT_EQ(sim::ReadFile("C:\\job.rec"), "new");
  EXPECT_EQ(sim::OpenHandleCount(), 0);
  // Once crashed, every later call, ExitProcess among them, throws ProcessCrash again.
  EXPECT_THROW(nt::ExitProcess(0), sim::ProcessCrash) << "a dead process stays dead";
  EXPECT_THROW(sim::CrashAfterCall(0), std::invalid_argument);
}

TEST_F(SimTest, CreateProcessRecordsTheLaunchAndRunsTheProgram) {
  sim::AddDir("C:\\Work");
  // A directory that carries a program's name. Starting it fails with 5. The plain file data.exe
  // is not a program, so starting it fails with 193.
  sim::AddDir("C:\\Tools\\prog.exe");
  sim::AddFile("C:\\Work\\data.exe", "random bytes");
  // The behaviour runs inside CreateProcessA. It removes a file through a sim:: helper, so the
  // nt:: call log and fault counts are left alone, and it returns 3 only for the expected command
  // line.
  sim::AddProgram("C:\\Work\\Prog.exe", [](const sim::Launch& launch) {
    sim::RemovePath("C:\\Work\\data.exe");  // what a program may do while it runs
    return launch.commandLine == "prog a b" ? 3U : 99U;
  });
  sim::SetCurrentDir("C:\\work");
  sim::SetEnvironment({"PATH=C:\\Tools"});
  // A nonzero last error set before the start shows that a successful CreateProcessA leaves it
  // unchanged.
  sim::SetLastError(1234);

  const std::string block =
      "\x01\x00\x00\x00\xC1"
      "\x03\x00\x00\x00";
  nt::StartupInfo startup;
  startup.cb = 68;
  startup.cbReserved2 = static_cast<nt::u16>(block.size());
  startup.lpReserved2 = reinterpret_cast<const nt::u8*>(block.data());
  // Kept as a writable char array because CreateProcessA takes the command line as mutable text.
  char commandLine[] = "prog a b";
  nt::ProcessInformation process;
  // ".\prog.exe" resolves against the current directory "C:\work", and the match is found without
  // regard to case.
  ASSERT_TRUE(nt::CreateProcessA(".\\prog.exe", commandLine, true, 0, &startup, &process));
  EXPECT_EQ(nt::GetLastError(), 1234U) << "success leaves the last error";
  // The program has already run inside CreateProcessA, so the wait returns at once.
  EXPECT_EQ(nt::WaitForSingleObject(process.hProcess, nt::kInfinite), nt::kWaitObject0);
  nt::u32 code = 0;
  ASSERT_TRUE(nt::GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(code, 3U);
  // A start opens two handles, one for the process and one for the thread.
  EXPECT_EQ(sim::OpenHandleCount(), 2);
  EXPECT_TRUE(nt::CloseHandle(process.hProcess));
  EXPECT_TRUE(nt::CloseHandle(process.hThread));
  EXPECT_FALSE(sim::Exists("C:\\Work\\data.exe"));

  ASSERT_EQ(sim::Launches().size(), 1U);
  const sim::Launch& launch = sim::Launches()[0];
  EXPECT_EQ(launch.applicationName, ".\\prog.exe");
  // resolvedPath keeps the stored case, "Prog.exe", while currentDirectory below keeps the typed
  // "C:\work".
  EXPECT_EQ(launch.resolvedPath, "C:\\Work\\Prog.exe");
  EXPECT_EQ(launch.commandLine, "prog a b");
  EXPECT_EQ(launch.currentDirectory, "C:\\work");
  EXPECT_EQ(launch.environment, std::vector<std::string>{"PATH=C:\\Tools"});
  EXPECT_TRUE(launch.inheritHandles);
  EXPECT_EQ(launch.startupCb, 68U);
  EXPECT_EQ(launch.reserved2, block);
  EXPECT_EQ(launch.exitCode, 3U);

  // The behaviour removed data.exe, so it is made again for the 193 case.
  sim::AddFile("C:\\Work\\data.exe", "random bytes");
  struct Refusal {
    const char* application;
    nt::u32 error;
  } refusals[] = {{"none.exe", nt::kErrorFileNotFound},
                  {"C:\\none\\prog.exe", nt::kErrorPathNotFound},
                  {"C:\\Tools\\prog.exe", nt::kErrorAccessDenied},
                  {"data.exe", nt::kErrorBadExeFormat}};
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(nt::CreateProcessA(r.application, commandLine, true, 0, &startup, &process))
        << r.application;
    EXPECT_EQ(nt::GetLastError(), r.error) << r.application;
  }
  // None of the refused starts is recorded as a Launch.
  EXPECT_EQ(sim::Launches().size(), 1U);
}

// Another process's open handle on an image: starting it opens it to read
// and run, sharing reading and deletion, so a holder that shares no reading
// keeps it from starting, as Windows and wine do.
TEST_F(SimTest, HeldImagesStartOnlyWhereTheHolderSharesReading) {
  // The holder has read access. Starting an image opens it to read and run, sharing reading and
  // deletion. So the start needs the holder to share reading, and a refusal fails with a sharing
  // violation.
  const struct {
    const char* name;
    nt::u32 share;
    bool starts;
  } cases[] = {{"no sharing", 0, false},
               {"write sharing only", nt::kShareWrite, false},
               {"read sharing", nt::kShareRead, true},
               {"read, write and delete sharing", nt::kShareRead | nt::kShareWrite | 0x4, true}};
  for (const auto& c : cases) {
    sim::Reset();
    sim::AddProgram("C:\\prog.exe", 0);
    sim::HoldFile("C:\\prog.exe", nt::kGenericRead, c.share);
    nt::StartupInfo startup{};
    startup.cb = 68;
    nt::ProcessInformation process{};
    EXPECT_EQ(nt::CreateProcessA("C:\\prog.exe", nullptr, false, 0, &startup, &process), c.starts)
        << c.name;
    if (c.starts) {
      EXPECT_TRUE(nt::CloseHandle(process.hProcess)) << c.name;
      EXPECT_TRUE(nt::CloseHandle(process.hThread)) << c.name;
    } else {
      EXPECT_EQ(nt::GetLastError(), nt::kErrorSharingViolation) << c.name;
      EXPECT_TRUE(sim::Launches().empty()) << c.name;
    }
    // Drops the hold before the next case's Reset.
    sim::ReleaseHolds();
  }
}

TEST_F(SimTest, StandardHandlesFollowTheirConfiguration) {
  // A console hands over one typed line per read, then reports end of input.
  sim::SetStdin({sim::Stream::Console, "ab\r\nc\r\n", true, 0});
  nt::Handle in = nt::GetStdHandle(nt::kStdInputHandle);
  EXPECT_EQ(nt::GetFileType(in), nt::kFileTypeChar);
  char buffer[64];
  nt::u32 got = 0;
  ASSERT_TRUE(nt::ReadFile(in, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "ab\r\n");
  // A buffer of 1 gives only "c", and "\r\n" stays for the next read.
  ASSERT_TRUE(nt::ReadFile(in, buffer, 1, &got));
  EXPECT_EQ(std::string(buffer, got), "c");
  EXPECT_EQ(sim::StdinRemaining(), "\r\n");
  ASSERT_TRUE(nt::ReadFile(in, buffer, sizeof buffer, &got));
  // The input is used up and readError is 0, so this read succeeds with 0 bytes: end of input.
  ASSERT_TRUE(nt::ReadFile(in, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0U);

  // A pipe gives all it has, then a broken pipe.
  sim::SetStdin({sim::Stream::Pipe, "x\ny\n", true, nt::kErrorBrokenPipe});
  EXPECT_EQ(nt::GetFileType(in), nt::kFileTypePipe);
  ASSERT_TRUE(nt::ReadFile(in, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 4U);
  EXPECT_FALSE(nt::ReadFile(in, buffer, sizeof buffer, &got));
  EXPECT_EQ(nt::GetLastError(), nt::kErrorBrokenPipe);

  // Standard error into a file: captured per call and appended to the file.
  sim::SetStderr({sim::Stream::File, "C:\\err.txt", 0});
  nt::Handle err = nt::GetStdHandle(nt::kStdErrorHandle);
  EXPECT_EQ(err, sim::kStderrHandle);
  EXPECT_EQ(nt::GetFileType(err), nt::kFileTypeDisk);
  ASSERT_TRUE(nt::WriteFile(err, "one ", 4, &got));
  ASSERT_TRUE(nt::WriteFile(err, "two", 3, &got));
  EXPECT_EQ(sim::StderrChunks(), (std::vector<std::string>{"one ", "two"}));
  EXPECT_EQ(sim::StderrText(), "one two");
  EXPECT_EQ(sim::ReadFile("C:\\err.txt"), "one two");

  // GetStdHandle returns kInvalidHandle for an Invalid slot and 0 for a Null slot. GetFileType on
  // the fixed stdout value then reports an unknown type with error 6.
  sim::SetStdout({sim::Stream::Invalid, "", 0});
  sim::SetStdin({sim::Stream::Null, "", true, 0});
  EXPECT_EQ(nt::GetStdHandle(nt::kStdOutputHandle), nt::kInvalidHandle);
  EXPECT_EQ(nt::GetStdHandle(nt::kStdInputHandle), 0U);
  EXPECT_EQ(nt::GetFileType(sim::kStdoutHandle), nt::kFileTypeUnknown);
  EXPECT_EQ(nt::GetLastError(), nt::kErrorInvalidHandle);
  EXPECT_FALSE(nt::ReadFile(0, buffer, 1, &got));
}

TEST_F(SimTest, EnvironmentKeepsNtOrderAndBlocksAreExact) {
  sim::SetEnvironment({"Path=C:\\bin", "TEMP=C:\\tmp"});
  // The existing "Path" entry is found without regard to case and replaced where it stands, taking
  // the caller's spelling "PATH".
  EXPECT_TRUE(nt::SetEnvironmentVariableA("PATH", "D:\\bin"));  // replaced in place
  // Entries are kept sorted, and "=D:" sorts before the letters.
  EXPECT_TRUE(nt::SetEnvironmentVariableA("=D:", "D:\\Work"));  // sorts first
  EXPECT_TRUE(nt::SetEnvironmentVariableA("Zed", "1"));         // sorts last
  EXPECT_TRUE(nt::SetEnvironmentVariableA("temp", nullptr));    // deleted
  // Deleting a name that is not set still succeeds. A name containing '=' fails with
  // kErrorInvalidParameter.
  EXPECT_TRUE(nt::SetEnvironmentVariableA("NONE", nullptr));
  EXPECT_FALSE(nt::SetEnvironmentVariableA("A=B", "x"));
  EXPECT_EQ(nt::GetLastError(), sim::kErrorInvalidParameter);
  EXPECT_EQ(sim::Environment(),
            (std::vector<std::string>{"=D:=D:\\Work", "PATH=D:\\bin", "Zed=1"}));

  const char* block = nt::GetEnvironmentBlock();
  ASSERT_NE(block, nullptr);
  // Compares the first 30 bytes of the block: the three entries, each ending in a NUL (12 + 12 + 6
  // bytes).
  EXPECT_EQ(std::string(block, 30), std::string("=D:=D:\\Work\0PATH=D:\\bin\0Zed=1\0\0", 30));
  // Each block handed out stays counted until FreeEnvironmentBlock releases it.
  EXPECT_EQ(sim::OpenEnvironmentBlocks(), 1);
  nt::FreeEnvironmentBlock(block);
  EXPECT_EQ(sim::OpenEnvironmentBlocks(), 0);

  // A drive-relative path follows the per-drive variable the process set.
  sim::AddDrive('D');
  sim::AddFile("D:\\Work\\x.txt", "");
  // The "=D:" variable set through the nt:: call is read when the path is resolved, so "D:x.txt"
  // resolves to D:\Work\x.txt, even though the drive was added after the variable was set.
  EXPECT_EQ(nt::GetFileAttributesA("D:x.txt"), nt::kAttributeNormal);

  // A 4-byte block is reported with cbReserved2 4 and a non-null pointer. A nullopt block is
  // reported as a null lpReserved2.
  sim::SetStartupBlock(std::string("\0\0\0\0", 4));
  nt::StartupInfo info;
  nt::GetStartupInfoA(&info);
  EXPECT_EQ(info.cb, 68U);
  ASSERT_EQ(info.cbReserved2, 4U);
  ASSERT_NE(info.lpReserved2, nullptr);
  sim::SetStartupBlock(std::nullopt);
  nt::GetStartupInfoA(&info);
  EXPECT_EQ(info.lpReserved2, nullptr);

  // ExitProcess never returns. It throws ProcessExit, which is not a std::exception, and the
  // exception carries the exit code.
  try {
    nt::ExitProcess(516);
    ADD_FAILURE() << "ExitProcess returned";
  } catch (const sim::ProcessExit& exit) {
    EXPECT_EQ(exit.code, 516U);
  }
}

}  // namespace

// Under the UTF-8 code page NT converts each text to UTF-16 before it looks
// at it: MAX_PATH and a pattern's ? count UTF-16 units, not bytes. The
// machine keeps bytes it cannot convert, and counts the texts that held any.
class CodePageTest : public SimTest {
 protected:
  // The code page survives Reset, so each test here puts back 1252 for the tests that follow.
  void TearDown() override { sim::SetCodePage(sim::kCodePageWestern); }
};

TEST_F(CodePageTest, GetAcpReportsTheCodePageAndResetKeepsIt) {
  EXPECT_EQ(nt::GetACP(), 1252U);
  // The code page is set before Reset, to show that Reset keeps it.
  sim::SetCodePage(nt::kCodePageUtf8);
  sim::Reset();
  EXPECT_EQ(nt::GetACP(), 65001U);
  // GetACP is logged like any other call. It cannot fail, so arming a fault on it throws.
  EXPECT_EQ(sim::CallsOf({sim::Op::GetACP}).size(), 1U);
  EXPECT_THROW(sim::FailCall(sim::Op::GetACP, 1, 5), std::invalid_argument);
}

TEST_F(CodePageTest, PathLimitCountsUtf16UnitsUnderUtf8AndBytesOtherwise) {
  // "C:\" and 85 three-byte characters: 258 bytes, 88 units; with "\x", the
  // bytes pass the limit of 260 and the units do not.
  std::string dir = "C:\\";
  // Each "日" is 3 bytes in UTF-8 but 1 UTF-16 unit.
  for (int i = 0; i < 85; ++i) dir += "日";
  const std::string file = dir + "\\x";
  // "C:\" and 128 characters past U+FFFF, two units each: 259 units; one
  // more makes 261.
  std::string emoji = "C:\\";
  // Each "😀" is 4 bytes in UTF-8 but 2 UTF-16 units, as it lies past U+FFFF.
  for (int i = 0; i < 128; ++i) emoji += "😀";
  const std::string tooMany = emoji + "😀";
  ASSERT_EQ(file.size(), 260U);

  sim::SetCodePage(nt::kCodePageUtf8);
  sim::AddFile(file, "x");
  EXPECT_EQ(Probe(file.c_str()), nt::kAttributeNormal);
  EXPECT_TRUE(nt::SetCurrentDirectoryA(dir.c_str()));
  // At 259 units this path passes the limit and is only missing, so it fails with 2. The next
  // path, at 261 units, fails with 206.
  EXPECT_EQ(Probe(emoji.c_str()), Err(2));
  EXPECT_EQ(Probe(tooMany.c_str()), Err(206));
  EXPECT_EQ(sim::IllFormedTexts(), 0);
  sim::SetCodePage(sim::kCodePageWestern);
  // Under 1252 every byte is one character, so the 260-byte text reaches the limit.
  EXPECT_EQ(Probe(file.c_str()), Err(206)) << "in 1252 the same bytes are 260 characters";
}

TEST_F(CodePageTest, PatternQuestionMarkTakesAWholeCharacterUnderUtf8) {
  sim::AddFile("C:\\JOBS\\флаг.flg", "");
  const auto found = [](const char* pattern) {
    const nt::Handle search = nt::FindFirstFileA(pattern);
    if (search == nt::kInvalidHandle) return false;
    nt::FindClose(search);
    return true;
  };
  // "г" is two bytes: one ? per byte in 1252, one per character in UTF-8.
  EXPECT_FALSE(found("C:\\JOBS\\фла?.flg"));
  EXPECT_TRUE(found("C:\\JOBS\\фла??.flg"));
  sim::SetCodePage(nt::kCodePageUtf8);
  EXPECT_TRUE(found("C:\\JOBS\\фла?.flg"));
  EXPECT_FALSE(found("C:\\JOBS\\фла??.flg"));
}

TEST_F(CodePageTest, TextsThatAreNotWellFormedUtf8AreCountedUnderUtf8Only) {
  // The first six bytes are "C:\", the first letter (two bytes), and the first byte of the second
  // letter.
  const std::string cut = std::string("C:\\флаг").substr(0, 6);  // the last character cut
  const char* const illFormed[] = {
      cut.c_str(),
      "C:\\\xC0\xAE",          // '.' in an overlong form
      "C:\\\xED\xA0\x80",      // a surrogate
      "C:\\\xF4\x90\x80\x80",  // past U+10FFFF
      "C:\\\xAE",              // a stray continuation byte
  };
  // None of these is counted under 1252, which takes every byte as a character.
  for (const char* text : illFormed) (void)nt::GetFileAttributesA(text);
  EXPECT_EQ(sim::IllFormedTexts(), 0) << "1252 takes every byte";
  sim::SetCodePage(nt::kCodePageUtf8);
  // Each text is confirmed ill-formed by WellFormedUtf8 and then passed to a call, which adds one
  // to the count.
  for (const char* text : illFormed) {
    EXPECT_FALSE(sim::WellFormedUtf8(text)) << text;
    (void)nt::GetFileAttributesA(text);
  }
  EXPECT_EQ(sim::IllFormedTexts(), 5);
  (void)nt::GetFileAttributesA("C:\\флаг\\日本😀");
  (void)nt::SetEnvironmentVariableA("ИМЯ", "значение");
  // Well-formed texts, paths and environment names and values alike, leave the count at 5.
  EXPECT_EQ(sim::IllFormedTexts(), 5);
  EXPECT_TRUE(sim::WellFormedUtf8("C:\\флаг\\日本😀"));
}
