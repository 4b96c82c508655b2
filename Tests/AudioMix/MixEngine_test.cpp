// The mixing engine's read handler driven directly, as the encoder's wave input would drive it, over
// PCM sources of known constant levels: every output sample tells which clips sounded there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "AudioMix/PcmFiles.h"
#include "Modules/VideoEx/AudioMixClasses.h"
#include "Support/TempFolder.h"

namespace {

// Operator new calls on the counting thread, to show that the read path allocates nothing.
thread_local bool CountAllocations = false;
thread_local size_t Allocations = 0;

}  // namespace

// Out of line, so that the compiler does not pair an inlined free with the operator new it sees.
[[gnu::noinline]] void* operator new(size_t Size) {
  if (CountAllocations) ++Allocations;
  if (void* Block = std::malloc(Size != 0 ? Size : 1)) return Block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* Block) noexcept {
  std::free(Block);
}
[[gnu::noinline]] void operator delete(void* Block, size_t) noexcept {
  std::free(Block);
}

namespace VaDirozEv {
namespace {

constexpr int32_t ReadBytes = 4096;
constexpr int64_t ReadFrames = ReadBytes / 4;

struct TMixRun {
  std::vector<int16_t> Left, Right;
  std::vector<int32_t> ReadSizes;
  int32_t EndResult = 0;
  int64_t Frames() const { return static_cast<int64_t>(Left.size()); }
};

// Reads the whole mix the way the wave input asks for it: Timestamp is the output time reached.
TMixRun ReadMix(TAudioMixer& Mixer, int32_t BufferSize = ReadBytes) {
  TMixRun Run;
  std::vector<int16_t> Buffer(static_cast<size_t>(BufferSize / 2));
  for (int Reads = 0; Reads < 100000; ++Reads) {
    std::fill(Buffer.begin(), Buffer.end(), int16_t{0x5555});  // silence must be written, not left
    ZaZorivOD::TInputWaveInfo Info;
    Info.Timestamp = Run.Frames() * 1'000'000 / 44100;
    Info.BufferSize = BufferSize;
    Info.SampleRate = 44100;
    Info.Channels = 2;
    Info.BitsPerSample = 16;
    const int32_t N = Mixer.WIAReadWaveData(nullptr, Buffer.data(), &Info);
    if (N < 0) {
      Run.EndResult = N;
      return Run;
    }
    EXPECT_EQ(N % 4, 0);
    EXPECT_LE(N, BufferSize);
    Run.ReadSizes.push_back(N);
    for (int32_t I = 0; I < N / 2; I += 2) {
      Run.Left.push_back(Buffer[static_cast<size_t>(I)]);
      Run.Right.push_back(Buffer[static_cast<size_t>(I) + 1]);
    }
  }
  ADD_FAILURE() << "the mix did not end";
  return Run;
}

// Every frame in [From, To) holds Value (within Tolerance) on both channels.
void ExpectLevel(const TMixRun& Run, int64_t From, int64_t To, int16_t Value, int Tolerance = 0) {
  ASSERT_LE(To, Run.Frames());
  int64_t Wrong = 0, First = -1;
  for (int64_t F = From; F < To; ++F) {
    if (std::abs(Run.Left[static_cast<size_t>(F)] - Value) > Tolerance ||
        std::abs(Run.Right[static_cast<size_t>(F)] - Value) > Tolerance) {
      if (First < 0) First = F;
      ++Wrong;
    }
  }
  EXPECT_EQ(Wrong, 0) << "expected " << Value << " in frames " << From << ".." << To << ", first wrong frame "
                      << First << " holds " << (First >= 0 ? Run.Left[static_cast<size_t>(First)] : 0);
}

// A stretch of the timeline in microseconds (whole sample frames here): clips start and stop on their
// own sample, wherever the reads fall.
void ExpectLevelBetween(const TMixRun& Run, int64_t FromUs, int64_t ToUs, int16_t Value) {
  ExpectLevel(Run, FramesOf(FromUs), FramesOf(ToUs), Value);
}

// The first frame at or after From whose level is not 0.
int64_t FirstSound(const TMixRun& Run, int64_t From) {
  for (int64_t F = From; F < Run.Frames(); ++F) {
    if (Run.Left[static_cast<size_t>(F)] != 0) return F;
  }
  return -1;
}

class MixEngine : public testing::Test {
 protected:
  std::string Source(const std::string& Name, const std::vector<TLevel>& Levels, int32_t Rate = 44100,
                     int16_t Channels = 2) {
    const std::string Path = Folder / Name;
    WriteLevelsWav(Path, Levels, Rate, Channels);
    return Path;
  }
  void Clip(const std::string& Path, int64_t Position, int64_t ClipLength, bool Loop = false) {
    Mixer.Config.Audios.push_back(TAudio{Rtl::Utf8ToWide(Path), Position, 0, ClipLength, Loop});
  }

