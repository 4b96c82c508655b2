#include "Platform/ZiVovarivo/FileGuards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "FileBytes.h"
#include "TempFolder.h"

namespace {

using TestSupport::ReadFile;

namespace fs = std::filesystem;
using ZiVovarivo::TAtomicFile;
using ZiVovarivo::TScopedDelete;

TEST(AtomicFile, TheTargetChangesOnlyAtCommit) {
  TTempFolder Temp;
  const std::string Target = Temp / "clip.mp4";
  std::ofstream(Target) << "earlier";
  ::chmod(Target.c_str(), 0604);
  {
    TAtomicFile File(Target);
    EXPECT_EQ(File.Target(), Target);
    EXPECT_EQ(fs::path(File.TempName()).parent_path(), Temp.Path());
    EXPECT_EQ(fs::path(File.TempName()).extension(), ".mp4");
    std::ofstream(File.TempName()) << "new";
    EXPECT_EQ(ReadFile(Target), "earlier");
    File.Commit();
  }
  EXPECT_EQ(ReadFile(Target), "new");
  EXPECT_EQ(fs::status(Target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(Temp.Entries(), std::vector<std::string>{"clip.mp4"});
}

TEST(AtomicFile, WithoutCommitTheTemporaryGoesAndTheTargetStays) {
  TTempFolder Temp;
  const std::string Target = Temp / "clip.mp4";
  std::ofstream(Target) << "earlier";
  {
    TAtomicFile File(Target);
    std::ofstream(File.TempName()) << "partial";
  }
  {
    const TAtomicFile Unused(Temp / "never.mp4");  // nothing written: nothing to remove
  }
  EXPECT_EQ(ReadFile(Target), "earlier");
  EXPECT_EQ(Temp.Entries(), std::vector<std::string>{"clip.mp4"});
}

TEST(AtomicFile, ALinkIsFollowedAndStays) {
  TTempFolder Temp;
  fs::create_directory(Temp / "real");
  std::ofstream(Temp / "real/a.mp4") << "earlier";
  fs::create_symlink("real/a.mp4", Temp / "link.mp4");
  {
    TAtomicFile File(Temp / "link.mp4");
    EXPECT_EQ(fs::path(File.TempName()).parent_path(), Temp.Path() / "real");
    std::ofstream(File.TempName()) << "new";
    File.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(Temp / "link.mp4"));
  EXPECT_EQ(ReadFile(Temp / "real/a.mp4"), "new");
  EXPECT_EQ(Temp.Entries(), (std::vector<std::string>{"link.mp4", "real", "real/a.mp4"}));
}

TEST(AtomicFile, ACommitThatFailsNamesTheTargetAndLeavesNothing) {
  TTempFolder Temp;
  fs::create_directory(Temp / "taken.mp4");
  {
    TAtomicFile File(Temp / "taken.mp4");
    std::ofstream(File.TempName()) << "new";
    try {
      File.Commit();
      FAIL() << "a file replaced a folder";
    } catch (const Rtl::Exception& E) {
      EXPECT_EQ(std::string(E.what()).rfind("Cannot create file \"" + Temp / "taken.mp4" + "\". ", 0), 0u)
          << E.what();
    }
  }
  EXPECT_EQ(Temp.Entries(), std::vector<std::string>{"taken.mp4"});
}

TEST(ScopedDelete, RemovesItsFileUnlessReleased) {
  TTempFolder Temp;
  for (const char* Name : {"a", "b", "c", "d"}) std::ofstream(Temp / Name) << Name;
  {
    const TScopedDelete A(Temp / "a");
    TScopedDelete Later;
    Later.Reset(Temp / "b");
    TScopedDelete Kept(Temp / "c");
    Kept.Release();
    TScopedDelete Missing(Temp / "missing");
  }
  try {
    const TScopedDelete D(Temp / "d");
    throw std::runtime_error("the scope ends early");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Temp.Entries(), std::vector<std::string>{"c"});
}

}  // namespace
