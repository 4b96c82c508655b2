// Video encoded in chunks side by side (Theora in Ogg, VP8 in WebM): every frame once and in order
// under one set of headers, key frames where the chunks begin, clips cut as the serial path cuts them,
// cancellation and failures as on the serial path, and the process's core budget shared by jobs.
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "EncoderTestKit.h"
#include "Platform/ZaZorivOD/EncoderStreams.h"
#include "Platform/ZiVovarivo/Errors.h"
#include "Support/Tools.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

// Threads the process runs now. A thread that has been joined may still be listed for a moment while
// the kernel finishes its exit; it carries the exiting flag from before its joiner woke, and is left out.
int ProcessThreads() {
  constexpr unsigned long Exiting = 0x4;  // PF_EXITING in the flags of /proc/PID/task/TID/stat
  int Count = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> Dir(opendir("/proc/self/task"), closedir);
  while (const dirent* Entry = readdir(Dir.get())) {
    if (Entry->d_name[0] == '.') continue;
    std::ifstream Stat(std::string("/proc/self/task/") + Entry->d_name + "/stat");
    std::string Line;
    if (!std::getline(Stat, Line)) continue;  // gone since the listing
    // After the name in parentheses: state, parent, group, session, terminal, its group, flags.
    std::istringstream Fields(Line.substr(Line.rfind(')') + 1));
    std::string Skipped;
    unsigned long Flags = 0;
    for (int I = 0; I < 6; ++I) Fields >> Skipped;
    if (Fields >> Flags && !(Flags & Exiting)) ++Count;
  }
  return Count;
}

// A source of numbered 25 fps frames with sound, a key frame every 12 frames.
TMediaRecipe Source(double Seconds) {
  TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Audio = true;
  return Recipe;
}

struct TChunkedFormat {
  const char* Extension;
  const char* VideoCodec;
  const char* AudioCodec;
};

void PrintTo(const TChunkedFormat& Format, std::ostream* Out) {
  *Out << Format.Extension;
}

// Every test runs with a budget of three cores, whatever the machine has, and restores the default.
class EncoderChunks : public TEncoderTest {
 protected:
  void SetUp() override {
    TEncoderTest::SetUp();
    FF_SetCoreBudget(3);
  }
  void TearDown() override {
    FF_SetCoreBudget(0);
    TEncoderTest::TearDown();
  }

  static TOutputOptions Chunked(const TChunkedFormat& Format, const std::string& ChunkLength) {
    TOutputOptions Options = FastOutput(Format.VideoCodec, Format.AudioCodec);
    // One key frame per chunk at most: where the chunks begin shows in the key frames.
    Options.ExtOptions = "chunk_length=" + ChunkLength + "\ng=1000";
    return Options;
  }
};

class EncoderChunkedFormat : public EncoderChunks, public testing::WithParamInterface<TChunkedFormat> {};

TEST_P(EncoderChunkedFormat, WritesEveryFrameOnceInOrderWithAKeyFrameAtEachChunk) {
  const TChunkedFormat& Format = GetParam();
  const std::string Input = Media("source.mp4", Source(4.0));
  const std::string Output = Folder / (std::string("chunked") + Format.Extension);
  Transcode(Input, Output, Chunked(Format, "1"));

  const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Output);
  ASSERT_EQ(Frames.size(), 100u);
  for (size_t I = 0; I < Frames.size(); ++I) {
    EXPECT_EQ(Frames[I].Number, static_cast<int>(I)) << "frame " << I;
    EXPECT_NEAR(Frames[I].Time - Frames[0].Time, I / 25.0, 0.002) << "frame " << I;
    // Each chunk's encoder begins with a key frame (libvpx also sets its own where the picture changes).
    if (I % 25 == 0) {
      EXPECT_TRUE(Frames[I].KeyFrame) << "frame " << I;
    }
  }
  EXPECT_EQ(FFmpegDecodeErrors(Output), "");

  // The sound is whole and where it belongs.
  const TMediaFacts Facts = ProbeMedia(Output);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 4.0, 0.05);
  const std::vector<int16_t> Pcm = DecodeAudio(Output);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 440, 3.5, 0.4), 0.3);

  // Progress counted the frames of every chunk, never going back, and ended at the whole length.
  ASSERT_FALSE(Progress.empty());
  for (size_t I = 1; I < Progress.size(); ++I) {
    EXPECT_GE(Progress[I].CurrentDuration, Progress[I - 1].CurrentDuration);
    EXPECT_GE(Progress[I].FrameNumber, Progress[I - 1].FrameNumber);
  }
  EXPECT_EQ(Progress.back().CurrentDuration, Progress.back().TotalDuration);
  EXPECT_EQ(Progress.back().TotalDuration, 4000000);
  EXPECT_EQ(Progress.back().FrameNumber, 100);

  if (std::string(Format.Extension) == ".ogv") {
    const TToolRun Validated = RunTool("oggz-validate " + ShellQuoted(Output));
    EXPECT_EQ(Validated.Status, 0) << Validated.Output;
  }
}

