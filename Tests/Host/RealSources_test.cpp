// Sources as phones and cameras record them: pictures stored turned (a display matrix), interlaced
// DV, variable frame rates. What publish and merge make of them, checked by decoding the outputs and
// with the ffmpeg tool's own measures (ffprobe's side data, the idet filter).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "Tools.h"

using namespace HostTest;

namespace {

struct TOrientationCase {
  int Rotation;  // clockwise, as shown
  bool Mirrored;
  std::string Name() const { return std::to_string(Rotation) + (Mirrored ? "m" : ""); }
  bool Sideways() const { return Rotation == 90 || Rotation == 270; }
};

// A clip of Seconds stored Width x Height, shown as Case says, with a tone; frames numbered from 0.
void MakeTurned(const std::string& Path, const TOrientationCase& Case, double Seconds = 1.0, int Width = 160,
                int Height = 96) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Width = Width;
  Recipe.Height = Height;
  Recipe.Rotation = Case.Rotation;
  Recipe.Mirrored = Case.Mirrored;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Path, Recipe);
}

// Every frame of Path is upright (its number reads back), numbered 0, 1, 2, ... and Width x Height.
void ExpectUprightFrames(const std::string& Path, int Width, int Height, int Count) {
  const std::vector<TestSupport::TDecodedFrame> Frames = TestSupport::DecodeVideoFrames(Path);
  ASSERT_EQ(static_cast<int>(Frames.size()), Count) << Path;
  for (int I = 0; I < Count; ++I) {
    EXPECT_EQ(Frames[I].Number, I) << Path << " frame " << I;
    EXPECT_EQ(Frames[I].Width, Width) << Path;
    EXPECT_EQ(Frames[I].Height, Height) << Path;
  }
}

// The rotation ffprobe reports for the video stream of Path (its display matrix); 0 when it has none.
double ProbedRotation(const std::string& Path) {
  const nlohmann::json Probe = TestSupport::FFprobe(Path);
  for (const auto& Stream : Probe["streams"]) {
    if (Stream["codec_type"] != "video" || !Stream.contains("side_data_list")) continue;
    for (const auto& Side : Stream["side_data_list"])
      if (Side.contains("rotation")) return Side["rotation"].get<double>();
  }
  return 0;
}

struct TFieldCount {
  int Interlaced = -1;  // top or bottom field first
  int Progressive = -1;
};

// The ffmpeg tool's idet verdict over every frame of Path (its multi-frame detection).
TFieldCount MeasureFields(const std::string& Path) {
  const TestSupport::TToolRun Run = TestSupport::RunTool(
      "ffmpeg -hide_banner -nostats -i " + TestSupport::ShellQuoted(Path) + " -an -vf idet -f null - 2>&1");
  std::smatch Match;
  const std::regex Line(R"(Multi frame detection: TFF: *(\d+) BFF: *(\d+) Progressive: *(\d+))");
  TFieldCount Count;
  if (Run.Status == 0 && std::regex_search(Run.Output, Match, Line)) {
    Count.Interlaced = std::stoi(Match[1]) + std::stoi(Match[2]);
    Count.Progressive = std::stoi(Match[3]);
  }
  return Count;
}

// The ffmpeg tool's PSNR (dB, average) of the picture Image against the first frame of Source as the tool
// makes it with the filters Filters (given the whole stream, so that bwdif sees the frame's neighbours).
double PsnrAgainstFirstFrame(const std::string& Image, const std::string& Source,
                             const std::string& Filters) {
  const TestSupport::TToolRun Run =
      TestSupport::RunTool("ffmpeg -hide_banner -nostats -i " + TestSupport::ShellQuoted(Image) + " -i " +
                           TestSupport::ShellQuoted(Source) + " -filter_complex \"[1:v]" + Filters +
                           ",trim=end_frame=1[ref];[0:v][ref]psnr\" -f null - 2>&1");
  std::smatch Match;
  if (Run.Status != 0 || !std::regex_search(Run.Output, Match, std::regex(R"(average:([0-9.]+|inf))"))) {
    ADD_FAILURE() << Run.Output;
    return 0;
  }
  return Match[1] == "inf" ? 100 : std::stod(Match[1]);
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

}  // namespace

