// Audio mixing as a host drives it: the thread or the worker, messages, error texts, the temporary
// folder, and the mixed MP3 measured back (its length and which tone sounds where).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Acceptance/Host.h"
#include "Support/Tools.h"

namespace Acceptance {
namespace {

using TestSupport::TTone;

// The records under test hold times as int64_t microseconds, while the helpers below take seconds
// as double and convert with Us.
constexpr int64_t kSecond = 1000000;
// The mix ends with the read that reaches MixLength; a read of the wave input is at most 4096 sample
// frames, and the MP3 adds up to a frame of its own.
constexpr double kLastRead = 4096.0 / 44100 + 1152.0 / 44100;
constexpr double kAmplitude = 0.3;  // two clips summed stay clear of the 16-bit limits

int64_t Us(double Seconds) {
  return static_cast<int64_t>(Seconds * kSecond + 0.5);
}

// Writes a test source and returns its path. A TTone lists frequency, start and length in seconds:
// {990, 1.5, 1.5} sounds from 1.5 s to 3.0 s. Tones is taken by value because the loop changes it.
std::string MakeTones(const TTempFolder& Folder, const std::string& Name, double Seconds,
                      std::vector<TTone> Tones, int SampleRate = 44100, int Channels = 2) {
  // Whatever amplitude the caller gave is replaced, so the levels in ExpectMix can be fixed
  // fractions of kAmplitude. A test that needs another level must call MakeAudio itself.
  for (auto& Tone : Tones) Tone.Amplitude = kAmplitude;
  TestSupport::MakeAudio(Folder / Name, Seconds, SampleRate, Channels, Tones);
  return Folder / Name;
}

std::string MakeTone(const TTempFolder& Folder, const std::string& Name, double Seconds, double Frequency) {
  return MakeTones(Folder, Name, Seconds, {TTone{Frequency}});
}

// Times are in seconds. A ClipLength of 0 plays the source to its end, and a ClipStart above 0 is
// what sends a clip through the cut to a temporary file. Gain and fades keep their defaults, full
// level and none.
TAudio Clip(const std::string& File, double Position, double ClipStart = 0, double ClipLength = 0,
            bool Loop = false) {
  return TAudio{.FileName = W(File),
                .Position = Us(Position),
                .ClipStart = Us(ClipStart),
                .ClipLength = Us(ClipLength),
                .Loop = Loop};
}

// A mix of Clips into Folder/mix.mp3, MixLength long, temporary files in Folder/temp/.
TAudioMixConfig MixConfig(const TTempFolder& Folder, double MixLength, const std::vector<TAudio>& Clips,
                          const THostWindow& Window, TLog* Log = nullptr) {
  // The trailing slash of TempPath below matters to the worker tests, which compare the names of
  // the cut files with exactly that prefix.
  std::filesystem::create_directories(Folder / "temp");
  TAudioMixConfig Config;
  Config.TempPath = W(Folder / "temp/");
  Config.OutputFile = W(Folder / "mix.mp3");
  Config.MixLength = Us(MixLength);
  Config.Audios = Clips;
  Config.MsgHandle = Window.Handle;
  Config.FinishMsgID = kFinish;
  Config.ProgressMsgID = kProgress;
  Config.ErrorMsgID = kError;
  Config.Log = Log;
  return Config;
}

// One expectation about a stretch of the mix, in seconds from its start. Callers keep From and To
// a little inside the clip edges, so that encoder smear and fractions of a frame do not disturb
// the level. Heard is not looked at when Frequency is 0.
struct TSound {
  double Frequency;  // 0: silence (nothing at all)
  double From, To;
  bool Heard;
};

// Checks the format and length of the MP3 first, then each stretch on both channels. The ASSERT
// leaves this helper alone; the calling test goes on after it.
void ExpectMix(const std::string& File, double MixLength, const std::vector<TSound>& Sounds) {
  const auto Facts = TestSupport::ProbeMedia(File);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.Count("video"), 0);
  EXPECT_EQ(Facts.First("audio")->Codec, "mp3");
  EXPECT_EQ(Facts.First("audio")->SampleRate, 44100);
  EXPECT_EQ(Facts.First("audio")->Channels, 2);
  const double Length = Facts.First("audio")->DecodedDuration;
  EXPECT_GE(Length, MixLength - 0.005) << "the mix reaches MixLength";
  // kLastRead is about 0.119 s, so a mix of 2.0 s may decode to anything from 1.995 s to 2.119 s.
  EXPECT_LE(Length, MixLength + kLastRead) << "and ends with the read that reaches it";
  const auto Pcm = TestSupport::DecodeAudio(File);
  for (const auto& Sound : Sounds) {
    for (int Channel = 0; Channel < 2; ++Channel) {
      // Length of the stretch, hiding the length of the whole file above. The level functions take
      // a start and a length, not a start and an end.
      const double Length = Sound.To - Sound.From;
      // Silence is judged by the RMS of everything in the stretch, so a tone nobody listed fails
      // as well: a sine of amplitude 0.3 would read about 0.21.
      if (Sound.Frequency == 0) {
        EXPECT_LT(TestSupport::RmsLevel(Pcm, 2, Channel, 44100, Sound.From, Length), 0.005)
            << "silence in " << Sound.From << ".." << Sound.To;
        continue;
      }
      // Heard needs more than 0.24, not heard less than 0.02. A level between the two fails either
      // way, so a tone that fills just part of its stretch or plays far too softly cannot pass as
      // one or the other.
      const double Level =
          TestSupport::ToneLevel(Pcm, 2, Channel, 44100, Sound.Frequency, Sound.From, Length);
      if (Sound.Heard)
        EXPECT_GT(Level, 0.8 * kAmplitude) << Sound.Frequency << " Hz in " << Sound.From << ".." << Sound.To;
      else
        EXPECT_LT(Level, 0.02) << Sound.Frequency << " Hz in " << Sound.From << ".." << Sound.To;
    }
  }
}

TEST(MixRecord, FieldsByNameTypeAndOrder) {
  // These are checked while compiling: a changed field type stops the build of the whole test
  // program, not just this test.
  static_assert(std::is_same_v<decltype(TAudio::FileName), WideString>);
  static_assert(std::is_same_v<decltype(TAudio::Position), int64_t>);
  static_assert(std::is_same_v<decltype(TAudio::ClipStart), int64_t>);
  static_assert(std::is_same_v<decltype(TAudio::ClipLength), int64_t>);
  static_assert(std::is_same_v<decltype(TAudio::Loop), bool>);
  static_assert(std::is_same_v<decltype(TAudio::Gain), double>);
  static_assert(std::is_same_v<decltype(TAudio::FadeIn), int64_t>);
  static_assert(std::is_same_v<decltype(TAudio::FadeOut), int64_t>);
  static_assert(std::is_same_v<decltype(TAudioMixConfig::MixLength), int64_t>);
  static_assert(std::is_same_v<decltype(TAudioMixConfig::Audios), std::vector<TAudio>>);
  static_assert(std::is_same_v<decltype(TAudioMixConfig::MsgHandle), HWND>);
  static_assert(std::is_same_v<decltype(TAudioMixConfig::Log), TLog*>);
  TLog Log;
  // Designated initialisers compile only while the names stand in this order.
  const TAudioMixConfig Source{
      .LibPath = u"lib",
      .TempPath = u"temp/",
      .OutputFile = u"mix.mp3",
      .MixLength = 5 * kSecond,
      .Audios = {TAudio{.FileName = u"a.mp3",
                        .Position = 1,
                        .ClipStart = 2,
                        .ClipLength = 3,
                        .Loop = true,
                        .Gain = -6,
                        .FadeIn = 4,
                        .FadeOut = 5},
                 TAudio{.FileName = u"b.mp3"}},
      .MsgHandle = 9,
      .FinishMsgID = kFinish,
      .ProgressMsgID = kProgress,
      .ErrorMsgID = kError,
      .Log = &Log,
  };

  TAudioMixConfig Copy;
  // The target starts with five clips while the source has two. The size of 2 asserted below shows
  // that the list is replaced, neither appended to nor written over in place.
  Copy.Audios.resize(5);
  CopyAudioMixConfig(Source, Copy);
  EXPECT_EQ(Copy.LibPath, u"lib");
  EXPECT_EQ(Copy.TempPath, u"temp/");
  EXPECT_EQ(Copy.OutputFile, u"mix.mp3");
  EXPECT_EQ(Copy.MixLength, 5 * kSecond);
  EXPECT_EQ(Copy.MsgHandle, 9u);
  EXPECT_EQ(Copy.FinishMsgID, kFinish);
  EXPECT_EQ(Copy.ProgressMsgID, kProgress);
  EXPECT_EQ(Copy.ErrorMsgID, kError);
  // The log is shared between the copies, since the record carries a pointer to it. It has to
  // outlive every config that names it.
  EXPECT_EQ(Copy.Log, &Log);
  // Fatal on purpose: with fewer clips the indexing below would read past the end of the vector.
  ASSERT_EQ(Copy.Audios.size(), 2u);
  EXPECT_EQ(Copy.Audios[0].FileName, u"a.mp3");
  EXPECT_EQ(Copy.Audios[0].Position, 1);
  EXPECT_EQ(Copy.Audios[0].ClipStart, 2);
  EXPECT_EQ(Copy.Audios[0].ClipLength, 3);
  EXPECT_TRUE(Copy.Audios[0].Loop);
  EXPECT_EQ(Copy.Audios[0].Gain, -6);
  EXPECT_EQ(Copy.Audios[0].FadeIn, 4);
  EXPECT_EQ(Copy.Audios[0].FadeOut, 5);
  EXPECT_EQ(Copy.Audios[1].FileName, u"b.mp3");
  // The fields after the classic ones default to the plain sum: full level, no fades.
  EXPECT_EQ(Copy.Audios[1].Gain, 0);
  EXPECT_EQ(Copy.Audios[1].FadeIn, 0);
  EXPECT_EQ(Copy.Audios[1].FadeOut, 0);

  // The clips are apart: a change on either side stays there.
  TAudioMixConfig Host = Source;
  TAudioMixConfig Worker;
  CopyAudioMixConfig(Host, Worker);
  Worker.Audios[0].FileName = u"cut.mp3";
  Worker.Audios[0].ClipStart = 0;
  Host.Audios[1].FileName = u"changed.mp3";
  EXPECT_EQ(Host.Audios[0].FileName, u"a.mp3");
  EXPECT_EQ(Host.Audios[0].ClipStart, 2);
  EXPECT_EQ(Worker.Audios[1].FileName, u"b.mp3");

  // An empty list must be copied too; skipping it would leave two stale clips in the target.
  TAudioMixConfig Empty, Filled;
  Filled.Audios.resize(2);
  CopyAudioMixConfig(Empty, Filled);
  EXPECT_TRUE(Filled.Audios.empty());
}

// A fills 0 to 1.0 s and B 1.5 to 2.5 s of a 3 s mix, which leaves a gap between them and a silent
// tail to check. One source is WAV and the other MP3.
TEST(MixJob, ClipsSoundWhereTheyArePlaced) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  const std::string B = MakeTone(Folder, "b.mp3", 1.0, 880);
  TAudioMixThread Thread;
  Thread.Config = MixConfig(Folder, 3.0, {Clip(A, 0.0), Clip(B, 1.5)}, Window, &Log);

