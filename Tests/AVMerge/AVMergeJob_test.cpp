// Whole merge jobs as a host runs them: the output decoded back, the notifications in the order the
// host sees them, errors and cancellation, and nothing left in the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "AVMerge/MergeTestKit.h"
#include "TestMedia.h"

namespace VaDirozEv {
namespace {

constexpr double kFrame = 1.0 / 25;

TestSupport::TTone Tone(double Frequency, double Start = 0, double Length = -1) {
  TestSupport::TTone T;
  T.Frequency = Frequency;
  T.Start = Start;
  T.Length = Length;
  return T;
}

// A 160x120 25 fps H.264 video of Seconds with its own 440 Hz sound.
void MakeVideo(const std::string& Path, double Seconds, bool AudioFirst = false) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Audio = true;
  Recipe.Tones = {Tone(440)};
  Recipe.AudioFirst = AudioFirst;
  TestSupport::MakeMedia(Path, Recipe);
}

// The job a host would describe: the video, its audio files, an MP4 output at the video's size.
void Describe(TAVMergeOption& Option, const TTempFolder& Temp, std::vector<std::string> AudioFiles,
              bool LoopAudio = false) {
  Option.TempPath = WideDir(Temp);
  Option.VideoFile = WidePath(Temp, "video.mp4");
  for (const auto& Name : AudioFiles) Option.AudioFiles.push_back(WidePath(Temp, Name));
  Option.OutputFile = WidePath(Temp, "out.mp4");
  Option.OutputConfig = UserConfig(ZaZorivOD::vfMP4, 160, 120);
  Option.LoopAudio = LoopAudio;
}

// Runs the job on its thread and waits for it.
void RunThread(TAudioVideoMergeThread& Thread) {
  Thread.Start();
  Thread.WaitFor();
}

// The files a job leaves behind beside its inputs.
std::vector<std::string> LeftOver(const TTempFolder& Temp, std::vector<std::string> Inputs) {
  std::vector<std::string> Rest;
  for (const auto& Name : FilesIn(Temp)) {
    if (std::find(Inputs.begin(), Inputs.end(), Name) == Inputs.end()) Rest.push_back(Name);
  }
  return Rest;
}

double Level(const std::vector<int16_t>& Pcm, double Frequency, double Start, double Length) {
  return TestSupport::ToneLevel(Pcm, 2, 0, 44100, Frequency, Start, Length);
}

std::vector<std::string> ProgressOnly(const TEvents& Events) {
  std::vector<std::string> Result;
  for (const auto& E : Events) {
    if (E[0] == 'P') Result.push_back(E);
  }
  return Result;
}

TEST(MergeJob, ALongerAudioReplacesTheSoundAndEndsWithTheVideo) {
  TTempFolder Temp;
  MakeVideo(Temp / "video.mp4", 2);
  TestSupport::MakeAudio(Temp / "long.mp3", 3, 44100, 2, {Tone(1000)});
  THostView Host;
  ZiVovarivo::TLog Log;
  {
    TAudioVideoMergeThread Thread;
    Describe(Thread.Option, Temp, {"long.mp3"});
    Thread.Option.Log = &Log;
    Host.Attach(Thread.Option);
    RunThread(Thread);
    ASSERT_EQ(Thread.ErrMsg, u"");
  }
  const std::string Output = Temp / "out.mp4";
  const auto Facts = TestSupport::ProbeMedia(Output);
  ASSERT_EQ(Facts.Count("video"), 1);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.First("video")->Codec, "h264");
  EXPECT_EQ(Facts.First("audio")->Codec, "aac");
  EXPECT_NEAR(Facts.Duration, 2, kFrame);
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 2, kFrame);
  ExpectVideosPicture(Output, 50);
  const auto Pcm = TestSupport::DecodeAudio(Output);
  EXPECT_GT(Level(Pcm, 1000, 0.1, 1.8), 0.3);
  EXPECT_LT(Level(Pcm, 440, 0, 2), 0.01);

  // One run: progress up to a single 100, then the finish and its callback, nothing left behind.
  const TEvents Events = Host.Take();
  ASSERT_GE(Events.size(), 4u);
  EXPECT_EQ(TEvents(Events.end() - 4, Events.end()), (TEvents{"P100", "onP100", "F", "onF"}));
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "P100"), 1);
  const auto Lines = Log.Lines();
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), u"MergeAudio.."), 0);
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), u"Start MergeAV"), 1);
  EXPECT_EQ(LeftOver(Temp, {"video.mp4", "long.mp3"}), (std::vector<std::string>{"out.mp4"}));
}