// Each turn and flip comes out upright: the videos, the poster and the page's box in the shown
// orientation, with no display matrix left for a player to apply a second time.
TEST(HostRealSources, TurnedPicturesArePublishedUpright) {
  TTempFolder Folder;
  for (const TOrientationCase Case :
       {TOrientationCase{90, false}, TOrientationCase{180, false}, TOrientationCase{270, false},
        TOrientationCase{0, true}, TOrientationCase{90, true}}) {
    SCOPED_TRACE(Case.Name());
    const std::string Source = Folder / ("turned" + Case.Name() + ".mp4");
    MakeTurned(Source, Case);
    const int Width = Case.Sideways() ? 96 : 160, Height = Case.Sideways() ? 160 : 96;
    if (!Case.Mirrored) {
      // The ffmpeg tool turns the source the same way: the test clip says what it means to.
      const std::string Reference = Folder / ("reference" + Case.Name() + ".mp4");
      TestSupport::RunFFmpeg("-i " + TestSupport::ShellQuoted(Source) + " -frames:v 1 -c:v libx264 " +
                             TestSupport::ShellQuoted(Reference));
      ExpectUprightFrames(Reference, Width, Height, 1);
      EXPECT_EQ(ProbedRotation(Source), -Case.Rotation + (Case.Rotation > 180 ? 360 : 0));
    }
    const std::string Page = "site" + Case.Name() + "/index.html";
    const THostResult Result =
        RunHost({"publish", Source, "--html", Page, "--mp4", "--webm", "--poster", "0.5", "-v"},
                Folder.Path().string());
    ExpectSuccess(Result, {"Published: " + Folder / Page});
    EXPECT_TRUE(Contains(Result.Err, "picture: turned upright")) << Result.Err;
    const std::string Media = Folder / ("site" + Case.Name() + "/index.files/turned" + Case.Name());
    for (const std::string Extension : {".mp4", ".webm"}) {
      ExpectUprightFrames(Media + Extension, Width, Height, 25);
      EXPECT_EQ(ProbedRotation(Media + Extension), 0) << Extension;
    }
    // The poster from half a second in: frame 0 reads the same mirrored.
    const std::vector<TestSupport::TDecodedFrame> Poster = TestSupport::DecodeVideoFrames(Media + ".jpg");
    ASSERT_EQ(Poster.size(), 1u);
    EXPECT_GE(Poster[0].Number, 12);  // 0.48 s, or the frame after it
    EXPECT_LE(Poster[0].Number, 13);
    EXPECT_EQ(Poster[0].Width, Width);
    EXPECT_EQ(Poster[0].Height, Height);
    const std::string Html = ReadFile(Folder / Page);
    EXPECT_TRUE(
        Contains(Html, "width=\"" + std::to_string(Width) + "\" height=\"" + std::to_string(Height) + "\""))
        << Html;
  }
}

// A portrait phone clip (stored 1280x720, shown turned a quarter clockwise) at an asked size: the size
// is the shown picture's, nothing squashed.
TEST(HostRealSources, APhoneClipTakesTheAskedSizeUpright) {
  TTempFolder Folder;
  MakeTurned(Folder / "phone.mp4", {90, false}, 0.4, 1280, 720);
  const THostResult Result =
      RunHost({"publish", "phone.mp4", "--html", "out/index.html", "--mp4", "--size", "360x640"},
              Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + Folder / "out/index.html"});
  ExpectUprightFrames(Folder / "out/index.files/phone.mp4", 360, 640, 10);
  ExpectUprightFrames(Folder / "out/index.files/phone.jpg", 360, 640, 1);
  EXPECT_TRUE(Contains(ReadFile(Folder / "out/index.html"), "width=\"360\" height=\"640\""));
}