  const auto All = RunThread(Window, Thread);
  EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
  // Finish is the last message of all, so no progress arrives after it and a host may tidy up when
  // it comes.
  EXPECT_EQ(All.back().Msg, kFinish);
  const auto Values = Percentages(All);
  ExpectRisingPercentages(Values);
  for (const auto& Posted : Only(All, kProgress)) EXPECT_EQ(Posted.LParam, 0);
  EXPECT_TRUE(Thread.ErrMsg.empty());

  ExpectMix(Folder / "mix.mp3", 3.0,
            {{440, 0.1, 0.9, true},
             {880, 0.1, 0.9, false},
             {0, 1.1, 1.4, false},
             {880, 1.6, 2.4, true},
             {440, 1.6, 2.4, false},
             {0, 2.6, 2.9, false}});
  EXPECT_TRUE(Names(Folder / "temp").empty());
  const auto Lines = Texts(Log);
  EXPECT_TRUE(Has(Lines, "TAudioMixThread.StartMix"));
  // The log already holds the worker's destruction although Thread is still in scope: the worker
  // goes with the run, not with the thread object.
  EXPECT_TRUE(Has(Lines, "TAudioMixer Destroy"));
}

TEST(MixJob, TimelineCases) {
  struct TCase {
    const char* Name;
    double MixLength;
    // A plain function pointer rather than a vector, since the table is built before the source
    // files exist. The lambdas may therefore capture nothing and get the paths as arguments.
    std::vector<TAudio> (*Clips)(const std::string& A, const std::string& B, const std::string& C);
    std::vector<TSound> Sounds;
  };
  // A: 1 s of 440 Hz; B: 0.5 s of 880 Hz; C: 3 s, 660 Hz for its first 1.5 s and 990 Hz after.
  const std::vector<TCase> Cases = {
      {"overlapping clips are summed",
       2.0,
       [](auto& A, auto& B, auto&) {
         // A lasts until 1.0 s and B runs from 0.7 to 1.2 s, so both must be heard in 0.75..0.95
         // and B alone in 1.05..1.15.
         return std::vector<TAudio>{Clip(A, 0.0), Clip(B, 0.7)};
       },
       {{440, 0.1, 0.6, true},
        {880, 0.1, 0.6, false},
        {440, 0.75, 0.95, true},
        {880, 0.75, 0.95, true},
        {880, 1.05, 1.15, true},
        {440, 1.05, 1.15, false},
        {0, 1.3, 1.9, false}}},
      {"a clip cut from the middle of its source",
       2.5,
       [](auto&, auto&, auto& C) { return std::vector<TAudio>{Clip(C, 0.5, 1.5, 1.0)}; },
       {{0, 0.05, 0.45, false}, {990, 0.6, 1.4, true}, {660, 0.6, 1.4, false}, {0, 1.6, 2.4, false}}},
      {"two cuts of one source",
       2.5,
       [](auto&, auto&, auto& C) {
         // The first cut takes 1.6..2.4 of C, all 990 Hz, and the second 0.2..1.2, all 660 Hz. If
         // both cuts wrote to one temporary file, the same tone would turn up in both places.
         return std::vector<TAudio>{Clip(C, 0.0, 1.6, 0.8), Clip(C, 1.2, 0.2, 1.0)};
       },
       {{990, 0.1, 0.7, true}, {660, 0.1, 0.7, false}, {660, 1.3, 2.1, true}, {990, 1.3, 2.1, false}}},
      {"a cut longer than what is left of its source",
       1.5,
       [](auto&, auto&, auto& C) { return std::vector<TAudio>{Clip(C, 0.0, 2.5, 2.0)}; },
       {{990, 0.05, 0.45, true}, {0, 0.6, 1.4, false}}},
      {"a looping clip repeats its source",
       2.5,
       [](auto&, auto& B, auto&) { return std::vector<TAudio>{Clip(B, 0.0, 0, 2.0, true)}; },
       {{880, 0.05, 0.45, true}, {880, 0.55, 0.95, true}, {880, 1.05, 1.95, true}, {0, 2.15, 2.45, false}}},
      {"a looping cut repeats the cut part",
       2.2,
       [](auto&, auto&, auto& C) { return std::vector<TAudio>{Clip(C, 0.0, 2.0, 2.0, true)}; },
       {{990, 0.1, 0.9, true}, {990, 1.1, 1.9, true}, {660, 0.1, 1.9, false}}},
      {"no clip at all",
       1.0,
       [](auto&, auto&, auto&) { return std::vector<TAudio>{}; },
       {{0, 0.0, 1.0, false}}},
      {"a clip placed beyond the end",
       1.0,
       [](auto& A, auto&, auto&) { return std::vector<TAudio>{Clip(A, 1.5)}; },
       {{0, 0.0, 1.0, false}}},
  };
  // The sources are made once and shared by the cases. Each case writes to a Job folder of its
  // own, so neither an old mix.mp3 nor a leftover cut can make a later case pass.
  TTempFolder Folder;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  const std::string B = MakeTone(Folder, "b.wav", 0.5, 880);
  // The change of tone at 1.5 s shows which part of C a cut came from. A cut from 2.5 s finds 0.5
  // s of source left, so the case that asks for 2.0 s expects silence from 0.6 s on.
  const std::string C = MakeTones(Folder, "c.mp3", 3.0, {TTone{660, 0, 1.5}, TTone{990, 1.5, 1.5}});
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Job;
    THostWindow Window;
    TAudioMixThread Thread;
    Thread.Config = MixConfig(Job, Case.MixLength, Case.Clips(A, B, C), Window);

    const auto All = RunThread(Window, Thread);
    EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
    ExpectRisingPercentages(Percentages(All));
    ExpectMix(Job / "mix.mp3", Case.MixLength, Case.Sounds);
    // Checked while Thread is still in scope, so the files have to be gone when the run ends and
    // not at the thread object's destruction.
    EXPECT_TRUE(Names(Job / "temp").empty()) << "the cut files are deleted with the worker";
  }
}

