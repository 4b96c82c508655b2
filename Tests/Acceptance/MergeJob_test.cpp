// Audio/video merging as a host drives it: the thread or the worker, messages and callbacks, error
// texts, and what the output carries (its streams, its length, and only the new sound).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Acceptance/Host.h"
#include "Support/Tools.h"

namespace Acceptance {
namespace {

using TestSupport::TMediaRecipe;
using TestSupport::TTone;

constexpr double kVideoSeconds = 2.0;
constexpr double kOwnTone = 440;  // the video's own sound, which the output must not carry

std::string MakeVideo(const TTempFolder& Folder, const std::string& Name, bool WithSound = true,
                      double Seconds = kVideoSeconds) {
  TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Audio = WithSound;
  Recipe.Tones = {TTone{kOwnTone}};
  TestSupport::MakeMedia(Folder / Name, Recipe);
  return Folder / Name;
}

std::string MakeTone(const TTempFolder& Folder, const std::string& Name, double Seconds, double Frequency) {
  TestSupport::MakeAudio(Folder / Name, Seconds, 44100, 2, {TTone{Frequency}});
  return Folder / Name;
}

// A job merging Audio under Video into Folder/out.mp4, temporary files in Folder/temp/.
TAVMergeOption JobOption(const TTempFolder& Folder, const std::string& Video,
                         const std::vector<std::string>& Audio, const THostWindow& Window,
                         TLog* Log = nullptr) {
  std::filesystem::create_directories(Folder / "temp");
  TAVMergeOption Option;
  Option.TempPath = W(Folder / "temp/");
  Option.VideoFile = W(Video);
  for (const auto& File : Audio) Option.AudioFiles.push_back(W(File));
  Option.OutputFile = W(Folder / "out.mp4");
  Option.OutputConfig = Mp4Output();
  Option.MsgHandle = Window.Handle;
  Option.FinishMsgID = kFinish;
  Option.ProgressMsgID = kProgress;
  Option.ErrorMsgID = kError;
  Option.Log = Log;
  return Option;
}

// What the host sees, in the order it happens: each callback drains the window first, so a message
// already queued when its callback runs comes before it.
struct TTimeline {
  THostWindow& Window;
  std::vector<std::string> Events;

