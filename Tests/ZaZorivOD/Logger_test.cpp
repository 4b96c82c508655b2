// The per-job logger: FFmpeg's lines reach the job whose context logged them, on the job's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/FFDecoder.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Support/TempFolder.h"
#include "Support/TestMedia.h"

using namespace ZaZorivOD;

namespace {

struct TLine {
  uint32_t Id;
  TLogLevel Level;
  AnsiString Msg;
  std::thread::id Thread;
};

// Collects what the calling thread's logger delivers.
struct TCollector {
  std::vector<TLine> Lines;
  void Attach() {
    FF_Logger()->OnLog = [this](Rtl::TObject* Sender, uint32_t Id, TLogLevel Level, const AnsiString& Msg) {
      EXPECT_EQ(Sender, FF_Logger());
      Lines.push_back({Id, Level, Msg, std::this_thread::get_id()});
    };
  }
  bool Has(const AnsiString& Text) const {
    for (const auto& L : Lines)
      if (L.Msg.find(Text) != AnsiString::npos) return true;
    return false;
  }
};

const TAVLib& Lib() {
  AnsiString Error;
  const TAVLib* L = LoadAVLibrary("", Error);
  if (!L) throw std::runtime_error(Error);
  return *L;
}

// An FFmpeg context to log with, owned by the test.
struct TContext {
  AVFormatContext* Ptr = Lib().avformat_alloc_context();
  ~TContext() {
    UnbindLogContext(Ptr);
    Lib().avformat_free_context(Ptr);
  }
};

// av_log through the loaded copy (the test process links the same copy).
void LogLine(void* Context, int Level, const char* Text) {
  av_log(Context, Level, "%s\n", Text);
}

}  // namespace

TEST(Logger, OneLoggerPerThread) {
  TFFLogger* Mine = FF_Logger();
  EXPECT_EQ(FF_Logger(), Mine);
  TFFLogger* Other = nullptr;
  std::thread([&] { Other = FF_Logger(); }).join();
  EXPECT_NE(Other, Mine);
}

TEST(Logger, IdCountsTheLinesOfEachLogger) {
  TCollector Collector;
  Collector.Attach();
  FF_Logger()->Log(llInfo, "first");
  FF_Logger()->Log(llError, "second");
  ASSERT_EQ(Collector.Lines.size(), 2u);
  EXPECT_EQ(Collector.Lines[1].Id, Collector.Lines[0].Id + 1);
  EXPECT_EQ(Collector.Lines[1].Level, llError);
  std::thread([] {
    TCollector Fresh;
    Fresh.Attach();
    FF_Logger()->Log(llInfo, "elsewhere");
    ASSERT_EQ(Fresh.Lines.size(), 1u);
    EXPECT_EQ(Fresh.Lines[0].Id, 1u);
  }).join();
  FF_Logger()->OnLog = nullptr;
}

TEST(Logger, MapsFFmpegLevelsAndFormatsLines) {
  Lib();  // installs the callback
  const int SavedLevel = av_log_get_level();
  av_log_set_level(AV_LOG_TRACE);
  TCollector Collector;
  Collector.Attach();
  TContext Context;
  BindLogContext(Context.Ptr, FF_Logger());
  const struct {
    int AVLevel;
    TLogLevel Level;
  } Cases[] = {{AV_LOG_PANIC, llFatal},     {AV_LOG_FATAL, llFatal}, {AV_LOG_ERROR, llError},
               {AV_LOG_WARNING, llWarning}, {AV_LOG_INFO, llInfo},   {AV_LOG_VERBOSE, llVerbose},
               {AV_LOG_DEBUG, llDebug},     {AV_LOG_TRACE, llDebug}};
  for (const auto& Case : Cases)
    LogLine(Context.Ptr, Case.AVLevel, ("level " + std::to_string(Case.AVLevel)).c_str());
  // A line written in pieces arrives once, joined, without its newline.
  av_log(Context.Ptr, AV_LOG_WARNING, "piece one, ");
  av_log(Context.Ptr, AV_LOG_WARNING, "piece %d\n", 2);
  av_log_set_level(SavedLevel);
  LogLine(Context.Ptr, AV_LOG_DEBUG, "below the level set: dropped");
  FF_Logger()->OnLog = nullptr;

  ASSERT_EQ(Collector.Lines.size(), std::size(Cases) + 1);
  for (size_t I = 0; I < std::size(Cases); ++I) {
    EXPECT_EQ(Collector.Lines[I].Level, Cases[I].Level) << Collector.Lines[I].Msg;
    // FFmpeg's own prefix names the context.
    EXPECT_EQ(Collector.Lines[I].Msg.rfind("[NULL @ 0x", 0), 0u) << Collector.Lines[I].Msg;
    EXPECT_NE(Collector.Lines[I].Msg.find("level " + std::to_string(Cases[I].AVLevel)), AnsiString::npos);
  }
  const AnsiString& Joined = Collector.Lines.back().Msg;
  EXPECT_NE(Joined.find("piece one, piece 2"), AnsiString::npos) << Joined;
  EXPECT_NE(Joined.back(), '\n');
  EXPECT_EQ(Collector.Lines.back().Level, llWarning);
}

