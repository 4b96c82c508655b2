// Single-input transcodes: the web formats, frame size, the output's cut and the input's seek, checked
// by decoding the outputs back (frame numbers, tones) and with ffprobe.
#include <filesystem>

#include "EncoderTestKit.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

// 2 s of 160x120 at 25 fps with a key frame every 12 frames; 440 Hz in the first second, 880 Hz in
// the second.
TMediaRecipe TwoSecondClip() {
  TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  Recipe.Audio = true;
  Recipe.Tones = {{440, 0, 1, 0.5, -1}, {880, 1, 1, 0.5, -1}};
  return Recipe;
}

// Seconds of one packet of the AAC and Vorbis encoders at 44100 Hz (Vorbis: its long blocks).
constexpr double AacPacket = 1024.0 / 44100;
constexpr double VorbisPacket = 2048.0 / 44100;

// How long the sound of Path lasts when decoded.
double SoundLength(const std::string& Path) {
  return ProbeMedia(Path).First("audio")->DecodedDuration;
}

// The frames of Path show consecutive numbers from First on.
void ExpectFrameNumbers(const std::string& Path, int First, size_t Count) {
  const auto Frames = DecodeVideoFrames(Path);
  ASSERT_EQ(Frames.size(), Count);
  for (size_t I = 0; I < Frames.size(); ++I)
    EXPECT_EQ(Frames[I].Number, First + static_cast<int>(I)) << "frame " << I;
}

struct TWebFormat {
  const char* Extension;
  const char* VideoEncoder;
  const char* AudioEncoder;
  const char* VideoCodec;  // as ffprobe names them
  const char* AudioCodec;
  double AudioPacket;  // seconds
};

// Test names in ctest, instead of the bytes of the case.
void PrintTo(const TWebFormat& Case, std::ostream* Out) {
  *Out << Case.Extension;
}

class EncoderWebFormat : public TEncoderTest, public testing::WithParamInterface<TWebFormat> {};

TEST_P(EncoderWebFormat, WritesBothStreamsAtTheAskedSize) {
  const TWebFormat& F = GetParam();
  const std::string Source = Media("source.mp4", TwoSecondClip());
  const std::string Output = Folder / (std::string("out") + F.Extension);
  TOutputOptions Options = FastOutput(F.VideoEncoder, F.AudioEncoder);
  Options.FrameSize = "192x144";
  Options.VideoBitrate = 300000;
  Options.AudioBitrate = 96000;
  Transcode(Source, Output, Options);

  const TMediaFacts Facts = ProbeMedia(Output);
  ASSERT_EQ(Facts.Count("video"), 1);
  ASSERT_EQ(Facts.Count("audio"), 1);
  const TStreamFacts& Video = *Facts.First("video");
  EXPECT_EQ(Video.Codec, F.VideoCodec);
  EXPECT_EQ(Video.Width, 192);
  EXPECT_EQ(Video.Height, 144);
  EXPECT_EQ(Video.FrameCount, 50);
  EXPECT_NEAR(Video.DecodedDuration, 2.0, 0.04);
  const TStreamFacts& Audio = *Facts.First("audio");
  EXPECT_EQ(Audio.Codec, F.AudioCodec);
  EXPECT_EQ(Audio.SampleRate, 44100);
  EXPECT_EQ(Audio.Channels, 2);
  EXPECT_NEAR(Audio.DecodedDuration, SoundLength(Source), F.AudioPacket);
  ExpectFrameNumbers(Output, 0, 50);

  const auto Pcm = DecodeAudio(Output);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 440, 0.2, 0.6), 0.3);
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 880, 0.2, 0.6), 0.05);
  EXPECT_GT(ToneLevel(Pcm, 2, 1, 44100, 880, 1.2, 0.6), 0.3);

  const auto Probe = FFprobe(Output);
  EXPECT_EQ(Probe["streams"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Web, EncoderWebFormat,
    testing::Values(TWebFormat{".mp4", "libx264", "aac", "h264", "aac", AacPacket},
                    TWebFormat{".ogv", "libtheora", "libvorbis", "theora", "vorbis", VorbisPacket},
                    TWebFormat{".webm", "libvpx", "libvorbis", "vp8", "vorbis", VorbisPacket}),
    [](const auto& Info) { return std::string(Info.param.Extension + 1); });

using EncoderTranscode = TEncoderTest;

TEST_F(EncoderTranscode, Mp4HasItsIndexBeforeItsMediaAndTheContainersDefaultCodecs) {
  TMediaRecipe Recipe = TwoSecondClip();
  Recipe.Format = "matroska";
  Recipe.VideoCodec = "mpeg4";
  Recipe.AudioCodec = "libvorbis";
  const std::string Source = Media("source.mkv", Recipe);
  const std::string Output = Folder / "out.mp4";
  TOutputOptions Options;
  Options.VideoPreset = "ultrafast";
  Transcode(Source, Output, Options);

  const auto Boxes = Mp4Boxes(Output);
  const auto Moov = std::find(Boxes.begin(), Boxes.end(), "moov");
  const auto Mdat = std::find(Boxes.begin(), Boxes.end(), "mdat");
  ASSERT_NE(Moov, Boxes.end());
  ASSERT_NE(Mdat, Boxes.end());
  EXPECT_LT(Moov, Mdat);
  const TMediaFacts Facts = ProbeMedia(Output);
  EXPECT_EQ(Facts.First("video")->Codec, "h264");
  EXPECT_EQ(Facts.First("audio")->Codec, "aac");
  ExpectFrameNumbers(Output, 0, 50);
}

TEST_F(EncoderTranscode, X264DefaultPresetIsMedium) {
  const std::string Source = Media("source.mp4", TMediaRecipe());
  TOutputOptions Options = FastOutput();
  Options.VideoPreset = "libx264-default";
  Transcode(Source, Folder / "out.mp4", Options);
  // x264 writes its settings into the stream and the log; medium uses 3 reference frames and subme 7.
  EXPECT_TRUE(Logged(llInfo, "subme=7"));
  EXPECT_TRUE(Logged(llInfo, "ref=3"));
  ExpectFrameNumbers(Folder / "out.mp4", 0, 25);
}

TEST_F(EncoderTranscode, OddFrameSizeIsRoundedDownWithAWarning) {
  const std::string Source = Media("source.mp4", TMediaRecipe());
  TOutputOptions Options = FastOutput();
  Options.FrameSize = "161x121";
  Transcode(Source, Folder / "out.mp4", Options);
  const TMediaFacts Facts = ProbeMedia(Folder / "out.mp4");
  const TStreamFacts& Video = *Facts.First("video");
  EXPECT_EQ(Video.Width, 160);
  EXPECT_EQ(Video.Height, 120);
  EXPECT_TRUE(Logged(llWarning, "161x121 rounded down to 160x120"));
  EXPECT_EQ(FFprobe(Folder / "out.mp4")["streams"][0]["pix_fmt"], "yuv420p");
}

TEST_F(EncoderTranscode, OutputStartAndLengthCutThePicturesAndTheSound) {
  const std::string Source = Media("source.mp4", TwoSecondClip());
  const std::string Output = Folder / "cut.mp4";
  TOutputOptions Options = FastOutput();
  Options.StartTime = 800000;
  Options.TimeLength = 800000;
  Transcode(Source, Output, Options);

  ExpectFrameNumbers(Output, 20, 20);
  EXPECT_NEAR(SoundLength(Output), 0.8, AacPacket);
  const auto Pcm = DecodeAudio(Output);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 440, 0.0, 0.15), 0.3);  // 0.8 .. 0.95 of the source
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 880, 0.25, 0.5), 0.3);  // 1.05 .. 1.55
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 440, 0.25, 0.5), 0.05);
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back().TotalDuration, 800000);
  EXPECT_EQ(Progress.back().CurrentDuration, 800000);
}