  void Drain() {
    for (const auto& Posted : Window.Drain()) Events.push_back(Describe(Posted));
  }
  void Hook(TAVMergeOption& Option) {
    Option.OnProgress = [this](uint8_t Percent) {
      Drain();
      Events.push_back("OnProgress:" + std::to_string(Percent));
    };
    Option.OnError = [this](WideString ErrMsg) {
      Drain();
      Events.push_back("OnError:'" + N(ErrMsg) + "'");
    };
    Option.OnFinish = [this] {
      Drain();
      Events.push_back("OnFinish");
    };
  }
  std::vector<std::string> Matching(const std::string& Prefix) const {
    std::vector<std::string> Some;
    for (const auto& Event : Events)
      if (Event.rfind(Prefix, 0) == 0) Some.push_back(Event);
    return Some;
  }
};

// Every callback comes right after its own message: progress N, then OnProgress N; finish, then OnFinish;
// error with a text, then OnError with the same text.
void ExpectCallbacksAfterTheirMessages(const std::vector<std::string>& Events) {
  for (size_t I = 0; I < Events.size(); ++I) {
    const std::string& Event = Events[I];
    std::string Message;
    if (Event.rfind("OnProgress:", 0) == 0)
      Message = "progress:" + Event.substr(11) + ":0";
    else if (Event == "OnFinish")
      Message = "finish:0:0";
    else if (Event.rfind("OnError:", 0) == 0)
      Message = "error:" + Event.substr(8) + ":0";
    else
      continue;
    ASSERT_GT(I, 0u) << Event;
    EXPECT_EQ(Events[I - 1], Message) << "before " << Event << " (event " << I << ")";
  }
}

struct TSound {
  double Frequency, From, To;
  bool Heard;
};

void ExpectSound(const std::string& File, const std::vector<TSound>& Sounds) {
  const auto Pcm = TestSupport::DecodeAudio(File);
  for (const auto& Sound : Sounds) {
    const double Level =
        TestSupport::ToneLevel(Pcm, 2, 0, 44100, Sound.Frequency, Sound.From, Sound.To - Sound.From);
    if (Sound.Heard)
      EXPECT_GT(Level, 0.25) << Sound.Frequency << " Hz in " << Sound.From << ".." << Sound.To;
    else
      EXPECT_LT(Level, 0.03) << Sound.Frequency << " Hz in " << Sound.From << ".." << Sound.To;
  }
}

TEST(MergeRecord, FieldsByNameTypeAndOrder) {
  static_assert(std::is_same_v<TAVProgressProc, std::function<void(uint8_t)>>);
  static_assert(std::is_same_v<TAVErrorProc, std::function<void(WideString)>>);
  static_assert(std::is_same_v<TAVFinishProc, std::function<void()>>);
  static_assert(std::is_same_v<decltype(TAVMergeOption::AudioFiles), std::vector<WideString>>);
  static_assert(std::is_same_v<decltype(TAVMergeOption::OutputConfig), TVideoOutputConfig>);
  static_assert(std::is_same_v<decltype(TAVMergeOption::LoopAudio), bool>);
  static_assert(std::is_same_v<decltype(TAVMergeOption::MsgHandle), HWND>);
  static_assert(std::is_same_v<decltype(TAVMergeOption::Log), TLog*>);
  static_assert(std::is_same_v<decltype(TVideoOutputConfig::VideoEncoder), AnsiString>);
  static_assert(std::is_same_v<decltype(TVideoOutputConfig::AudioEncoder), AnsiString>);
  static_assert(std::is_same_v<decltype(TVideoOutputConfig::VideoBitrate), int32_t>);
  TLog Log;
  int Calls = 0;
  // Designated initialisers compile only while the names stand in this order.
  const TAVMergeOption Option{.LibPath = u"lib",
                              .TempPath = u"temp/",
                              .VideoFile = u"video.mp4",
                              .AudioFiles = {u"a.mp3", u"b.mp3"},
                              .OutputFile = u"out.mp4",
                              .OutputConfig = Mp4Output(),
                              .LoopAudio = true,
                              .OnProgress = [&](uint8_t) { ++Calls; },
                              .OnError = [&](WideString) { ++Calls; },
                              .OnFinish = [&] { ++Calls; },
                              .MsgHandle = 5,
                              .FinishMsgID = kFinish,
                              .ProgressMsgID = kProgress,
                              .ErrorMsgID = kError,
                              .Log = &Log};

  TAVMergeOption Copy;
  Copy.AudioFiles = {u"old1", u"old2", u"old3", u"old4"};  // a longer list is replaced, not kept
  CopyAVMOption(Option, Copy);
  EXPECT_EQ(Copy.LibPath, u"lib");
  EXPECT_EQ(Copy.TempPath, u"temp/");
  EXPECT_EQ(Copy.VideoFile, u"video.mp4");
  EXPECT_EQ(Copy.AudioFiles, (std::vector<WideString>{u"a.mp3", u"b.mp3"}));
  EXPECT_EQ(Copy.OutputFile, u"out.mp4");
  EXPECT_EQ(Copy.OutputConfig.VideoEncoder, "H.264");
  EXPECT_EQ(Copy.OutputConfig.Width, 160);
  EXPECT_TRUE(Copy.LoopAudio);
  EXPECT_EQ(Copy.MsgHandle, 5u);
  EXPECT_EQ(Copy.FinishMsgID, kFinish);
  EXPECT_EQ(Copy.ProgressMsgID, kProgress);
  EXPECT_EQ(Copy.ErrorMsgID, kError);
  EXPECT_EQ(Copy.Log, &Log) << "the logger is shared, not duplicated";
  Copy.OnProgress(1);
  Copy.OnError(u"x");
  Copy.OnFinish();
  EXPECT_EQ(Calls, 3) << "the callbacks are the host's";

  // The lists are apart: changing one leaves the other.
  TAVMergeOption Source = Option;
  TAVMergeOption Other;
  CopyAVMOption(Source, Other);
  Source.AudioFiles[0] = u"changed";
  Source.AudioFiles.push_back(u"more");
  Other.AudioFiles[1] = u"mine";
  EXPECT_EQ(Other.AudioFiles, (std::vector<WideString>{u"a.mp3", u"mine"}));
  EXPECT_EQ(Source.AudioFiles, (std::vector<WideString>{u"changed", u"b.mp3", u"more"}));

  TAVMergeOption Empty, Filled;
  Filled.AudioFiles = {u"x"};
  CopyAVMOption(Empty, Filled);
  EXPECT_TRUE(Filled.AudioFiles.empty());
}

TEST(MergeJob, LongerAudioReplacesTheSound) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string Video = MakeVideo(Folder, "video.mp4");
  const std::string Audio = MakeTone(Folder, "long.wav", 3.0, 880);
  TAudioVideoMergeThread Thread;
  Thread.Option = JobOption(Folder, Video, {Audio}, Window, &Log);
  TTimeline Timeline{Window, {}};
  Timeline.Hook(Thread.Option);

