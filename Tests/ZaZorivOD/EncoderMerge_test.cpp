// Merging: stream maps that take the picture of one input and the sound of another, inputs joined one
// after another into one sound track, outputs without picture, MP3 with its Xing header, streams copied
// packet for packet.
#include <filesystem>
#include <set>

#include "EncoderTestKit.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

using EncoderMerge = TEncoderTest;

constexpr double Mp3Packet = 1152.0 / 44100;

TEST_F(EncoderMerge, MapTakesThePictureOfOneInputAndTheSoundOfAnother) {
  TMediaRecipe VideoRecipe;  // its own sound (440 Hz) is stream 0, its picture stream 1
  VideoRecipe.Duration = 1.0;
  VideoRecipe.Audio = true;
  VideoRecipe.AudioFirst = true;
  const std::string Video = Media("video.mp4", VideoRecipe);
  const std::string Sound = Folder / "sound.m4a";
  MakeAudio(Sound, 1.5, 44100, 2, {{1000, 0, -1, 0.5, -1}});

  TOutputOptions Options = FastOutput();
  Options.ExtOptions = "map=0:1\nmap=1:0";
  Options.TimeLength = 1000000;
  const std::string Output = Folder / "merged.mp4";
  ASSERT_TRUE(Build({{Video, TInputOptions()}, {Sound, TInputOptions()}}, Output, Options))
      << Encoder.LastErrMsg();
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  ASSERT_FALSE(Ends[0].HasError) << Ends[0].ErrorText;

  const TMediaFacts Facts = ProbeMedia(Output);
  ASSERT_EQ(Facts.Count("video"), 1);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.First("video")->FrameCount, 25);
  // The sound is the second input's, cut to the picture's length; the first input's own is gone.
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 1.0, 1024.0 / 44100);
  const auto Pcm = DecodeAudio(Output);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 1000, 0.1, 0.8), 0.3);
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 440, 0.1, 0.8), 0.02);
  const auto Frames = DecodeVideoFrames(Output);
  ASSERT_EQ(Frames.size(), 25u);
  EXPECT_EQ(Frames.back().Number, 24);
  EXPECT_EQ(Progress.back().TotalDuration, 1000000);
}

TEST_F(EncoderMerge, JoinedInputsFollowEachOtherWithoutGapOrDrift) {
  // 3 + 2 + 4 seconds of different rates and channel counts, each with a tone of its own.
  const std::string A = Folder / "a.wav", B = Folder / "b.flac", C = Folder / "c.mp3";
  MakeAudio(A, 3.0, 48000, 1, {{300, 0, -1, 0.5, -1}});
  MakeAudio(B, 2.0, 22050, 2, {{500, 0, -1, 0.5, -1}});
  MakeAudio(C, 4.0, 44100, 2, {{700, 0, -1, 0.5, -1}});
  TOutputOptions Options;  // as the merge job's temporary track: no codec named
  Options.DisableVideo = true;
  Options.JoinInputs = true;
  Options.AudioSampleRate = 44100;
  Options.AudioBitrate = 256000;
  Options.AudioChannels = 2;
  const std::string Output = Folder / "joined.mp3";
  ASSERT_TRUE(Build({{A, TInputOptions()}, {B, TInputOptions()}, {C, TInputOptions()}}, Output, Options))
      << Encoder.LastErrMsg();
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  ASSERT_FALSE(Ends[0].HasError) << Ends[0].ErrorText;

  const TMediaFacts Facts = ProbeMedia(Output);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.Count("video"), 0);
  EXPECT_EQ(Facts.First("audio")->Codec, "mp3");
  EXPECT_EQ(Facts.First("audio")->SampleRate, 44100);
  EXPECT_EQ(Facts.First("audio")->Channels, 2);
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 9.0, Mp3Packet);
  const auto Pcm = DecodeAudio(Output);
  // Each tone where its input lies, right up to the joins at 3 s and 5 s.
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 300, 0.1, 2.8), 0.3);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 300, 2.9, 0.08), 0.3);
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 300, 3.02, 0.08), 0.05);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 500, 3.02, 0.08), 0.3);
  EXPECT_GT(ToneLevel(Pcm, 2, 1, 44100, 500, 4.9, 0.08), 0.3);
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 500, 5.02, 0.08), 0.05);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 700, 5.02, 0.08), 0.3);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 700, 8.8, 0.15), 0.3);
  // No silence at a join: the level stays up across both.
  EXPECT_GT(RmsLevel(Pcm, 2, 0, 44100, 2.99, 0.02), 0.2);
  EXPECT_GT(RmsLevel(Pcm, 2, 0, 44100, 4.99, 0.02), 0.2);
  // The total is the sum of the inputs' lengths as their containers tell them (an MP3 counts its
  // encoder's delay and padding in, up to two packets).
  EXPECT_NEAR(Progress.back().TotalDuration, 9000000, 2 * Mp3Packet * 1e6);
  EXPECT_EQ(Progress.back().CurrentDuration, Progress.back().TotalDuration);

  // An MP3 that players can seek and time: a Xing (or, for constant rates, "Info") header in front.
  const std::string Data = ReadFile(Output);
  const size_t Tag = std::min(Data.find("Xing"), Data.find("Info"));
  EXPECT_LT(Tag, 256u);
  EXPECT_EQ(FFprobe(Output)["format"]["format_name"], "mp3");
}

