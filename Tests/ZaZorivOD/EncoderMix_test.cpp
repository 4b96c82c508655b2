// Mixing: PCM pulled from a wave-input adapter, inputs whose picture is ignored, and the cuts the
// clip preparation asks for (on the output side, and on the input side with a seek).
#include <cmath>
#include <cstring>
#include <filesystem>

#include "EncoderTestKit.h"
#include "Platform/ZaZorivOD/WaveInput.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

constexpr double Mp3Packet = 1152.0 / 44100;

// A reader that answers the encoder with a 600 Hz tone for Seconds, recording what it was asked.
struct TToneReader {
  double Seconds = 1.0;
  int64_t Delivered = 0;  // sample frames
  std::vector<TInputWaveInfo> Asked;
  int32_t AtEnd = WAVE_INPUT_END;

  int32_t Read(void* Buffer, TInputWaveInfo* Info) {
    Asked.push_back(*Info);
    const int64_t Total = std::llround(Seconds * 44100);
    if (Delivered >= Total) return AtEnd;
    const int64_t Count = std::min<int64_t>(Info->BufferSize / 4, Total - Delivered);
    auto* Samples = static_cast<int16_t*>(Buffer);
    for (int64_t I = 0; I < Count; ++I) {
      const auto V = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 600 * double(Delivered + I) / 44100));
      Samples[2 * I] = Samples[2 * I + 1] = V;
    }
    Delivered += Count;
    return static_cast<int32_t>(Count * 4);
  }
};

std::string WaveName(const TWaveInputAdapter& Adapter) {
  return "a=" + std::to_string(Adapter.Id()) + ";r=44100;c=2;f=16";
}

TOutputOptions MixOutput() {
  TOutputOptions O;
  O.AudioChannels = 2;
  O.AudioSampleRate = 44100;
  O.AudioBitrate = 256000;
  O.AudioCodec = "libmp3lame";
  return O;
}

TInputOptions WaveInputOptions() {
  TInputOptions I;
  I.FileFormat = "waveinput";
  return I;
}

using EncoderMix = TEncoderTest;

TEST_F(EncoderMix, WaveInputIsPulledUntilTheReaderEndsIt) {
  register_waveinput();
  TWaveInputAdapter Adapter;
  TToneReader Reader;
  Reader.Seconds = 1.5;
  Adapter.OnReadWaveData = [&](Rtl::TObject* Sender, void* Buffer, TInputWaveInfo* Info) {
    EXPECT_EQ(Sender, &Adapter);
    return Reader.Read(Buffer, Info);
  };
  const std::string Output = Folder / "mix.mp3";
  ASSERT_TRUE(Build(WaveName(Adapter), Output, MixOutput(), WaveInputOptions())) << Encoder.LastErrMsg();
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  ASSERT_FALSE(Ends[0].HasError) << Ends[0].ErrorText;

  // Asked for 4096 sample frames at a time, each time at the output time of the samples so far.
  ASSERT_GE(Reader.Asked.size(), 2u);
  int64_t Samples = 0;
  for (const TInputWaveInfo& Info : Reader.Asked) {
    EXPECT_EQ(Info.BufferSize, 4096 * 4);
    EXPECT_EQ(Info.Timestamp, Samples * 1000000 / 44100);
    EXPECT_EQ(Info.SampleRate, 44100);
    EXPECT_EQ(Info.Channels, 2);
    EXPECT_EQ(Info.BitsPerSample, 16);
    Samples += std::min<int64_t>(4096, std::llround(1.5 * 44100) - Samples);
  }
  EXPECT_EQ(Reader.Asked.size(), 18u);  // 17 reads of data (66150 samples), then the end

  const TMediaFacts Facts = ProbeMedia(Output);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.First("audio")->FrameCount, Reader.Delivered);  // exactly what was delivered
  const auto Pcm = DecodeAudio(Output);
  EXPECT_NEAR(ToneLevel(Pcm, 2, 0, 44100, 600, 0.1, 1.3), 16000.0 / 32768, 0.05);
  // The length is unknown beforehand; the last event tells what was made.
  for (const TProgressInfo& P : Progress) EXPECT_EQ(P.TotalDuration, 0);
  EXPECT_NEAR(Progress.back().CurrentDuration, 1500000, Mp3Packet * 1e6);
}