// A clip from the middle: the same frames and the same sound as the serial path gives.
TEST_P(EncoderChunkedFormat, CutsAClipAsTheSerialPathDoes) {
  const TChunkedFormat& Format = GetParam();
  const std::string Input = Media("source.mp4", Source(5.0));
  std::vector<std::vector<int>> Numbers;
  std::vector<double> Sound;
  for (const char* Length : {"0", "0.6"}) {
    SCOPED_TRACE(Length);
    TOutputOptions Options = Chunked(Format, Length);
    Options.StartTime = 1300000;
    Options.TimeLength = 2100000;
    const std::string Output = Folder / (std::string("clip-") + Length + Format.Extension);
    Ends.clear();
    Transcode(Input, Output, Options);
    EXPECT_EQ(FFmpegDecodeErrors(Output), "");
    Numbers.emplace_back();
    for (const TDecodedFrame& F : DecodeVideoFrames(Output)) Numbers.back().push_back(F.Number);
    Sound.push_back(ProbeMedia(Output).First("audio")->DecodedDuration);
  }
  ASSERT_EQ(Numbers[0].size(), 53u);
  EXPECT_EQ(Numbers[0].front(), 32);  // on screen at 1.3 s (from 1.28 s)
  EXPECT_EQ(Numbers[1], Numbers[0]);
  EXPECT_NEAR(Sound[1], Sound[0], 0.001);
}

INSTANTIATE_TEST_SUITE_P(Formats, EncoderChunkedFormat,
                         testing::Values(TChunkedFormat{".ogv", "libtheora", "libvorbis"},
                                         TChunkedFormat{".webm", "libvpx", "libvorbis"}),
                         [](const auto& Info) { return std::string(Info.param.Extension + 1); });

const TChunkedFormat Ogg{".ogv", "libtheora", "libvorbis"};
const TChunkedFormat WebM{".webm", "libvpx", "libvorbis"};

// As on the serial path, a stopped run leaves the earlier file as it was and nothing of its own.
TEST_F(EncoderChunks, CancelledRunLeavesTheEarlierFileAndNoThreadBehind) {
  const std::string Input = Media("source.mp4", Source(6.0));
  const std::string Output = Folder / "cancelled.ogv";
  std::ofstream(Output, std::ios::binary) << "the earlier file";
  const int ThreadsBefore = ProcessThreads();
  CancelAtFrame(40);
  ASSERT_TRUE(Build(Input, Output, Chunked(Ogg, "0.5"))) << Encoder.LastErrMsg();
  StartCancelled();
  EXPECT_TRUE(Ends.empty());
  EXPECT_EQ(ProcessThreads(), ThreadsBefore);
  EXPECT_EQ(ReadFile(Output), "the earlier file");
  EXPECT_EQ(Folder.Entries(), (std::vector<std::string>{"cancelled.ogv", "source.mp4"}));

  // The same encoder runs the next chunked task completely.
  Encoder.OnProgress = nullptr;
  Transcode(Input, Folder / "again.ogv", Chunked(Ogg, "0.5"));
  EXPECT_EQ(DecodeVideoFrames(Folder / "again.ogv").size(), 150u);
  const TToolRun Validated = RunTool("oggz-validate " + ShellQuoted(Folder / "again.ogv"));
  EXPECT_EQ(Validated.Status, 0) << Validated.Output;
}

