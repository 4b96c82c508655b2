// Audio mixing: the mixer's steps (the cuts, the decoders, the PCM mix), its thread, the two-pass quick cut.
#include "Modules/VideoEx/AudioMixClasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "Modules/VideoEx/Common/SameFileCheck.h"
#include "Platform/Rtl/Format.h"
#include "Platform/ZaZorivOD/FFOptions.h"
#include "Platform/ZaZorivOD/MixAudio.h"
#include "Platform/ZiVovarivo/Errors.h"
#include "Platform/ZiVovarivo/FileGuards.h"
#include "Platform/ZiVovarivo/Files.h"
#include "Platform/ZiVovarivo/Progress.h"
#include "Platform/ZiVovarivo/Strings.h"

namespace VaDirozEv {

using ZaZorivOD::TFileStreamInfo;
using ZaZorivOD::TInputOptions;
using ZaZorivOD::TOutputOptions;

namespace {

// The PCM stream of the mix and of every decoder: 44100 Hz, 2 channels, signed 16-bit interleaved.
constexpr int32_t MixSampleRate = 44100;
constexpr int32_t MixChannels = 2;
constexpr int32_t MixBitrate = 256000;
constexpr int32_t MixVolume = 128;  // MixAudio adds at full scale
constexpr int64_t MixFrameBytes = MixChannels * static_cast<int64_t>(sizeof(int16_t));

// The sample frame of the mix at Time (microseconds), to the nearest. For the wave input's time stamps,
// which are rounded down from the frames delivered, it is exactly the frame the read begins with.
int64_t MixFrameOf(int64_t Time) {
  return (Time * MixSampleRate + (Time >= 0 ? 500'000 : -500'000)) / 1'000'000;
}

const TEncoderConventions MixerConventions{
    .HandlesEndEvent = false,
    .HooksLoggerAtCreation = false,  // hooked just before the mixing task: the cuts' lines stay out
    .TestsCancellation = true,
    .LogsZeroTotal = false,
    .LogsProgressLines = false,
    .LoggedLevelLimit = 256,
    .LoggerLinesToMsgOutOnly = false,
};

const TEncoderConventions QuickClipConventions{
    .HandlesEndEvent = true,
    .HooksLoggerAtCreation = true,
    .TestsCancellation = false,
    .LogsZeroTotal = false,
    .LogsProgressLines = false,
    .LoggedLevelLimit = 256,
    .LoggerLinesToMsgOutOnly = true,
    .EndErrorPrefix = "",
    .EndErrorRule = TErrorRule::LastWins,
};

const TThreadConventions MixThreadConventions{
    .ErrorPrefix = "TAudioMixThread get error:",
    .ReportsCancel = false,
    .ShowsLogLines = true,
};

}  // namespace

void CopyAudioMixConfig(const TAudioMixConfig& Src, TAudioMixConfig& Dest) {
  // A record of values: the clip array is copied entry by entry, never shared.
  Dest = Src;
}

// ---- TAudioMixer: driver
// -------------------------------------------------------------------------------------

TAudioMixer::TAudioMixer() : TJobWorker(MixerConventions) {}

TAudioMixer::~TAudioMixer() {
  Encoder.reset();
  WaveInput.reset();
  for (TMixInput& Input : Decoders) Input.Decoder.reset();
  MixBuffer.reset();
  ReleaseEncoder();
  ZiVovarivo::DelAndFreeTempFiles(TempFiles);
  LogOut(u"TAudioMixer Destroy", true);
}

bool TAudioMixer::CalNeedClipAndStepCount() {
  StepCount = 1;
  for (const TAudio& Audio : Config.Audios) {
    if (Audio.ClipStart > 0) ++StepCount;
  }
  NeedClip = StepCount > 1;
  if (Config.NormaliseLoudness) ++StepCount;  // the measuring pass
  return NeedClip;
}

void TAudioMixer::StartMix() {
  std::vector<WideString> Clips;
  for (const TAudio& Audio : Config.Audios) Clips.push_back(Audio.FileName);
  ErrMsg = OutputIsInputError({Config.OutputFile}, Clips);
  if (!ErrMsg.empty()) {
    PostErrorMsg();
    return;
  }
  CalNeedClipAndStepCount();
  InitEncoder();
  if (NeedClip) {
    TempFiles = std::make_unique<TStringList>();
    StartClip();
  }
  InitDecoders();
  HookLogger();
  // A stop asked during the last cut or while the clips were opened ends the job before the output
  // is created.
  CheckCancel();
  if (Config.NormaliseLoudness && ErrMsg.empty()) {
    const ZaZorivOD::TLoudness Measured = MeasureMix(nullptr);
    LoudnessGain = ZaZorivOD::NormalisingGain(Measured, Config.LoudnessTarget, [this](double Gain) {
      InitDecoders();
      return MeasureMix(&Gain);
    });
    ++CurrentStep;
    InitDecoders();
    CheckCancel();
  }
  // Run also when an error is recorded, on purpose: after a clip that cannot be loaded the caller still
  // gets the mix of the clips before it, beside the error.
  RunEncoderStep([this] { SetInputOutput(); }, /*StartAlways=*/true);
  LogSaturation();
  if (ErrMsg.empty()) LogLoudness(Config.OutputFile);
  if (ErrMsg.empty()) {
    PostFinishMsg();
  } else {
    PostErrorMsg();
  }
}

void TAudioMixer::PostProgressMsg() {
  PostToHost(Config.MsgHandle, Config.ProgressMsgID, static_cast<WinApi::WPARAM>(Progress), 0);
}

void TAudioMixer::PostFinishMsg() {
  if (Thread == nullptr) PostToHost(Config.MsgHandle, Config.FinishMsgID, 0, 0);
}

void TAudioMixer::PostErrorMsg() {
  if (Thread == nullptr) PostToHost(Config.MsgHandle, Config.ErrorMsgID, FPostedTexts.Keep(ErrMsg), 0);
}

ZiVovarivo::TLog* TAudioMixer::JobLog() const {
  return Config.Log;
}

const Rtl::TThread* TAudioMixer::JobThread() const {
  return Thread;
}

int64_t TAudioMixer::ProgressDivisor(const TProgressInfo& AProgressInfo) const {
  return CurrentStep == StepCount - 1 ? Config.MixLength : AProgressInfo.TotalDuration;
}

// ---- TAudioMixer: clip preparation
// ---------------------------------------------------------------------------

void TAudioMixer::StartClip() {
  for (TAudio& Audio : Config.Audios) {
    if (Audio.ClipStart <= 0) continue;
    // Also after a quick cut, which cannot be stopped while it runs.
    CheckCancel();
    if (Audio.ClipStart > QuickClipThreshold) {
      QuickClipAudio(&Audio);
    } else {
      ClipAudio(&Audio);
    }
    ++CurrentStep;
    if (!ErrMsg.empty()) ZiVovarivo::RaiseError(Rtl::WideToUtf8(ErrMsg));
  }
}

int64_t TAudioMixer::SoundLength(TFFDecoder& Decoder, const WideString& FileName) {
  const int64_t Measured = Decoder.MeasureSoundEnd(Rtl::WideToUtf8(FileName), [this] { CheckCancel(); });
  if (Measured >= 0) return Measured;
  TFileStreamInfo Info;
  Decoder.GetFileStreamInfo(Info);
  return Info.Duration;
}

int64_t TAudioMixer::RemainingLength(const TAudio& Audio) {
  TFFDecoder& Probe = Encoder->Decoder();
  // A source that cannot be opened sets no limit: the cut's own task refuses it next, with the encoder's
  // text.
  const bool Opened = Probe.LoadFile(Rtl::WideToUtf8(Audio.FileName), "");
  const int64_t Length = Opened ? SoundLength(Probe, Audio.FileName) : 0;
  Probe.CloseFile();
  CheckCancel();  // a stopped probe reads no length
  if (!Opened) return 0;
  if (Length <= Audio.ClipStart)
    ZiVovarivo::RaiseError(Rtl::WideToUtf8(u"\"" + Audio.FileName) + "\": the clip starts at " +
                           Rtl::Format("%.3f", {static_cast<double>(Audio.ClipStart) / 1e6}) +
                           " s, past the end of its sound (" +
                           Rtl::Format("%.3f", {static_cast<double>(Length) / 1e6}) + " s)");
  return Length - Audio.ClipStart;
}

AnsiString TAudioMixer::NewTempFileName() const {
  return Rtl::WideToUtf8(Config.TempPath) + ZiVovarivo::CreateNewGUID() + ".mp3";
}

void TAudioMixer::ClipAudio(TAudio* Audio) {
  const int64_t Remaining = RemainingLength(*Audio);
  const AnsiString TempFile = NewTempFileName();
  bool Built = false;
  Encoder->OnTerminate = [this, TempFile](Rtl::TObject*, const ZaZorivOD::TTerminateInfo& Info) {
    if (Info.HasError) FCutErrors[TempFile] = Info.ErrorText;
  };
  RunEncoderStep([&] {
    TInputOptions InputOptions;
    ZaZorivOD::InitInputOptions(InputOptions);
    InputOptions.ExtOptions = "vn=1";
    const int32_t Task = Encoder->AddTask(Rtl::WideToUtf8(Audio->FileName), InputOptions);
    if (Task < 0) {
      SetError(EncoderError());
      return;
    }
    TOutputOptions OutputOptions;
    ZaZorivOD::InitOutputOptions(OutputOptions);
    OutputOptions.StartTime = Audio->ClipStart;
    OutputOptions.TimeLength = std::min(Remaining, Audio->ClipLength);
    OutputOptions.AudioChannels = MixChannels;
    OutputOptions.AudioSampleRate = MixSampleRate;
    OutputOptions.AudioBitrate = MixBitrate;
    OutputOptions.AudioCodec = "libmp3lame";
    OutputOptions.DisableVideo = true;
    if (!Encoder->SetOutputFile(Task, TempFile, OutputOptions)) {
      Encoder->RemoveTask(Task);
      SetError(EncoderError());
      return;
    }
    // Recorded before the run, which puts the file in place only when it completes; the destructor
    // deletes it.
    TempFiles->push_back(TempFile);
    LogCut(*Audio, TempFile);
    Built = true;
  });
  Encoder->OnTerminate = nullptr;
  if (!Built) return;
  Audio->FileName = Rtl::Utf8ToWide(TempFile);
  Audio->ClipStart = 0;
}

void TAudioMixer::QuickClipAudio(TAudio* Audio) {
  const AnsiString TempFile = NewTempFileName();
  const int64_t Remaining = RemainingLength(*Audio);
  // Recorded before the cut, which leaves the file only when it completes; the destructor deletes it.
  TempFiles->push_back(TempFile);
  LogCut(*Audio, TempFile);
  {
    TQuickClipMp3 QuickClip;
    QuickClip.InputFile = Rtl::WideToUtf8(Audio->FileName);
    QuickClip.OutputFile = TempFile;
    QuickClip.TempPath = Rtl::WideToUtf8(Config.TempPath);
    QuickClip.LibPath = Rtl::WideToUtf8(Config.LibPath);
    QuickClip.StartTime = Audio->ClipStart;
    QuickClip.TimeLength = std::min(Remaining, Audio->ClipLength);
    QuickClip.OnProgress = [this](uint8_t Percent) { OnQuickClipProgress(Percent); };
    QuickClip.ClipToMp3();
    if (!QuickClip.ErrMsg.empty()) {
      SetError(QuickClip.ErrMsg, TErrorRule::FirstWins);
      FailedClip = {static_cast<int32_t>(Audio - Config.Audios.data()), true,
                    Rtl::WideToUtf8(QuickClip.ErrMsg)};
    }
  }
  Audio->FileName = Rtl::Utf8ToWide(TempFile);
  Audio->ClipStart = 0;
}

void TAudioMixer::LogCut(const TAudio& Audio, const AnsiString& TempFile) {
  // Later texts name the cut by its temporary file: this line ties it to its clip for the log's reader.
  LogOut(u"TAudioMixer.StartClip: " + Audio.FileName + u" is cut into " + Rtl::Utf8ToWide(TempFile), true);
}

void TAudioMixer::OnQuickClipProgress(uint8_t Percent) {
  // Posted on change like any run's progress; a quick cut has no cancellation test.
  ReportProgress(ZiVovarivo::TotalProgress(Percent, CurrentStep, StepCount));
}

// ---- TAudioMixer: PCM mixing engine
// --------------------------------------------------------------------------

void TAudioMixer::InitEncoder() {
  WaveInput = std::make_unique<TWaveInputAdapter>();
  WaveInput->OnReadWaveData = [this](Rtl::TObject* Sender, void* Buffer, TInputWaveInfo* Info) {
    return WIAReadWaveData(Sender, Buffer, Info);
  };
  CreateEncoder();
  StopReadsOnCancel(Encoder->Decoder());
  if (!LoadEncoderLibraries(Rtl::WideToUtf8(Config.LibPath))) {
    SetError(EncoderError());
    return;
  }
  ZaZorivOD::register_waveinput();
}

void TAudioMixer::InitDecoders() {
  Decoders.clear();
  Decoders.resize(Config.Audios.size());
  const AnsiString LibPath = Rtl::WideToUtf8(Config.LibPath);
  for (size_t I = 0; I < Config.Audios.size(); ++I) {
    TAudio& Audio = Config.Audios[I];
    TMixInput& Input = Decoders[I];
    CheckCancel();
    Input.Decoder = std::make_unique<TFFDecoder>();
    StopReadsOnCancel(*Input.Decoder);
    if (!Input.Decoder->AVLibLoaded()) Input.Decoder->LoadAVLib(LibPath);
    Input.Decoder->SetDesireAudioChannels(MixChannels);
    Input.Decoder->SetDesireAudioSampleRate(MixSampleRate);
    Input.Decoder->SetDesireAudioSampleFormat(ZaZorivOD::sfS16);
    if (!Input.Decoder->LoadFile(Rtl::WideToUtf8(Audio.FileName), "")) {
      CheckCancel();  // stopped while it opened, not a file that cannot be loaded
      const AnsiString File = Rtl::WideToUtf8(Audio.FileName);
      const auto CutError = FCutErrors.find(File);
      FailedClip = {static_cast<int32_t>(I),
                    TempFiles && std::find(TempFiles->begin(), TempFiles->end(), File) != TempFiles->end(),
                    CutError == FCutErrors.end() ? AnsiString() : CutError->second};
      SetError(u"failed to load: " + Audio.FileName);
      break;
    }
    Input.Duration = SoundLength(*Input.Decoder, Audio.FileName);
    Input.Loop = Audio.Loop;
    if (Audio.ClipLength == 0) Audio.ClipLength = Input.Duration - Audio.ClipStart;
    Input.EndTime = Audio.Position + Audio.ClipLength;
    if (Audio.Duck != 0) FDucking = true;
  }
}

void TAudioMixer::SetInputOutput() {
  TInputOptions InputOptions;
  ZaZorivOD::InitInputOptions(InputOptions);
  InputOptions.FileFormat = "waveinput";
  const AnsiString InputName =
      Rtl::Format("a=%d;r=%d;c=%d;f=16", {WaveInput->Id(), MixSampleRate, MixChannels});
  const int32_t Task = Encoder->AddTask(InputName, InputOptions);
  if (Task < 0) {
    SetError(EncoderError());
    return;
  }
  TOutputOptions OutputOptions;
  ZaZorivOD::InitOutputOptions(OutputOptions);
  OutputOptions.AudioChannels = MixChannels;
  OutputOptions.AudioSampleRate = MixSampleRate;
  OutputOptions.AudioBitrate = MixBitrate;
  OutputOptions.AudioCodec = "libmp3lame";
  if (Config.NormaliseLoudness) {
    OutputOptions.AudioGain = LoudnessGain;
    OutputOptions.AudioLimitPeaks = true;
    OutputOptions.AudioPeakLimit = Config.LoudnessTarget.TruePeak;
  }
  if (!Encoder->SetOutputFile(Task, Rtl::WideToUtf8(Config.OutputFile), OutputOptions)) {
    Encoder->RemoveTask(Task);
    SetError(EncoderError());
  }
}

int32_t TAudioMixer::WIAReadWaveData(Rtl::TObject* /*Sender*/, void* Buffer, TInputWaveInfo* Info) {
  // The clips' reads below stop once a stop is asked: leave before they are taken for silence.
  CheckCancel();
  const int64_t T = Info->Timestamp;
  if (T >= Config.MixLength) return ZaZorivOD::WAVE_INPUT_END;

  // Clips start and stop on their own sample, not on the next read's: the read ends where the next
  // clip starts or a sounding clip ends, and the mix where its length does. Times are compared as sample
  // frames, so that a clip whose start lies inside a sample frame is active from that frame on.
  const int64_t Now = MixFrameOf(T);
  int64_t Limit = std::min<int64_t>(Info->BufferSize / MixFrameBytes, MixFrameOf(Config.MixLength) - Now);
  for (size_t I = 0; I < Decoders.size(); ++I) {
    const int64_t Start = MixFrameOf(Config.Audios[I].Position);
    const int64_t End = MixFrameOf(Decoders[I].EndTime);
    if (Start > Now && Start < End) Limit = std::min(Limit, Start - Now);
    if (Start <= Now && Now < End) Limit = std::min(Limit, End - Now);
  }
  const auto ReadLimit = static_cast<int32_t>(Limit * MixFrameBytes);

  // Peek every clip sounding at T: how much each can supply next.
  for (size_t I = 0; I < Decoders.size(); ++I) {
    const TAudio& Audio = Config.Audios[I];
    TMixInput& Input = Decoders[I];
    if (MixFrameOf(Audio.Position) > Now || Now >= MixFrameOf(Input.EndTime)) {
      Input.ReadSize = 0;
      continue;
    }
    Input.ReadSize = Input.Decoder->ReadAudio(nullptr, ReadLimit, -1);
    if (Input.ReadSize <= 0 && Input.Loop) {
      Input.Decoder->LoadFile(Rtl::WideToUtf8(Audio.FileName), "");
      Input.ReadSize = Input.Decoder->ReadAudio(nullptr, ReadLimit, -1);
      if (Input.ReadSize <= 0) {
        CheckCancel();  // a read stopped by a stop is no read failure
        SetError(u"failed to read audio buffer: " + Audio.FileName);
        return ZaZorivOD::WAVE_INPUT_END;
      }
    }
  }

  // Every active clip advances by what the slowest of them can supply, so they stay aligned.
  int32_t MinSize = INT32_MAX;
  for (const TMixInput& Input : Decoders) {
    if (Input.ReadSize > 0) MinSize = std::min(MinSize, Input.ReadSize);
  }
  if (MinSize == INT32_MAX) MinSize = ReadLimit;

  std::memset(Buffer, 0, static_cast<size_t>(MinSize));
  if (FDucking) FSounding.assign(static_cast<size_t>(MinSize / (MixChannels * 2)), 0);
  int64_t Saturated = 0;
  for (size_t I = 0; I < Decoders.size(); ++I) {
    TMixInput& Input = Decoders[I];
    if (Input.ReadSize <= 0) continue;
    BufferNeeded(MinSize);
    const int32_t N = Input.Decoder->ReadAudio(MixBuffer.get(), MinSize, -1);
    if (N != MinSize) {
      // A bare assertion, kept on purpose: a decoder that delivers less than it promised is a fault of
      // the code, not of the clip, and callers tell it apart by the text "Assertion failure".
      throw Rtl::EAssertionFailed(Rtl::Format("Assertion failure (%s, line %d)",
                                              {"Source/Modules/VideoEx/AudioMixClasses.cpp", __LINE__}));
    }
    Saturated += ApplyClipLevel(Config.Audios[I], Input, T, N);
    if (FDucking && NoteForDucking(Config.Audios[I], Input, N)) continue;
    Saturated += ZaZorivOD::MixAudioCounting(MixBuffer.get(), Buffer, N, MixVolume);
  }
  if (FDucking) Saturated += MixDucked(Buffer, MinSize);
  if (Saturated > 0) NoteSaturation(T, MinSize, Saturated);
  return MinSize;
}

int64_t TAudioMixer::ApplyClipLevel(const TAudio& Audio, TMixInput& Input, int64_t T, int32_t Size) {
  const int64_t Frames = Size / (MixChannels * static_cast<int32_t>(sizeof(int16_t)));
  const int64_t First = Input.Played;
  Input.Played += Frames;
  const double FramesPerUnit = MixSampleRate / 1e6;
  const double FadeInFrames = static_cast<double>(Audio.FadeIn) * FramesPerUnit;
  const double FadeOutFrames = static_cast<double>(Audio.FadeOut) * FramesPerUnit;
  const double ToEnd = static_cast<double>(Input.EndTime - T) * FramesPerUnit;  // from the read's start
  const bool FadingIn = FadeInFrames > static_cast<double>(First);
  const bool FadingOut = FadeOutFrames > 0 && ToEnd - static_cast<double>(Frames) < FadeOutFrames;
  if (Audio.Gain == 0 && !FadingIn && !FadingOut) return 0;  // the plain sum, sample for sample

  // Fades are linear in amplitude: from silence at the clip's first sample, to silence at its end.
  const double Gain = std::pow(10.0, Audio.Gain / 20);
  auto* Samples = reinterpret_cast<int16_t*>(MixBuffer.get());
  int64_t Saturated = 0;
  for (int64_t Frame = 0; Frame < Frames; ++Frame) {
    double Level = Gain;
    if (FadingIn) Level *= std::min(1.0, static_cast<double>(First + Frame) / FadeInFrames);
    if (FadingOut) Level *= std::clamp((ToEnd - static_cast<double>(Frame)) / FadeOutFrames, 0.0, 1.0);
    for (int64_t Channel = 0; Channel < MixChannels; ++Channel) {
      int16_t& Sample = Samples[Frame * MixChannels + Channel];
      const long Scaled = std::lround(Sample * Level);
      const long Held = std::clamp(Scaled, -32768L, 32767L);
      Saturated += Scaled != Held;
      Sample = static_cast<int16_t>(Held);
    }
  }
  return Saturated;
}

namespace {

// A clip sounds in a sample frame where one of its samples reaches -40 dBFS.
constexpr int SoundingLevel = 328;

bool Sounds(const int16_t* Frame) {
  for (int C = 0; C < MixChannels; ++C)
    if (std::abs(static_cast<int>(Frame[C])) >= SoundingLevel) return true;
  return false;
}

}  // namespace

bool TAudioMixer::NoteForDucking(const TAudio& Audio, TMixInput& Input, int32_t Size) {
  const auto* Samples = reinterpret_cast<const int16_t*>(MixBuffer.get());
  const size_t Frames = static_cast<size_t>(Size / (MixChannels * 2));
  for (size_t F = 0; F < Frames; ++F) FSounding[F] += Sounds(Samples + F * MixChannels);
  if (Audio.Duck == 0) return false;
  Input.Held.assign(Samples, Samples + Frames * MixChannels);
  return true;
}

int64_t TAudioMixer::MixDucked(void* Buffer, int32_t Size) {
  int64_t Saturated = 0;
  for (size_t I = 0; I < Decoders.size(); ++I) {
    const TAudio& Audio = Config.Audios[I];
    TMixInput& Input = Decoders[I];
    if (Audio.Duck == 0 || Input.ReadSize <= 0) continue;
    // The level moves linearly in dB: down at Duck per DuckAttack, up at Duck per DuckRelease.
    const double PerFrame = MixSampleRate / 1e6;
    const double Depth = -std::fabs(Audio.Duck);
    const double Down = Depth / std::max(1.0, static_cast<double>(Audio.DuckAttack) * PerFrame);
    const double Up = -Depth / std::max(1.0, static_cast<double>(Audio.DuckRelease) * PerFrame);
    const auto Hold = static_cast<int64_t>(static_cast<double>(Audio.DuckRelease) * PerFrame);
    int16_t* Samples = Input.Held.data();
    for (size_t F = 0; F < FSounding.size(); ++F) {
      int16_t* Frame = Samples + F * MixChannels;
      const bool Others = FSounding[F] > (Sounds(Frame) ? 1 : 0);
      if (Others) {
        Input.DuckLevel = std::max(Depth, Input.DuckLevel + Down);
        Input.DuckHold = Hold;
      } else if (Input.DuckHold > 0) {
        --Input.DuckHold;
      } else {
        Input.DuckLevel = std::min(0.0, Input.DuckLevel + Up);
      }
      if (Input.DuckLevel == 0) continue;
      const double Level = std::pow(10.0, Input.DuckLevel / 20);
      for (int C = 0; C < MixChannels; ++C) Frame[C] = static_cast<int16_t>(std::lround(Frame[C] * Level));
    }
    Saturated += ZaZorivOD::MixAudioCounting(Samples, Buffer, Size, MixVolume);
  }
  return Saturated;
}

ZaZorivOD::TLoudness TAudioMixer::MeasureMix(const double* Gain) {
  // The same reads as the mixing run makes, into the meter instead of the encoder.
  constexpr int32_t SamplesPerRead = 4096;
  ZaZorivOD::TLoudnessMeter Meter(MixChannels, MixSampleRate);
  std::optional<ZaZorivOD::TShapedMeter> Shaped;
  if (Gain) Shaped.emplace(MixChannels, MixSampleRate, *Gain, Config.LoudnessTarget.TruePeak);
  std::vector<int16_t> Read(static_cast<size_t>(SamplesPerRead * MixChannels));
  std::vector<float> Floats(Read.size());
  int64_t Delivered = 0;
  for (;;) {
    TInputWaveInfo Info;
    Info.Timestamp = Delivered * 1'000'000 / MixSampleRate;
    Info.BufferSize = SamplesPerRead * MixChannels * 2;
    Info.SampleRate = MixSampleRate;
    Info.Channels = MixChannels;
    Info.BitsPerSample = 16;
    const int32_t Bytes = WIAReadWaveData(this, Read.data(), &Info);
    if (Bytes <= 0 || !ErrMsg.empty()) break;
    const int32_t Frames = Bytes / (MixChannels * 2);
    for (int32_t I = 0; I < Frames * MixChannels; ++I) Floats[I] = Read[I] / 32768.0f;
    Delivered += Frames;
    if (Shaped) {
      Shaped->Add(Floats.data(), Frames);
      continue;  // a replay of the measured step: its progress was shown
    }
    Meter.Add(Floats.data(), Frames);
    const auto Percent =
        static_cast<uint8_t>(std::min<int64_t>(100, Info.Timestamp * 100 / Config.MixLength));
    ReportProgress(ZiVovarivo::TotalProgress(Percent, CurrentStep, StepCount));
  }
  // The written mix counts its own saturation.
  SaturatedSamples = 0;
  Saturations.clear();
  return Shaped ? Shaped->Result() : Meter.Result();
}

void TAudioMixer::NoteSaturation(int64_t T, int32_t Bytes, int64_t Samples) {
  const int64_t End = T + Bytes / (MixChannels * 2) * 1'000'000LL / MixSampleRate;
  std::vector<int32_t> Clips;
  for (size_t I = 0; I < Decoders.size(); ++I)
    if (Decoders[I].ReadSize > 0) Clips.push_back(static_cast<int32_t>(I));
  SaturatedSamples += Samples;
  // One stretch while the same clips saturate again within a second of its end.
  if (!Saturations.empty() && Saturations.back().Clips == Clips && T - Saturations.back().End <= 1'000'000) {
    Saturations.back().End = End;
    Saturations.back().Samples += Samples;
    return;
  }
  Saturations.push_back({T, End, Samples, std::move(Clips)});
}

void TAudioMixer::LogSaturation() {
  const auto Seconds = [](int64_t Time) { return Rtl::Format("%.3f", {static_cast<double>(Time) / 1e6}); };
  LogOut(Rtl::Utf8ToWide("Saturated samples: " + std::to_string(SaturatedSamples)), true);
  for (const TMixSaturation& Stretch : Saturations) {
    AnsiString Clips;
    for (const int32_t Clip : Stretch.Clips) Clips += (Clips.empty() ? "" : ", ") + std::to_string(Clip + 1);
    LogOut(Rtl::Utf8ToWide("Saturated " + std::to_string(Stretch.Samples) + " samples from " +
                           Seconds(Stretch.Start) + " s to " + Seconds(Stretch.End) + " s (clips " + Clips +
                           ")"),
           true);
  }
}

void TAudioMixer::BufferNeeded(int32_t Size) {
  if (MixBuffer != nullptr && Size <= MixBufferSize) return;
  MixBuffer.reset();
  MixBufferSize = Size;
  MixBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Size));
}

