// Error texts a user meets with damaged or unusual input, settings an output cannot take, and times and
// names that do not fit the files: each names the user's file and says what is wrong, in the user's terms;
// an error where nothing of what was asked can be made (and nothing is written), a warning where the job
// does something else than written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

// Scrambles the 50 bytes after Marker: a codec header that the demuxer still finds but no decoder opens.
void ScrambleAfter(const std::string& Path, const std::string& Marker) {
  std::string Bytes = ReadFile(Path);
  const size_t At = Bytes.find(Marker);
  ASSERT_NE(At, std::string::npos) << Marker;
  for (size_t I = At + Marker.size(); I < At + Marker.size() + 50; ++I) Bytes[I] ^= 0x5a;
  TestSupport::WriteFile(Path, Bytes);
}

void PutLittleEndian32(std::string& Bytes, size_t At, uint32_t Value) {
  for (int I = 0; I < 4; ++I) Bytes[At + I] = static_cast<char>((Value >> (8 * I)) & 0xff);
}

// A raw-video AVI whose headers claim 30000x30000: no decoder takes that size, and the picture itself
// carries none.
void MakeHugeFrameAvi(const std::string& Path) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Width = 64;
  Recipe.Height = 48;
  Recipe.VideoCodec = "rawvideo";
  Recipe.Format = "avi";
  TestSupport::MakeMedia(Path, Recipe);
  std::string Bytes = ReadFile(Path);
  const size_t Main = Bytes.find("avih");    // dwWidth, dwHeight 32 bytes into the main header
  const size_t Format = Bytes.find("strf");  // BITMAPINFOHEADER: biWidth, biHeight after biSize
  ASSERT_NE(Main, std::string::npos);
  ASSERT_NE(Format, std::string::npos);
  for (const size_t At : {Main + 8 + 32, Main + 8 + 36, Format + 8 + 4, Format + 8 + 8})
    PutLittleEndian32(Bytes, At, 30000);
  TestSupport::WriteFile(Path, Bytes);
}

// A 2 s video with Theora and Vorbis, and a 1 s tone.
void MakeOggAndTone(const TTempFolder& Folder) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Format = "ogg";
  Recipe.Duration = 2.0;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "video.ogv", Recipe);
  TestSupport::MakeAudio(Folder / "tone.wav", 1.0);
}

void ExpectRefused(const THostResult& Result, const std::string& Text) {
  ASSERT_TRUE(Result.Exited) << "ended by signal " << Result.Status;
  EXPECT_NE(Result.Status, 0) << Result.Err;
  EXPECT_NE(Result.Err.find(Text), std::string::npos) << Result.Err;
  EXPECT_TRUE(Result.Out.empty()) << Result.Out;
}

struct TMessageCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Text;    // part of the error line
  std::string Absent;  // never part of it ("" for no such text)
  std::string Output;  // the file that must not be written
};

// Test names in failures, instead of the bytes of the case.
void PrintTo(const TMessageCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class HostMessages : public testing::TestWithParam<TMessageCase> {};

struct TWordingCase {
  std::vector<std::string> Args;
  int Status;
  std::string Err;  // the whole standard error, word for word; "%" stands for the test's folder
};

std::string InFolder(std::string Text, const std::string& Folder) {
  for (size_t At; (At = Text.find('%')) != std::string::npos;) Text.replace(At, 1, Folder);
  return Text;
}

}  // namespace

