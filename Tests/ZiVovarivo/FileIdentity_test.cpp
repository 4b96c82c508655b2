#include "Platform/ZiVovarivo/FileIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using ZiVovarivo::ResolveLinks;
using ZiVovarivo::SameFile;

// a.mp4, b.mp4 (another file), hard.mp4 (a hard link of a), soft.mp4 -> a.mp4, chain.mp4 -> soft.mp4,
// the folder linked -> real/, and dangling.mp4 -> real/missing.mp4.
class FileIdentity : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(Temp / "a.mp4") << "a";
    std::ofstream(Temp / "b.mp4") << "a";
    fs::create_hard_link(Temp / "a.mp4", Temp / "hard.mp4");
    fs::create_symlink("a.mp4", Temp / "soft.mp4");
    fs::create_symlink(Temp / "soft.mp4", Temp / "chain.mp4");
    fs::create_directory(Temp / "real");
    fs::create_directory_symlink("real", Temp / "linked");
    fs::create_symlink("real/missing.mp4", Temp / "dangling.mp4");
  }
  TTempFolder Temp;
};

TEST_F(FileIdentity, SameFileByDeviceAndInodeWhateverTheName) {
  const struct {
    std::string A, B;
    bool Same;
  } Cases[] = {
      {"a.mp4", "a.mp4", true},
      {"a.mp4", "b.mp4", false},  // same bytes, another file
      {"a.mp4", "hard.mp4", true},
      {"a.mp4", "soft.mp4", true},
      {"chain.mp4", "hard.mp4", true},
      {"a.mp4", "real/../a.mp4", true},
      {"a.mp4", "new.mp4", false},
      // Names of files that do not exist yet: their folders and names are compared.
      {"real/new.mp4", "linked/new.mp4", true},
      {"real/new.mp4", "linked/other.mp4", false},
      {"dangling.mp4", "real/missing.mp4", true},
      {"dangling.mp4", "linked/missing.mp4", true},
      {"nowhere/x/new.mp4", "nowhere/x/new.mp4", true},
      {"nowhere/x/new.mp4", "nowhere/y/new.mp4", false},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(SameFile(Temp / Case.A, Temp / Case.B), Case.Same) << Case.A << " and " << Case.B;
}

TEST_F(FileIdentity, RelativeNamesCountFromTheWorkingFolder) {
  const fs::path Saved = fs::current_path();
  fs::current_path(Temp.Path());
  EXPECT_TRUE(SameFile("soft.mp4", Temp / "a.mp4"));
  EXPECT_TRUE(SameFile("new.mp4", "./new.mp4"));
  EXPECT_TRUE(SameFile("new.mp4", Temp / "new.mp4"));
  EXPECT_FALSE(SameFile("new.mp4", "real/new.mp4"));
  fs::current_path(Saved);
}

TEST_F(FileIdentity, ResolveLinksFollowsTheLastPartOnly) {
  EXPECT_EQ(ResolveLinks(Temp / "a.mp4"), Temp / "a.mp4");
  EXPECT_EQ(ResolveLinks(Temp / "chain.mp4"), Temp / "a.mp4");
  EXPECT_EQ(ResolveLinks(Temp / "dangling.mp4"), Temp / "real/missing.mp4");
  EXPECT_EQ(ResolveLinks(Temp / "linked/new.mp4"), Temp / "linked/new.mp4");
  EXPECT_EQ(ResolveLinks(Temp / "new.mp4"), Temp / "new.mp4");
  // A loop of links ends where the system would give up.
  fs::create_symlink("loop2", Temp / "loop1");
  fs::create_symlink("loop1", Temp / "loop2");
  const std::string End = ResolveLinks(Temp / "loop1");
  EXPECT_TRUE(End == Temp / "loop1" || End == Temp / "loop2") << End;
}

}  // namespace
