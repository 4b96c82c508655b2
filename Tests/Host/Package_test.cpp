// The installed package: its layout, headers that need nothing but themselves and the standard library,
// a pkg-config file and a CMake package that a host program builds against.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using HostTest::RunCommand;
using HostTest::THostResult;

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& Text) {
  return "'" + Text + "'";
}

// Installs this build into Prefix.
void Install(const std::string& Prefix) {
  const THostResult Result = RunCommand(Quote(VADIROZEV_CMAKE_COMMAND) + " --install " +
                                        Quote(VADIROZEV_BINARY_DIR) + " --prefix " + Quote(Prefix));
  ASSERT_EQ(Result.Status, 0) << Result.Out;
}

std::string PkgConfig(const std::string& Prefix, const std::string& What) {
  const THostResult Result =
      RunCommand("PKG_CONFIG_PATH=" + Quote(Prefix + "/" + VADIROZEV_INSTALL_LIBDIR + "/pkgconfig") +
                 " pkg-config " + What + " vadirozev");
  EXPECT_EQ(Result.Status, 0) << Result.Out;
  std::string Flags = Result.Out;
  while (!Flags.empty() && (Flags.back() == '\n' || Flags.back() == ' ')) Flags.pop_back();
  return Flags;
}

}  // namespace

TEST(HostPackage, InstallsTheLibraryHeadersHostResourcesAndPackageFiles) {
  TTempFolder Folder;
  const std::string Prefix = Folder / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(Prefix));
  const std::string Lib = Prefix + "/" + VADIROZEV_INSTALL_LIBDIR;
  for (const std::string& File :
       {Prefix + "/bin/vadirozev", Prefix + "/include/VaDirozEv/VaDirozEv.h", Lib + "/libVaDirozEv.so",
        Lib + "/cmake/VaDirozEv/VaDirozEvConfig.cmake", Lib + "/cmake/VaDirozEv/VaDirozEvConfigVersion.cmake",
        Lib + "/cmake/VaDirozEv/VaDirozEvTargets.cmake", Lib + "/pkgconfig/vadirozev.pc"})
    EXPECT_TRUE(fs::exists(File)) << File;
  for (const std::string Resource : {"html.txt", "html-guide.txt", "video.txt", "flash.txt", ".htaccess",
                                     "fullscreen.png", "html5ext.txt", "flashfox.swf"})
    EXPECT_TRUE(fs::is_regular_file(Prefix + "/share/VaDirozEv/Html5/" + Resource)) << Resource;
  // Only the headers the umbrella header needs are installed: not the pack's FFmpeg-facing ones, nor
  // the jobs' internal parts, whose routines the library does not export.
  for (const char* Internal : {"Platform/ZaZorivOD/AVLib.h", "Modules/VideoEx/Html5HlsPage.h",
                               "Modules/VideoEx/Html5Tracks.h"})
    EXPECT_FALSE(fs::exists(Prefix + "/include/VaDirozEv/" + Internal)) << Internal;
  EXPECT_TRUE(fs::exists(Prefix + "/include/VaDirozEv/Modules/VideoEx/Html5Hls.h"));

  // The installed host runs from its own folder.
  const THostResult Formats = RunCommand(Quote(Prefix + "/bin/vadirozev") + " formats --table WebM");
  EXPECT_EQ(Formats.Status, 0) << Formats.Out;
  EXPECT_NE(Formats.Out.find("Firefox 4.0+"), std::string::npos) << Formats.Out;
}

TEST(HostPackage, HeadersAndPkgConfigServeAHostWithoutFFmpegHeaders) {
  TTempFolder Folder;
  const std::string Prefix = Folder / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(Prefix));
  const std::string Cflags = PkgConfig(Prefix, "--cflags");
  const std::string Libs = PkgConfig(Prefix, "--libs");
  EXPECT_NE(Cflags.find("/include/VaDirozEv"), std::string::npos) << Cflags;

  const std::string Source = Folder / "probe.cpp";
  std::ofstream(Source)
      << "#include <VaDirozEv.h>\n"
         "#include <cstdio>\n"
         "int main() {\n"
         "  HWND Window = AllocateMessageWindow();\n"
         "  PostMessageA(Window, 7, 42, 3);\n"
         "  TMessage Message;\n"
         "  const bool Got = GetWindowMessage(Window, Message, 0);\n"
         "  DeallocateMessageWindow(Window);\n"
         "  TVideoOutputInfo Info;\n"
         "  Info.VideoFormat = vfWebM;\n"
         "  std::printf(\"%d %u %s\\n\", Got, unsigned(Message.WParam), Info.FileExt().c_str());\n"
         "}\n";
  // -H lists every header the compiler opens: none may come from FFmpeg or from the source tree.
  const std::string Program = Folder / "probe";
  const THostResult Build =
      RunCommand(Quote(VADIROZEV_CXX_COMPILER) + " -std=c++20 -H " + VADIROZEV_SANITIZE_FLAGS + " " + Cflags +
                 " " + Quote(Source) + " -o " + Quote(Program) + " " + Libs + " -Wl,-rpath," + Prefix + "/" +
                 VADIROZEV_INSTALL_LIBDIR);
  ASSERT_EQ(Build.Status, 0) << Build.Out;
  EXPECT_NE(Build.Out.find("/include/VaDirozEv/VaDirozEv.h"), std::string::npos) << Build.Out;
  for (const std::string& Forbidden :
       std::vector<std::string>{"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample",
                                std::string(VADIROZEV_SOURCE_DIR) + "/Source"})
    EXPECT_EQ(Build.Out.find(Forbidden), std::string::npos) << Forbidden << " in\n" << Build.Out;
  const THostResult Run = RunCommand(Quote(Program));
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  EXPECT_EQ(Run.Out, "1 42 .webm\n");
}

