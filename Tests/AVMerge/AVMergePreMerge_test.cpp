// The audio pre-merge: when the job joins its audio files, which files it joins, and the joined file.
// Lengths are in seconds where a user would think in minutes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "AVMerge/MergeTestKit.h"
#include "TestMedia.h"

namespace VaDirozEv {
namespace {

constexpr int64_t kSecond = 1'000'000;

// A worker whose encoder is set up as the job does it, so the steps can be run one by one.
class TStepWorker : public TAudioVideoMerge {
 public:
  explicit TStepWorker(const TTempFolder& Temp) {
    CreateEncoder();
    EXPECT_TRUE(LoadEncoderLibraries(""));
    Option.TempPath = WideDir(Temp);
  }
};

// Where a tone is heard in the joined file.
struct TStretch {
  double Start, Length, Frequency;
};

struct TPreMergeCase {
  const char* Name;
  std::vector<std::vector<TestSupport::TTone>> Files;  // each file's tones; its length is the last tone's end
  double Video;                                        // seconds
  bool LoopAudio;
  double Joined;                   // the joined file's expected length
  std::vector<TStretch> Heard;     // what plays where in it
  std::vector<double> NeverHeard;  // frequencies of files that must not be used
};

double LengthOf(const std::vector<TestSupport::TTone>& Tones) {
  return Tones.back().Start + Tones.back().Length;
}

TestSupport::TTone Tone(double Frequency, double Start, double Length) {
  TestSupport::TTone T;
  T.Frequency = Frequency;
  T.Start = Start;
  T.Length = Length;
  return T;
}

// Measures a stretch inset from its edges, where encoder delays and joins do not reach.
double LevelIn(const std::vector<int16_t>& Pcm, double Frequency, double Start, double Length) {
  return TestSupport::ToneLevel(Pcm, 2, 0, 44100, Frequency, Start + 0.15, Length - 0.3);
}

TEST(PreMerge, JoinsTheFilesOfTheWorkedExamples) {
  const std::vector<TPreMergeCase> Cases = {
      {"3+2 for 10, once",
       {{Tone(500, 0, 3)}, {Tone(800, 0, 2)}},
       10,
       false,
       5,
       {{0, 3, 500}, {3, 2, 800}},
       {}},
      {"3+2 for 10, looped",
       {{Tone(500, 0, 3)}, {Tone(800, 0, 2)}},
       10,
       true,
       10,
       {{0, 3, 500}, {3, 2, 800}, {5, 3, 500}, {8, 2, 800}},
       {}},
      {"3+4+5 for 6",
       {{Tone(500, 0, 3)}, {Tone(800, 0, 4)}, {Tone(1300, 0, 5)}},
       6,
       false,
       6,
       {{0, 3, 500}, {3, 3, 800}},
       {1300}},
      {"4 looped for 10",
       {{Tone(500, 0, 2), Tone(800, 2, 2)}},
       10,
       true,
       10,
       {{0, 2, 500}, {2, 2, 800}, {4, 2, 500}, {6, 2, 800}, {8, 2, 500}},
       {}},
  };
  for (const TPreMergeCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Temp;
    TStepWorker Worker(Temp);
    for (size_t I = 0; I < Case.Files.size(); ++I) {
      const std::string Name = "in" + std::to_string(I) + ".wav";
      TestSupport::MakeAudio(Temp / Name, LengthOf(Case.Files[I]), 44100, 2, Case.Files[I]);
      Worker.Option.AudioFiles.push_back(WidePath(Temp, Name));
    }
    Worker.Option.LoopAudio = Case.LoopAudio;
    Worker.VideoDuration = static_cast<int64_t>(Case.Video * kSecond);

    ASSERT_TRUE(Worker.CheckMergeAudio());
    Worker.MergeAudio();
    ASSERT_EQ(Worker.ErrMsg, u"");

    // TempPath, a GUID and ".mp3", nothing between them.
    const std::string Joined = Rtl::WideToUtf8(Worker.TempAudioFile);
    const std::string Dir = Rtl::WideToUtf8(Worker.Option.TempPath);
    ASSERT_EQ(Joined.substr(0, Dir.size()), Dir);
    EXPECT_EQ(Joined.size(), Dir.size() + 36 + 4);
    EXPECT_EQ(Joined.substr(Joined.size() - 4), ".mp3");

    const auto Facts = TestSupport::ProbeMedia(Joined);
    ASSERT_EQ(Facts.Count("audio"), 1);
    EXPECT_EQ(Facts.Count("video"), 0);
    EXPECT_EQ(Facts.First("audio")->Codec, "mp3");
    EXPECT_EQ(Facts.First("audio")->SampleRate, 44100);
    EXPECT_EQ(Facts.First("audio")->Channels, 2);
    EXPECT_NEAR(Facts.First("audio")->DecodedDuration, Case.Joined, 0.06);

    const auto Pcm = TestSupport::DecodeAudio(Joined);
    for (const TStretch& S : Case.Heard) {
      SCOPED_TRACE(std::to_string(S.Frequency) + " Hz at " + std::to_string(S.Start) + " s");
      EXPECT_GT(LevelIn(Pcm, S.Frequency, S.Start, S.Length), 0.3);
      for (const TStretch& Other : Case.Heard) {
        if (Other.Frequency != S.Frequency) {
          EXPECT_LT(LevelIn(Pcm, Other.Frequency, S.Start, S.Length), 0.05);
        }
      }
    }
    for (double Frequency : Case.NeverHeard) {
      EXPECT_LT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, Frequency, 0, Case.Joined), 0.02);
    }
  }
}