  Thread.Start();
  Thread.WaitFor();
  Timeline.Drain();

  ExpectCallbacksAfterTheirMessages(Timeline.Events);
  ASSERT_GE(Timeline.Events.size(), 2u);
  EXPECT_EQ(Timeline.Events.back(), "OnFinish");
  EXPECT_EQ(Timeline.Matching("finish"), std::vector<std::string>{"finish:0:0"});
  EXPECT_TRUE(Timeline.Matching("error").empty());
  EXPECT_TRUE(Timeline.Matching("OnError").empty());
  const auto Progress = Timeline.Matching("progress:");
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back(), "progress:100:0");
  EXPECT_EQ(Timeline.Matching("OnProgress:").size(), Progress.size());
  EXPECT_TRUE(Thread.ErrMsg.empty());

  const std::string Out = Folder / "out.mp4";
  const auto Facts = TestSupport::ProbeMedia(Out);
  ASSERT_EQ(Facts.Count("video"), 1);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.First("video")->Codec, "h264");
  EXPECT_EQ(Facts.First("audio")->Codec, "aac");
  EXPECT_EQ(Facts.First("video")->Width, 160);
  EXPECT_EQ(Facts.First("video")->Height, 120);
  EXPECT_EQ(Facts.First("audio")->SampleRate, 44100);
  EXPECT_EQ(Facts.First("audio")->Channels, 2);
  EXPECT_NEAR(Facts.Duration, kVideoSeconds, 0.1) << "as long as the video";
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, kVideoSeconds, 0.1) << "the longer sound is cut";
  const auto Frames = TestSupport::DecodeVideoFrames(Out);
  ASSERT_EQ(Frames.size(), 50u);
  EXPECT_EQ(Frames.front().Number, 0);
  EXPECT_EQ(Frames.back().Number, 49);
  ExpectSound(Out, {{880, 0.1, 1.9, true}, {kOwnTone, 0.1, 1.9, false}});
  EXPECT_TRUE(Names(Folder / "temp").empty());

  const auto Lines = Texts(Log);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.front(), "TAudioVideoMergeThread.SafeExecute...");
  EXPECT_EQ(Lines.back(), "TAudioVideoMergeThread.SafeExecute...end");
  EXPECT_TRUE(InOrder(
      Lines,
      {"TAudioVideoMergeThread.StartMerge", "Start MergeAV", "Get Video file information.",
       "VideoStreamCount:1", "Get Audio file information.", "AudioStreamCount:1", "Output frameSize: 160x120",
       "SetOutputFile", "TAudioVideoMerge.Destroy", "TAudioVideoMerge.Destroy end"}));
  EXPECT_FALSE(Has(Lines, "MergeAudio.."));
}

