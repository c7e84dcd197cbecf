// The host library's RemoveFolder on a folder a program may have planted
// links in: what is the folder's own goes, and what a link leads to stays
// exactly as it was, whether the link leads to a folder, an empty folder, a
// file or a read-only file, and whether it lies in the folder, deeper down,
// or is the folder itself.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

class RemoveFolderTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // The canary is the test's own folder, beside the job folder, not in it.
    canary_ = folder_ + "canary\\";
    job_ = folder_ + "job\\";
    MakeDir(canary_);
    MakeDir(canary_ + "sub");
    MakeDir(canary_ + "empty");
    Write(canary_ + "keep.txt", "keep");
    Write(canary_ + "sub\\deep.txt", "deep");
    Write(canary_ + "readonly.txt", "read-only");
    SetFileAttributesA((canary_ + "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    before_ = Snapshot(canary_);
    ASSERT_EQ(before_.size(), 5U);
  }

  void TearDown() override {
    for (const std::string& link : links_) RemoveLink(link);
    JobTest::TearDown();
  }

  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(host::WriteWholeFile(path, text)) << path;
  }

  void Link(const std::string& link, const std::string& target, bool directory) {
    links_.push_back(link);
    if (!MakeLink(link, target, directory)) {
      if (UnderWine()) FAIL() << "cannot make a link " << link << " -> " << target;
      GTEST_SKIP() << "this Windows makes no link here without a privilege";
    }
  }

  // Every entry below `folder`, a file with its attributes and content.
  std::map<std::string, std::string> Snapshot(const std::string& folder) const {
    std::map<std::string, std::string> entries;
    for (const std::string& name : Names(folder)) {
      const std::string path = folder + name;
      const DWORD attributes = GetFileAttributesA(path.c_str());
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entries[name + "\\"] = "";
        for (const auto& [below, what] : Snapshot(path + "\\")) entries[name + "\\" + below] = what;
      } else {
        entries[name] = std::to_string(attributes) + ":" + ReadFile(path);
      }
    }
    return entries;
  }

  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.insert(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
  }

  std::string canary_;
  std::string job_;
  std::map<std::string, std::string> before_;
  std::vector<std::string> links_;
};

TEST_F(RemoveFolderTest, LinksInTheFolderAreNeverFollowed) {
  MakeDir(job_);
  MakeDir(job_ + "real");
  MakeDir(job_ + "real\\deeper");
  Write(job_ + "job.rec", "record");
  Write(job_ + "ro.txt", "mine, read-only");
  SetFileAttributesA((job_ + "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  Write(job_ + "real\\inner.txt", "inner");
  Write(job_ + "real\\deeper\\x.txt", "x");
  const std::string canary = canary_.substr(0, canary_.size() - 1);
  Link(job_ + "to-canary", canary, true);
  // Removing an empty folder through a link would remove the one it leads to.
  Link(job_ + "to-empty", canary_ + "empty", true);
  Link(job_ + "real\\to-sub", canary_ + "sub", true);
  // Deleting a file through a link, or clearing its read-only mark, would
  // reach the file it leads to.
  Link(job_ + "to-file", canary_ + "keep.txt", false);
  Link(job_ + "to-readonly", canary_ + "readonly.txt", false);
  if (HasFatalFailure() || IsSkipped()) return;

  const bool gone = host::RemoveFolder(job_);

  EXPECT_EQ(Snapshot(canary_), before_) << "what a link leads to changed";
  EXPECT_EQ(gone, !host::PathExists(job_));
  for (const char* own : {"job.rec", "ro.txt", "real\\inner.txt", "real\\deeper"}) {
    EXPECT_FALSE(host::PathExists(job_ + own)) << own << " is left";
  }
  if (!UnderWine()) {
    EXPECT_TRUE(gone) << "a link was not removed as itself";
  } else {
    // Wine resolves a link whenever it opens one, so nothing can remove the
    // link itself: it stays, with the folders that hold it.
    const std::set<std::string> links = {"to-canary", "to-empty", "to-file", "to-readonly", "real"};
    for (const std::string& name : Names(job_)) EXPECT_EQ(links.count(name), 1U) << name;
    EXPECT_EQ(Names(job_ + "real\\"), std::set<std::string>{"to-sub"});
  }
}

TEST_F(RemoveFolderTest, AFolderThatIsItselfALinkIsNotEntered) {
  const std::string link = folder_ + "job-link";
  Link(link, canary_.substr(0, canary_.size() - 1), true);
  if (HasFatalFailure() || IsSkipped()) return;

  const bool gone = host::RemoveFolder(link + "\\");

  EXPECT_EQ(Snapshot(canary_), before_) << "the folder the link leads to changed";
  EXPECT_EQ(gone, !UnderWine()) << "removed as itself where the system can";
}

}  // namespace
}  // namespace e2e