// ---- TAudioMixThread
// -----------------------------------------------------------------------------------------

TAudioMixThread::TAudioMixThread() : TJobThread(MixThreadConventions) {}

TAudioMixThread::~TAudioMixThread() {
  // The body reads Config: stop and join while it still exists.
  Terminate();
  WaitFor();
}

void TAudioMixThread::SafeExecute() {
  auto Mixer = std::make_unique<TAudioMixer>();
  CopyAudioMixConfig(Config, Mixer->Config);
  Mixer->Thread = this;
  LogOut(u"TAudioMixThread.StartMix", true);
  try {
    Mixer->StartMix();
  } catch (...) {
    FailedClip = Mixer->FailedClip;  // a failed quick cut raises its error: the host still learns the clip
    throw;
  }
  SaturatedSamples = Mixer->SaturatedSamples;
  Saturations = Mixer->Saturations;
  FailedClip = Mixer->FailedClip;
  ReportOutcome(Mixer->ErrMsg);
}

void TAudioMixThread::PostFinishMsg() {
  PostToHost(Config.MsgHandle, Config.FinishMsgID, 0, 0);
}

void TAudioMixThread::PostErrorMsg() {
  if (!ErrMsg.empty()) PostToHost(Config.MsgHandle, Config.ErrorMsgID, FPostedTexts.Keep(ErrMsg), 0);
}