// A 5.1 file comes down to stereo at the same levels in a merge (float samples for AAC) and in a mix
// (16-bit samples): each front channel at full level, the centre and its side channel at -3 dB, the LFE
// left out.
TEST(MergeJob, A51FileIsDownMixedAsInAMix) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Video = MakeVideo(Folder, "video.mp4", false);
  const std::string Surround = Folder / "surround.wav";  // FL FR FC LFE SL SR
  TestSupport::MakeAudio(Surround, 3.0, 44100, 6,
                         {TTone{.Frequency = 440, .Amplitude = 0.3, .Channel = 0},
                          TTone{.Frequency = 660, .Amplitude = 0.3, .Channel = 2},
                          TTone{.Frequency = 110, .Amplitude = 0.3, .Channel = 3},
                          TTone{.Frequency = 880, .Amplitude = 0.3, .Channel = 4}});
  TAudioVideoMergeThread Merge;
  Merge.Option = JobOption(Folder, Video, {Surround}, Window);
  TAudioMixThread Mix;
  Mix.Config.TempPath = W(Folder / "temp/");
  Mix.Config.OutputFile = W(Folder / "mix.mp3");
  Mix.Config.MixLength = static_cast<int64_t>(kVideoSeconds * 1e6);
  Mix.Config.Audios = {TAudio{.FileName = W(Surround)}};
  Merge.Start();
  Mix.Start();
  Merge.WaitFor();
  Mix.WaitFor();
  ASSERT_TRUE(Merge.ErrMsg.empty()) << N(Merge.ErrMsg);
  ASSERT_TRUE(Mix.ErrMsg.empty()) << N(Mix.ErrMsg);

  for (const std::string& Out : {Folder / "out.mp4", Folder / "mix.mp3"}) {
    SCOPED_TRACE(Out);
    const auto Pcm = TestSupport::DecodeAudio(Out);
    const auto Level = [&](int Channel, double Frequency) {
      return TestSupport::ToneLevel(Pcm, 2, Channel, 44100, Frequency, 0.3, 1.4);
    };
    EXPECT_NEAR(Level(0, 440), 0.3, 0.015);
    EXPECT_NEAR(Level(0, 660), 0.3 * M_SQRT1_2, 0.015);
    EXPECT_NEAR(Level(0, 880), 0.3 * M_SQRT1_2, 0.015);
    EXPECT_NEAR(Level(1, 660), 0.3 * M_SQRT1_2, 0.015);
    EXPECT_LT(Level(1, 440), 0.01);
    EXPECT_LT(Level(0, 110), 0.01);
  }
  const double Merged = TestSupport::ToolRmsLevel(Folder / "out.mp4", 0.3, 1.4);
  const double Mixed = TestSupport::ToolRmsLevel(Folder / "mix.mp3", 0.3, 1.4);
  EXPECT_NEAR(Merged, Mixed, 0.2) << "dB";
}

