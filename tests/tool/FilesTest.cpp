/*
 * Runs TFolder, TNewFile and LinkTarget against a real directory under /tmp that is made afresh
 * for each test and removed afterwards. A new file goes through Create on the open folder, plain
 * write calls on its descriptor, then Commit under the final name, and the tests list the
 * directory between those steps. The unnamed and named ways of making a file must end in the same
 * result.
 */
#include "Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qxtool {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the finished name over the X's, so this has to be a writable array, and Dir
    // can be set only after the call.
    char Name[] = "/tmp/qx-files-XXXXXX";
    ASSERT_NE(mkdtemp(Name), nullptr);
    Dir = Name;
    ASSERT_EQ(Folder.Open(Dir, false), 0);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::vector<std::string> Names() const {
    std::vector<std::string> Found;
    // The iteration order is unspecified, so the tests compare the list only where at most one
    // entry is expected.
    for (const auto& Entry : fs::directory_iterator(Dir)) Found.push_back(Entry.path().filename());
    return Found;
  }

  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file exists.
  static std::string Content(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), {}};
  }

  fs::path Dir;
  TFolder Folder;
};

TEST_F(FilesTest, ANewFileIsSeenOnlyUnderItsNameAndOnlyOnceCommitted) {
  // 255 bytes is the usual limit for one name on Linux, so a temporary name built by adding to the
  // target's would be too long.
  const std::string Target(255, 't');
  for (const auto Naming : {TNewFile::Unnamed, TNewFile::Named}) {
    SCOPED_TRACE(Naming == TNewFile::Named ? "named" : "unnamed");
    {
      // Leaves its scope without Commit, so the destructor has to take away whatever name the file
      // had.
      TNewFile Dropped;
      ASSERT_EQ(Dropped.Create(Folder, {}, Naming), 0);
      ASSERT_EQ(write(Dropped.Fd(), "x", 1), 1);
    }
    EXPECT_TRUE(Names().empty());

    TNewFile File;
    ASSERT_EQ(File.Create(Folder, {}, Naming), 0);
    ASSERT_EQ(write(File.Fd(), "whole", 5), 5);
    const auto During = Names();
    if (Naming == TNewFile::Unnamed) {
      EXPECT_TRUE(During.empty());
    } else {
      // A fixed-length hidden name, whatever the target's length.
      ASSERT_EQ(During.size(), 1u);
      EXPECT_EQ(During[0].size(), 18u);
      EXPECT_EQ(During[0][0], '.');
    }
    ASSERT_EQ(File.Commit(Target), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{Target});
    EXPECT_EQ(Content(Dir / Target), "whole");
    // The next round expects an empty folder again.
    fs::remove(Dir / Target);
  }
}

TEST_F(FilesTest, ACommitReplacesTheFileKeepingItsPermissions) {
  { std::ofstream(Dir / "out") << "old"; }
  fs::permissions(Dir / "out", fs::perms::owner_read | fs::perms::group_read);
  TNewFile File;
  // The old file's Info carries its mode, 0440, into the new file; the other tests pass {} because
  // there is nothing to keep.
  ASSERT_EQ(File.Create(Folder, Folder.Info("out")), 0);
  ASSERT_EQ(write(File.Fd(), "new", 3), 3);
  ASSERT_EQ(File.Commit("out"), 0);
  EXPECT_EQ(Content(Dir / "out"), "new");
  EXPECT_EQ(fs::status(Dir / "out").permissions(), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(Names(), std::vector<std::string>{"out"});
}

TEST_F(FilesTest, ANameTakenAfterTheFileWasMadeIsReplacedWhole) {
  // The second round finds "out" left by the first. The 14 bytes put there before Commit are
  // longer than "new", so writing over them in place would leave a tail.
  for (const auto Naming : {TNewFile::Unnamed, TNewFile::Named}) {
    SCOPED_TRACE(Naming == TNewFile::Named ? "named" : "unnamed");
    TNewFile File;
    ASSERT_EQ(File.Create(Folder, {}, Naming), 0);
    ASSERT_EQ(write(File.Fd(), "new", 3), 3);
    { std::ofstream(Dir / "out") << "came meanwhile"; }
    ASSERT_EQ(File.Commit("out"), 0);
    EXPECT_EQ(Content(Dir / "out"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"out"});
  }
}

TEST_F(FilesTest, FoldersBelowAreMadeButNeverReachedThroughALink) {
  fs::create_directory(Dir / "real");
  fs::create_directory_symlink(Dir / "real", Dir / "link");
  { std::ofstream(Dir / "file") << "x"; }
  TFolder Below;
  // The link leads to a real directory, so the error comes from refusing the link, not from a
  // missing target.
  EXPECT_EQ(Below.OpenBelow(Folder, "link", true), ELOOP);
  EXPECT_EQ(Below.OpenBelow(Folder, "file", true), ENOTDIR);
  EXPECT_EQ(Below.OpenBelow(Folder, "missing", false), ENOENT);
  EXPECT_FALSE(Below.IsOpen());
  ASSERT_EQ(Below.OpenBelow(Folder, "made", true), 0);
  EXPECT_TRUE(fs::is_directory(Dir / "made"));
  EXPECT_EQ(Folder.Info("link").Kind, TFileKind::Link);
  EXPECT_EQ(Folder.Info("made").Kind, TFileKind::Folder);
  EXPECT_TRUE(Folder.Info("file").SameFile(PathInfo(Dir / "file")));
  EXPECT_FALSE(Folder.Info("file").SameFile(Folder.Info("made")));
}

TEST_F(FilesTest, LinksAreFollowedToTheirEndEvenWhereItIsMissing) {
  fs::create_directory(Dir / "sub");
  fs::create_symlink("sub/end", Dir / "first");
  // A relative target counts from the folder that holds the link: second leads to sub/../first,
  // and first to sub/end, which does not exist.
  fs::create_symlink("../first", Dir / "sub" / "second");
  EXPECT_EQ(fs::path(LinkTarget(Dir / "sub" / "second")).lexically_normal(), Dir / "sub" / "end");
  EXPECT_EQ(fs::path(LinkTarget(Dir / "first")).lexically_normal(), Dir / "sub" / "end");
  EXPECT_EQ(LinkTarget(Dir / "plain"), (Dir / "plain").string());
  // Links that never end lead nowhere.
  fs::create_symlink("loop", Dir / "loop");
  fs::create_symlink("b", Dir / "a");
  fs::create_symlink("a", Dir / "b");
  EXPECT_EQ(LinkTarget(Dir / "loop"), "");
  EXPECT_EQ(LinkTarget(Dir / "a"), "");
}

}  // namespace
}  // namespace qxtool