// A turned source that browsers could play as it is is still made anew for the page, upright like the
// page's other videos and poster; asked to copy it anyway, the copy keeps its matrix (browsers turn it)
// and box and poster follow the turn.
TEST(HostRealSources, ATurnedSourceIsCopiedOnlyWhenAsked) {
  TTempFolder Folder;
  MakeTurned(Folder / "small.mp4", {90, false});
  const THostResult Auto =
      RunHost({"publish", "small.mp4", "--html", "auto/index.html", "--mp4", "-v"}, Folder.Path().string());
  ExpectSuccess(Auto, {"Published: " + Folder / "auto/index.html"});
  EXPECT_TRUE(Contains(Auto.Err, "not copied: its picture is to be turned upright")) << Auto.Err;
  ExpectUprightFrames(Folder / "auto/index.files/small.mp4", 96, 160, 25);

  const THostResult Copied = RunHost({"publish", "small.mp4", "--html", "copy/index.html", "--mp4", "--copy"},
                                     Folder.Path().string());
  ExpectSuccess(Copied, {"Published: " + Folder / "copy/index.html"});
  EXPECT_EQ(ReadFile(Folder / "copy/index.files/small.mp4"), ReadFile(Folder / "small.mp4"));
  EXPECT_EQ(ProbedRotation(Folder / "copy/index.files/small.mp4"), -90);
  ExpectUprightFrames(Folder / "copy/index.files/small.jpg", 96, 160, 1);
  EXPECT_TRUE(Contains(ReadFile(Folder / "copy/index.html"), "width=\"96\" height=\"160\""));
}

// Merge keeps the picture as it is shown: upright in the output, also at an asked size.
TEST(HostRealSources, MergeKeepsThePictureAsShown) {
  TTempFolder Folder;
  MakeTurned(Folder / "phone.mp4", {270, false});
  TestSupport::MakeAudio(Folder / "voice.wav", 1.0, 44100, 2, {TestSupport::TTone{880}});
  struct TCase {
    std::string Output;
    std::vector<std::string> Size;
    int Width, Height;
  };
  for (const TCase& Case : {TCase{"m.mov", {}, 96, 160}, TCase{"m.mp4", {"--size", "48x80"}, 48, 80}}) {
    SCOPED_TRACE(Case.Output);
    std::vector<std::string> Args = {"merge", "phone.mp4", "voice.wav", "-o", Case.Output};
    Args.insert(Args.end(), Case.Size.begin(), Case.Size.end());
    const THostResult Result = RunHost(Args, Folder.Path().string());
    ExpectSuccess(Result, {"Merged: " + Folder / Case.Output});
    ExpectUprightFrames(Folder / Case.Output, Case.Width, Case.Height, 25);
    EXPECT_EQ(ProbedRotation(Folder / Case.Output), 0);
  }
}