TEST(MixJob, ClipFarIntoItsSourceIsCutQuickly) {
  TTempFolder Folder;
  THostWindow Window;
  // More than three minutes (at 22050 Hz, to keep it small): 660 Hz up to 180.5 s, 990 Hz after.
  const std::string Long =
      MakeTones(Folder, "long.wav", 181.5, {TTone{660, 0, 180.5}, TTone{990, 180.5, 1.0}}, 22050);
  TAudioMixThread Thread;
  // Source 180.6..181.4 lands at 0.2..1.0 of the mix. The tone changes 0.1 s before the cut, so a
  // cut that began well over 0.2 s early would bring 660 Hz into the stretch measured from 0.3 s.
  Thread.Config = MixConfig(Folder, 1.5, {Clip(Long, 0.2, 180.6, 0.8)}, Window);

  const auto All = RunThread(Window, Thread);
  EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
  ExpectRisingPercentages(Percentages(All));
  ExpectMix(Folder / "mix.mp3", 1.5,
            {{0, 0.0, 0.15, false}, {990, 0.3, 0.9, true}, {660, 0.3, 0.9, false}, {0, 1.1, 1.5, false}});
  EXPECT_TRUE(Names(Folder / "temp").empty());
}

// A MixLength of 0 is no error, even with a clip in the list: the job finishes as usual and still
// writes the output file.
TEST(MixJob, NothingToMixWithoutALength) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  TAudioMixThread Thread;
  Thread.Config = MixConfig(Folder, 0.0, {Clip(A, 0.0)}, Window);

  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
  // The MP3 is written with no audio frame in it (none a decoder could even open).
  ASSERT_TRUE(Exists(Folder / "mix.mp3"));
  size_t Samples = 0;
  // A file without audio frames may decode to nothing or make the decoder throw, depending on
  // whether it can be opened. Both leave Samples at 0 and both are accepted; an exception of
  // another type still fails the test.
  try {
    Samples = TestSupport::DecodeAudio(Folder / "mix.mp3").size();
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Samples, 0u);
}