TEST(MergeJob, ShortAudioFilesAreJoinedFirst) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<double, double>> Files;  // seconds, tone
    bool LoopAudio;
    std::vector<TSound> Sounds;
  };
  const std::vector<TCase> Cases = {
      {"two files, played once",
       {{0.8, 660}, {1.5, 990}},
       false,
       {{660, 0.1, 0.7, true}, {990, 0.1, 0.7, false}, {990, 0.95, 1.9, true}, {660, 0.95, 1.9, false}}},
      {"one file repeated",
       {{0.8, 660}},
       true,
       {{660, 0.1, 0.7, true}, {660, 0.9, 1.5, true}, {660, 1.7, 1.9, true}}},
      {"the file that covers the video is the last one",
       {{1.2, 660}, {1.2, 990}, {1.0, 550}},
       false,
       {{660, 0.1, 1.1, true}, {990, 1.3, 1.9, true}, {550, 0.1, 1.9, false}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    THostWindow Window;
    TLog Log;
    const std::string Video = MakeVideo(Folder, "video.mp4");
    std::vector<std::string> Audio;
    for (const auto& [Seconds, Tone] : Case.Files)
      Audio.push_back(MakeTone(Folder, "a" + std::to_string(Audio.size()) + ".wav", Seconds, Tone));
    TAudioVideoMergeThread Thread;
    Thread.Option = JobOption(Folder, Video, Audio, Window, &Log);
    Thread.Option.LoopAudio = Case.LoopAudio;

    const auto All = RunThread(Window, Thread);
    EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
    const auto Values = Percentages(All);
    ExpectRisingPercentages(Values);
    ASSERT_FALSE(Values.empty());
    EXPECT_EQ(Values.back(), 100);
    EXPECT_TRUE(Has(Texts(Log), "MergeAudio.."));

    const std::string Out = Folder / "out.mp4";
    const auto Facts = TestSupport::ProbeMedia(Out);
    EXPECT_EQ(Facts.Count("audio"), 1);
    EXPECT_NEAR(Facts.Duration, kVideoSeconds, 0.1);
    EXPECT_NEAR(Facts.First("audio")->DecodedDuration, kVideoSeconds, 0.12);
    auto Sounds = Case.Sounds;
    Sounds.push_back({kOwnTone, 0.1, 1.9, false});
    ExpectSound(Out, Sounds);
    EXPECT_TRUE(Names(Folder / "temp").empty()) << "the joined track is deleted";
  }
}

TEST(MergeJob, OneShortFileWithoutRepetitionIsTakenAsItIs) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string Video = MakeVideo(Folder, "video.mp4");
  const std::string Audio = MakeTone(Folder, "short.wav", 0.8, 660);
  TAudioVideoMergeThread Thread;
  Thread.Option = JobOption(Folder, Video, {Audio}, Window, &Log);

  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
  EXPECT_FALSE(Has(Texts(Log), "MergeAudio.."));
  const auto Facts = TestSupport::ProbeMedia(Folder / "out.mp4");
  EXPECT_EQ(TestSupport::DecodeVideoFrames(Folder / "out.mp4").size(), 50u) << "the whole picture";
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 0.8, 0.1) << "nothing pads or repeats the sound";
  ExpectSound(Folder / "out.mp4", {{660, 0.1, 0.7, true}, {kOwnTone, 0.1, 0.7, false}});
}

TEST(MergeJob, OutputFormats) {
  struct TCase {
    TVideoFormat Format;
    std::string Ext, VideoEncoder, AudioEncoder, VideoCodec, AudioCodec;
    std::string Demuxer, Brand;  // the container as ffprobe names it; the MP4 brand where one is set
    bool ConfiguredSize;         // a disc norm sets a frame size of its own
  };
  const std::vector<TCase> Cases = {
      {vfWebM, ".webm", "VP8", "Vorbis", "vp8", "vorbis", "matroska,webm", "", true},
      {vfMKV, ".mkv", "libx264", "MP3", "h264", "mp3", "matroska,webm", "", true},
      {vfPSP, ".mp4", "H.264", "AAC", "h264", "aac", "mov,mp4,m4a,3gp,3g2,mj2", "MSNV", true},
      {vfDVD, ".vob", "mpeg2video", "AC3", "mpeg2video", "ac3", "mpeg", "", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Ext);
    TTempFolder Folder;
    THostWindow Window;
    const std::string Video = MakeVideo(Folder, "video.mp4");
    const std::string Audio = MakeTone(Folder, "long.wav", 3.0, 880);
    TAudioVideoMergeThread Thread;
    Thread.Option = JobOption(Folder, Video, {Audio}, Window);
    Thread.Option.OutputFile = W(Folder / ("out" + Case.Ext));
    Thread.Option.OutputConfig.VideoFormat = Case.Format;
    Thread.Option.OutputConfig.Width = 128;
    Thread.Option.OutputConfig.Height = 96;
    Thread.Option.OutputConfig.VideoEncoder = Case.VideoEncoder;
    Thread.Option.OutputConfig.AudioEncoder = Case.AudioEncoder;

    EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
    const std::string Out = Folder / ("out" + Case.Ext);
    const auto Facts = TestSupport::ProbeMedia(Out);
    ASSERT_EQ(Facts.Count("video"), 1);
    ASSERT_EQ(Facts.Count("audio"), 1);
    EXPECT_EQ(Facts.First("video")->Codec, Case.VideoCodec);
    EXPECT_EQ(Facts.First("audio")->Codec, Case.AudioCodec);
    if (Case.ConfiguredSize) {
      EXPECT_EQ(Facts.First("video")->Width, 128);
      EXPECT_EQ(Facts.First("video")->Height, 96);
    }
    EXPECT_NEAR(Facts.Duration, kVideoSeconds, 0.12);
    const auto Probe = TestSupport::FFprobe(Out);
    EXPECT_EQ(Probe["format"]["format_name"], Case.Demuxer);
    if (!Case.Brand.empty()) {
      EXPECT_EQ(Probe["format"]["tags"]["major_brand"], Case.Brand);
    }
    ExpectSound(Out, {{880, 0.2, 1.8, true}, {kOwnTone, 0.2, 1.8, false}});
  }
}