TEST_P(HostMessages, NameTheFileAndWhatIsWrong) {
  const TMessageCase& Case = GetParam();
  TTempFolder Folder;
  MakeOggAndTone(Folder);
  fs::copy_file(Folder / "video.ogv", Folder / "vorbis.ogv");
  ScrambleAfter(Folder / "vorbis.ogv", "\x05vorbis");
  fs::copy_file(Folder / "video.ogv", Folder / "theora.ogv");
  ScrambleAfter(Folder / "theora.ogv", "\x82theora");
  MakeHugeFrameAvi(Folder / "huge.avi");
  const THostResult Result = RunHost(Case.Args, Folder.Path().string());
  ExpectRefused(Result, Case.Text);
  if (!Case.Absent.empty()) {
    EXPECT_EQ(Result.Err.find(Case.Absent), std::string::npos) << Result.Err;
  }
  if (!Case.Output.empty()) {
    EXPECT_FALSE(fs::exists(Folder / Case.Output));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostMessages,
    testing::Values(
        TMessageCase{"AudioDecoderThatCannotOpen",
                     {"merge", "video.ogv", "vorbis.ogv", "-o", "out.mp4"},
                     "vorbis.ogv\" has no decodable sound",
                     "",
                     ""},
        TMessageCase{"VideoDecoderThatCannotOpen",
                     {"merge", "theora.ogv", "tone.wav", "-o", "out.mp4"},
                     "cannot open the decoder of stream 0 (theora) of \"",
                     "",
                     ""},
        TMessageCase{"FrameSizeNoDecoderTakes",
                     {"merge", "huge.avi", "tone.wav", "-o", "out.mp4"},
                     "huge.avi\": its picture has no frame size that can be decoded",
                     "\"0x0\"",
                     "out.mp4"},
        TMessageCase{"ChannelsTheOutputCannotTake",
                     {"merge", "video.ogv", "tone.wav", "-o", "m.avi", "--channels", "8"},
                     "m.avi\": the audio encoder libmp3lame takes 1 or 2 channels, not 8",
                     "",
                     "m.avi"},
        TMessageCase{"RateTheOutputCannotTake",
                     {"merge", "video.ogv", "tone.wav", "-o", "m.avi", "--rate", "12345"},
                     "m.avi\": the audio encoder libmp3lame takes 8000, 11025, 12000, 16000, 22050, 24000, "
                     "32000, 44100 or 48000 Hz, not 12345 Hz",
                     "",
                     "m.avi"},
        TMessageCase{"ClipThatStartsPastItsEnd",
                     {"mix", "-o", "mix.mp3", "--length", "2", "tone.wav@0+5"},
                     "CLIP \"tone.wav@0+5\": the start 5 s lies past the end of tone.wav (1 s)",
                     "TimeLength",
                     "mix.mp3"}),
    [](const testing::TestParamInfo<TMessageCase>& Info) { return std::string(Info.param.Name); });

// A clip cut before mixing is opened from its cut: when that cannot be read, the job's text names the
// cut's temporary file, and the host names the clip.
TEST(HostMixMessages, ACutThatCannotBeReadNamesTheClip) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "voice.mp3", 5.0, 44100, 2, {TestSupport::TTone{}}, "libmp3lame");
  TestSupport::DamageFile(Folder / "voice.mp3", 0.2, 1.0);
  fs::create_directories(Folder / "tmp");
  const THostResult Result = RunHost(
      {"mix", "-o", "mix.mp3", "--length", "2", "--temp", "tmp", "voice.mp3@0+1"}, Folder.Path().string());
  ExpectRefused(Result, "CLIP \"" + (Folder / "voice.mp3") + "\": the part cut from it cannot be read");
  EXPECT_NE(Result.Err.find("(failed to load: " + (Folder / "tmp/")), std::string::npos) << Result.Err;
  EXPECT_TRUE(fs::is_empty(Folder.Path() / "tmp"));
}

// The host raises its soft limit of open files to the hard one; a mix of more clips than the hard limit
// allows is refused with the limit, before anything is written.
TEST(HostMixMessages, TheOpenFileLimit) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "tone.wav", 0.5);
  std::string Clips;
  for (int I = 0; I < 70; ++I) Clips += " tone.wav@0";
  const std::string Mix =
      "cd '" + Folder.Path().string() + "' && '" + HostBinary() + "' mix -o mix.mp3 --length 1" + Clips;

  const THostResult Raised = RunCommand("ulimit -S -n 64 && ulimit -H -n 4096 && " + Mix);
  ASSERT_TRUE(Raised.Exited);
  EXPECT_EQ(Raised.Status, 0) << Raised.Out;
  EXPECT_TRUE(fs::exists(Folder / "mix.mp3"));
  fs::remove(Folder / "mix.mp3");

  const THostResult Refused = RunCommand("ulimit -n 64 && " + Mix);
  ASSERT_TRUE(Refused.Exited);
  EXPECT_EQ(Refused.Status, 1) << Refused.Out;
  EXPECT_NE(Refused.Out.find("70 clips are too many at once"), std::string::npos) << Refused.Out;
  EXPECT_NE(Refused.Out.find("open 64 files (ulimit -n), enough for 48 clips"), std::string::npos)
      << Refused.Out;
  EXPECT_EQ(Refused.Out.find("cannot write"), std::string::npos) << Refused.Out;
  EXPECT_FALSE(fs::exists(Folder / "mix.mp3"));
}