TEST(HostPackage, ExampleHostBuiltWithFindPackagePublishesAClip) {
  TTempFolder Folder;
  const std::string Prefix = Folder / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(Prefix));
  const std::string Build = Folder / "example";
  const std::string Flags = Quote(VADIROZEV_SANITIZE_FLAGS);
  const THostResult Configure = RunCommand(
      Quote(VADIROZEV_CMAKE_COMMAND) + " -S " + Quote(std::string(VADIROZEV_SOURCE_DIR) + "/examples") +
      " -B " + Quote(Build) + " -G " + Quote(VADIROZEV_CMAKE_GENERATOR) +
      " -DCMAKE_PREFIX_PATH=" + Quote(Prefix) + " -DCMAKE_CXX_COMPILER=" + Quote(VADIROZEV_CXX_COMPILER) +
      " -DCMAKE_CXX_FLAGS=" + Flags + " -DCMAKE_EXE_LINKER_FLAGS=" + Flags);
  ASSERT_EQ(Configure.Status, 0) << Configure.Out;
  const THostResult Compile = RunCommand(Quote(VADIROZEV_CMAKE_COMMAND) + " --build " + Quote(Build));
  ASSERT_EQ(Compile.Status, 0) << Compile.Out;

  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 0.5;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
  const std::string Page = Folder / "site/example.html";
  const THostResult Run = RunCommand(Quote(Build + "/host") + " " + Quote(Folder / "clip.mkv") + " " +
                                     Quote(Page) + " " + Quote(Prefix + "/share/VaDirozEv/Html5"));
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  // Progress messages of the single job (item 0), then its one finish message (count 0, item 0).
  EXPECT_NE(Run.Out.find("progress 0% (item 0)\n"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("finish (count 0, item 0)\n"), std::string::npos) << Run.Out;
  EXPECT_EQ(Run.Out.find("error"), std::string::npos) << Run.Out;
  EXPECT_TRUE(fs::is_regular_file(Page));
  EXPECT_EQ(HostTest::StreamOf(Folder / "site/example.files/clip.mp4", "video").Codec, "h264");
  EXPECT_EQ(HostTest::StreamOf(Folder / "site/example.files/clip.webm", "video").Codec, "vp8");
  EXPECT_TRUE(fs::is_regular_file(Folder / "site/example.files/clip.jpg"));
}

TEST(HostPackage, InstalledHostUsesTheInstalledResources) {
  TTempFolder Folder;
  const std::string Prefix = Folder / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(Prefix));
  // A mark in the installed template shows which resource folder the page came from.
  std::ofstream(Prefix + "/share/VaDirozEv/Html5/html.txt", std::ios::app)
      << "<!-- installed resources -->\n";
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 0.5;
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
  const std::string Page = Folder / "page.html";
  const THostResult Run = RunCommand(Quote(Prefix + "/bin/vadirozev") + " publish " +
                                     Quote(Folder / "clip.mkv") + " --webm --html " + Quote(Page));
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  const std::string Html = TestSupport::ReadFile(Page);
  EXPECT_NE(Html.find("<!-- installed resources -->"), std::string::npos) << Html;
}

TEST(HostPackage, CommandLineHostBuildsFromTheInstalledPackageAlone) {
  TTempFolder Folder;
  const std::string Prefix = Folder / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(Prefix));
  const std::string Build = Folder / "host";
  const std::string Flags = Quote(VADIROZEV_SANITIZE_FLAGS);
  const THostResult Configure = RunCommand(
      Quote(VADIROZEV_CMAKE_COMMAND) + " -S " +
      Quote(std::string(VADIROZEV_SOURCE_DIR) + "/Source/Tools/vadirozev") + " -B " + Quote(Build) + " -G " +
      Quote(VADIROZEV_CMAKE_GENERATOR) + " -DCMAKE_PREFIX_PATH=" + Quote(Prefix) +
      " -DCMAKE_CXX_COMPILER=" + Quote(VADIROZEV_CXX_COMPILER) + " -DCMAKE_CXX_FLAGS=" + Flags +
      " -DCMAKE_EXE_LINKER_FLAGS=" + Flags + " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON");
  ASSERT_EQ(Configure.Status, 0) << Configure.Out;
  const THostResult Compile = RunCommand(Quote(VADIROZEV_CMAKE_COMMAND) + " --build " + Quote(Build));
  ASSERT_EQ(Compile.Status, 0) << Compile.Out;
  // Every header search path of the host is the installed package's (or the system's), none of this tree.
  const std::string Json = TestSupport::ReadFile(Build + "/compile_commands.json");
  EXPECT_NE(Json.find(Prefix + "/include/VaDirozEv"), std::string::npos) << Json;
  EXPECT_EQ(Json.find("-I" + std::string(VADIROZEV_SOURCE_DIR)), std::string::npos) << Json;
  EXPECT_EQ(Json.find("-I" + std::string(VADIROZEV_BINARY_DIR)), std::string::npos) << Json;

  // It finds the installed resources and publishes with them.
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 0.5;
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
  const std::string Page = Folder / "page.html";
  const THostResult Run = RunCommand(Quote(Build + "/vadirozev") + " publish " + Quote(Folder / "clip.mkv") +
                                     " --webm --html " + Quote(Page));
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  EXPECT_EQ(HostTest::StreamOf(Folder / "page.files/clip.webm", "video").Codec, "vp8");
}