TEST_F(EncoderChunks, AChunkThatFailsFailsTheRunWithItsText) {
  const std::string Input = Media("source.mp4", Source(3.0));
  const std::string Output = Folder / "failed.webm";
  ASSERT_TRUE(Build(Input, Output, Chunked(WebM, "0.5"))) << Encoder.LastErrMsg();
  // The run's own reader has the file open; the chunks' workers open it again and find it gone.
  std::filesystem::remove(Input);
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_TRUE(Ends[0].HasError);
  EXPECT_NE(Ends[0].ErrorText.find("cannot open \"" + Input + "\""), std::string::npos) << Ends[0].ErrorText;
  EXPECT_TRUE(Logged(llFatal, Ends[0].ErrorText));
  EXPECT_TRUE(Folder.Entries().empty());  // nothing partial left
}

// libvpx says its version when an encoder opens: one line for every chunk's encoder, each delivered on
// the job's thread.
TEST_F(EncoderChunks, EveryChunkEncodersLinesReachTheJobsLogger) {
  const std::string Input = Media("source.mp4", Source(3.0));
  const std::thread::id JobThread = std::this_thread::get_id();
  std::set<std::thread::id> LoggingThreads;
  int VersionLines = 0;
  FF_Logger()->OnLog = [&](Rtl::TObject*, uint32_t, TLogLevel, const AnsiString& Msg) {
    LoggingThreads.insert(std::this_thread::get_id());
    if (Msg.find("v1.") != std::string::npos) ++VersionLines;
  };
  ASSERT_TRUE(Build(Input, Folder / "logged.webm", Chunked(WebM, "0.5"))) << Encoder.LastErrMsg();
  const int BeforeRun = VersionLines;
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  ASSERT_FALSE(Ends[0].HasError) << Ends[0].ErrorText;
  EXPECT_EQ(VersionLines - BeforeRun, 6);  // 3 s in chunks of 0.5 s
  EXPECT_EQ(LoggingThreads, std::set<std::thread::id>{JobThread});
}

// Two jobs at once draw on one budget of three cores: their chunk workers together never exceed it.
TEST_F(EncoderChunks, TwoJobsAtOnceShareTheBudget) {
  const std::string Input = Media("source.mp4", Source(4.0));
  const int ThreadsBefore = ProcessThreads();
  std::atomic<int> MostThreads{0};
  const auto RunJob = [&](const std::string& Output, std::string& Error) {
    TFFEncoder Job;
    if (!Job.LoadAVLib("")) {
      Error = Job.LastErrMsg();
      return;
    }
    Job.OnProgress = [&](Rtl::TObject*, TProgressInfo&) {
      int Seen = ProcessThreads(), Most = MostThreads.load();
      while (Seen > Most && !MostThreads.compare_exchange_weak(Most, Seen)) {
      }
    };
    Job.OnTerminate = [&](Rtl::TObject*, const TTerminateInfo& Info) {
      if (Info.HasError) Error = Info.ErrorText;
    };
    TInputOptions In;
    const int32_t Task = Job.AddTask(Input, In);
    if (Task < 0 || !Job.SetOutputFile(Task, Output, Chunked(Ogg, "0.4"))) {
      Error = Job.LastErrMsg();
      return;
    }
    Job.Start(0);
  };
  std::string Errors[2];
  {
    std::jthread First(RunJob, Folder / "first.ogv", std::ref(Errors[0]));
    std::jthread Second(RunJob, Folder / "second.ogv", std::ref(Errors[1]));
  }
  EXPECT_EQ(Errors[0], "");
  EXPECT_EQ(Errors[1], "");
  // Two job threads, a read-ahead thread and a sound meter's thread each, and the budget's three workers.
  EXPECT_LE(MostThreads.load(), ThreadsBefore + 2 + 2 + 2 + 3);
  EXPECT_EQ(ProcessThreads(), ThreadsBefore);
  for (const char* Name : {"first.ogv", "second.ogv"}) {
    const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Folder / Name);
    ASSERT_EQ(Frames.size(), 100u) << Name;
    for (size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Frames[I].Number, static_cast<int>(I)) << Name;
  }
}