// A mono source must reach each stereo channel at its full 0.3. Spreading it at equal power would
// give about 0.21, well outside the tolerance of 0.03. The cut clip takes the longer way through a
// temporary MP3 and must not lose level there.
TEST(MixJob, MonoClipSoundsAtItsOwnLevelCutOrNot) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Mono = MakeTones(Folder, "mono.wav", 2.0, {TTone{440}}, 44100, 1);
  TAudioMixThread Thread;
  // The same mono source twice: once from its start, once cut from 0.5 s.
  Thread.Config = MixConfig(Folder, 2.2, {Clip(Mono, 0.0, 0, 0.8), Clip(Mono, 1.2, 0.5, 0.8)}, Window);

  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
  const auto Pcm = TestSupport::DecodeAudio(Folder / "mix.mp3");
  for (int Channel = 0; Channel < 2; ++Channel) {
    // Both stretches lie 0.1 s inside their clips: 0.1..0.7 in the clip at 0..0.8, and 1.3..1.9 in
    // the one at 1.2..2.0.
    const double Uncut = TestSupport::ToneLevel(Pcm, 2, Channel, 44100, 440, 0.1, 0.6);
    const double Cut = TestSupport::ToneLevel(Pcm, 2, Channel, 44100, 440, 1.3, 0.6);
    EXPECT_NEAR(Uncut, kAmplitude, 0.03) << "channel " << Channel;
    EXPECT_NEAR(Cut, kAmplitude, 0.03) << "channel " << Channel << ": a cut clip as loud as an uncut one";
  }
}