TEST(MergeJob, AShorterAudioWithoutLoopEndsBeforeThePicture) {
  TTempFolder Temp;
  MakeVideo(Temp / "video.mp4", 2);
  TestSupport::MakeAudio(Temp / "short.mp3", 1, 44100, 2, {Tone(1000)});
  TAudioVideoMergeThread Thread;
  Describe(Thread.Option, Temp, {"short.mp3"});
  RunThread(Thread);
  ASSERT_EQ(Thread.ErrMsg, u"");
  const std::string Output = Temp / "out.mp4";
  ExpectVideosPicture(Output, 50);
  const auto Facts = TestSupport::ProbeMedia(Output);
  EXPECT_NEAR(Facts.Duration, 2, kFrame);
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 1, 0.05);
  const auto Pcm = TestSupport::DecodeAudio(Output);
  EXPECT_GT(Level(Pcm, 1000, 0.1, 0.8), 0.3);
  EXPECT_LT(Level(Pcm, 440, 0, 2), 0.01);
}

// The video's stream is its second (index 1): the picture is still taken from it, and its own sound
// (index 0) is left out.
TEST(MergeJob, TakesTheVideoStreamByItsIndex) {
  TTempFolder Temp;
  MakeVideo(Temp / "video.mp4", 1, true);
  ASSERT_EQ(TestSupport::FFprobe(Temp / "video.mp4")["streams"][1]["codec_type"], "video");
  TestSupport::MakeAudio(Temp / "tone.mp3", 1.5, 44100, 2, {Tone(1000)});
  TAudioVideoMergeThread Thread;
  Describe(Thread.Option, Temp, {"tone.mp3"});
  RunThread(Thread);
  ASSERT_EQ(Thread.ErrMsg, u"");
  ExpectVideosPicture(Temp / "out.mp4", 25);
  const auto Pcm = TestSupport::DecodeAudio(Temp / "out.mp4");
  EXPECT_GT(Level(Pcm, 1000, 0.1, 0.8), 0.3);
  EXPECT_LT(Level(Pcm, 440, 0, 1), 0.01);
}