// Large pictures take fewer workers than the budget has cores: at 1280x720, five Theora or three VP8
// workers keep a chunked run within about one and a half times the memory of a serial one
// (Bench/Transcode_bench memory-ogv, memory-webm). Thirteen chunks of two frames show the bound.
TEST_F(EncoderChunks, LargePicturesRunFewerWorkersThanTheBudget) {
  TMediaRecipe Recipe = Source(1.0);
  Recipe.Width = 1280;
  Recipe.Height = 720;
  const std::string Input = Media("large.mp4", Recipe);
  FF_SetCoreBudget(15);
  for (const auto& [Format, Workers] : {std::pair{Ogg, 5}, std::pair{WebM, 3}}) {
    SCOPED_TRACE(Format.Extension);
    const std::string Output = Folder / (std::string("large") + Format.Extension);
    const int ThreadsBefore = ProcessThreads();
    int MostThreads = 0;
    Encoder.OnProgress = [&](Rtl::TObject*, TProgressInfo&) {
      MostThreads = std::max(MostThreads, ProcessThreads());
    };
    Ends.clear();
    Transcode(Input, Output, Chunked(Format, "0.08"));
    // The sound's read-ahead and meter threads, and the workers.
    EXPECT_LE(MostThreads, ThreadsBefore + 2 + Workers);
    const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Output);
    ASSERT_EQ(Frames.size(), 25u);
    int Keys = 0;
    for (size_t I = 0; I < Frames.size(); ++I) {
      EXPECT_EQ(Frames[I].Number, static_cast<int>(I));
      Keys += Frames[I].KeyFrame;
    }
    EXPECT_EQ(Keys, 13);  // one a chunk
  }
}

// What keeps the serial path: the hook, a budget of one core, and chunk_length=0; in each the video
// has its one key frame only.
TEST_F(EncoderChunks, HookOneCoreAndChunkLengthZeroEncodeSerially) {
  const std::string Input = Media("source.mp4", Source(3.0));
  const auto KeyFrames = [](const std::string& Path) {
    int Keys = 0;
    for (const TDecodedFrame& F : DecodeVideoFrames(Path)) Keys += F.KeyFrame;
    return Keys;
  };
  int Hooked = 0;
  Encoder.OnVideoHook = [&](Rtl::TObject*, TVideoHookInfo&) { ++Hooked; };
  TOutputOptions Hook = Chunked(Ogg, "0.5");
  Hook.HookEnabled = true;
  Transcode(Input, Folder / "hook.ogv", Hook);
  EXPECT_EQ(Hooked, 75);
  EXPECT_EQ(KeyFrames(Folder / "hook.ogv"), 1);

  Ends.clear();
  Transcode(Input, Folder / "zero.ogv", Chunked(Ogg, "0"));
  EXPECT_EQ(KeyFrames(Folder / "zero.ogv"), 1);

  Ends.clear();
  FF_SetCoreBudget(1);
  Transcode(Input, Folder / "one-core.ogv", Chunked(Ogg, "0.5"));
  EXPECT_EQ(KeyFrames(Folder / "one-core.ogv"), 1);
}

// The plan of a video's chunks from its source's packets: as many chunks as workers unless they would be
// shorter than the least or longer than the most, cuts on the source's key frames within a quarter chunk of
// the even spacing, rates by the bits each stretch takes in the source, all the bits spent.
struct TPlanCase {
  const char* Name;
  std::vector<ZaZorivOD::Engine::TPacketMark> Packets;  // Time in slots of 1 microsecond
  int64_t Slots;
  int Workers;
  int64_t MinSlots;
  int64_t MaxSlots;
  std::vector<int64_t> Cuts;  // first slots of the chunks after the first
};