TEST_F(EncoderMix, AnyAnswerOfZeroOrLessEndsTheWaveInput) {
  register_waveinput();
  TWaveInputAdapter Adapter;
  TToneReader Reader;
  Reader.Seconds = 0.5;
  Reader.AtEnd = 0;
  Adapter.OnReadWaveData = [&](Rtl::TObject*, void* Buffer, TInputWaveInfo* Info) {
    return Reader.Read(Buffer, Info);
  };
  ASSERT_TRUE(Build(WaveName(Adapter), Folder / "mix.mp3", MixOutput(), WaveInputOptions()));
  Encoder.Start(0);
  ASSERT_FALSE(Ends.at(0).HasError);
  EXPECT_EQ(ProbeMedia(Folder / "mix.mp3").First("audio")->FrameCount, Reader.Delivered);
}

TEST_F(EncoderMix, AReaderThatEndsAtOnceGivesAFileWithoutSound) {
  register_waveinput();
  TWaveInputAdapter Adapter;
  int Reads = 0;
  Adapter.OnReadWaveData = [&](Rtl::TObject*, void*, TInputWaveInfo*) {
    ++Reads;
    return WAVE_INPUT_END;
  };
  const std::string Output = Folder / "silence.mp3";
  ASSERT_TRUE(Build(WaveName(Adapter), Output, MixOutput(), WaveInputOptions()));
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_FALSE(Ends[0].HasError) << Ends[0].ErrorText;
  EXPECT_EQ(Reads, 1);
  EXPECT_TRUE(Ends[0].Finished);
  EXPECT_EQ(Progress.back().CurrentDuration, 0);
  // Headers only: not one frame of sound.
  ASSERT_TRUE(std::filesystem::exists(Output));
  EXPECT_LT(std::filesystem::file_size(Output), 1024u);
}

TEST_F(EncoderMix, WaveInputWithALengthHasThatTotalAndStopsThere) {
  register_waveinput();
  TWaveInputAdapter Adapter;
  TToneReader Reader;
  Reader.Seconds = 5.0;
  Adapter.OnReadWaveData = [&](Rtl::TObject*, void* Buffer, TInputWaveInfo* Info) {
    return Reader.Read(Buffer, Info);
  };
  TOutputOptions Options = MixOutput();
  Options.TimeLength = 1000000;
  ASSERT_TRUE(Build(WaveName(Adapter), Folder / "mix.mp3", Options, WaveInputOptions()));
  Encoder.Start(0);
  ASSERT_FALSE(Ends.at(0).HasError);
  EXPECT_LT(Reader.Delivered, 2 * 44100);  // the reader was not drained to its end
  EXPECT_EQ(ProbeMedia(Folder / "mix.mp3").First("audio")->FrameCount, 44100);
  for (const TProgressInfo& P : Progress) EXPECT_EQ(P.TotalDuration, 1000000);
  EXPECT_EQ(Progress.back().CurrentDuration, 1000000);
}

TEST_F(EncoderMix, ExceptionFromTheReaderStopsTheRunAndLeavesNoFile) {
  register_waveinput();
  TWaveInputAdapter Adapter;
  TToneReader Reader;
  Reader.Seconds = 10.0;
  Adapter.OnReadWaveData = [&](Rtl::TObject*, void* Buffer, TInputWaveInfo* Info) -> int32_t {
    if (Info->Timestamp >= 1000000) throw Rtl::Exception("reader failed");
    return Reader.Read(Buffer, Info);
  };
  ASSERT_TRUE(Build(WaveName(Adapter), Folder / "mix.mp3", MixOutput(), WaveInputOptions()));
  EXPECT_THROW(Encoder.Start(0), Rtl::Exception);
  EXPECT_TRUE(Ends.empty());
  EXPECT_GT(Reader.Delivered, 0);
  EXPECT_TRUE(Folder.Entries().empty());
}