// Two short files looped under a 3 s video: joined first (step one of two), then muxed (step two).
TEST(MergeJob, WithAPreMergeRunsTwoStepsAndRemovesTheJoinedFile) {
  TTempFolder Temp;
  MakeVideo(Temp / "video.mp4", 3);
  TestSupport::MakeAudio(Temp / "a.mp3", 1, 44100, 2, {Tone(1000)});
  TestSupport::MakeAudio(Temp / "b.wav", 1, 48000, 1, {Tone(1500)});
  THostView Host;
  ZiVovarivo::TLog Log;
  {
    TAudioVideoMergeThread Thread;
    Describe(Thread.Option, Temp, {"a.mp3", "b.wav"}, true);
    Thread.Option.Log = &Log;
    Host.Attach(Thread.Option);
    RunThread(Thread);
    ASSERT_EQ(Thread.ErrMsg, u"");
  }
  const std::string Output = Temp / "out.mp4";
  ExpectVideosPicture(Output, 75);
  const auto Pcm = TestSupport::DecodeAudio(Output);
  EXPECT_NEAR(TestSupport::ProbeMedia(Output).First("audio")->DecodedDuration, 3, 0.06);
  EXPECT_GT(Level(Pcm, 1000, 0.15, 0.7), 0.3);
  EXPECT_GT(Level(Pcm, 1500, 1.15, 0.7), 0.3);
  EXPECT_GT(Level(Pcm, 1000, 2.15, 0.7), 0.3);
  EXPECT_LT(Level(Pcm, 1500, 2.15, 0.7), 0.05);
  EXPECT_LT(Level(Pcm, 440, 0, 3), 0.01);

  const TEvents Events = Host.Take();
  const auto Progress = ProgressOnly(Events);
  std::vector<int> Values;
  for (const auto& P : Progress) Values.push_back(std::stoi(P.substr(1)));
  ASSERT_FALSE(Values.empty());
  EXPECT_TRUE(std::is_sorted(Values.begin(), Values.end()));
  EXPECT_TRUE(std::any_of(Values.begin(), Values.end(), [](int V) { return V > 0 && V <= 50; }));
  EXPECT_TRUE(std::any_of(Values.begin(), Values.end(), [](int V) { return V > 50 && V < 100; }));
  EXPECT_EQ(std::count(Values.begin(), Values.end(), 100), 1);
  // Every message is followed by its callback; the job ends with 100, the finish and OnFinish.
  for (size_t I = 0; I + 1 < Events.size(); I += 2) EXPECT_EQ("on" + Events[I], Events[I + 1]);
  EXPECT_EQ(TEvents(Events.end() - 4, Events.end()), (TEvents{"P100", "onP100", "F", "onF"}));

  const auto Lines = Log.Lines();
  const auto Where = [&Lines](const WideString& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) - Lines.begin();
  };
  EXPECT_LT(Where(u"TAudioVideoMergeThread.StartMerge"), Where(u"MergeAudio.."));
  EXPECT_LT(Where(u"MergeAudio.."), Where(u"InitOutputOptions.."));
  EXPECT_LT(Where(u"InitOutputOptions.."), Where(u"Encoder.Start..."));
  EXPECT_LT(Where(u"Encoder.Start..."), Where(u"Start MergeAV"));
  EXPECT_LT(Where(u"Start MergeAV"), Where(u"SetOutputFile"));
  EXPECT_LT(Where(u"SetOutputFile"), Where(u"TAudioVideoMerge.Destroy"));
  EXPECT_LT(Where(u"TAudioVideoMerge.Destroy end"), static_cast<long>(Lines.size()));
  EXPECT_EQ(Lines.back(), u"TAudioVideoMergeThread.SafeExecute...end");
  EXPECT_EQ(LeftOver(Temp, {"video.mp4", "a.mp3", "b.wav"}), (std::vector<std::string>{"out.mp4"}));
}

// Driven by the host on its own thread, the worker posts the finish itself.
TEST(MergeJob, AWorkerWithoutAThreadReportsItsOwnFinish) {
  // A looped half second needs the pre-merge (two runs); a longer file is muxed at once (one run).
  for (const double AudioLength : {0.5, 1.5}) {
    SCOPED_TRACE(AudioLength);
    TTempFolder Temp;
    MakeVideo(Temp / "video.mp4", 1);
    TestSupport::MakeAudio(Temp / "a.mp3", AudioLength, 44100, 2, {Tone(1000)});
    THostView Host;
    {
      TAudioVideoMerge Worker;
      Describe(Worker.Option, Temp, {"a.mp3"}, true);
      Host.Attach(Worker.Option);
      Worker.StartMerge();
      ASSERT_EQ(Worker.ErrMsg, u"");
      EXPECT_EQ(Worker.StepCount, AudioLength < 1 ? 2 : 1);
      EXPECT_EQ(Worker.CurrentStep, AudioLength < 1 ? 1 : 0);
      EXPECT_EQ(Worker.Progress, 100);
    }
    const TEvents Events = Host.Take();
    ASSERT_GE(Events.size(), 4u);
    EXPECT_EQ(TEvents(Events.end() - 4, Events.end()), (TEvents{"P100", "onP100", "F", "onF"}));
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "F"), 1);
    const auto Pcm = TestSupport::DecodeAudio(Temp / "out.mp4");
    EXPECT_GT(Level(Pcm, 1000, 0.1, 0.8), 0.3);
    EXPECT_EQ(LeftOver(Temp, {"video.mp4", "a.mp3"}), (std::vector<std::string>{"out.mp4"}));
  }
}