// A running total that reaches the video exactly ends the adding: the unreadable file after it is never
// given to the encoder.
TEST(PreMerge, AnExactTotalStopsAtThatFile) {
  TTempFolder Temp;
  TStepWorker Worker(Temp);
  TestSupport::MakeAudio(Temp / "a.wav", 3, 44100, 2, {Tone(500, 0, 3)});
  TestSupport::MakeAudio(Temp / "b.wav", 2, 44100, 2, {Tone(800, 0, 2)});
  std::ofstream(Temp / "broken.wav") << "not a sound file";
  Worker.Option.AudioFiles = {WidePath(Temp, "a.wav"), WidePath(Temp, "b.wav"), WidePath(Temp, "broken.wav")};
  Worker.Option.LoopAudio = true;
  ASSERT_EQ(Worker.GetFileDuration(WidePath(Temp, "a.wav")), 3 * kSecond);
  ASSERT_EQ(Worker.GetFileDuration(WidePath(Temp, "b.wav")), 2 * kSecond);
  Worker.VideoDuration = 5 * kSecond;

  ASSERT_TRUE(Worker.CheckMergeAudio());
  EXPECT_NO_THROW(Worker.MergeAudio());
  ASSERT_EQ(Worker.ErrMsg, u"");
  const auto Pcm = TestSupport::DecodeAudio(Rtl::WideToUtf8(Worker.TempAudioFile));
  EXPECT_NEAR(static_cast<double>(Pcm.size()) / 2 / 44100, 5, 0.06);
  EXPECT_GT(LevelIn(Pcm, 500, 0, 3), 0.3);
  EXPECT_GT(LevelIn(Pcm, 800, 3, 2), 0.3);
}

// Whether the job joins at all is decided by the first file alone, then by the list and LoopAudio.
TEST(PreMerge, IsNeededOnlyWhenTheFirstFileIsShortAndMoreIsAsked) {
  TTempFolder Temp;
  TStepWorker Worker(Temp);
  TestSupport::MakeAudio(Temp / "four.wav", 4, 44100, 2);
  TestSupport::MakeAudio(Temp / "one.wav", 1, 44100, 2);
  const WideString Four = WidePath(Temp, "four.wav"), One = WidePath(Temp, "one.wav");
  struct TDecision {
    double Video;
    std::vector<WideString> Files;
    bool LoopAudio;
    bool Needed;
  };
  const std::vector<TDecision> Decisions = {
      {4, {Four}, true, false},            // exactly as long as the video
      {3, {Four, One, One}, true, false},  // longer: the other files are not used
      {6, {Four}, false, false},           // short, but nothing more asked
      {6, {Four}, true, true},
      {6, {Four, One}, false, true},
  };
  for (const TDecision& D : Decisions) {
    Worker.VideoDuration = static_cast<int64_t>(D.Video * kSecond);
    Worker.Option.AudioFiles = D.Files;
    Worker.Option.LoopAudio = D.LoopAudio;
    EXPECT_EQ(Worker.CheckMergeAudio(), D.Needed) << D.Video << " s, " << D.Files.size() << " files";
  }
}