TEST(MergeJob, VideoStreamThatIsNotTheFirst) {
  TTempFolder Folder;
  THostWindow Window;
  TMediaRecipe Recipe;
  Recipe.Duration = kVideoSeconds;
  Recipe.Audio = true;
  Recipe.AudioFirst = true;  // sound is stream 0, the picture stream 1
  Recipe.Tones = {TTone{kOwnTone}};
  TestSupport::MakeMedia(Folder / "video.mkv", Recipe);
  const std::string Audio = MakeTone(Folder, "long.wav", 3.0, 880);
  TAudioVideoMergeThread Thread;
  Thread.Option = JobOption(Folder, Folder / "video.mkv", {Audio}, Window);

  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
  const auto Facts = TestSupport::ProbeMedia(Folder / "out.mp4");
  EXPECT_EQ(Facts.Count("video"), 1);
  EXPECT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(TestSupport::DecodeVideoFrames(Folder / "out.mp4").size(), 50u);
  ExpectSound(Folder / "out.mp4", {{880, 0.1, 1.9, true}, {kOwnTone, 0.1, 1.9, false}});
}

TEST(MergeJob, ErrorsReachMessageAndCallback) {
  TTempFolder Folder;
  const std::string Video = MakeVideo(Folder, "video.mp4");
  const std::string Silent = MakeVideo(Folder, "silent.mp4", false, 3.0);
  const std::string Sound = MakeTone(Folder, "sound.wav", 3.0, 880);
  const std::string NoVideo = Folder / "missing-video.mp4";
  const std::string NoAudio = Folder / "missing-audio.wav";
  const std::string NoLibs = Folder / "no-libraries";
  struct TCase {
    const char* Name;
    std::string Video, Audio, LibPath, Text;
    std::vector<std::string> Logged, NotLogged;
  };
  const std::vector<TCase> Cases = {
      {"video file without picture",
       Sound,
       Sound,
       "",
       "No video stream",
       {"VideoStreamCount:0"},
       {"Get Audio file information."}},
      {"audio file without sound",
       Video,
       Silent,
       "",
       "No audio stream",
       {"AudioStreamCount:0"},
       {"SetOutputFile"}},
      {"video file missing",
       NoVideo,
       Sound,
       "",
       "Video file open error: " + DecoderOpenError(NoVideo),
       {},
       {"Get Audio file information."}},
      {"audio file missing",
       Video,
       NoAudio,
       "",
       "Audio file open error: " + DecoderOpenError(NoAudio),
       {},
       {}},
      {"both missing",
       NoVideo,
       NoAudio,
       "",
       "Video file open error: " + DecoderOpenError(NoVideo),
       {},
       {"Get Audio file information."}},
      {"libraries not loadable", Video, Sound, NoLibs, "Error:" + LoaderError(NoLibs), {}, {"Start MergeAV"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    THostWindow Window;
    TLog Log;
    TAudioVideoMergeThread Thread;
    Thread.Option = JobOption(Folder, Case.Video, {Case.Audio}, Window, &Log);
    Thread.Option.LibPath = W(Case.LibPath);
    TTimeline Timeline{Window, {}};
    Timeline.Hook(Thread.Option);

    Thread.Start();
    Thread.WaitFor();
    Timeline.Drain();

    const std::string Quoted = "'" + Case.Text + "'";
    EXPECT_EQ(Timeline.Events, (std::vector<std::string>{"error:" + Quoted + ":0", "OnError:" + Quoted}));
    EXPECT_EQ(N(Thread.ErrMsg), Case.Text);
    EXPECT_FALSE(Exists(Folder / "out.mp4"));
    EXPECT_TRUE(Names(Folder / "temp").empty());
    const auto Lines = Texts(Log);
    EXPECT_TRUE(Has(Lines, Case.Text)) << "the error is logged";
    for (const auto& Line : Case.Logged) EXPECT_TRUE(Has(Lines, Line)) << Line;
    for (const auto& Line : Case.NotLogged) EXPECT_FALSE(Has(Lines, Line)) << Line;
  }
}

TEST(MergeJob, NoWindowStillCallsBack) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Video = MakeVideo(Folder, "video.mp4");
  const std::string Audio = MakeTone(Folder, "long.wav", 3.0, 880);
  TAudioVideoMergeThread Thread;
  Thread.Option = JobOption(Folder, Video, {Audio}, Window);
  Thread.Option.MsgHandle = 0;
  std::vector<int> Values;
  int Finished = 0, Errors = 0;
  Thread.Option.OnProgress = [&](uint8_t Percent) { Values.push_back(Percent); };
  Thread.Option.OnFinish = [&] { ++Finished; };
  Thread.Option.OnError = [&](WideString) { ++Errors; };

  EXPECT_TRUE(RunThread(Window, Thread).empty());
  ExpectRisingPercentages(Values);
  ASSERT_FALSE(Values.empty());
  EXPECT_EQ(Values.back(), 100);
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Errors, 0);
  EXPECT_TRUE(Exists(Folder / "out.mp4"));
}