TEST_F(EncoderMix, WaveInputNamesAreChecked) {
  register_waveinput();
  TWaveInputAdapter Adapter;
  const std::string Id = std::to_string(Adapter.Id());
  const std::pair<std::string, std::string> Cases[] = {
      {"r=44100;c=2;f=16", "names no adapter"},
      {"a=" + Id + ";r=44100;c=2;f=24", "only 16-bit"},
      {"a=" + Id + ";r=0;c=2;f=16", "bad sample rate"},
      {"a=" + Id + ";r=44100;c=2;x=1", "unknown key"},
      {"a=" + Id + ";r=44100;c=two;f=16", "is not key=number"},
      {"a=" + std::to_string(Adapter.Id() + 1000) + ";r=44100;c=2;f=16", "no wave input adapter"},
  };
  for (const auto& [Name, Text] : Cases) {
    EXPECT_LT(Encoder.AddTask(Name, WaveInputOptions()), 0) << Name;
    EXPECT_NE(Encoder.LastErrMsg().find(Text), std::string::npos) << Name << ": " << Encoder.LastErrMsg();
  }
}

TEST_F(EncoderMix, WaveInputNeedsTheFormatRegistered) {
  if (WaveInputRegistered()) GTEST_SKIP() << "registered by an earlier test of this process";
  TWaveInputAdapter Adapter;
  EXPECT_LT(Encoder.AddTask(WaveName(Adapter), WaveInputOptions()), 0);
  EXPECT_EQ(Encoder.LastErrMsg(),
            "the input format \"waveinput\" is not registered (call register_waveinput first)");
}

TEST_F(EncoderMix, InputWithVnIgnoresItsPicture) {
  TMediaRecipe Recipe;
  Recipe.Audio = true;
  const std::string Source = Media("source.mp4", Recipe);
  TInputOptions Input;
  Input.ExtOptions = "vn=1";
  Transcode(Source, Folder / "sound.mp4", FastOutput(), Input);
  const TMediaFacts Facts = ProbeMedia(Folder / "sound.mp4");
  EXPECT_EQ(Facts.Count("video"), 0);
  EXPECT_EQ(Facts.Count("audio"), 1);
}

// The clip cut: output StartTime and TimeLength on a sound file (the normal cut), and input StartTime
// with TimeLength (the first pass of the quick cut); both keep exactly the stretch asked for.
struct TClipCut {
  const char* Name;
  bool OnInput;
};

void PrintTo(const TClipCut& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class EncoderClipCut : public TEncoderTest, public testing::WithParamInterface<TClipCut> {};

TEST_P(EncoderClipCut, KeepsTheStretchAsked) {
  // 1000 Hz over the first 1.5 s, 1500 Hz from there to 3 s.
  const std::string Source = Folder / "source.mp3";
  MakeAudio(Source, 3.0, 44100, 2, {{1000, 0, 1.5, 0.5, -1}, {1500, 1.5, -1, 0.5, -1}});
  TInputOptions Input;
  Input.ExtOptions = "vn=1";
  TOutputOptions Options = MixOutput();
  Options.DisableVideo = true;
  Options.TimeLength = 1000000;
  if (GetParam().OnInput)
    Input.StartTime = 1000000;
  else
    Options.StartTime = 1000000;
  const std::string Output = Folder / "clip.mp3";
  Transcode(Source, Output, Options, Input);
  EXPECT_NEAR(ProbeMedia(Output).First("audio")->DecodedDuration, 1.0, Mp3Packet);
  const auto Pcm = DecodeAudio(Output);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 1000, 0.05, 0.4), 0.3);  // 1.05 .. 1.45 of the source
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 1500, 0.05, 0.4), 0.05);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 1500, 0.55, 0.4), 0.3);  // 1.55 .. 1.95
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 1000, 0.55, 0.4), 0.05);
  EXPECT_EQ(Progress.back().TotalDuration, 1000000);
}

INSTANTIATE_TEST_SUITE_P(Cut, EncoderClipCut,
                         testing::Values(TClipCut{"OnTheOutput", false}, TClipCut{"OnTheInput", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
