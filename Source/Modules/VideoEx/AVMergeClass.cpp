#include "Modules/VideoEx/AVMergeClass.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Modules/VideoEx/Common/SameFileCheck.h"
#include "Platform/Rtl/Format.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/ZaZorivOD/EncoderNames.h"
#include "Platform/ZiVovarivo/Errors.h"
#include "Platform/ZiVovarivo/FileGuards.h"
#include "Platform/ZiVovarivo/Strings.h"

namespace VaDirozEv {

using Rtl::Utf8ToWide;
using Rtl::WideToUtf8;
using ZaZorivOD::TFFDecoder;
using ZaZorivOD::TFileStreamInfo;
using ZaZorivOD::TInputOptions;

namespace {

const TThreadConventions MergeThreadConventions{"TAudioVideoMergeThread get error:", false, false};

}  // namespace

// Texts and the list are values, so Dest shares nothing with Src but the host's logger and callbacks.
void CopyAVMOption(const TAVMergeOption& Src, TAVMergeOption& Dest) {
  Dest = Src;
}

// ---------------------------------------------------------------------------------------------------------
// The worker

TAudioVideoMerge::TAudioVideoMerge() : TJobWorker(TEncoderConventions{}) {}

TAudioVideoMerge::~TAudioVideoMerge() {
  LogOut(u"TAudioVideoMerge.Destroy", true);
  ReleaseEncoder();
  LogOut(u"TAudioVideoMerge.Destroy end", true);
}

const Rtl::TThread* TAudioVideoMerge::JobThread() const {
  return Thread;
}

// Posts at once; StartMerge posts the recorded error again at its end, so a host that drives the worker
// itself can get the same error twice. Kept on purpose: such a host learns of the error as it happens,
// and the message at the end is the outcome it waits for.
void TAudioVideoMerge::LogError(const WideString& Msg) {
  SetError(Msg);
  LogOut(ErrMsg, true);
  PostErrorMsg();
}

void TAudioVideoMerge::PostProgressMsg() {
  PostToHost(Option.MsgHandle, Option.ProgressMsgID, static_cast<WinApi::WPARAM>(Progress), 0);
  if (Option.OnProgress) Option.OnProgress(static_cast<uint8_t>(Progress));
}

void TAudioVideoMerge::PostFinishMsg() {
  if (Progress != 100) {
    Progress = 100;
    PostProgressMsg();
  }
  if (Thread != nullptr) return;
  PostToHost(Option.MsgHandle, Option.FinishMsgID, 0, 0);
  if (Option.OnFinish) Option.OnFinish();
}

void TAudioVideoMerge::PostErrorMsg() {
  if (Thread != nullptr) return;
  PostToHost(Option.MsgHandle, Option.ErrorMsgID, FPostedTexts.Keep(ErrMsg), 0);
  if (Option.OnError) Option.OnError(ErrMsg);
}

void TAudioVideoMerge::StartMerge() {
  // The first audio file is read below without further test; a job without one cannot start.
  if (Option.AudioFiles.empty()) {
    LogError(u"No audio file to merge");
    return;
  }
  std::vector<WideString> Inputs = Option.AudioFiles;
  Inputs.push_back(Option.VideoFile);
  if (const WideString OverInput = OutputIsInputError({Option.OutputFile}, Inputs); !OverInput.empty()) {
    LogError(OverInput);
    return;
  }
  CreateEncoder();
  if (!LoadEncoderLibraries(WideToUtf8(Option.LibPath))) {
    LogError(u"Error:" + EncoderError());
    return;
  }
  StopReadsOnCancel(Encoder->Decoder());
  // The job exists for its sound: when none of the audio files gives a single sample, it fails, as a
  // publication without a picture does, instead of writing a video without sound.
  WideString FirstReason;  // why the first audio file gave no sample, when its decoder said
  if (std::all_of(Option.AudioFiles.begin(), Option.AudioFiles.end(), [&](const WideString& File) {
        WideString Reason;
        const bool Undecodable = HasOnlyUndecodableSound(File, Reason);
        if (File == Option.AudioFiles[0]) FirstReason = Reason;
        return Undecodable;
      })) {
    CheckCancel();  // a stopped probe finds no sound
    LogError(u"\"" + Option.AudioFiles[0] + u"\" has no decodable sound" +
             (FirstReason.empty() ? WideString() : u" (" + FirstReason + u")"));
    return;
  }
  VideoDuration = GetFileDuration(Option.VideoFile);
  StepCount = 1;
  ZiVovarivo::TScopedDelete TempFile;  // the joined audio goes however the job ends
  // The joined track is where the sound is measured before the output is written.
  const bool NeedMerge = CheckMergeAudio() || Option.NormaliseLoudness;
  if (NeedMerge) {
    StepCount = 2;
    MergeAudio();
    TempFile.Reset(WideToUtf8(TempAudioFile));
    CurrentStep = 1;
  }
  // A stop asked while the audio files were probed ends the job before the output is created.
  CheckCancel();
  if (ErrMsg.empty()) {
    LogOut(u"Start MergeAV", true);
    if (Option.NormaliseLoudness) {
      LoudnessGain = ZaZorivOD::NormalisingGain(LastLoudness, Option.LoudnessTarget, [this](double Gain) {
        return MeasureSound(WideToUtf8(Option.LibPath), WideToUtf8(TempAudioFile), TempChannels(), 0, 0,
                            &Gain, Option.LoudnessTarget.TruePeak);
      });
    }
    MergeAV(NeedMerge ? TempAudioFile : Option.AudioFiles[0], Option.VideoFile);
  }
  if (ErrMsg.empty()) LogLoudness(Option.OutputFile);
  if (ErrMsg.empty()) {
    PostFinishMsg();
  } else {
    PostErrorMsg();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Audio pre-merge

int64_t TAudioVideoMerge::GetFileDuration(const WideString& FileName) {
  TFFDecoder& Decoder = Encoder->Decoder();
  Decoder.LoadFile(WideToUtf8(FileName), "");
  // An unreadable file counts as 0: the encoder refuses it later with its own text.
  TFileStreamInfo Info;
  const int64_t Duration = Decoder.GetFileStreamInfo(Info) ? Info.Duration : 0;
  Decoder.CloseFile();
  CheckCancel();  // a stopped probe reads no length
  return Duration;
}

bool TAudioVideoMerge::HasOnlyUndecodableSound(const WideString& FileName, WideString& Reason) {
  TFFDecoder& Decoder = Encoder->Decoder();
  const bool Undecodable = Decoder.LoadFile(WideToUtf8(FileName), "") && Decoder.AudioStreamIndex() >= 0 &&
                           Decoder.ReadAudio(nullptr, 4096) <= 0;
  if (Undecodable) Reason = Utf8ToWide(Decoder.LastErrMsg());
  Decoder.CloseFile();
  return Undecodable;
}

bool TAudioVideoMerge::CheckMergeAudio() {
  if (GetFileDuration(Option.AudioFiles[0]) >= VideoDuration) return false;
  return Option.AudioFiles.size() > 1 || Option.LoopAudio;
}

void TAudioVideoMerge::MergeAudio() {
  LogOut(u"MergeAudio..", true);
  // Run also when an error is recorded, kept so on purpose: it writes only the temporary, which goes
  // with the job, and MergeAV after it runs only while no error is recorded.
  RunEncoderStep(
      [this] {
        SetInputOutput_Audio();
        LogOut(u"Encoder.Start...", true);
      },
      true);
}

void TAudioVideoMerge::SetInputOutput_Audio() {
  int64_t Total = 0;
  TInputOptions InputOptions;
  while (Total < VideoDuration) {
    const int64_t PassStart = Total;
    for (const WideString& F : Option.AudioFiles) {
      ZaZorivOD::InitInputOptions(InputOptions);
      const AnsiString FileName = WideToUtf8(F);
      const bool Added = Encoder->GetTasksCount() == 0 ? Encoder->AddTask(FileName, InputOptions) >= 0
                                                       : Encoder->AddInputFile(0, FileName, InputOptions);
      if (!Added) ZiVovarivo::RaiseError("***File open error: " + Encoder->LastErrMsg());
      const int64_t Duration = GetFileDuration(F);
      if (Option.Crossfade < 0) ZiVovarivo::RaiseError("The crossfade cannot be negative");
      if (Option.Crossfade > Duration / 2)
        ZiVovarivo::RaiseError("The crossfade is longer than half of the audio file " + WideToUtf8(F));
      // Every file after the first starts a crossfade before the end of the one before.
      Total += Duration - (Total > 0 ? Option.Crossfade : 0);
      if (Total >= VideoDuration) break;
    }
    // A list whose files add no length would be repeated for ever.
    if (!Option.LoopAudio || Total <= PassStart) break;
  }
  LogOut(u"InitOutputOptions..", true);
  TOutputOptions OutputOptions;
  ZaZorivOD::InitOutputOptions(OutputOptions);
  OutputOptions.DisableVideo = true;
  OutputOptions.JoinInputs = true;
  OutputOptions.StartTime = 0;
  OutputOptions.TimeLength = std::min(Total, VideoDuration);
  OutputOptions.AudioSampleRate = 44100;
  OutputOptions.AudioBitrate = 256000;
  OutputOptions.AudioChannels = TempChannels();
  OutputOptions.AudioCrossfade = Option.Crossfade;
  TempAudioFile = Option.TempPath + Utf8ToWide(ZiVovarivo::CreateNewGUID()) + u".mp3";
  if (!Encoder->SetOutputFile(0, WideToUtf8(TempAudioFile), OutputOptions)) {
    ZiVovarivo::RaiseError("***Cannot do convert, error: " + Encoder->LastErrMsg());
  }
}

int32_t TAudioVideoMerge::TempChannels() const {
  // A normalised merge measures the joined track: it has the output's channels, as a downmix changes
  // the loudness (MP3 holds one or two).
  const int32_t Channels = Option.OutputConfig.Channels;
  return Option.NormaliseLoudness && (Channels == 1 || Channels == 2) ? Channels : 2;
}

// ---------------------------------------------------------------------------------------------------------
// Audio-video muxing

void TAudioVideoMerge::MergeAV(const WideString& AudioFile, const WideString& VideoFile) {
  RunEncoderStep([&] { SetInputOutput_AV(AudioFile, VideoFile); });
}

void TAudioVideoMerge::SetInputOutput_AV(const WideString& AudioFile, const WideString& VideoFile) {
  TFFDecoder& Decoder = Encoder->Decoder();
  const auto DecoderError = [&Decoder] { return Utf8ToWide(Decoder.LastErrMsg()); };

  LogOut(u"Get Video file information.", true);
  const bool VideoLoaded = Decoder.LoadFile(WideToUtf8(VideoFile), "");
  CheckCancel();
  if (!VideoLoaded) {
    LogError(u"Video file open error: " + DecoderError());
    return;
  }
  LogOut(Utf8ToWide(Rtl::Format("VideoStreamCount:%d", {Decoder.VideoStreamCount()})), true);
  const int32_t VideoIndex = Decoder.VideoStreamIndex();
  Decoder.CloseFile();
  if (VideoIndex < 0) {
    LogError(u"No video stream");
    return;
  }

  LogOut(u"Get Audio file information.", true);
  const bool AudioLoaded = Decoder.LoadFile(WideToUtf8(AudioFile), "");
  CheckCancel();
  if (!AudioLoaded) {
    LogError(u"Audio file open error: " + DecoderError());
    return;
  }
  LogOut(Utf8ToWide(Rtl::Format("AudioStreamCount:%d", {Decoder.AudioStreamCount()})), true);
  const int32_t AudioIndex = Decoder.AudioStreamIndex();
  Decoder.CloseFile();
  if (AudioIndex < 0) {
    LogError(u"No audio stream");
    return;
  }

  TInputOptions InputOptions;
  ZaZorivOD::InitInputOptions(InputOptions);
  const int32_t Task = Encoder->AddTask(WideToUtf8(VideoFile), InputOptions);
  if (Task < 0) {
    LogError(u"Video file open error: " + EncoderError());
    return;
  }
  ZaZorivOD::InitInputOptions(InputOptions);
  if (!Encoder->AddInputFile(Task, WideToUtf8(AudioFile), InputOptions)) {
    LogError(u"Audio file open error: " + EncoderError());
    return;
  }

  TOutputOptions OutputOptions;
  ZaZorivOD::InitOutputOptions(OutputOptions);
  SetOutputOption(OutputOptions);
  // Only the video file's picture and the audio file's sound reach the output.
  OutputOptions.ExtOptions = Rtl::Format("map=0:%d\nmap=1:%d", {VideoIndex, AudioIndex});
  LogOut(u"SetOutputFile", true);
  if (!Encoder->SetOutputFile(Task, WideToUtf8(Option.OutputFile), OutputOptions)) {
    // Taken before the task goes, so that its removal cannot change the text.
    const WideString Reason = EncoderError();
    Encoder->RemoveTask(Task);
    LogError(u"SetOutputFile error: " + Reason);
  }
}

void TAudioVideoMerge::SetOutputOption(TOutputOptions& Options) {
  const TVideoOutputConfig& Config = Option.OutputConfig;
  switch (Config.VideoFormat) {
    case ZaZorivOD::vfVCD:
      Options.TargetType = 1;
      break;
    case ZaZorivOD::vfSVCD:
      Options.TargetType = 2;
      break;
    case ZaZorivOD::vfDVD:
      Options.TargetType = 3;
      break;
    case ZaZorivOD::vfH264MP4:
      Options.VideoPreset = "libx264-default";
      break;
    case ZaZorivOD::vfPSP:
      Options.FileFormat = "psp";
      break;
    default:
      break;
  }
  if (Options.TargetType != 0) {
    Options.TargetArg1 = 2;
    Options.TargetArg2 = 2;
  }
  Options.StartTime = 0;
  // The output never runs past the end of the video, whatever the length of the audio.
  Options.TimeLength = VideoDuration;
  Options.FrameSize = Rtl::Format("%dx%d", {Config.Width, Config.Height});
  Options.VideoCodec = ZaZorivOD::VideoEncoderCode(Config.VideoEncoder);
  if (Options.VideoCodec == "libx264") Options.VideoPreset = "libx264-default";
  Options.VideoBitrate = Config.VideoBitrate;
  Options.AudioChannels = Config.Channels;
  Options.AudioSampleRate = Config.SampleRate;
  Options.AudioBitrate = Config.AudioBitrate;
  Options.AudioCodec = ZaZorivOD::AudioEncoderCode(Config.AudioEncoder);
  if (Option.NormaliseLoudness) {
    Options.AudioGain = LoudnessGain;
    Options.AudioLimitPeaks = true;
    Options.AudioPeakLimit = Option.LoudnessTarget.TruePeak;
  }
  LogOut(u"Output frameSize: " + Utf8ToWide(Options.FrameSize), true);
}

// ---------------------------------------------------------------------------------------------------------
// The thread

TAudioVideoMergeThread::TAudioVideoMergeThread() : TJobThread(MergeThreadConventions) {}

TAudioVideoMergeThread::~TAudioVideoMergeThread() {
  Terminate();
  WaitFor();
}

void TAudioVideoMergeThread::PostFinishMsg() {
  PostToHost(Option.MsgHandle, Option.FinishMsgID, 0, 0);
  if (Option.OnFinish) Option.OnFinish();
}

void TAudioVideoMergeThread::PostErrorMsg() {
  PostToHost(Option.MsgHandle, Option.ErrorMsgID, FPostedTexts.Keep(ErrMsg), 0);
  if (Option.OnError) Option.OnError(ErrMsg);
}

void TAudioVideoMergeThread::SafeExecute() {
  LogOut(u"TAudioVideoMergeThread.SafeExecute...");
  {
    const auto Worker = std::make_unique<TAudioVideoMerge>();
    CopyAVMOption(Option, Worker->Option);
    Worker->Thread = this;
    LogOut(u"TAudioVideoMergeThread.StartMerge");
    Worker->StartMerge();
    ReportOutcome(Worker->ErrMsg);
  }
  LogOut(u"TAudioVideoMergeThread.SafeExecute...end");
}

}  // namespace VaDirozEv