  TTempFolder Folder;
  TAudioMixer Mixer;
};

TEST_F(MixEngine, OverlappingClipsAreSummedAndSoundAloneOutsideTheOverlap) {
  Mixer.Config.MixLength = 2'000'000;
  Clip(Source("a.wav", {{FramesOf(1'000'000), 1000}}), 200'000, 0);
  Clip(Source("b.wav", {{FramesOf(1'000'000), 3000}}), 700'000, 0);
  Mixer.InitDecoders();
  ASSERT_TRUE(Mixer.ErrMsg.empty());
  EXPECT_EQ(Mixer.Config.Audios[0].ClipLength, 1'000'000);  // 0 became the source's length
  EXPECT_EQ(Mixer.Decoders[1].EndTime, 1'700'000);
  const TMixRun Run = ReadMix(Mixer);
  ExpectLevelBetween(Run, 0, 200'000, 0);  // before the first clip
  ExpectLevelBetween(Run, 200'000, 700'000, 1000);
  ExpectLevelBetween(Run, 700'000, 1'200'000, 4000);
  ExpectLevelBetween(Run, 1'200'000, 1'700'000, 3000);
  ExpectLevelBetween(Run, 1'700'000, 2'000'000, 0);
  EXPECT_EQ(Run.EndResult, ZaZorivOD::WAVE_INPUT_END);
  // The mix ends with the first read at or after MixLength; the last one began before it.
  EXPECT_GE(Run.Frames(), FramesOf(2'000'000));
  EXPECT_LT(Run.Frames() - Run.ReadSizes.back() / 4, FramesOf(2'000'000) + 1);
}

TEST_F(MixEngine, AGapBetweenClipsIsSilenceAndAClipPastTheEndIsNeverHeard) {
  Mixer.Config.MixLength = 1'500'000;
  Clip(Source("a.wav", {{FramesOf(300'000), 1000}}), 0, 0);
  Clip(Source("b.wav", {{FramesOf(300'000), 2000}}), 800'000, 0);
  Clip(Source("c.wav", {{FramesOf(300'000), 4000}}), 1'600'000, 0);
  Mixer.InitDecoders();
  const TMixRun Run = ReadMix(Mixer);
  ExpectLevelBetween(Run, 0, 300'000, 1000);
  ExpectLevelBetween(Run, 300'000, 800'000, 0);
  ExpectLevelBetween(Run, 800'000, 1'100'000, 2000);
  ExpectLevelBetween(Run, 1'100'000, 1'500'000, 0);
  for (int16_t Sample : Run.Left) EXPECT_NE(Sample & 4000, 4000) << "the clip past MixLength sounded";
}

TEST_F(MixEngine, AClipWithoutLoopPlaysItsSourceOnceAndALoopRepeatsItUntilItsEnd) {
  Mixer.Config.MixLength = 2'500'000;
  // 0.2 s: 0.1 s at 500, then 0.1 s at 1500.
  const std::string Phrase = Source("phrase.wav", {{4410, 500}, {4410, 1500}});
  Clip(Phrase, 0, 1'000'000);  // longer than its source, no loop: silent after one pass
  Clip(Phrase, 1'200'000, 1'000'000, true);
  Mixer.InitDecoders();
  const TMixRun Run = ReadMix(Mixer);
  ExpectLevel(Run, 0, 4410, 500);
  ExpectLevel(Run, 4410, 8820, 1500);
  ExpectLevel(Run, 8820, FramesOf(1'200'000), 0);
  const int64_t Start = FirstSound(Run, FramesOf(1'200'000));
  ASSERT_EQ(Start, FramesOf(1'200'000));
  const int64_t End = FramesOf(2'200'000);
  int Passes = 0;
  for (int64_t Pass = Start; Pass + 8820 <= End; Pass += 8820, ++Passes) {
    ExpectLevel(Run, Pass, Pass + 4410, 500);
    ExpectLevel(Run, Pass + 4410, Pass + 8820, 1500);
  }
  EXPECT_EQ(Passes, 5);
  ExpectLevelBetween(Run, 2'200'000, 2'500'000, 0);
}

TEST_F(MixEngine, ClipsStartAndStopOnTheSampleOfTheirTimesWhereverTheReadsFall) {
  // Positions and lengths that fall inside reads, some inside a sample frame (rounded to the nearest).
  const int64_t Positions[] = {12'345,    100'000,   250'000,   500'007,   750'000,
                               1'000'000, 1'300'000, 2'000'000, 2'500'000, 2'777'777};
  const int64_t Length = 30'011;
  Mixer.Config.MixLength = 3'000'000;
  const std::string Tone = Source("tone.wav", {{FramesOf(200'000), 1000}});
  for (const int64_t Position : Positions) Clip(Tone, Position, Length);
  Mixer.InitDecoders();
  const TMixRun Run = ReadMix(Mixer);
  const auto Nearest = [](int64_t Us) { return (Us * 44100 + 500'000) / 1'000'000; };
  int64_t Silent = 0;
  for (const int64_t Position : Positions) {
    SCOPED_TRACE("clip at " + std::to_string(Position) + " us");
    const int64_t First = Nearest(Position), End = Nearest(Position + Length);
    ExpectLevel(Run, First, End, 1000);
    ExpectLevel(Run, First - 1, First, 0);
    ExpectLevel(Run, End, End + 1, 0);
    ExpectLevel(Run, Silent, First, 0);
    Silent = End;
  }
}

TEST_F(MixEngine, ClipsThatSupplyDifferentAmountsStayAligned) {
  Mixer.Config.MixLength = 1'000'000;
  // A mono 22050 Hz source is converted by its decoder and delivers other amounts than the WAV beside it.
  Clip(Source("steady.wav", {{FramesOf(1'000'000), 1000}}), 0, 0);
  Clip(Source("step.wav", {{11025, 2000}, {11025, 4000}}, 22050, 1), 0, 0);
  Mixer.InitDecoders();
  const TMixRun Run = ReadMix(Mixer);
  // The change of the second clip lands at 0.5 s of the output (the resampler blurs a few samples and
  // may round its levels by one).
  ExpectLevel(Run, 200, FramesOf(500'000) - 200, 3000, 2);
  ExpectLevel(Run, FramesOf(500'000) + 200, FramesOf(1'000'000) - 200, 5000, 2);
}

TEST_F(MixEngine, AnUnopenableClipIsReportedAndSilencesItselfAndTheLaterClips) {
  Mixer.Config.MixLength = 1'000'000;
  Clip(Source("a.wav", {{FramesOf(1'000'000), 1000}}), 0, 0);
  const std::string Missing = Folder / "missing.wav";
  Clip(Missing, 0, 0);
  Clip(Source("c.wav", {{FramesOf(1'000'000), 2000}}), 0, 0);
  Mixer.InitDecoders();
  EXPECT_EQ(Mixer.ErrMsg, u"failed to load: " + Rtl::Utf8ToWide(Missing));
  ASSERT_EQ(Mixer.Decoders.size(), 3u);
  EXPECT_NE(Mixer.Decoders[1].Decoder, nullptr);
  EXPECT_EQ(Mixer.Decoders[1].EndTime, 0);
  EXPECT_EQ(Mixer.Decoders[2].Decoder, nullptr);
  const TMixRun Run = ReadMix(Mixer);
  ExpectLevelBetween(Run, 0, 1'000'000, 1000);
}

TEST_F(MixEngine, ALoopWhoseSourceYieldsNothingEvenAfterReopeningEndsTheMixWithItsText) {
  Mixer.Config.MixLength = 2'000'000;
  Clip(Source("a.wav", {{FramesOf(300'000), 1000}}), 0, 0);
  const std::string Empty = Source("empty.wav", {});
  Clip(Empty, 500'000, 1'000'000, true);
  Mixer.InitDecoders();
  ASSERT_TRUE(Mixer.ErrMsg.empty());
  const TMixRun Run = ReadMix(Mixer);
  EXPECT_EQ(Run.EndResult, ZaZorivOD::WAVE_INPUT_END);
  EXPECT_EQ(Mixer.ErrMsg, u"failed to read audio buffer: " + Rtl::Utf8ToWide(Empty));
  // The mix ended early, at the first read of the empty loop.
  EXPECT_GE(Run.Frames(), FramesOf(500'000));
  EXPECT_LE(Run.Frames(), FramesOf(500'000) + ReadFrames);
}

TEST_F(MixEngine, NoClipsGiveMixLengthOfSilenceAndAMixLengthOfZeroGivesNothing) {
  Mixer.Config.MixLength = 300'000;
  Mixer.InitDecoders();
  const TMixRun Run = ReadMix(Mixer);
  ExpectLevel(Run, 0, Run.Frames(), 0);
  EXPECT_GE(Run.Frames(), FramesOf(300'000));
  for (int32_t Size : Run.ReadSizes) EXPECT_EQ(Size, ReadBytes);

  TAudioMixer Empty;
  Empty.Config.MixLength = 0;
  Empty.Config.Audios.push_back(TAudio{Rtl::Utf8ToWide(Source("a.wav", {{4410, 1000}})), 0, 0, 0, false});
  Empty.InitDecoders();
  const TMixRun None = ReadMix(Empty);
  EXPECT_EQ(None.Frames(), 0);
  EXPECT_EQ(None.EndResult, ZaZorivOD::WAVE_INPUT_END);
}

// A clip's gain scales it; its fades ramp it linearly from silence at its first sample and to silence at
// its end on the timeline; a clip with neither is summed as it is.
TEST_F(MixEngine, GainAndFadesShapeOnlyTheirOwnClip) {
  Mixer.Config.MixLength = 1'000'000;
  Clip(Source("a.wav", {{FramesOf(1'000'000), 20000}}), 0, 1'000'000);
  Mixer.Config.Audios[0].Gain = 20 * std::log10(0.5);
  Mixer.Config.Audios[0].FadeIn = 100'000;
  Mixer.Config.Audios[0].FadeOut = 200'000;
  Clip(Source("b.wav", {{FramesOf(1'000'000), 3}}), 0, 0);
  Mixer.InitDecoders();
  const TMixRun Run = ReadMix(Mixer);
  const int64_t In = FramesOf(100'000), Out = FramesOf(200'000), End = FramesOf(1'000'000);
  for (const int64_t Frame : {int64_t{0}, In / 4, In / 2, In - 1}) {
    EXPECT_NEAR(Run.Left[static_cast<size_t>(Frame)], 3 + 10000.0 * static_cast<double>(Frame) / In, 1)
        << "fade in, frame " << Frame;
  }
  ExpectLevel(Run, In, End - Out, 10003);
  for (const int64_t Frame : {End - Out, End - Out / 2, End - Out / 4, End - 1}) {
    EXPECT_NEAR(Run.Left[static_cast<size_t>(Frame)], 3 + 10000.0 * static_cast<double>(End - Frame) / Out, 1)
        << "fade out, frame " << Frame;
  }
}

// A sum past the 16-bit range is held at its limit and counted, with the stretch and the clips where it
// happened; a sum inside the range counts nothing.
TEST_F(MixEngine, SaturatedSamplesAreCountedWithTheirStretchAndClips) {
  struct TCase {
    int16_t Value;
    int16_t Sum;  // of two clips, as the mix holds it
  };
  for (const TCase& Case : {TCase{20000, 32767}, TCase{-20000, -32768}, TCase{10000, 20000}}) {
    SCOPED_TRACE(Case.Value);
    TAudioMixer Mix;
    Mix.Config.MixLength = 1'000'000;
    const std::string Path =
        Source("c" + std::to_string(Case.Value) + ".wav", {{FramesOf(500'000), Case.Value}});
    Mix.Config.Audios.push_back(TAudio{Rtl::Utf8ToWide(Path), 200'000, 0, 0});  // 0.2 .. 0.7 s
    Mix.Config.Audios.push_back(TAudio{Rtl::Utf8ToWide(Path), 500'000, 0, 0});  // 0.5 .. 1.0 s
    Mix.InitDecoders();
    const TMixRun Run = ReadMix(Mix);
    const int64_t Held = std::count(Run.Left.begin(), Run.Left.end(), Case.Sum);
    EXPECT_NEAR(static_cast<double>(Held), static_cast<double>(FramesOf(200'000)), ReadFrames);
    if (Case.Sum != 32767 && Case.Sum != -32768) {
      EXPECT_EQ(Mix.SaturatedSamples, 0);
      EXPECT_TRUE(Mix.Saturations.empty());
      continue;
    }
    EXPECT_EQ(Mix.SaturatedSamples, 2 * Held);  // both channels
    ASSERT_EQ(Mix.Saturations.size(), 1u);
    const TMixSaturation& Stretch = Mix.Saturations[0];
    EXPECT_NEAR(static_cast<double>(Stretch.Start), 500'000, 1'000'000.0 * ReadFrames / 44100);
    EXPECT_NEAR(static_cast<double>(Stretch.End), 700'000, 1'000'000.0 * ReadFrames / 44100);
    EXPECT_EQ(Stretch.Samples, Mix.SaturatedSamples);
    EXPECT_EQ(Stretch.Clips, (std::vector<int32_t>{0, 1}));
  }
}

TEST_F(MixEngine, TheReadPathAllocatesNothingAfterItsFirstRead) {
  Mixer.Config.MixLength = 1'000'000;
  Clip(Source("a.wav", {{FramesOf(1'000'000), 1000}}), 0, 0);
  Clip(Source("b.wav", {{FramesOf(1'000'000), 2000}}), 0, 0);
  Mixer.InitDecoders();
  std::vector<int16_t> Buffer(ReadBytes / 2);
  ZaZorivOD::TInputWaveInfo Info;
  Info.BufferSize = ReadBytes;
  int64_t Frames = 0;
  auto Read = [&] {
    Info.Timestamp = Frames * 1'000'000 / 44100;
    const int32_t N = Mixer.WIAReadWaveData(nullptr, Buffer.data(), &Info);
    Frames += N / 4;
    return N;
  };
  ASSERT_GT(Read(), 0);
  ASSERT_NE(Mixer.MixBuffer, nullptr);
  const uint8_t* Scratch = Mixer.MixBuffer.get();
  Allocations = 0;
  CountAllocations = true;
  int Reads = 0;
  while (Frames < FramesOf(900'000) && Read() > 0) ++Reads;
  CountAllocations = false;
  EXPECT_GT(Reads, 20);
  EXPECT_EQ(Allocations, 0u);
  EXPECT_EQ(Mixer.MixBuffer.get(), Scratch);
  EXPECT_EQ(Buffer[0], 3000);
}

}  // namespace
}  // namespace VaDirozEv
