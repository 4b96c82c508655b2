// Loading the FFmpeg libraries at run time: from the system's search path, from a folder, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/FFDecoder.h"
#include "Support/TempFolder.h"

using namespace ZaZorivOD;

namespace {

const char* const SystemFolder = "/usr/lib/x86_64-linux-gnu";
const char* const LibraryNames[] = {"libavutil.so.57",  "libswresample.so.4", "libswscale.so.6",
                                    "libavcodec.so.59", "libavformat.so.59",  "libavfilter.so.8"};
constexpr int LibraryCount = sizeof(LibraryNames) / sizeof(LibraryNames[0]);

// Every function of the table resolved.
int UnresolvedFunctions(const TAVLib& Lib) {
  int Missing = 0;
#define AVLIB_FUNC(lib, name) Missing += Lib.name == nullptr;
#include "Platform/ZaZorivOD/AVLibFunctions.inc"
#undef AVLIB_FUNC
  return Missing;
}

// A folder holding links to the first Count system libraries.
void LinkLibraries(const std::filesystem::path& Folder, int Count) {
  for (int I = 0; I < Count; ++I)
    std::filesystem::create_symlink(std::filesystem::path(SystemFolder) / LibraryNames[I],
                                    Folder / LibraryNames[I]);
}

}  // namespace

TEST(Loader, LoadsFromTheSearchPathAndFromTheSystemFolder) {
  for (const AnsiString& Folder : {AnsiString(), AnsiString(SystemFolder)}) {
    SCOPED_TRACE(Folder);
    AnsiString Error;
    const TAVLib* Lib = LoadAVLibrary(Folder, Error);
    ASSERT_NE(Lib, nullptr) << Error;
    EXPECT_EQ(Lib->Folder, Folder);
    EXPECT_EQ(UnresolvedFunctions(*Lib), 0);
    EXPECT_EQ(Lib->avcodec_version() >> 16, LIBAVCODEC_VERSION_MAJOR);
    EXPECT_EQ(Lib->avformat_version() >> 16, LIBAVFORMAT_VERSION_MAJOR);
    // The table really calls into the library.
    EXPECT_NE(Lib->avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_EQ(AVErrorText(*Lib, AVERROR(ENOENT)), "No such file or directory");
  }
}

TEST(Loader, SecondLoadOfAFolderGivesTheSameTable) {
  AnsiString Error;
  const TAVLib* First = LoadAVLibrary(SystemFolder, Error);
  ASSERT_NE(First, nullptr) << Error;
  EXPECT_EQ(LoadAVLibrary(SystemFolder, Error), First);
  EXPECT_EQ(LoadAVLibrary(AnsiString(SystemFolder) + "/", Error), First);
  const TAVLib* Search = LoadAVLibrary("", Error);
  ASSERT_NE(Search, nullptr);
  EXPECT_NE(Search, First);  // one table per folder named
  EXPECT_EQ(LoadAVLibrary("", Error), Search);
}

TEST(Loader, EmptyFolderFailsNamingTheLibraryAndFolder) {
  TTempFolder Temp;
  AnsiString Error;
  EXPECT_EQ(LoadAVLibrary(Temp.Path().string(), Error), nullptr);
  EXPECT_NE(Error.find("libavutil.so.57"), AnsiString::npos) << Error;
  EXPECT_NE(Error.find(Temp.Path().string()), AnsiString::npos) << Error;
  EXPECT_NE(Error.find("No such file"), AnsiString::npos) << Error;
}

TEST(Loader, FolderMissingOneLibraryNamesThatLibrary) {
  TTempFolder Temp;
  LinkLibraries(Temp.Path(), 3);  // avutil, swresample, swscale; no avcodec
  AnsiString Error;
  EXPECT_EQ(LoadAVLibrary(Temp.Path().string(), Error), nullptr);
  EXPECT_NE(Error.find("libavcodec.so.59"), AnsiString::npos) << Error;
  EXPECT_EQ(Error.find("libavutil"), AnsiString::npos) << Error;
  // Once the library is there, the folder loads: a failure is not remembered.
  for (int I = 3; I < LibraryCount; ++I)
    std::filesystem::create_symlink(std::filesystem::path(SystemFolder) / LibraryNames[I],
                                    Temp / LibraryNames[I]);
  EXPECT_NE(LoadAVLibrary(Temp.Path().string(), Error), nullptr) << Error;
}

TEST(Loader, FolderWithoutTheFilterLibraryNamesIt) {
  TTempFolder Temp;
  LinkLibraries(Temp.Path(), LibraryCount - 1);
  AnsiString Error;
  EXPECT_EQ(LoadAVLibrary(Temp.Path().string(), Error), nullptr);
  EXPECT_NE(Error.find("Cannot load libavfilter.so.8 from folder " + Temp.Path().string()), AnsiString::npos)
      << Error;
}

TEST(Loader, ALibraryOfAnotherKindIsRefusedByItsVersion) {
  TTempFolder Temp;
  // Any other library under the name of libavutil: it has no avutil_version, so no major version 57.
  std::filesystem::create_symlink(std::filesystem::path(SystemFolder) / "libz.so.1", Temp / LibraryNames[0]);
  AnsiString Error;
  EXPECT_EQ(LoadAVLibrary(Temp.Path().string(), Error), nullptr);
  EXPECT_NE(Error.find("libavutil.so.57"), AnsiString::npos) << Error;
  EXPECT_NE(Error.find("expected 57"), AnsiString::npos) << Error;
}

TEST(Loader, ThreadsLoadingOneFolderAtOnceShareOneTable) {
  TTempFolder Temp;
  LinkLibraries(Temp.Path(), LibraryCount);
  constexpr int ThreadCount = 8;
  std::vector<const TAVLib*> Tables(ThreadCount);
  std::vector<AnsiString> Errors(ThreadCount);
  std::vector<std::thread> Threads;
  for (int I = 0; I < ThreadCount; ++I)
    Threads.emplace_back([&, I] { Tables[I] = LoadAVLibrary(Temp.Path().string(), Errors[I]); });
  for (auto& T : Threads) T.join();
  ASSERT_NE(Tables[0], nullptr) << Errors[0];
  EXPECT_EQ(std::set<const TAVLib*>(Tables.begin(), Tables.end()).size(), 1u);
  EXPECT_EQ(Tables[0]->Folder, Temp.Path().string());
}

TEST(Loader, DecoderReportsTheLoaderText) {
  TTempFolder Temp;
  TFFDecoder Decoder;
  EXPECT_FALSE(Decoder.LoadAVLib(Temp.Path().string()));
  EXPECT_FALSE(Decoder.AVLibLoaded());
  EXPECT_NE(Decoder.LastErrMsg().find("libavutil.so.57"), AnsiString::npos) << Decoder.LastErrMsg();
  EXPECT_TRUE(Decoder.LoadAVLib(""));
  EXPECT_TRUE(Decoder.AVLibLoaded());
}