// A clip's gain and fades, measured on the mixed MP3 by the ffmpeg tool: a steady sine of amplitude 0.3
// has an RMS level of 20 log10(0.3 / sqrt 2) dB.
TEST(MixJob, GainAndFadesAsTheFfmpegToolMeasuresThem) {
  TTempFolder Folder;
  THostWindow Window;
  // The shaped clip fills 0..2.0 s, with fades over 0..0.5 and 1.5..2.0. The plain clip from 2.2 s
  // is the reference: it shows that the gain and fades of one clip leave the next alone.
  TAudio Shaped = Clip(MakeTone(Folder, "a.wav", 2.0, 440), 0.0, 0, 2.0);
  Shaped.Gain = -6;
  Shaped.FadeIn = Us(0.5);
  Shaped.FadeOut = Us(0.5);
  TAudioMixThread Thread;
  Thread.Config = MixConfig(Folder, 3.4, {Shaped, Clip(MakeTone(Folder, "b.wav", 1.0, 660), 2.2)}, Window);
  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});

  const std::string Mix = Folder / "mix.mp3";
  // About -13.5 dB for the plain clip, hence -19.5 dB between the fades of the shaped one and
  // about -25.4 dB halfway through a fade.
  const double Full = 20 * std::log10(kAmplitude / std::sqrt(2.0));
  EXPECT_NEAR(TestSupport::ToolRmsLevel(Mix, 2.4, 0.6), Full, 0.3) << "the plain clip";
  EXPECT_NEAR(TestSupport::ToolRmsLevel(Mix, 0.7, 0.6), Full - 6, 0.3) << "the shaped clip between its fades";
  // Halfway through a fade the level is half: the RMS of a ramp from 0.4 to 0.6 of it is 0.503.
  const double Half = Full - 6 + 20 * std::log10(0.503);
  // 0.2..0.3 s is 0.4 to 0.6 of the way through a linear fade of 0.5 s. The fade out passes the
  // same levels downwards in 1.7..1.8 s. The tolerance is wider here because the level moves
  // within the stretch.
  EXPECT_NEAR(TestSupport::ToolRmsLevel(Mix, 0.2, 0.1), Half, 0.6) << "fading in";
  EXPECT_NEAR(TestSupport::ToolRmsLevel(Mix, 1.7, 0.1), Half, 0.6) << "fading out";
  // In 0.02 s the ramp climbs to 0.04, an RMS of 0.023 or about -33 dB. With the gain of -6 dB
  // that is near Full - 39, clear of the limit.
  EXPECT_LT(TestSupport::ToolRmsLevel(Mix, 0.0, 0.02), Full - 30) << "from silence";
  EXPECT_LT(TestSupport::ToolRmsLevel(Mix, 1.98, 0.02), Full - 30) << "to silence";
}

// Two clips of one tone of amplitude 0.7 start together and overlap for a second: about 49 % of their
// summed samples lie past full scale. With -6 dB each they do not; the job logs its count either way.
TEST(MixJob, SaturatedSamplesAreCountedAndLogged) {
  for (const double Gain : {0.0, -6.0}) {
    SCOPED_TRACE(Gain);
    TTempFolder Folder;
    THostWindow Window;
    TLog Log;
    // Made directly, as MakeTones would force the amplitude down to 0.3 and nothing would
    // saturate.
    TestSupport::MakeAudio(Folder / "loud.wav", 2.0, 44100, 2, {TTone{.Frequency = 441, .Amplitude = 0.7}});
    // The first clip plays its full 2 s and the second stops after 1 s. Both start at the same
    // sample of the same file, so they are in phase and sum to an amplitude of 1.4 during the
    // first second.
    TAudio First = Clip(Folder / "loud.wav", 0.0), Second = Clip(Folder / "loud.wav", 0.0, 0, 1.0);
    First.Gain = Second.Gain = Gain;
    TAudioMixThread Thread;
    Thread.Config = MixConfig(Folder, 3.0, {First, Second}, Window, &Log);
    EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});

    const std::vector<std::string> Lines = Texts(Log);
    // The total is logged even when it is 0, so the line is expected for both gains.
    EXPECT_TRUE(Has(Lines, "Saturated samples: " + std::to_string(Thread.SaturatedSamples)));
    if (Gain < 0) {
      EXPECT_EQ(Thread.SaturatedSamples, 0);
      EXPECT_TRUE(Thread.Saturations.empty());
      continue;
    }
    // A sine of amplitude 1.4 stays within full scale while |sin| is at most 1/1.4, which is 2/pi
    // * asin(1/1.4) = 0.507 of the time. The other 0.493 of 2 * 44100 samples, counted on both
    // channels, is about 43500.
    const double Expected = 2 * 44100 * (1 - 2 / M_PI * std::asin(1 / 1.4));
    EXPECT_NEAR(static_cast<double>(Thread.SaturatedSamples), Expected, 0.12 * Expected);
    // The overload is continuous for a listener but not sample by sample, as the sine dips below
    // the limit in every period. It must still be reported as one stretch.
    ASSERT_EQ(Thread.Saturations.size(), 1u);
    const TMixSaturation& Stretch = Thread.Saturations[0];
    EXPECT_EQ(Stretch.Start, 0);
    EXPECT_NEAR(Stretch.End / 1e6, 1.0, kLastRead);
    // Clips holds indexes into Audios counted from 0, while the log line counts from 1: {0, 1} is
    // written as "clips 1, 2".
    EXPECT_EQ(Stretch.Clips, (std::vector<int32_t>{0, 1}));
    const std::string Line = "Saturated " + std::to_string(Stretch.Samples) + " samples from ";
    // Just the beginning and the end of the line are compared; the times written between them are
    // left open.
    EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string& Text) {
      return Text.rfind(Line, 0) == 0 && Text.ends_with(" (clips 1, 2)");
    })) << Line;
  }
}

