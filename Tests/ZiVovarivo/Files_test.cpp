#include "Platform/ZiVovarivo/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "FileBytes.h"
#include "TempFolder.h"

namespace {

using TestSupport::ReadFile;
using TestSupport::WriteFile;

using namespace ZiVovarivo;

size_t EntryCount(const std::filesystem::path& Folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Folder), {}));
}

// Lets no file of this process grow past Limit bytes for its lifetime; a write beyond fails with EFBIG.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Limit) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FSavedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Reduced = FSaved;
    Reduced.rlim_cur = Limit;
    setrlimit(RLIMIT_FSIZE, &Reduced);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FSavedSignal);
  }

 private:
  rlimit FSaved{};
  void (*FSavedSignal)(int);
};

TEST(Files, GetFileTextReadsEveryByte) {
  TTempFolder Temp;
  const std::string Binary("line\r\n\0\xFF\xC3\xA9 end", 14);
  WriteFile(Temp / "t.txt", Binary);
  EXPECT_EQ(GetFileText(Temp / "t.txt"), Binary);
  WriteFile(Temp / "empty.txt", "");
  EXPECT_EQ(GetFileText(Temp / "empty.txt"), "");
  std::string Big(300000, 'x');
  Big.back() = 'y';
  WriteFile(Temp / "big.txt", Big);
  EXPECT_EQ(GetFileText(Temp / "big.txt"), Big);
}

TEST(Files, GetFileTextOfAMissingFileRaisesWithThePath) {
  TTempFolder Temp;
  try {
    GetFileText(Temp / "video.txt");
    FAIL() << "no error";
  } catch (const Rtl::Exception& Error) {
    EXPECT_NE(std::string(Error.what()).find(Temp / "video.txt"), std::string::npos) << Error.what();
  }
  EXPECT_THROW(GetFileText(Temp.Path().string()), Rtl::Exception);  // a folder
}

TEST(Files, SaveTextFileCreatesAndReplaces) {
  TTempFolder Temp;
  const std::string Path = Temp / "page.html";
  SaveTextFile("<p>\xC3\xA9</p>\r\n", Path);
  EXPECT_EQ(ReadFile(Path), "<p>\xC3\xA9</p>\r\n");
  SaveTextFile("short", Path);
  EXPECT_EQ(ReadFile(Path), "short");
  SaveTextFile("", Path);
  EXPECT_EQ(ReadFile(Path), "");
  EXPECT_EQ(EntryCount(Temp.Path()), 1u);  // no temporary file left beside it
}

TEST(Files, FailedSaveLeavesTheEarlierFileAndNoTemporaryFile) {
  TTempFolder Temp;
  const std::string Path = Temp / "page.html";
  WriteFile(Path, "earlier page");
  {
    TFileSizeLimit Limit(4096);
    EXPECT_THROW(SaveTextFile(std::string(100000, 'n'), Path), Rtl::Exception);
  }
  EXPECT_EQ(ReadFile(Path), "earlier page");
  EXPECT_EQ(EntryCount(Temp.Path()), 1u);

  EXPECT_THROW(SaveTextFile("x", Temp / "no/such/folder/page.html"), Rtl::Exception);
  std::filesystem::create_directory(Temp / "taken");
  EXPECT_THROW(SaveTextFile("x", Temp / "taken"), Rtl::Exception);  // a folder stands there
  EXPECT_EQ(EntryCount(Temp.Path()), 2u);
}

TEST(Files, CopyFileExCopiesAndReplaces) {
  TTempFolder Temp;
  std::string Data(200000, '\0');
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>(I * 7);
  WriteFile(Temp / "src.mp4", Data);
  WriteFile(Temp / "dst.mp4", "old and longer than nothing");
  EXPECT_TRUE(CopyFileEx(Temp / "src.mp4", Temp / "dst.mp4"));
  EXPECT_EQ(ReadFile(Temp / "dst.mp4"), Data);
  EXPECT_TRUE(CopyFileEx(Temp / "src.mp4", Temp / "new.mp4"));
  EXPECT_EQ(ReadFile(Temp / "new.mp4"), Data);
  EXPECT_EQ(ReadFile(Temp / "src.mp4"), Data);
  EXPECT_EQ(EntryCount(Temp.Path()), 3u);
}

TEST(Files, FailedCopyReportsFalseAndKeepsTheDestination) {
  TTempFolder Temp;
  WriteFile(Temp / "dst.txt", "kept");
  EXPECT_FALSE(CopyFileEx(Temp / "missing.txt", Temp / "dst.txt"));
  EXPECT_EQ(ReadFile(Temp / "dst.txt"), "kept");
  WriteFile(Temp / "big.txt", std::string(100000, 'b'));
  {
    TFileSizeLimit Limit(4096);
    EXPECT_FALSE(CopyFileEx(Temp / "big.txt", Temp / "dst.txt"));
  }
  EXPECT_EQ(ReadFile(Temp / "dst.txt"), "kept");
  EXPECT_FALSE(CopyFileEx(Temp / "big.txt", Temp / "no/folder/x.txt"));
  EXPECT_EQ(EntryCount(Temp.Path()), 2u);
}

TEST(Files, PureFileName) {
  EXPECT_EQ(PureFileName("/web/intro.html"), "intro");
  EXPECT_EQ(PureFileName("intro.html"), "intro");
  EXPECT_EQ(PureFileName("/web.d/intro"), "intro");
  EXPECT_EQ(PureFileName("/a/clip.tar.gz"), "clip.tar");
  EXPECT_EQ(PureFileName("/a/"), "");
}

TEST(Files, DelAndFreeTempFilesDeletesEachAndFreesTheList) {
  TTempFolder Temp;
  auto List = std::make_unique<TStringList>();
  for (const char* Name : {"a.mp3", "b.mp3"}) {
    WriteFile(Temp / Name, "x");
    List->push_back(Temp / Name);
  }
  List->push_back(Temp / "never-made.mp3");
  WriteFile(Temp / "other.mp3", "stays");
  DelAndFreeTempFiles(List);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(EntryCount(Temp.Path()), 1u);
  EXPECT_TRUE(std::filesystem::exists(Temp / "other.mp3"));
  DelAndFreeTempFiles(List);  // nil: nothing happens
  EXPECT_EQ(List, nullptr);
}

}  // namespace