// A temporary folder that takes no more of a clip's cut (here a limit on the size of files, as a full disk
// would), for a cut and a quick cut (past 3:00 into its file): the failure is put down to --temp, with the
// system's reason, not to the clip; nothing is left.
TEST(HostMixMessages, ACutThatTheTemporaryFolderCannotTakeIsPutDownToIt) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "tone.wav", 30.0);
  TestSupport::MakeAudio(Folder / "long.mp3", 200.0, 44100, 1);
  fs::create_directory(Folder / "t");
  const auto Before = Folder.Snapshot();
  for (const auto& [Clip, File] :
       {std::pair{"tone.wav@0+5", "tone.wav"}, std::pair{"long.mp3@0+185", "long.mp3"}}) {
    SCOPED_TRACE(Clip);
    // 100 KB: room for the half-second mix, not for the cut; a file that outgrows it fails to write.
    const THostResult Result =
        RunCommand("cd '" + Folder.Path().string() + "' && trap '' XFSZ && ulimit -f 200 && '" +
                   HostBinary() + "' mix -o mix.mp3 " + Clip + " --length 0.5 --temp t");
    ASSERT_TRUE(Result.Exited);
    EXPECT_EQ(Result.Status, 1) << Result.Out;
    EXPECT_NE(Result.Out.find("vadirozev: error: --temp: the part cut from CLIP \"" + Folder / File +
                              "\" cannot be written in \"" + Folder / "t/" +
                              "\"; free some space there or give another folder (cannot "),
              std::string::npos)
        << Result.Out;
    EXPECT_NE(Result.Out.find(": File too large)"), std::string::npos) << Result.Out;
    EXPECT_EQ(Folder.Snapshot(), Before);
  }
}

TEST(HostWording, TimesPastTheEndAndFormatsThatDisagree) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "bell.oga", 0.4, 44100, 2, {TestSupport::TTone{880}}, "libvorbis");
  TestSupport::MakeAudio(Folder / "tone.wav", 1.0);
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 1.0;  // no sound: the file lasts as long as its 25 frames
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
  const std::vector<TWordingCase> Cases = {
      {{"mix", "-o", "m.mp3", "--length", "1", "bell.oga@0+50"},
       2,
       "vadirozev: CLIP \"bell.oga@0+50\": the start 50 s lies past the end of bell.oga (0.4 s)\n"},
      {{"merge", "clip.mkv", "tone.wav", "-o", "out.mp4", "--format", "webm"},
       2,
       "vadirozev: -o: the extension of \"%/out.mp4\" and the format WebM (.webm) disagree; name the file "
       ".webm or give the format its extension names\n"},
      {{"publish", "clip.mkv", "--html", "p.html", "--clip", "5", "8"},
       2,
       "vadirozev: --clip: the start 5 s lies past the end of clip.mkv (1 s)\n"},
      // Warnings: the plan is printed, nothing is written.
      {{"publish", "clip.mkv", "--html", "p.html", "--webm", "--clip", "0.5", "8", "--dry-run"},
       0,
       "vadirozev: warning: --clip: the end 8 s lies past the end of clip.mkv (1 s); the clip ends there\n"},
      {{"publish", "clip.mkv", "--html", "p.html", "--webm", "--poster", "12.5", "--dry-run"},
       0,
       "vadirozev: warning: --poster: 12.5 s lies past the end of clip.mkv (1 s); the poster is the last "
       "frame\n"},
      {{"mix", "-o", "m.mp3", "--length", "1", "tone.wav@0", "bell.oga@1.5", "--dry-run"},
       0,
       "vadirozev: warning: CLIP \"bell.oga@1.5\": it starts at 1.5 s, when the mix (1 s) has ended; it is "
       "not "
       "heard\n"},
      {{"mix", "-o", "m.mp3", "--length", "1", "bell.oga@0,loop", "--dry-run"},
       0,
       "vadirozev: warning: CLIP \"bell.oga@0,loop\": a loop needs a length (FILE@POSITION:LENGTH,loop); the "
       "clip "
       "plays once\n"},
  };
  for (const TWordingCase& Case : Cases) {
    SCOPED_TRACE(Case.Args[Case.Args.size() - 1]);
    const THostResult Result = RunHost(Case.Args, Folder.Path().string());
    EXPECT_EQ(Result.Status, Case.Status) << Result.Err;
    EXPECT_EQ(Result.Err, InFolder(Case.Err, Folder.Path().string()));
  }
  for (const char* Name : {"m.mp3", "out.mp4", "p.html", "p.files"})
    EXPECT_FALSE(std::filesystem::exists(Folder / Name)) << Name;
}

TEST(HostWording, AWarnedMixStillMixes) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "tone.wav", 0.5);
  const THostResult Result =
      RunHost({"mix", "-o", "m.mp3", "--length", "1", "tone.wav@0,loop"}, Folder.Path().string());
  ExpectSuccess(Result, {"Mixed: " + (Folder / "m.mp3")});
  EXPECT_NE(Result.Err.find("vadirozev: warning: CLIP \"tone.wav@0,loop\": a loop needs a length"),
            std::string::npos)
      << Result.Err;
}