// A clip that fails to load while the mix is being set up ends the adding of clips, not the job.
// The host gets an error in place of the finish message, and an MP3 of the full length is there
// all the same.
TEST(MixJob, ClipThatCannotBeLoaded) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  const std::string B = MakeTone(Folder, "b.wav", 1.0, 880);
  const std::string Missing = Folder / "missing.wav";
  TAudioMixThread Thread;
  Thread.Config = MixConfig(Folder, 2.5, {Clip(A, 0.0), Clip(Missing, 1.0), Clip(B, 1.5)}, Window);

  const auto All = RunThread(Window, Thread);
  const std::string Text = "failed to load: " + Missing;
  EXPECT_EQ(Closing(All), std::vector<std::string>{"error:'" + Text + "':0"});
  EXPECT_EQ(N(Thread.ErrMsg), Text);
  // The mix is still written, without that clip and the ones after it.
  ExpectMix(Folder / "mix.mp3", 2.5, {{440, 0.1, 0.9, true}, {880, 1.6, 2.4, false}, {0, 1.6, 2.4, false}});
}

// The wording of the error is left open, as it may come from the system. What counts is one
// message, the same text in ErrMsg, no finish, and no leftovers.
TEST(MixJob, LibraryFolderThatCannotBeLoaded) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  TAudioMixThread Thread;
  Thread.Config = MixConfig(Folder, 1.0, {Clip(A, 0.0)}, Window);
  Thread.Config.LibPath = W(Folder / "no-libraries");

  const auto All = RunThread(Window, Thread);
  const auto Errors = Only(All, kError);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_FALSE(Errors.front().Text.empty());
  EXPECT_EQ(Errors.front().Text, Thread.ErrMsg);
  EXPECT_TRUE(Only(All, kFinish).empty());
  EXPECT_TRUE(Names(Folder / "temp").empty());
}

// The ClipStart of 0.5 sends the missing file through the cut, which comes before the mix. Unlike
// a clip that fails to load in the mix itself, this stops the job, and the good clip A is not
// mixed either.
TEST(MixJob, FailedCutEndsTheJob) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  TAudioMixThread Thread;
  Thread.Config =
      MixConfig(Folder, 1.0, {Clip(Folder / "missing.wav", 0.0, 0.5, 0.5), Clip(A, 0.0)}, Window, &Log);

  const auto All = RunThread(Window, Thread);
  const auto Errors = Only(All, kError);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_FALSE(Errors.front().Text.empty());
  EXPECT_EQ(Errors.front().Text, Thread.ErrMsg);
  EXPECT_EQ(Errors.front().LParam, 0);
  EXPECT_TRUE(Only(All, kFinish).empty());
  EXPECT_TRUE(Has(Texts(Log), "TAudioMixThread get error:" + N(Thread.ErrMsg)));
  EXPECT_FALSE(Exists(Folder / "mix.mp3")) << "no mix after a failed cut";
  EXPECT_TRUE(Names(Folder / "temp").empty());
}