TEST_F(EncoderMerge, JoinedInputsCutToTheLengthAsked) {
  const std::string A = Folder / "a.mp3", B = Folder / "b.mp3";
  MakeAudio(A, 2.0, 44100, 2, {{300, 0, -1, 0.5, -1}});
  MakeAudio(B, 2.0, 44100, 2, {{500, 0, -1, 0.5, -1}});
  TOutputOptions Options;
  Options.DisableVideo = true;
  Options.JoinInputs = true;
  Options.TimeLength = 3000000;
  const std::string Output = Folder / "joined.mp3";
  ASSERT_TRUE(Build({{A, TInputOptions()}, {B, TInputOptions()}, {A, TInputOptions()}}, Output, Options));
  Encoder.Start(0);
  ASSERT_FALSE(Ends.at(0).HasError) << Ends[0].ErrorText;
  EXPECT_NEAR(ProbeMedia(Output).First("audio")->DecodedDuration, 3.0, Mp3Packet);
  const auto Pcm = DecodeAudio(Output);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 500, 2.1, 0.8), 0.3);
  EXPECT_EQ(Progress.back().TotalDuration, 3000000);
}

struct TSoundOnly {
  const char* Name;
  const char* File;
  bool DisableVideo;
  const char* AudioCodec;  // as ffprobe names it
};

void PrintTo(const TSoundOnly& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class EncoderSoundOnly : public TEncoderTest, public testing::WithParamInterface<TSoundOnly> {};

TEST_P(EncoderSoundOnly, OutputCarriesNoPicture) {
  TMediaRecipe Recipe;
  Recipe.Audio = true;
  const std::string Source = Media("source.mp4", Recipe);
  TOutputOptions Options;
  Options.DisableVideo = GetParam().DisableVideo;
  const std::string Output = Folder / GetParam().File;
  Transcode(Source, Output, Options);
  const TMediaFacts Facts = ProbeMedia(Output);
  EXPECT_EQ(Facts.Count("video"), 0);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.First("audio")->Codec, GetParam().AudioCodec);
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, ProbeMedia(Source).First("audio")->DecodedDuration,
              Mp3Packet);
  EXPECT_EQ(Progress.back().FrameNumber, 0);
}