TEST(MergeJob, CancelledJobPostsNothing) {
  struct TCase {
    const char* Name;
    bool BeforeStart;  // else: from the first progress callback, while the job runs
    bool Joined;       // the audio needs the pre-merge
  };
  for (const TCase Case :
       {TCase{"stopped before it starts", true, false}, TCase{"stopped while joining", true, true},
        TCase{"stopped while running", false, false}}) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    THostWindow Window;
    const std::string Video = MakeVideo(Folder, "video.mp4");
    std::vector<std::string> Audio = {MakeTone(Folder, "a.wav", Case.Joined ? 1.0 : 3.0, 880)};
    if (Case.Joined) Audio.push_back(MakeTone(Folder, "b.wav", 1.5, 660));
    TAudioVideoMergeThread Thread;
    Thread.Option = JobOption(Folder, Video, Audio, Window);
    int Finished = 0, Errors = 0, Calls = 0;
    Thread.Option.OnFinish = [&] { ++Finished; };
    Thread.Option.OnError = [&](WideString) { ++Errors; };
    Thread.Option.OnProgress = [&](uint8_t) {
      if (Calls++ == 0) Thread.Terminate();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // leaves room for the next event
    };
    if (Case.BeforeStart) Thread.Terminate();

    const auto All = RunThread(Window, Thread);
    EXPECT_TRUE(Closing(All).empty());
    EXPECT_EQ(Finished, 0);
    EXPECT_EQ(Errors, 0);
    if (Case.BeforeStart) {
      EXPECT_TRUE(All.empty());
    }
    EXPECT_TRUE(Names(Folder / "temp").empty()) << "no temporary file is left behind";
  }
}