ZiVovarivo::TLog* TAudioMixThread::JobLog() const {
  return Config.Log;
}

// ---- TQuickClipMp3
// -------------------------------------------------------------------------------------------

TQuickClipMp3::TQuickClipMp3() : TJobWorker(QuickClipConventions) {
  StepCount = 2;  // the two passes share the progress range
}

void TQuickClipMp3::ClipToMp3() {
  ErrMsg = OutputIsInputError({Rtl::Utf8ToWide(OutputFile)}, {Rtl::Utf8ToWide(InputFile)});
  if (!ErrMsg.empty()) return;
  CreateEncoder();
  if (!LoadEncoderLibraries(LibPath)) {
    SetError(EncoderError());
    return;
  }
  // The intermediate file never outlives the cut, whichever way it ends.
  ZiVovarivo::TScopedDelete Intermediate;
  RunEncoderStep([this] { SetQuickInputOutput(); });
  Intermediate.Reset(TempFile);
  if (!ErrMsg.empty()) return;
  ++CurrentStep;
  Encoder->ClearTasks();
  TFFDecoder& Probe = Encoder->Decoder();
  Probe.LoadFile(TempFile, "");
  TFileStreamInfo Info;
  Probe.GetFileStreamInfo(Info);
  // A length of 0 cuts to the end of the source: the whole intermediate file is the cut.
  TrimStart = TimeLength > 0 ? Info.Duration - TimeLength : 0;
  Probe.CloseFile();
  RunEncoderStep([this] { SetInputOutput(); });
}