// A DV camera file (PAL, interlaced top field first) comes out deinterlaced, one picture per frame; a
// progressive source is left as it is. -v says what is done, -vv the job's own line.
TEST(HostRealSources, InterlacedVideoIsDeinterlacedAndProgressiveLeftAlone) {
  TTempFolder Folder;
  TestSupport::RunFFmpeg(
      "-f lavfi -i testsrc2=s=720x576:r=50 -f lavfi -i sine=f=440:r=48000 -t 2 "
      "-vf interlace=scan=tff,setfield=tff -c:v dvvideo -pix_fmt yuv420p -aspect 4:3 -c:a pcm_s16le -ac 2 "
      "-f dv " +
      TestSupport::ShellQuoted(Folder / "camera.dv"));
  TestSupport::RunFFmpeg("-f lavfi -i testsrc2=s=320x240:r=25 -t 2 -c:v libx264 -preset ultrafast " +
                         TestSupport::ShellQuoted(Folder / "progressive.mp4"));
  const TFieldCount Source = MeasureFields(Folder / "camera.dv");
  ASSERT_GE(Source.Interlaced, 45) << "the camera file is meant to be interlaced";

  const THostResult Result = RunHost(
      {"publish", "camera.dv", "--html", "dv/index.html", "--mp4", "--webm", "-vv"}, Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + Folder / "dv/index.html"});
  EXPECT_TRUE(Contains(Result.Err, "picture: deinterlaced (top field first)")) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "are deinterlaced (bwdif, top field first)")) << Result.Err;
  for (const std::string File : {"camera.mp4", "camera.webm"}) {
    const std::string Path = Folder / ("dv/index.files/" + File);
    const TFieldCount Out = MeasureFields(Path);
    EXPECT_LE(Out.Interlaced, 1) << File;
    EXPECT_GE(Out.Progressive, 48) << File;
    EXPECT_EQ(StreamOf(Path, "video").FrameCount, 50) << File;
  }
  // The poster (the first frame, in square pixels) is deinterlaced too: near the tool's bwdif picture,
  // far from the combed one.
  const std::string Poster = Folder / "dv/index.files/camera.jpg";
  const double Deinterlaced =
      PsnrAgainstFirstFrame(Poster, Folder / "camera.dv", "bwdif=parity=tff:deint=all,scale=768:576");
  const double Combed = PsnrAgainstFirstFrame(Poster, Folder / "camera.dv", "scale=768:576");
  EXPECT_GT(Deinterlaced, 35) << Combed;
  EXPECT_GT(Deinterlaced, Combed + 6);

  const THostResult Plain = RunHost({"publish", "progressive.mp4", "--html", "p/index.html", "--mp4", "-vv"},
                                    Folder.Path().string());
  ExpectSuccess(Plain, {"Published: " + Folder / "p/index.html"});
  EXPECT_FALSE(Contains(Plain.Err, "picture:")) << Plain.Err;
  EXPECT_FALSE(Contains(Plain.Err, "deinterlaced")) << Plain.Err;
  EXPECT_EQ(StreamOf(Folder / "p/index.files/progressive.mp4", "video").FrameCount, 50);
}

// A phone's variable frame rate (here 60 fps for one second in four, 20 fps between) keeps its frame
// count in every format, instead of every slot of its fastest rate.
TEST(HostRealSources, VariableFrameRateKeepsItsFrameCount) {
  TTempFolder Folder;
  TestSupport::RunFFmpeg(
      "-f lavfi -i testsrc2=s=320x180:r=60 -f lavfi -i sine=f=440 -t 8 "
      "-vf \"select='if(lt(mod(t\\,4)\\,1)\\,1\\,not(mod(n\\,3)))'\" -fps_mode vfr -c:v libx264 "
      "-preset ultrafast -pix_fmt yuv420p -c:a aac " +
      TestSupport::ShellQuoted(Folder / "phone.mp4"));
  const int64_t Source = StreamOf(Folder / "phone.mp4", "video").FrameCount;
  ASSERT_NEAR(Source, 240, 2);
  const THostResult Result =
      RunHost({"publish", "phone.mp4", "--html", "out/index.html", "--mp4", "--webm", "--ogv"},
              Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + Folder / "out/index.html"});
  for (const std::string File : {"phone.mp4", "phone.webm", "phone.ogv"}) {
    const TestSupport::TStreamFacts Video = StreamOf(Folder / ("out/index.files/" + File), "video");
    // Theora is of constant rate: made so at the source's average, libtheora sends a slot that repeats
    // the picture before it as an empty packet, which the Ogg muxer leaves out.
    const int64_t Slack = File == "phone.ogv" ? Source / 20 : Source / 50;
    EXPECT_LE(std::llabs(Video.FrameCount - Source), Slack) << File << ": " << Video.FrameCount;
    EXPECT_NEAR(Video.DecodedDuration, 8.0, 0.2) << File;
  }
}