// Two jobs at once, each with FFmpeg worker threads logging for its context: each job receives its own
// lines only, on its own thread, and none of the other's.
TEST(Logger, JobsRunningAtOnceReceiveOnlyTheirOwnLines) {
  Lib();
  constexpr int Jobs = 2, Workers = 3, LinesPerWorker = 50;
  std::vector<TCollector> Collectors(Jobs);
  std::vector<std::thread::id> JobThreads(Jobs);
  std::vector<std::thread> Threads;
  for (int J = 0; J < Jobs; ++J) {
    Threads.emplace_back([&, J] {
      JobThreads[J] = std::this_thread::get_id();
      Collectors[J].Attach();
      TContext Context;
      BindLogContext(Context.Ptr, FF_Logger());
      std::vector<std::thread> Pool;
      for (int W = 0; W < Workers; ++W)
        Pool.emplace_back([&, W] {
          for (int L = 0; L < LinesPerWorker; ++L) {
            const AnsiString Text = "job " + std::to_string(J) + " worker " + std::to_string(W);
            LogLine(Context.Ptr, AV_LOG_WARNING, Text.c_str());
          }
        });
      // The job's own thread logs directly, while its workers queue.
      for (int L = 0; L < LinesPerWorker; ++L) {
        LogLine(Context.Ptr, AV_LOG_WARNING, ("job " + std::to_string(J) + " itself").c_str());
        DeliverQueuedLogLines();
      }
      for (auto& T : Pool) T.join();
      DeliverQueuedLogLines();
      FF_Logger()->OnLog = nullptr;
    });
  }
  for (auto& T : Threads) T.join();
  for (int J = 0; J < Jobs; ++J) {
    SCOPED_TRACE(J);
    ASSERT_EQ(Collectors[J].Lines.size(), static_cast<size_t>((Workers + 1) * LinesPerWorker));
    for (size_t I = 0; I < Collectors[J].Lines.size(); ++I) {
      const TLine& Line = Collectors[J].Lines[I];
      EXPECT_NE(Line.Msg.find("job " + std::to_string(J) + " "), AnsiString::npos) << Line.Msg;
      EXPECT_EQ(Line.Thread, JobThreads[J]);
      EXPECT_EQ(Line.Id, I + 1);
    }
  }
}

TEST(Logger, ClearingOneJobsEventLeavesTheOtherJobs) {
  Lib();
  TCollector Kept, Cleared;
  std::atomic<int> Stage{0};
  auto Job = [&](TCollector& Collector, bool Clear) {
    Collector.Attach();
    TContext Context;
    BindLogContext(Context.Ptr, FF_Logger());
    LogLine(Context.Ptr, AV_LOG_ERROR, "before");
    ++Stage;
    while (Stage.load() < 2) std::this_thread::yield();
    if (Clear) FF_Logger()->OnLog = nullptr;
    ++Stage;
    while (Stage.load() < 4) std::this_thread::yield();
    std::thread([&] { LogLine(Context.Ptr, AV_LOG_ERROR, "after, from a worker"); }).join();
    LogLine(Context.Ptr, AV_LOG_ERROR, "after");
    DeliverQueuedLogLines();
    FF_Logger()->OnLog = nullptr;
  };
  std::thread A(Job, std::ref(Kept), false), B(Job, std::ref(Cleared), true);
  A.join();
  B.join();
  EXPECT_TRUE(Kept.Has("before"));
  EXPECT_TRUE(Kept.Has("after, from a worker"));
  EXPECT_EQ(Kept.Lines.size(), 3u);
  ASSERT_EQ(Cleared.Lines.size(), 1u);
  EXPECT_TRUE(Cleared.Has("before"));
}

