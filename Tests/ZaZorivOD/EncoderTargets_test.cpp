// Disc targets (VCD, SVCD, DVD) with the norm and aspect taken from the source, frame rates the codec
// supports, the PSP variant of MP4, and the video hook.
#include "EncoderTestKit.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

struct TTargetCase {
  const char* Name;
  int32_t TargetType;
  int FrameRateNum, FrameRateDen;  // of the source
  int SourceWidth, SourceHeight;
  const char* VideoCodec;
  int Width, Height;
  int OutRateNum, OutRateDen;
  const char* AudioCodec;
  int SampleRate;
  double DisplayAspect;
};

void PrintTo(const TTargetCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class EncoderTarget : public TEncoderTest, public testing::WithParamInterface<TTargetCase> {};

TEST_P(EncoderTarget, WritesTheDiscFormatOfTheSourcesNorm) {
  const TTargetCase& C = GetParam();
  TMediaRecipe Recipe;
  Recipe.Audio = true;
  Recipe.FrameRateNum = C.FrameRateNum;
  Recipe.FrameRateDen = C.FrameRateDen;
  Recipe.Width = C.SourceWidth;
  Recipe.Height = C.SourceHeight;
  const std::string Source = Media("source.mp4", Recipe);
  TOutputOptions Options;  // codecs and sizes come from the target
  Options.TargetType = C.TargetType;
  Options.TargetArg1 = 2;
  Options.TargetArg2 = 2;
  const std::string Output = Folder / "disc.mpg";
  Transcode(Source, Output, Options);

  const auto Probe = FFprobe(Output);
  EXPECT_EQ(Probe["format"]["format_name"], "mpeg");
  const nlohmann::json* Video = nullptr;
  const nlohmann::json* Audio = nullptr;
  for (const auto& S : Probe["streams"]) {
    if (S["codec_type"] == "video") Video = &S;
    if (S["codec_type"] == "audio") Audio = &S;
  }
  ASSERT_NE(Video, nullptr);
  ASSERT_NE(Audio, nullptr);
  EXPECT_EQ((*Video)["codec_name"], C.VideoCodec);
  EXPECT_EQ((*Video)["width"], C.Width);
  EXPECT_EQ((*Video)["height"], C.Height);
  EXPECT_EQ((*Video)["r_frame_rate"], std::to_string(C.OutRateNum) + "/" + std::to_string(C.OutRateDen));
  // MPEG-1 stores the pixel shape from a table of its own, so its 4:3 is near, not exact.
  const std::string Aspect = (*Video)["display_aspect_ratio"];
  const double Shape =
      std::stod(Aspect.substr(0, Aspect.find(':'))) / std::stod(Aspect.substr(Aspect.find(':') + 1));
  EXPECT_NEAR(Shape, C.DisplayAspect, 0.01) << Aspect;
  EXPECT_EQ((*Audio)["codec_name"], C.AudioCodec);
  EXPECT_EQ((*Audio)["sample_rate"], std::to_string(C.SampleRate));

  const TMediaFacts Facts = ProbeMedia(Output);
  const double Frame = double(C.OutRateDen) / C.OutRateNum;
  EXPECT_NEAR(Facts.First("video")->DecodedDuration, 1.0, Frame);
  // The pictures are the source's, in order, whatever the change of rate.
  const auto Frames = DecodeVideoFrames(Output);
  ASSERT_FALSE(Frames.empty());
  EXPECT_EQ(Frames.front().Number, 0);
  for (size_t I = 1; I < Frames.size(); ++I) EXPECT_GE(Frames[I].Number, Frames[I - 1].Number);
  EXPECT_GE(Frames.back().Number, int(C.FrameRateNum / C.FrameRateDen) - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Discs, EncoderTarget,
    testing::Values(
        TTargetCase{"PalVcd", 1, 25, 1, 160, 120, "mpeg1video", 352, 288, 25, 1, "mp2", 44100, 4.0 / 3},
        TTargetCase{"NtscVcd", 1, 30000, 1001, 160, 120, "mpeg1video", 352, 240, 30000, 1001, "mp2", 44100,
                    4.0 / 3},
        TTargetCase{"PalSvcd", 2, 25, 1, 160, 120, "mpeg2video", 480, 576, 25, 1, "mp2", 44100, 4.0 / 3},
        TTargetCase{"PalDvd", 3, 25, 1, 160, 120, "mpeg2video", 720, 576, 25, 1, "ac3", 48000, 4.0 / 3},
        TTargetCase{"NtscDvdFromFilm", 3, 24, 1, 160, 120, "mpeg2video", 720, 480, 30000, 1001, "ac3", 48000,
                    4.0 / 3},
        TTargetCase{"WideDvd", 3, 25, 1, 192, 108, "mpeg2video", 720, 576, 25, 1, "ac3", 48000, 16.0 / 9}),
    [](const auto& Info) { return std::string(Info.param.Name); });

using EncoderTargets = TEncoderTest;

struct TRateCase {
  const char* Codec;
  int SourceRate;
};

void PrintTo(const TRateCase& Case, std::ostream* Out) {
  *Out << Case.Codec;
}

class EncoderRate : public TEncoderTest, public testing::WithParamInterface<TRateCase> {};

TEST_P(EncoderRate, MpegGetsTheNearestStandardFrameRate) {
  TMediaRecipe Recipe;
  Recipe.FrameRateNum = GetParam().SourceRate;
  const std::string Source = Media("source.mp4", Recipe);
  TOutputOptions Options;
  Options.VideoCodec = GetParam().Codec;
  Transcode(Source, Folder / "out.mpg", Options);
  const auto Probe = FFprobe(Folder / "out.mpg");
  EXPECT_EQ(Probe["streams"][0]["r_frame_rate"], "24000/1001");
  // Still one second of the source's pictures, in order, with some shown twice.
  const auto Frames = DecodeVideoFrames(Folder / "out.mpg");
  EXPECT_EQ(Frames.front().Number, 0);
  EXPECT_EQ(Frames.back().Number, GetParam().SourceRate - 1);
  EXPECT_NEAR(Frames.back().Time - Frames.front().Time, 1.0 - 1001.0 / 24000, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Rates, EncoderRate,
                         testing::Values(TRateCase{"mpeg1video", 15}, TRateCase{"mpeg2video", 20}),
                         [](const auto& Info) { return std::string(Info.param.Codec); });

TEST_F(EncoderTargets, PspFormatWritesThePspVariantOfMp4) {
  TMediaRecipe Recipe;
  Recipe.Audio = true;
  const std::string Source = Media("source.mp4", Recipe);
  TOutputOptions Options = FastOutput();
  Options.FileFormat = "psp";
  Transcode(Source, Folder / "out.mp4", Options);
  const auto Probe = FFprobe(Folder / "out.mp4");
  EXPECT_EQ(Probe["format"]["tags"]["major_brand"], "MSNV");
  const TMediaFacts Facts = ProbeMedia(Folder / "out.mp4");
  EXPECT_EQ(Facts.First("video")->Codec, "h264");
  EXPECT_EQ(Facts.First("audio")->Codec, "aac");
  EXPECT_EQ(Facts.First("video")->FrameCount, 25);
}

TEST_F(EncoderTargets, HookSeesEveryFrameAndWritesItBack) {
  TMediaRecipe Recipe;
  Recipe.Duration = 1.0;
  const std::string Source = Media("source.mp4", Recipe);
  TOutputOptions Options = FastOutput();
  Options.FrameSize = "320x240";
  Options.HookEnabled = true;
  std::vector<int> Seen;
  std::vector<int64_t> Times;
  Encoder.OnVideoHook = [&](Rtl::TObject* Sender, TVideoHookInfo& Info) {
    EXPECT_EQ(Sender, &Encoder);
    ASSERT_NE(Info.Bitmap, nullptr);
    EXPECT_EQ(Info.Bitmap->Width(), 320);
    EXPECT_EQ(Info.Bitmap->Height(), 240);
    EXPECT_EQ(Info.Bitmap->BitsPerPixel(), 24);
    EXPECT_EQ(Info.FrameNumber, static_cast<int64_t>(Seen.size()));
    Seen.push_back(ReadFrameNumber(*Info.Bitmap));
    Times.push_back(Info.PTS);
    // From frame 10 on, the picture becomes white: it no longer carries its number.
    if (Seen.size() > 10) {
      for (int Y = 0; Y < Info.Bitmap->Height(); ++Y)
        std::fill_n(Info.Bitmap->ScanLine(Y), 3 * Info.Bitmap->Width(), uint8_t(255));
      Info.Update = true;
    }
  };
  Transcode(Source, Folder / "out.mp4", Options);
  ASSERT_EQ(Seen.size(), 25u);
  for (size_t I = 0; I < Seen.size(); ++I) {
    EXPECT_EQ(Seen[I], static_cast<int>(I));
    EXPECT_EQ(Times[I], static_cast<int64_t>(I) * 40000);
  }
  const auto Frames = DecodeVideoFrames(Folder / "out.mp4");
  ASSERT_EQ(Frames.size(), 25u);
  for (size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Frames[I].Number, I < 10 ? static_cast<int>(I) : -1);
}

TEST_F(EncoderTargets, HookIsCalledOnlyWhenEnabledAndUntilItStops) {
  const std::string Source = Media("source.mp4", TMediaRecipe());
  int Calls = 0;
  Encoder.OnVideoHook = [&](Rtl::TObject*, TVideoHookInfo& Info) { Info.StopHook = ++Calls == 5; };
  Transcode(Source, Folder / "plain.mp4", FastOutput());
  EXPECT_EQ(Calls, 0);
  Ends.clear();
  TOutputOptions Options = FastOutput();
  Options.HookEnabled = true;
  Transcode(Source, Folder / "hooked.mp4", Options);
  EXPECT_EQ(Calls, 5);
  EXPECT_EQ(ProbeMedia(Folder / "hooked.mp4").First("video")->FrameCount, 25);
}

}  // namespace