struct TFailureCase {
  const char* Name;
  std::function<void(TAVMergeOption&, const TTempFolder&)> Prepare;
  std::string Text;  // the error text, or its start when Prefix is set
  bool Prefix;
  std::vector<WideString> Logged;   // lines the job must have logged
  std::vector<WideString> Skipped;  // lines it must not have logged
};

void Garbage(const std::string& Path) {
  std::ofstream(Path) << "this is no media file";
}

std::vector<TFailureCase> FailureCases() {
  return {
      {"no video stream",
       [](TAVMergeOption& O, const TTempFolder& T) {
         TestSupport::MakeAudio(T / "video.mp4", 1, 44100, 2, {TestSupport::TTone()}, "aac");
         TestSupport::MakeAudio(T / "a.mp3", 1, 44100, 2);
         O.AudioFiles = {WidePath(T, "a.mp3")};
       },
       "No video stream",
       false,
       {u"VideoStreamCount:0"},
       {u"Get Audio file information."}},
      {"no audio stream",
       [](TAVMergeOption& O, const TTempFolder& T) {
         TestSupport::MakeMedia(T / "video.mp4", TestSupport::TMediaRecipe());
         TestSupport::MakeMedia(T / "silent.mp4", TestSupport::TMediaRecipe());
         O.AudioFiles = {WidePath(T, "silent.mp4")};
       },
       "No audio stream",
       false,
       {u"VideoStreamCount:1", u"AudioStreamCount:0"},
       {u"SetOutputFile"}},
      {"both unreadable",
       [](TAVMergeOption& O, const TTempFolder& T) {
         Garbage(T / "video.mp4");
         Garbage(T / "a.mp3");
         O.AudioFiles = {WidePath(T, "a.mp3")};
       },
       "Video file open error: ",
       true,
       {u"Get Video file information."},
       {u"Get Audio file information."}},
      {"audio unreadable",
       [](TAVMergeOption& O, const TTempFolder& T) {
         MakeVideo(T / "video.mp4", 1);
         Garbage(T / "a.mp3");
         O.AudioFiles = {WidePath(T, "a.mp3")};
       },
       "Audio file open error: ",
       true,
       {u"VideoStreamCount:1", u"Get Audio file information."},
       {}},
      {"output refused",
       [](TAVMergeOption& O, const TTempFolder& T) {
         MakeVideo(T / "video.mp4", 1);
         TestSupport::MakeAudio(T / "a.mp3", 1, 44100, 2);
         O.AudioFiles = {WidePath(T, "a.mp3")};
         O.OutputFile = WidePath(T, "missing/out.mp4");
       },
       "SetOutputFile error: ",
       true,
       {u"SetOutputFile", u"Output frameSize: 160x120"},
       {}},
      {"no media libraries",
       [](TAVMergeOption& O, const TTempFolder& T) {
         MakeVideo(T / "video.mp4", 1);
         TestSupport::MakeAudio(T / "a.mp3", 1, 44100, 2);
         O.AudioFiles = {WidePath(T, "a.mp3")};
         O.LibPath = WideDir(T);
       },
       "Error:",
       true,
       {},
       {u"Start MergeAV", u"Get Video file information."}},
  };
}

void ExpectError(const std::string& Actual, const TFailureCase& Case) {
  if (Case.Prefix) {
    EXPECT_EQ(Actual.rfind(Case.Text, 0), 0u) << Actual;
    EXPECT_GT(Actual.size(), Case.Text.size()) << "the pack's own text is missing";
  } else {
    EXPECT_EQ(Actual, Case.Text);
  }
}

void ExpectLogged(const ZiVovarivo::TLog& Log, const TFailureCase& Case) {
  const auto Lines = Log.Lines();
  for (const auto& Line : Case.Logged) EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Line), 1);
  for (const auto& Line : Case.Skipped) EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Line), 0);
}