// After a cancel the host gets neither finish nor error, so it cannot wait for a closing message.
// ErrMsg is where the cancel can be read.
TEST(MixJob, CancelledJobPostsNothing) {
  TTempFolder Folder;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  const std::string C = MakeTones(Folder, "c.mp3", 3.0, {TTone{660, 0, 1.5}, TTone{990, 1.5, 1.5}});
  struct TCase {
    const char* Name;
    bool BeforeStart;  // else: when the first progress above 0 arrives
    double MixLength;
    std::vector<TAudio> Clips;
  };
  const std::vector<TCase> Cases = {
      {"stopped before the cut", true, 2.0, {Clip(C, 0.0, 1.0, 1.0), Clip(A, 1.0)}},
      {"stopped before the mix", true, 2.0, {Clip(A, 0.0)}},
      // Ten minutes to mix: the job must end long before, at the next progress event.
      {"stopped while mixing", false, 600.0, {Clip(A, 0.0, 0, 0, true)}},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCase& Case = Cases[I];
    SCOPED_TRACE(Case.Name);
    TTempFolder Job;
    THostWindow Window;
    TAudioMixThread Thread;
    Thread.Config = MixConfig(Job, Case.MixLength, Case.Clips, Window);
    // Terminate comes before the thread is run, so the job must notice it before its first step;
    // not even a progress message is allowed then.
    if (Case.BeforeStart) Thread.Terminate();

    const auto All = RunThread(Window, Thread, [&](const TPosted& Posted) {
      if (Posted.Msg == kProgress && Posted.WParam > 0) Thread.Terminate();
    });
    EXPECT_TRUE(Closing(All).empty());
    if (Case.BeforeStart) {
      EXPECT_TRUE(All.empty());
    }
    EXPECT_EQ(N(Thread.ErrMsg), "User Cancel");
    EXPECT_TRUE(Names(Job / "temp").empty()) << "the cut files are deleted with the worker";
    if (!Case.BeforeStart) {
      ASSERT_FALSE(Percentages(All).empty());
      // The limit leaves room for progress posted before the worker sees the request. One percent
      // of this mix is 6 s of audio, so a job that ran on to the end would be far past 50.
      EXPECT_LT(Percentages(All).back(), 50);
    }
  }
}

TEST(MixWorker, DrivenWithoutAThread) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string A = MakeTone(Folder, "a.wav", 1.0, 440);
  const std::string C = MakeTones(Folder, "c.mp3", 3.0, {TTone{660, 0, 1.5}, TTone{990, 1.5, 1.5}});
  const TAudioMixConfig Host =
      MixConfig(Folder, 2.5, {Clip(C, 0.0, 1.6, 0.8), Clip(A, 0.9), Clip(C, 1.5, 0.2, 0.8)}, Window);
  // Held by pointer so that the test can destroy the worker midway and look at the temporary
  // folder before and after.
  auto Worker = std::make_unique<TAudioMixer>();
  EXPECT_EQ(Worker->Thread, nullptr);
  // The worker gets a copy because it rewrites its clip records during the job; the host's record
  // is compared with its old values further down.
  CopyAudioMixConfig(Host, Worker->Config);

  const auto All = Follow(Window, [&] { Worker->StartMix(); });
  EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
  const auto Values = Percentages(All);
  ExpectRisingPercentages(Values);
  ASSERT_FALSE(Values.empty());
  EXPECT_TRUE(Worker->ErrMsg.empty());
  EXPECT_TRUE(Worker->NeedClip);
  // Two cuts and the mix make three steps. CurrentStep counts from 0, so it ends at 2.
  EXPECT_EQ(Worker->StepCount, 3);
  EXPECT_EQ(Worker->CurrentStep, 2);
  EXPECT_EQ(Worker->Progress, Values.back());

  // The worker's copy points at the cut files; the host's record is as it was.
  ASSERT_EQ(Worker->Config.Audios.size(), 3u);
  // Clips 0 and 2 have a ClipStart and were cut. Clip 1 starts at 0 and keeps its own file, which
  // is why the folder holds two files and not three.
  for (size_t I : {size_t{0}, size_t{2}}) {
    const std::string Cut = N(Worker->Config.Audios[I].FileName);
    EXPECT_EQ(Cut.rfind(Folder / "temp/", 0), 0u) << Cut;
    EXPECT_EQ(Cut.substr(Cut.size() - 4), ".mp3");
    // The cut file already begins at the wanted place. Keeping the old 1.6 s would skip past the
    // end of a file 0.8 s long.
    EXPECT_EQ(Worker->Config.Audios[I].ClipStart, 0);
    EXPECT_TRUE(Exists(Cut)) << "kept until the worker goes";
  }
  EXPECT_NE(Worker->Config.Audios[0].FileName, Worker->Config.Audios[2].FileName);
  EXPECT_EQ(Host.Audios[0].FileName, W(C));
  EXPECT_EQ(Host.Audios[0].ClipStart, Us(1.6));
  EXPECT_EQ(Names(Folder / "temp").size(), 2u);

  Worker.reset();
  EXPECT_TRUE(Names(Folder / "temp").empty()) << "the cut files go with the worker";
  // A sounds over 0.9..1.9 and the last cut over 1.5..2.3. The 440 Hz stretch therefore ends at
  // 1.35, before the two overlap.
  ExpectMix(
      Folder / "mix.mp3", 2.5,
      {{990, 0.1, 0.7, true}, {440, 1.0, 1.35, true}, {660, 1.55, 1.85, true}, {990, 1.55, 1.85, false}});
}

// With no thread around it, the worker posts a load error itself, and it must do so once. No clip
// needs a cut here, so the mix is the one step.
TEST(MixWorker, ErrorWithoutAThreadIsPostedOnce) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Missing = Folder / "missing.wav";
  TAudioMixer Worker;
  Worker.Config = MixConfig(Folder, 1.0, {Clip(Missing, 0.0)}, Window);

  const auto All = Follow(Window, [&] { Worker.StartMix(); });
  EXPECT_EQ(Closing(All), std::vector<std::string>{"error:'failed to load: " + Missing + "':0"});
  EXPECT_EQ(Worker.StepCount, 1);
  EXPECT_FALSE(Worker.NeedClip);
}