void TQuickClipMp3::SetQuickInputOutput() {
  TInputOptions InputOptions;
  ZaZorivOD::InitInputOptions(InputOptions);
  InputOptions.ExtOptions = "vn=1";
  InputOptions.StartTime = StartTime;
  const int32_t Task = AddPassInput(InputFile, InputOptions);
  if (Task < 0) return;
  TOutputOptions OutputOptions = PassOutputOptions();
  OutputOptions.TimeLength = TimeLength;
  TempFile = TempPath + ZiVovarivo::CreateNewGUID() + ".mp3";
  SetPassOutput(Task, TempFile, OutputOptions);
}

void TQuickClipMp3::SetInputOutput() {
  TInputOptions InputOptions;
  ZaZorivOD::InitInputOptions(InputOptions);
  const int32_t Task = AddPassInput(TempFile, InputOptions);
  if (Task < 0) return;
  TOutputOptions OutputOptions = PassOutputOptions();
  OutputOptions.StartTime = TrimStart;
  SetPassOutput(Task, OutputFile, OutputOptions);
}

int32_t TQuickClipMp3::AddPassInput(const AnsiString& FileName, const TInputOptions& Options) {
  const int32_t Task = Encoder->AddTask(FileName, Options);
  if (Task < 0) SetError(u"***File open error:" + EncoderError());
  return Task;
}

TOutputOptions TQuickClipMp3::PassOutputOptions() {
  TOutputOptions Options;
  ZaZorivOD::InitOutputOptions(Options);
  Options.AudioChannels = MixChannels;
  Options.AudioSampleRate = MixSampleRate;
  Options.AudioBitrate = MixBitrate;
  Options.DisableVideo = true;
  return Options;
}

void TQuickClipMp3::SetPassOutput(int32_t Task, const AnsiString& FileName, const TOutputOptions& Options) {
  if (!Encoder->SetOutputFile(Task, FileName, Options)) {
    SetError(u"***Cannot do convert, error: " + EncoderError());
  }
}

void TQuickClipMp3::PostProgressMsg() {
  // Posts nothing: a quick cut reports through OnProgress only.
}

ZiVovarivo::TLog* TQuickClipMp3::JobLog() const {
  return nullptr;
}

const Rtl::TThread* TQuickClipMp3::JobThread() const {
  return nullptr;
}

void TQuickClipMp3::ReportProgress(uint8_t WholeProgress) {
  if (OnProgress) OnProgress(WholeProgress);
}

}  // namespace VaDirozEv