// Run by the thread, a failed check is reported once: the error message with its text and OnError.
TEST(MergeJobFailure, TheThreadReportsTheFirstFailedCheckOnce) {
  for (const TFailureCase& Case : FailureCases()) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Temp;
    THostView Host;
    ZiVovarivo::TLog Log;
    {
      TAudioVideoMergeThread Thread;
      Describe(Thread.Option, Temp, {});
      Case.Prepare(Thread.Option, Temp);
      Thread.Option.Log = &Log;
      Host.Attach(Thread.Option);
      const auto Inputs = FilesIn(Temp);
      RunThread(Thread);
      ExpectError(Rtl::WideToUtf8(Thread.ErrMsg), Case);
      const TEvents Events = Host.Take();
      ASSERT_EQ(Events.size(), 2u);
      EXPECT_EQ(Events[0], "E:" + Rtl::WideToUtf8(Thread.ErrMsg));
      EXPECT_EQ(Events[1], "onE:" + Rtl::WideToUtf8(Thread.ErrMsg));
      EXPECT_EQ(FilesIn(Temp), Inputs) << "nothing may be written";
    }
    ExpectLogged(Log, Case);
  }
}

// Driven by the host, the worker reports the failure when it happens and again at the end of the job.
TEST(MergeJobFailure, AWorkerWithoutAThreadReportsAtTheCheckAndAtTheEnd) {
  for (const TFailureCase& Case : FailureCases()) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Temp;
    THostView Host;
    TAudioVideoMerge Worker;
    Describe(Worker.Option, Temp, {});
    Case.Prepare(Worker.Option, Temp);
    Host.Attach(Worker.Option);
    Worker.StartMerge();
    ExpectError(Rtl::WideToUtf8(Worker.ErrMsg), Case);
    const std::string E = "E:" + Rtl::WideToUtf8(Worker.ErrMsg),
                      OnE = "onE:" + Rtl::WideToUtf8(Worker.ErrMsg);
    // The library load ends the job at once; the checks of the muxing step are reported again at its end.
    const bool AtOnce = Rtl::WideToUtf8(Worker.ErrMsg).rfind("Error:", 0) == 0;
    EXPECT_EQ(Host.Take(), (AtOnce ? TEvents{E, OnE} : TEvents{E, OnE, E, OnE}));
  }
}

// A file the pre-merge cannot add raises an error that leaves the job; the thread reports it.
TEST(MergeJobFailure, AnErrorRaisedByThePreMergeReachesTheThreadAndLeavesNoFile) {
  TTempFolder Temp;
  MakeVideo(Temp / "video.mp4", 2);
  TestSupport::MakeAudio(Temp / "a.mp3", 1, 44100, 2);
  Garbage(Temp / "broken.mp3");
  THostView Host;
  ZiVovarivo::TLog Log;
  WideString Text;
  {
    TAudioVideoMergeThread Thread;
    Describe(Thread.Option, Temp, {"a.mp3", "broken.mp3"});
    Thread.Option.Log = &Log;
    Host.Attach(Thread.Option);
    RunThread(Thread);
    Text = Thread.ErrMsg;
  }
  EXPECT_EQ(Text.rfind(u"***File open error: ", 0), 0u) << Rtl::WideToUtf8(Text);
  EXPECT_EQ(Host.Take(), (TEvents{"E:" + Rtl::WideToUtf8(Text), "onE:" + Rtl::WideToUtf8(Text)}));
  // The worker is freed on the way out, before the thread logs what escaped it.
  const auto Lines = Log.Lines();
  ASSERT_GE(Lines.size(), 3u);
  EXPECT_EQ((std::vector<WideString>(Lines.end() - 3, Lines.end())),
            (std::vector<WideString>{u"TAudioVideoMerge.Destroy", u"TAudioVideoMerge.Destroy end",
                                     u"TAudioVideoMergeThread get error:" + Text}));
  EXPECT_EQ(LeftOver(Temp, {"video.mp4", "a.mp3", "broken.mp3"}), std::vector<std::string>{});
}