TEST(ChunkPlan, CutsOnKeyFramesWithinReachAndSharesTheRateByContent) {
  using ZaZorivOD::Engine::TPacketMark;
  const TPlanCase Cases[] = {
      {"no packets: even", {}, 1000, 4, 100, 1000, {250, 500, 750}},
      {"short: one chunk", {}, 150, 4, 100, 1000, {}},
      {"long: more than the workers", {}, 1000, 2, 100, 300, {250, 500, 750}},
      {"fewer than the workers when chunks would be short", {}, 1000, 8, 300, 1000, {333, 667}},
      {"a key frame near a cut moves it; one out of reach does not",
       {{0, 10, true}, {270, 10, true}, {600, 10, true}},
       1000,
       4,
       100,
       1000,
       {270, 500, 750}},
      {"the nearer of two key frames",
       {{230, 10, true}, {260, 10, true}},
       1000,
       4,
       100,
       1000,
       {260, 500, 750}},
  };
  for (const TPlanCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Chunks =
        ZaZorivOD::Engine::PlanChunks(C.Packets, C.Slots, 1, C.Workers, C.MinSlots, C.MaxSlots);
    ASSERT_EQ(Chunks.size(), C.Cuts.size() + 1);
    EXPECT_EQ(Chunks.front().Slots.First, 0);
    EXPECT_EQ(Chunks.back().Slots.End, INT64_MAX);
    for (size_t I = 0; I < C.Cuts.size(); ++I) {
      EXPECT_EQ(Chunks[I + 1].Slots.First, C.Cuts[I]);
      EXPECT_EQ(Chunks[I].Slots.End, C.Cuts[I]);
    }
  }

  // A busy first half (ten times the bytes a slot) and a still second half.
  std::vector<TPacketMark> Packets;
  for (int64_t Slot = 0; Slot < 1000; ++Slot) Packets.push_back({Slot, Slot < 500 ? 1000 : 100, Slot == 0});
  const auto Chunks = ZaZorivOD::Engine::PlanChunks(Packets, 1000, 1, 2, 100, 1000);
  ASSERT_EQ(Chunks.size(), 2u);
  // Density 20/11 and 2/11 of the average, followed half and half: 31/22 and 13/22.
  EXPECT_NEAR(Chunks[0].RateScale, 31.0 / 22, 1e-9);
  EXPECT_NEAR(Chunks[1].RateScale, 13.0 / 22, 1e-9);
  EXPECT_NEAR(Chunks[0].RateScale * 500 + Chunks[1].RateScale * 500, 1000, 1e-9);
}

// A source with a scene cut (one moving picture, then another), its only key frame after the first:
// the planned chunks of a 30 s video on three workers (10 s each) begin at 0, at the cut (11.52 s)
// rather than at 10 s, and at 20 s; every frame is written once and in order, and the progress counts
// each once (the chunks' encoders also encode whole groups of frames within the 2 s before them, and
// drop what that gives; Theora then keeps its group cadence from there).
TEST_F(EncoderChunks, PlannedChunksBeginAtTheSourcesSceneCut) {
  const std::string Input = Folder / "cut.mp4";
  RunFFmpeg(
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=11.52 -f lavfi "
      "-i testsrc=size=160x120:rate=25:duration=18.48 -filter_complex '[0:v][1:v]concat=n=2:v=1' "
      "-c:v libx264 -preset ultrafast -g 1000 -force_key_frames 11.52 -pix_fmt yuv420p " +
      ShellQuoted(Input));
  std::vector<size_t> SourceKeys;
  const std::vector<TDecodedFrame> Source = DecodeVideoFrames(Input);
  for (size_t I = 0; I < Source.size(); ++I)
    if (Source[I].KeyFrame) SourceKeys.push_back(I);
  ASSERT_EQ(Source.size(), 750u);
  ASSERT_EQ(SourceKeys, (std::vector<size_t>{0, 288}));

  // Key frames every Group frames of each chunk's encoder from where it begins (1000: where the chunks
  // begin only).
  for (const auto& [Format, Group] : {std::pair{Ogg, 1000}, std::pair{WebM, 1000}, std::pair{Ogg, 25}}) {
    SCOPED_TRACE(std::string(Format.Extension) + " g=" + std::to_string(Group));
    TOutputOptions Options = FastOutput(Format.VideoCodec, Format.AudioCodec);
    Options.ExtOptions = "g=" + std::to_string(Group);
    const std::string Output = Folder / ("cut-" + std::to_string(Group) + Format.Extension);
    Ends.clear();
    Progress.clear();
    Transcode(Input, Output, Options);
    const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Output);
    ASSERT_EQ(Frames.size(), 750u);
    std::vector<size_t> Keys;
    for (size_t I = 0; I < Frames.size(); ++I) {
      EXPECT_NEAR(Frames[I].Time - Frames[0].Time, I / 25.0, 0.002) << "frame " << I;
      if (Frames[I].KeyFrame) Keys.push_back(I);
    }
    std::vector<size_t> Expected;
    for (const auto& [First, End] : {std::pair{0, 288}, std::pair{288, 500}, std::pair{500, 750}})
      for (int Key = First; Key < End; Key += Group) Expected.push_back(Key);
    EXPECT_EQ(Keys, Expected);
    EXPECT_EQ(FFmpegDecodeErrors(Output), "");
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back().FrameNumber, 750);
  }
}

}  // namespace