TEST(Logger, LinesForNoJobAndForEndedJobsGoNowhere) {
  Lib();
  TContext Orphan;  // bound to a logger whose thread ends
  std::atomic<bool> Delivered{false};
  std::thread([&] {
    FF_Logger()->OnLog = [&](Rtl::TObject*, uint32_t, TLogLevel, const AnsiString&) { Delivered = true; };
    BindLogContext(Orphan.Ptr, FF_Logger());
  }).join();
  TCollector Mine;
  Mine.Attach();
  // A worker of no job logs for the ended job's context and for none: nobody receives either line.
  std::thread([&] {
    LogLine(Orphan.Ptr, AV_LOG_ERROR, "for an ended job");
    LogLine(nullptr, AV_LOG_ERROR, "for nobody");
  }).join();
  DeliverQueuedLogLines();
  EXPECT_FALSE(Delivered.load());
  EXPECT_TRUE(Mine.Lines.empty());
  // On a job thread, a context of nobody's falls back to that job.
  LogLine(Orphan.Ptr, AV_LOG_ERROR, "on the job thread");
  FF_Logger()->OnLog = nullptr;
  ASSERT_EQ(Mine.Lines.size(), 1u);
  EXPECT_TRUE(Mine.Has("on the job thread"));
}

TEST(Logger, CodecContextCopiesRouteThroughTheirOpaque) {
  Lib();
  TCollector Mine;
  Mine.Attach();
  AVCodecContext* Codec = Lib().avcodec_alloc_context3(nullptr);
  BindLogContext(Codec, FF_Logger());
  EXPECT_EQ(Codec->opaque, Codec);
  // A frame thread logs through a private copy of the context, which keeps opaque.
  AVCodecContext* Copy = Lib().avcodec_alloc_context3(nullptr);
  Copy->opaque = Codec->opaque;
  std::thread([&] { LogLine(Copy, AV_LOG_WARNING, "from a frame thread"); }).join();
  DeliverQueuedLogLines();
  FF_Logger()->OnLog = nullptr;
  Lib().avcodec_free_context(&Copy);
  UnbindLogContext(Codec);
  Lib().avcodec_free_context(&Codec);
  EXPECT_TRUE(Mine.Has("from a frame thread"));
}

// A watch keeps the first error line of the contexts it watches, also one a frame thread logs through
// a copy, and nothing of other contexts or of lesser levels; the lines still reach the job's log.
TEST(Logger, AWatchKeepsTheFirstErrorOfItsOwnContextsOnly) {
  Lib();
  TCollector Mine;
  Mine.Attach();
  TLogErrorWatch Watch;
  TContext Watched, Other;
  BindLogContext(Watched.Ptr, FF_Logger());
  BindLogContext(Other.Ptr, FF_Logger());
  Watch.Watch(Watched.Ptr);
  AVCodecContext* Codec = Lib().avcodec_alloc_context3(nullptr);
  BindLogContext(Codec, FF_Logger());
  Watch.Watch(Codec);
  AVCodecContext* Copy = Lib().avcodec_alloc_context3(nullptr);
  Copy->opaque = Codec->opaque;

  LogLine(Other.Ptr, AV_LOG_ERROR, "an error of another context");
  LogLine(Watched.Ptr, AV_LOG_WARNING, "a warning");
  LogLine(nullptr, AV_LOG_ERROR, "an error of no context");
  EXPECT_EQ(Watch.FirstError(), "");
  std::thread([&] { LogLine(Copy, AV_LOG_ERROR, "the first error, from a frame thread"); }).join();
  LogLine(Watched.Ptr, AV_LOG_FATAL, "a later one");
  EXPECT_NE(Watch.FirstError().find("the first error, from a frame thread"), std::string::npos)
      << Watch.FirstError();

  // A context bound again (its address reused by a new one) is no longer watched.
  TLogErrorWatch Later;
  Later.Watch(Other.Ptr);
  BindLogContext(Other.Ptr, FF_Logger());
  LogLine(Other.Ptr, AV_LOG_ERROR, "an error after binding again");
  EXPECT_EQ(Later.FirstError(), "");

  DeliverQueuedLogLines();
  FF_Logger()->OnLog = nullptr;
  Lib().avcodec_free_context(&Copy);
  UnbindLogContext(Codec);
  Lib().avcodec_free_context(&Codec);
  for (const char* Line :
       {"an error of another context", "a warning", "the first error, from a frame thread", "a later one"})
    EXPECT_TRUE(Mine.Has(Line)) << Line;
}

TEST(Logger, AnExceptionFromTheEventInsideFFmpegIsRethrownLater) {
  Lib();
  TContext Context;
  BindLogContext(Context.Ptr, FF_Logger());
  int Calls = 0;
  FF_Logger()->OnLog = [&](Rtl::TObject*, uint32_t, TLogLevel, const AnsiString&) {
    ++Calls;
    throw std::runtime_error("stop");
  };
  LogLine(Context.Ptr, AV_LOG_ERROR, "inside FFmpeg");
  EXPECT_EQ(Calls, 1);
  EXPECT_THROW(DeliverQueuedLogLines(), std::runtime_error);
  EXPECT_NO_THROW(DeliverQueuedLogLines());
  FF_Logger()->OnLog = nullptr;
}