INSTANTIATE_TEST_SUITE_P(Sound, EncoderSoundOnly,
                         testing::Values(TSoundOnly{"Mp4WithoutVideo", "out.mp4", true, "aac"},
                                         TSoundOnly{"Mp3FromAVideo", "out.mp3", false, "mp3"},
                                         TSoundOnly{"OggWithoutVideo", "out.ogg", true, "vorbis"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(EncoderMerge, MapAndJoinDoNotGoTogether) {
  const std::string A = Folder / "a.mp3";
  MakeAudio(A, 1.0);
  TOutputOptions Options;
  Options.JoinInputs = true;
  Options.ExtOptions = "map=0:0";
  EXPECT_FALSE(Build(A, Folder / "x.mp3", Options));
  EXPECT_EQ(Encoder.LastErrMsg(), "map lines cannot be combined with JoinInputs");
}

// A copied stream is its source's packets from the beginning: what would need decoded pictures or a
// cut start, several sources, or a codec the container does not hold is refused before any file is made.
TEST_F(EncoderMerge, ACopyThatCannotKeepItsSourceIsRefused) {
  TMediaRecipe Recipe;
  Recipe.Duration = 1.0;
  Recipe.Audio = true;
  const std::string Video = Media("video.mp4", Recipe);
  const std::string Sound = Folder / "sound.wav";
  MakeAudio(Sound, 1.0);
  TInputOptions Cut;
  Cut.StartTime = 500000;
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, TInputOptions>> Inputs;
    const char* Output;
    std::string VideoCodec, AudioCodec;
    bool Hook, Join;
    int64_t StartTime;
    std::string Why;
  } Cases[] = {
      {"hook",
       {{Video, {}}},
       "hook.mp4",
       "copy",
       "aac",
       true,
       false,
       0,
       "the video hook needs decoded pictures"},
      {"start", {{Video, {}}}, "start.mp4", "copy", "aac", false, false, 200000, "not at a StartTime"},
      {"input cut", {{Video, Cut}}, "cut.mp4", "copy", "aac", false, false, 0, "has no packets to copy"},
      {"joined",
       {{Sound, {}}, {Sound, {}}},
       "joined.m4a",
       "",
       "copy",
       false,
       true,
       0,
       "the sound of joined inputs is encoded, not copied"},
      {"container",
       {{Video, {}}},
       "other.webm",
       "copy",
       "libvorbis",
       false,
       false,
       0,
       "the format \"webm\" does not take the codec \"h264\""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TOutputOptions Options = FastOutput(Case.VideoCodec, Case.AudioCodec);
    Options.HookEnabled = Case.Hook;
    Options.JoinInputs = Case.Join;
    Options.StartTime = Case.StartTime;
    const std::string Output = Folder / Case.Output;
    EXPECT_FALSE(Build(Case.Inputs, Output, Options));
    EXPECT_NE(Encoder.LastErrMsg().find(Case.Why), std::string::npos) << Encoder.LastErrMsg();
    Encoder.ClearTasks();
    std::set<std::string> Left;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder.Path()))
      Left.insert(Entry.path().filename().string());
    EXPECT_EQ(Left, (std::set<std::string>{"video.mp4", "sound.wav"}));
  }
}

// A copy ends where the output's length ends, by decoding time, and asked as "COPY" too.
TEST_F(EncoderMerge, ACopiedPictureEndsAtTheLengthAsked) {
  TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  const std::string Video = Media("video.mp4", Recipe);
  TOutputOptions Options = FastOutput("COPY", "aac");
  Options.TimeLength = 1000000;
  const std::string Output = Folder / "short.mkv";
  ASSERT_TRUE(Build(Video, Output, Options)) << Encoder.LastErrMsg();
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  ASSERT_FALSE(Ends[0].HasError) << Ends[0].ErrorText;
  const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Output);
  ASSERT_EQ(Frames.size(), 25u);  // 25 fps: frames 0 to 24, as they were
  for (size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Frames[I].Number, static_cast<int>(I));
}

}  // namespace