// A failed cut leaves StartMix as an exception. With a thread the same failure reaches the window
// as an error message, but a host that calls the worker directly has to catch it and gets nothing
// posted.
TEST(MixWorker, FailedCutEscapesToTheHost) {
  TTempFolder Folder;
  THostWindow Window;
  TAudioMixer Worker;
  Worker.Config = MixConfig(Folder, 1.0, {Clip(Folder / "missing.wav", 0.0, 0.5, 0.5)}, Window);

  std::string Escaped;
  try {
    Worker.StartMix();
  } catch (const std::exception& Error) {
    Escaped = Error.what();
  }
  EXPECT_FALSE(Escaped.empty());
  EXPECT_EQ(Escaped, N(Worker.ErrMsg));
  EXPECT_TRUE(Window.Drain().empty()) << "the error is the host's call's own";
}

// ---- the quick cut on its own ----------------------------------------------------------------------------

TEST(QuickClip, CutsInTwoPasses) {
  TTempFolder Folder;
  const std::string C = MakeTones(Folder, "c.mp3", 3.0, {TTone{660, 0, 1.5}, TTone{990, 1.5, 1.5}});
  std::filesystem::create_directories(Folder / "temp");
  // This variable hides the Clip helper for the rest of the test. Its paths are plain strings,
  // unlike the wide ones in the mix config.
  TQuickClipMp3 Clip;
  Clip.InputFile = C;
  Clip.OutputFile = Folder / "cut.mp3";
  Clip.TempPath = Folder / "temp/";
  Clip.LibPath = "";
  Clip.StartTime = Us(1.6);
  Clip.TimeLength = Us(1.0);
  std::vector<int> Values;
  // Stored as int, so that a failed comparison prints numbers and not characters.
  Clip.OnProgress = [&](uint8_t Percent) { Values.push_back(Percent); };

  Clip.ClipToMp3();
  EXPECT_TRUE(Clip.ErrMsg.empty()) << N(Clip.ErrMsg);
  // The steps count from 0, so 1 means that the second pass was reached.
  EXPECT_EQ(Clip.CurrentStep, 1);
  EXPECT_GE(Clip.TrimStart, 0);
  // TempFile keeps its name after the file is deleted, which lets the test check both where it was
  // and that it is gone.
  EXPECT_EQ(Clip.TempFile.rfind(Folder / "temp/", 0), 0u) << Clip.TempFile;
  EXPECT_FALSE(Exists(Clip.TempFile));
  EXPECT_TRUE(Names(Folder / "temp").empty());

  // Progress of both passes: the first in the lower half, the second in the upper half.
  ASSERT_FALSE(Values.empty());
  EXPECT_TRUE(std::is_sorted(Values.begin(), Values.end()));
  EXPECT_LE(Values.front(), 50);
  EXPECT_GE(Values.back(), 50);
  EXPECT_LE(Values.back(), 100);

  const auto Facts = TestSupport::ProbeMedia(Folder / "cut.mp3");
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.First("audio")->Codec, "mp3");
  EXPECT_EQ(Facts.First("audio")->SampleRate, 44100);
  EXPECT_EQ(Facts.First("audio")->Channels, 2);
  // The tolerance is a little over two MP3 frames of 1152 samples, about 0.026 s each.
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 1.0, 0.06);
  const auto Pcm = TestSupport::DecodeAudio(Folder / "cut.mp3");
  // The cut covers 1.6..2.6 of the source, just after the change to 990 Hz. Any sizeable piece of
  // 660 Hz would mean that it began too early.
  EXPECT_GT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 990, 0.1, 0.8), 0.8 * kAmplitude);
  EXPECT_LT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 660, 0.1, 0.8), 0.02);
}

TEST(QuickClip, InputThatCannotBeOpened) {
  TTempFolder Folder;
  std::filesystem::create_directories(Folder / "temp");
  TQuickClipMp3 Clip;
  Clip.InputFile = Folder / "missing.mp3";
  Clip.OutputFile = Folder / "cut.mp3";
  Clip.TempPath = Folder / "temp/";
  Clip.StartTime = Us(1.0);
  Clip.TimeLength = Us(1.0);

  // An input that cannot be opened does not throw here: the call returns and the caller has to
  // look at ErrMsg.
  Clip.ClipToMp3();
  EXPECT_EQ(N(Clip.ErrMsg).rfind("***File open error:", 0), 0u) << N(Clip.ErrMsg);
  // The text must go on after the prefix, so that the reason is passed along and not just the
  // fact.
  EXPECT_GT(Clip.ErrMsg.size(), std::string("***File open error:").size());
  // Still 0, as the first pass failed and the second was not begun.
  EXPECT_EQ(Clip.CurrentStep, 0);
  EXPECT_FALSE(Exists(Folder / "cut.mp3"));
  EXPECT_TRUE(Names(Folder / "temp").empty());
}

}  // namespace
}  // namespace Acceptance