TEST(Logger, QueuedLinesSurviveAThrowingEventInOrder) {
  Lib();
  TContext Context;
  BindLogContext(Context.Ptr, FF_Logger());
  std::thread([&] {
    for (const char* Text : {"one", "two", "three"}) LogLine(Context.Ptr, AV_LOG_ERROR, Text);
  }).join();
  std::vector<AnsiString> Seen;
  FF_Logger()->OnLog = [&](Rtl::TObject*, uint32_t, TLogLevel, const AnsiString& Msg) {
    Seen.push_back(Msg);
    if (Seen.size() == 1) throw std::runtime_error("stop");
  };
  EXPECT_THROW(DeliverQueuedLogLines(), std::runtime_error);
  DeliverQueuedLogLines();
  FF_Logger()->OnLog = nullptr;
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_NE(Seen[1].find("two"), AnsiString::npos);
  EXPECT_NE(Seen[2].find("three"), AnsiString::npos);
}

namespace {

// A damaged two-second clip with sound.
std::string MakeDamaged(const TTempFolder& Temp, const std::string& Name) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 2;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Temp / Name, Recipe);
  TestSupport::DamageFile(Temp / Name, 0.3, 0.5);
  return Temp / Name;
}

// Decodes all video and audio of Path with a decoder of the calling thread.
void DecodeAll(const std::string& Path) {
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(Path)) << Decoder.LastErrMsg();
  while (Decoder.Decode(-1)) {
  }
  std::vector<uint8_t> Buffer(4096);
  while (Decoder.ReadAudio(Buffer.data(), 4096) > 0) {
  }
}

}  // namespace

// Damaged packets are errors the run survives: level 1 (or 2), never the fatal level 0.
TEST(Logger, DamagedFilesGiveErrorLinesNeverFatalOnes) {
  TTempFolder Temp;
  for (const char* Name : {"bad.mp4", "bad.mpg", "bad.mkv"}) {
    SCOPED_TRACE(Name);
    const std::string Path = MakeDamaged(Temp, Name);
    TCollector Collector;
    Collector.Attach();
    DecodeAll(Path);
    FF_Logger()->OnLog = nullptr;
    int Errors = 0;
    for (const TLine& Line : Collector.Lines) {
      EXPECT_NE(Line.Level, llFatal) << Line.Msg;
      Errors += Line.Level == llError;
    }
    EXPECT_GT(Errors, 0);
  }
}

// Two jobs decode damaged files of different codecs at once: each gets the lines of its own codecs.
TEST(Logger, JobsDecodingAtOnceGetTheirOwnFFmpegLines) {
  TTempFolder Temp;
  const std::string H264 = MakeDamaged(Temp, "bad.mp4");  // h264, aac in mov
  const std::string Mpeg = MakeDamaged(Temp, "bad.mpg");  // mpeg2video, mp2 in mpeg
  TCollector First, Second;
  std::atomic<int> Ready{0};
  auto Job = [&](TCollector& Collector, const std::string& Path) {
    Collector.Attach();
    ++Ready;
    while (Ready.load() < 2) std::this_thread::yield();
    for (int Round = 0; Round < 3; ++Round) DecodeAll(Path);
    FF_Logger()->OnLog = nullptr;
  };
  std::thread A(Job, std::ref(First), H264), B(Job, std::ref(Second), Mpeg);
  A.join();
  B.join();
  ASSERT_FALSE(First.Lines.empty());
  ASSERT_FALSE(Second.Lines.empty());
  for (const TLine& Line : First.Lines)
    EXPECT_TRUE(Line.Msg.find("mpeg2video") == AnsiString::npos &&
                Line.Msg.find("[mp2 @") == AnsiString::npos)
        << Line.Msg;
  for (const TLine& Line : Second.Lines)
    EXPECT_TRUE(Line.Msg.find("[h264 @") == AnsiString::npos && Line.Msg.find("[aac @") == AnsiString::npos &&
                Line.Msg.find("[mov,") == AnsiString::npos)
        << Line.Msg;
  EXPECT_TRUE(First.Has("[h264 @") || First.Has("[aac @"));
  EXPECT_TRUE(Second.Has("[mpeg2video @") || Second.Has("[mp2 @"));
}