TEST(MergeWorker, DrivenWithoutAThread) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Video = MakeVideo(Folder, "video.mp4");
  const std::string A = MakeTone(Folder, "a.wav", 0.8, 660);
  const std::string B = MakeTone(Folder, "b.wav", 1.5, 990);
  TAudioVideoMerge Worker;
  EXPECT_EQ(Worker.Thread, nullptr);
  EXPECT_EQ(Worker.Progress, 0);
  CopyAVMOption(JobOption(Folder, Video, {A, B}, Window), Worker.Option);
  TTimeline Timeline{Window, {}};
  Timeline.Hook(Worker.Option);

  Worker.StartMerge();
  Timeline.Drain();

  ExpectCallbacksAfterTheirMessages(Timeline.Events);
  ASSERT_FALSE(Timeline.Events.empty());
  EXPECT_EQ(Timeline.Events.back(), "OnFinish");
  EXPECT_EQ(Timeline.Matching("finish"), std::vector<std::string>{"finish:0:0"});
  EXPECT_EQ(Timeline.Matching("progress:").back(), "progress:100:0");
  EXPECT_TRUE(Worker.ErrMsg.empty());
  EXPECT_EQ(Worker.Progress, 100);
  EXPECT_EQ(Worker.StepCount, 2);
  EXPECT_EQ(Worker.CurrentStep, 1);
  EXPECT_NEAR(static_cast<double>(Worker.VideoDuration), kVideoSeconds * 1e6, 0.05e6);
  const std::string Temp = N(Worker.TempAudioFile);
  EXPECT_EQ(Temp.rfind(Folder / "temp/", 0), 0u) << Temp;
  EXPECT_EQ(Temp.substr(Temp.size() - 4), ".mp3");
  EXPECT_FALSE(Exists(Temp));
  ExpectSound(Folder / "out.mp4",
              {{660, 0.1, 0.7, true}, {990, 0.95, 1.9, true}, {kOwnTone, 0.1, 1.9, false}});
}

TEST(MergeWorker, OneRunWhenTheFirstFileCoversTheVideo) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Video = MakeVideo(Folder, "video.mp4");
  const std::string Long = MakeTone(Folder, "long.wav", 2.5, 880);
  const std::string Unused = MakeTone(Folder, "unused.wav", 1.0, 660);
  TAudioVideoMerge Worker;
  Worker.Option = JobOption(Folder, Video, {Long, Unused}, Window);

  const auto All = Follow(Window, [&] { Worker.StartMerge(); });
  EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
  EXPECT_EQ(Percentages(All).back(), 100);
  EXPECT_EQ(Worker.StepCount, 1);
  EXPECT_EQ(Worker.CurrentStep, 0);
  EXPECT_TRUE(Worker.TempAudioFile.empty());
  ExpectSound(Folder / "out.mp4", {{880, 0.1, 1.9, true}, {660, 0.1, 1.9, false}});
}

TEST(MergeWorker, ErrorWithoutAThreadIsReportedTwice) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Sound = MakeTone(Folder, "sound.wav", 3.0, 880);
  TAudioVideoMerge Worker;
  Worker.Option = JobOption(Folder, Sound, {Sound}, Window);
  TTimeline Timeline{Window, {}};
  Timeline.Hook(Worker.Option);

  Worker.StartMerge();
  Timeline.Drain();

  // Once when the error is recorded, once more at the end of the job.
  EXPECT_EQ(Timeline.Events,
            (std::vector<std::string>{"error:'No video stream':0", "OnError:'No video stream'",
                                      "error:'No video stream':0", "OnError:'No video stream'"}));
  EXPECT_EQ(N(Worker.ErrMsg), "No video stream");
}

}  // namespace
}  // namespace Acceptance