// Sources of other rates and channel counts play at their own speed in the 44.1 kHz joined file.
TEST(PreMerge, JoinsSourcesOfDifferentRatesAtTheRightSpeed) {
  TTempFolder Temp;
  TStepWorker Worker(Temp);
  TestSupport::MakeAudio(Temp / "low.wav", 1, 22050, 1, {Tone(500, 0, 1)});
  TestSupport::MakeAudio(Temp / "high.wav", 1, 48000, 2, {Tone(2000, 0, 1)});
  Worker.Option.AudioFiles = {WidePath(Temp, "low.wav"), WidePath(Temp, "high.wav")};
  Worker.VideoDuration = 2 * kSecond;
  ASSERT_TRUE(Worker.CheckMergeAudio());
  Worker.MergeAudio();
  ASSERT_EQ(Worker.ErrMsg, u"");
  const auto Pcm = TestSupport::DecodeAudio(Rtl::WideToUtf8(Worker.TempAudioFile));
  EXPECT_NEAR(static_cast<double>(Pcm.size()) / 2 / 44100, 2, 0.06);
  EXPECT_GT(LevelIn(Pcm, 500, 0, 1), 0.3);
  EXPECT_GT(LevelIn(Pcm, 2000, 1, 1), 0.3);
  // At the wrong speed the tones would sound at 1000 Hz and 1837.5 Hz.
  EXPECT_LT(LevelIn(Pcm, 1000, 0, 1), 0.05);
  EXPECT_LT(LevelIn(Pcm, 1837.5, 1, 1), 0.05);
}

// Each job names its joined file anew, so jobs sharing one TempPath keep their files apart.
TEST(PreMerge, JobsSharingATempPathWriteDifferentFiles) {
  TTempFolder Temp;
  TestSupport::MakeAudio(Temp / "a.wav", 1, 44100, 2, {Tone(500, 0, 1)});
  TestSupport::MakeAudio(Temp / "b.wav", 1, 44100, 2, {Tone(800, 0, 1)});
  TStepWorker First(Temp), Second(Temp);
  First.Option.AudioFiles = {WidePath(Temp, "a.wav")};
  Second.Option.AudioFiles = {WidePath(Temp, "b.wav")};
  for (TStepWorker* Worker : {&First, &Second}) {
    Worker->Option.LoopAudio = true;
    Worker->VideoDuration = 2 * kSecond;
    Worker->MergeAudio();
    ASSERT_EQ(Worker->ErrMsg, u"");
  }
  ASSERT_NE(First.TempAudioFile, Second.TempAudioFile);
  const auto One = TestSupport::DecodeAudio(Rtl::WideToUtf8(First.TempAudioFile));
  const auto Two = TestSupport::DecodeAudio(Rtl::WideToUtf8(Second.TempAudioFile));
  EXPECT_GT(LevelIn(One, 500, 0, 2), 0.3);
  EXPECT_GT(LevelIn(Two, 800, 0, 2), 0.3);
  EXPECT_EQ(FilesIn(Temp).size(), 4u);
}

// A header-only WAV file: readable, no samples, length 0.
void WriteEmptyWave(const std::string& Path) {
  const unsigned char Header[44] = {
      'R', 'I', 'F',  'F',  36, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
      2,   0,   0x44, 0xAC, 0,  0, 0x10, 0xB1, 2,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Header), sizeof Header);
}