// Audio files that open but give not one sample (empty, or a header that no frame decodes by): the job
// fails naming the first of them, as a publication without a picture does, and writes nothing.
TEST(MergeJobFailure, AudioFilesWithoutADecodableSampleFailTheJobAndWriteNothing) {
  const std::vector<std::vector<std::string>> Cases = {
      {"empty.flac"}, {"damaged.flac"}, {"empty.flac", "damaged.flac"}};
  for (const auto& AudioFiles : Cases) {
    SCOPED_TRACE(AudioFiles.back());
    TTempFolder Temp;
    MakeVideo(Temp / "video.mp4", 1);
    std::ofstream(Temp / "empty.flac").close();
    TestSupport::MakeAudio(Temp / "damaged.flac", 1, 44100, 2, {TestSupport::TTone()}, "flac");
    TestSupport::DamageFlacHeader(Temp / "damaged.flac");
    const auto Inputs = FilesIn(Temp);
    THostView Host;
    WideString Text;
    {
      TAudioVideoMergeThread Thread;
      Describe(Thread.Option, Temp, AudioFiles, true);
      Host.Attach(Thread.Option);
      RunThread(Thread);
      Text = Thread.ErrMsg;
    }
    const std::string Expected = "\"" + Temp / AudioFiles.front() + "\" has no decodable sound";
    EXPECT_EQ(Rtl::WideToUtf8(Text), Expected);
    EXPECT_EQ(Host.Take(), (TEvents{"E:" + Expected, "onE:" + Expected}));
    EXPECT_EQ(FilesIn(Temp), Inputs) << "nothing may be written";
  }
}

// The host stops the job: at the next progress event the job ends with "User Cancel", posts neither
// finish nor error, and leaves no joined file behind, whichever of its two runs it was in.
TEST(MergeJobCancel, ACancelledJobPostsNothingAndLeavesNoTemporaryFile) {
  for (const bool BeforeStart : {true, false}) {
    SCOPED_TRACE(BeforeStart ? "stopped before it started" : "stopped at its first progress");
    TTempFolder Temp;
    MakeVideo(Temp / "video.mp4", 2);
    TestSupport::MakeAudio(Temp / "a.wav", 1, 44100, 2);
    THostView Host;
    ZiVovarivo::TLog Log;
    {
      TAudioVideoMergeThread Thread;
      Describe(Thread.Option, Temp, {"a.wav"}, true);
      Thread.Option.Log = &Log;
      Host.Attach(Thread.Option);
      const auto Record = Thread.Option.OnProgress;
      Thread.Option.OnProgress = [&Thread, Record](uint8_t Percent) {
        Record(Percent);
        Thread.Terminate();
      };
      if (BeforeStart) Thread.Terminate();
      RunThread(Thread);
      EXPECT_EQ(Thread.ErrMsg, u"User Cancel");
    }
    const TEvents Events = Host.Take();
    EXPECT_EQ(ProgressOnly(Events).size() * 2, Events.size()) << "only progress and its callbacks";
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "P100"), 0);
    const auto Lines = Log.Lines();
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), u"TAudioVideoMergeThread get error:User Cancel"), 1);
    const auto Rest = LeftOver(Temp, {"video.mp4", "a.wav", "out.mp4"});
    EXPECT_EQ(Rest, std::vector<std::string>{});
    if (BeforeStart) {
      // The first progress event of the first run ends it: nothing reported, nothing muxed.
      EXPECT_EQ(Events, TEvents{});
      EXPECT_EQ(std::count(Lines.begin(), Lines.end(), u"Start MergeAV"), 0);
      EXPECT_EQ(FilesIn(Temp), (std::vector<std::string>{"a.wav", "video.mp4"}));
    }
  }
}

// With neither window nor callbacks the job still runs and logs.
TEST(MergeJob, RunsWithoutAnyNotification) {
  TTempFolder Temp;
  MakeVideo(Temp / "video.mp4", 1);
  TestSupport::MakeAudio(Temp / "a.mp3", 1, 44100, 2, {Tone(1000)});
  ZiVovarivo::TLog Log;
  {
    TAudioVideoMergeThread Thread;
    Describe(Thread.Option, Temp, {"a.mp3"});
    Thread.Option.Log = &Log;
    RunThread(Thread);
    ASSERT_EQ(Thread.ErrMsg, u"");
  }
  EXPECT_EQ(Log.Lines().front(), u"TAudioVideoMergeThread.SafeExecute...");
  EXPECT_GT(Level(TestSupport::DecodeAudio(Temp / "out.mp4"), 1000, 0.1, 0.8), 0.3);
}

}  // namespace
}  // namespace VaDirozEv