TEST_F(EncoderTranscode, StartBetweenTwoFramesKeepsTheFrameOnScreen) {
  const std::string Source = Media("source.mp4", TwoSecondClip());
  const std::string Output = Folder / "cut.mp4";
  TOutputOptions Options = FastOutput();
  Options.StartTime = 500000;  // between frames 12 (0.48 s) and 13 (0.52 s)
  Options.TimeLength = 1000000;
  Transcode(Source, Output, Options);
  const auto Frames = DecodeVideoFrames(Output);
  ASSERT_EQ(Frames.size(), 25u);
  EXPECT_EQ(Frames.front().Number, 12);
  EXPECT_NEAR(Frames.front().Time, 0.0, 0.001);
  EXPECT_EQ(Frames.back().Number, 36);
}

TEST_F(EncoderTranscode, InputStartSeeksAndDropsWhatComesBefore) {
  const std::string Source = Media("source.mp4", TwoSecondClip());  // key frames at 0, 12, 24, 36, 48
  const std::string Output = Folder / "seek.mp4";
  TInputOptions Input;
  InitInputOptions(Input);
  Input.StartTime = 1080000;  // frame 27, between the key frames 24 and 36
  Transcode(Source, Output, FastOutput(), Input);

  const auto Frames = DecodeVideoFrames(Output);
  ASSERT_EQ(Frames.size(), 23u);
  EXPECT_EQ(Frames.front().Number, 27);
  EXPECT_NEAR(Frames.front().Time, 0.0, 0.001);
  EXPECT_EQ(Frames.back().Number, 49);
  // What the source's sound has after the start (its last packet may reach a little past 2 s).
  EXPECT_NEAR(SoundLength(Output), SoundLength(Source) - 1.08, AacPacket);
  const auto Pcm = DecodeAudio(Output);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 880, 0.05, 0.8), 0.3);
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 440, 0.05, 0.8), 0.05);
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back().TotalDuration, Progress.back().CurrentDuration);
  EXPECT_NEAR(Progress.back().TotalDuration, 920000, 40000);
}

TEST_F(EncoderTranscode, ExtOptionsReachTheEncoderAndTheMuxer) {
  const std::string Source = Media("source.mp4", TwoSecondClip());
  TOutputOptions Options = FastOutput();
  Options.ExtOptions = "crf=31\nmovflags=+faststart+disable_chpl\nb:a=64000";
  Transcode(Source, Folder / "out.mp4", Options);
  EXPECT_TRUE(Logged(llInfo, "crf=31.0"));
  const auto Probe = FFprobe(Folder / "out.mp4");
  for (const auto& S : Probe["streams"]) {
    if (S["codec_type"] == "audio") {
      EXPECT_NEAR(std::stoi(S["bit_rate"].get<std::string>()), 64000, 16000);
    }
  }
}

}  // namespace