// Files that all report no length cannot cover the video; repeating them would never end.
TEST(PreMerge, ALoopOfFilesWithoutLengthStopsAfterOnePass) {
  TTempFolder Temp;
  TStepWorker Worker(Temp);
  WriteEmptyWave(Temp / "e1.wav");
  WriteEmptyWave(Temp / "e2.wav");
  Worker.Option.AudioFiles = {WidePath(Temp, "e1.wav"), WidePath(Temp, "e2.wav")};
  Worker.Option.LoopAudio = true;
  Worker.VideoDuration = 3 * kSecond;
  ASSERT_EQ(Worker.GetFileDuration(WidePath(Temp, "e1.wav")), 0);
  ASSERT_TRUE(Worker.CheckMergeAudio());
  EXPECT_NO_THROW(Worker.SetInputOutput_Audio());
  EXPECT_EQ(Worker.Encoder->GetTasksCount(), 1);
  EXPECT_FALSE(Worker.TempAudioFile.empty());
}

// The whole job with such files ends too: not one of them gives a sample, the job says so naming the
// first, and leaves nothing behind.
TEST(PreMerge, AJobWithFilesWithoutLengthEndsWithAnErrorAndLeavesNothing) {
  TTempFolder Temp;
  TestSupport::TMediaRecipe Video;
  Video.Duration = 2;
  TestSupport::MakeMedia(Temp / "video.mp4", Video);
  WriteEmptyWave(Temp / "e1.wav");
  WriteEmptyWave(Temp / "e2.wav");
  THostView Host;
  TAudioVideoMergeThread Thread;
  Host.Attach(Thread.Option);
  Thread.Option.TempPath = WideDir(Temp);
  Thread.Option.VideoFile = WidePath(Temp, "video.mp4");
  Thread.Option.AudioFiles = {WidePath(Temp, "e1.wav"), WidePath(Temp, "e2.wav")};
  Thread.Option.OutputFile = WidePath(Temp, "out.mp4");
  Thread.Option.OutputConfig = UserConfig(ZaZorivOD::vfMP4, 160, 120);
  Thread.Option.LoopAudio = true;
  Thread.Start();
  Thread.WaitFor();
  const std::string Text = Rtl::WideToUtf8(Thread.ErrMsg);
  EXPECT_EQ(Text.rfind("\"" + Temp / "e1.wav" + "\" has no decodable sound", 0), 0u) << Text;
  const TEvents Events = Host.Take();
  ASSERT_GE(Events.size(), 2u);
  EXPECT_EQ(TEvents(Events.end() - 2, Events.end()), (TEvents{"E:" + Text, "onE:" + Text}));
  EXPECT_EQ(FilesIn(Temp), (std::vector<std::string>{"e1.wav", "e2.wav", "video.mp4"}));
}

// Inputs the encoder refuses stop the step with an error raised, before anything is written.
TEST(PreMerge, ARefusedInputOrOutputRaises) {
  TTempFolder Temp;
  TStepWorker Worker(Temp);
  TestSupport::MakeAudio(Temp / "a.wav", 1, 44100, 2);
  std::ofstream(Temp / "broken.wav") << "not a sound file";
  Worker.Option.AudioFiles = {WidePath(Temp, "a.wav"), WidePath(Temp, "broken.wav")};
  Worker.VideoDuration = 3 * kSecond;
  try {
    Worker.MergeAudio();
    ADD_FAILURE() << "no error raised";
  } catch (const Rtl::Exception& Error) {
    EXPECT_EQ(std::string(Error.what()).rfind("***File open error: ", 0), 0u) << Error.what();
    EXPECT_GT(std::string(Error.what()).size(), std::string("***File open error: ").size());
  }
  EXPECT_TRUE(Worker.TempAudioFile.empty());

  Worker.Option.AudioFiles = {WidePath(Temp, "a.wav")};
  Worker.Option.LoopAudio = true;
  Worker.Option.TempPath = WideDir(Temp) + u"missing/";
  try {
    Worker.MergeAudio();
    ADD_FAILURE() << "no error raised";
  } catch (const Rtl::Exception& Error) {
    EXPECT_EQ(std::string(Error.what()).rfind("***Cannot do convert, error: ", 0), 0u) << Error.what();
  }
  EXPECT_EQ(FilesIn(Temp), (std::vector<std::string>{"a.wav", "broken.wav"}));
}

}  // namespace
}  // namespace VaDirozEv
