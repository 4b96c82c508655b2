// The audio mixing job: clips laid on one timeline, each cut from its own part of its source, summed
// into one 16-bit PCM stream that the encoder turns into an MP3; and the two-pass quick cut it uses for
// clips that start far into their source.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Modules/VideoEx/Common/JobThread.h"
#include "Modules/VideoEx/Common/JobWorker.h"
#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/WinApi/Messages.h"
#include "Platform/ZaZorivOD/FFDecoder.h"
#include "Platform/ZaZorivOD/Loudness.h"
#include "Platform/ZaZorivOD/WaveInput.h"
#include "Platform/ZiVovarivo/Log.h"

namespace VaDirozEv {

using Rtl::TStringList;
using ZaZorivOD::TFFDecoder;
using ZaZorivOD::TInputWaveInfo;
using ZaZorivOD::TWaveInputAdapter;

// One clip of the timeline: it sounds from Position up to, not including, Position + ClipLength.
struct TAudio {
  WideString FileName;     // the source; after a cut, the cut temporary file
  int64_t Position = 0;    // where the clip begins on the output timeline
  int64_t ClipStart = 0;   // where in the source the clip begins; above 0: cut before mixing
  int64_t ClipLength = 0;  // how long the clip plays; 0: to the end of its source
  bool Loop = false;       // play the source again from its beginning when it runs out early
  // Beyond the classic record, each defaulting to the plain sum: the clip's level in dB (0: as it is,
  // -6: half), and how long it takes to rise from silence at its start and to fall to silence at its end.
  double Gain = 0;
  int64_t FadeIn = 0;
  int64_t FadeOut = 0;
  // Ducking: while any other clip sounds, this one is lowered by Duck dB (negative; 0: never), reaching
  // it over DuckAttack and coming back over DuckRelease once the others have been silent for
  // DuckRelease, so that a voice's pauses between words do not let it swell.
  double Duck = 0;
  int64_t DuckAttack = 200'000;
  int64_t DuckRelease = 500'000;
};

// A stretch of the mix in which sums went past the 16-bit range and were held at its limit.
struct TMixSaturation {
  int64_t Start = 0;  // output time of the first read that saturated
  int64_t End = 0;    // end of the last read that saturated
  int64_t Samples = 0;
  std::vector<int32_t> Clips;  // indexes in Audios of the clips that sounded there
};

// The clip whose sound the mixing run could not load (its error text is "failed to load: " + the file), or
// whose quick cut failed (the error text is the cut's).
struct TMixFailedClip {
  int32_t Index = -1;   // in Audios; -1: every clip loaded
  bool Cut = false;     // the file that failed is the part cut from the clip, not the clip's own file
  AnsiString CutError;  // what the run that cut it said when it failed (a full disk, ...); empty: it ran
};

struct TAudioMixConfig {
  WideString LibPath;
  WideString TempPath;  // with its trailing separator: temporary names are plain concatenations
  WideString OutputFile;
  int64_t MixLength = 0;
  std::vector<TAudio> Audios;
  WinApi::HWND MsgHandle = 0;
  WinApi::UINT FinishMsgID = 0;
  WinApi::UINT ProgressMsgID = 0;
  // WParam of an error message: the address of its text (UTF-16, zero-terminated), valid and unchanged
  // until the thread object (or the worker the host drives) is destroyed.
  WinApi::UINT ErrorMsgID = 0;
  ZiVovarivo::TLog* Log = nullptr;
  // Beyond the classic record: bring the mix to LoudnessTarget (its integrated loudness, within half a
  // LU, by a linear gain, with a true-peak limiter where the gain would push peaks past the ceiling).
  // The mix is then made twice: once to measure it, once to write it.
  bool NormaliseLoudness = false;
  ZaZorivOD::TLoudnessTarget LoudnessTarget = {};
};

// Makes Dest a deep copy of Src: later changes to Dest's clips never reach Src.
VADIROZEV_API void CopyAudioMixConfig(const TAudioMixConfig& Src, TAudioMixConfig& Dest);

// The decoding state of one clip during the mix.
struct TMixInput {
  std::unique_ptr<TFFDecoder> Decoder;  // nullptr when the decoders stopped before this clip
  int32_t ReadSize = 0;                 // bytes the clip supplies to the read in progress
  int64_t Duration = 0;                 // of the sound of the clip's (possibly cut) source
  int64_t EndTime = 0;                  // Position + ClipLength: the first time it is silent again
  bool Loop = false;
  int64_t Played = 0;  // sample frames it has added to the mix, for its fade in
  // A ducked clip's read, added once every clip of the read is known, and its ducking state.
  std::vector<int16_t> Held;
  double DuckLevel = 0;  // dB it is lowered by now
  int64_t DuckHold = 0;  // sample frames before it may rise again
};

class TAudioMixThread;

class VADIROZEV_API TAudioMixer : public TJobWorker {
 public:
  // Clips starting further than this into their source are cut by the two-pass quick cut.
  static constexpr int64_t QuickClipThreshold = 180'000'000;

  std::vector<TMixInput> Decoders;
  std::unique_ptr<TWaveInputAdapter> WaveInput;
  std::unique_ptr<uint8_t[]> MixBuffer;  // scratch buffer one clip's samples are read into
  int32_t MixBufferSize = 0;
  bool NeedClip = false;
  std::unique_ptr<TStringList> TempFiles;  // the cut files; created only when NeedClip is set
  TAudioMixConfig Config;
  TAudioMixThread* Thread = nullptr;  // nullptr: the host drives the worker and gets its closing message
  // Samples of the mixing run held at the 16-bit limit, and where: the job logs them at its end.
  int64_t SaturatedSamples = 0;
  std::vector<TMixSaturation> Saturations;
  TMixFailedClip FailedClip;

  TAudioMixer();
  ~TAudioMixer() override;

  void StartMix();
  bool CalNeedClipAndStepCount();

  void StartClip();
  // Cut one clip into a temporary file and point its entry there. A task that cannot be built, and a
  // quick cut that fails, go to ErrMsg; a failed run of ClipAudio is not recorded (see
  // TEncoderConventions): the cut file it leaves missing fails to load, and FailedClip names it.
  virtual void ClipAudio(TAudio* Audio);
  virtual void QuickClipAudio(TAudio* Audio);
  void OnQuickClipProgress(uint8_t Percent);

  void InitEncoder();
  void InitDecoders();
  void SetInputOutput();
  // The wave input's read event: the sum of the clips sounding at Info->Timestamp, or -32 at the end.
  int32_t WIAReadWaveData(Rtl::TObject* Sender, void* Buffer, TInputWaveInfo* Info);
  void BufferNeeded(int32_t Size);
  // Applies the clip's gain and fades to the Size bytes of MixBuffer that it adds to the read at T, and
  // counts them as played; answers the samples it held at the 16-bit limit.
  int64_t ApplyClipLevel(const TAudio& Audio, TMixInput& Input, int64_t T, int32_t Size);
  // Makes the mix once without writing it, and answers its loudness; with a Gain, its loudness through
  // that gain and the true-peak limiter.
  ZaZorivOD::TLoudness MeasureMix(const double* Gain);

  void PostProgressMsg() override;
  void PostFinishMsg();
  void PostErrorMsg();

 protected:
  ZiVovarivo::TLog* JobLog() const override;
  const Rtl::TThread* JobThread() const override;
  // The mixing run, the last step, measures its progress against MixLength.
  int64_t ProgressDivisor(const TProgressInfo& AProgressInfo) const override;

 private:
  // Counts Samples saturated by the read at T of Bytes, with the clips sounding in it.
  void NoteSaturation(int64_t T, int32_t Bytes, int64_t Samples);
  void LogSaturation();
  // The ducking step of a read: counts, frame by frame, the clips that sound in the Size bytes of
  // MixBuffer; a ducked clip's samples are held back instead of mixed (true).
  bool NoteForDucking(const TAudio& Audio, TMixInput& Input, int32_t Size);
  // Adds the held clips, each lowered where another clip sounds; answers the samples saturated.
  int64_t MixDucked(void* Buffer, int32_t Size);
  std::vector<uint8_t> FSounding;  // per sample frame of the read: how many clips sound in it
  bool FDucking = false;           // some clip ducks
  // The length of Audio's source after its ClipStart, probed on the encoder's decoder; fails naming the
  // file when the clip starts past the end of its sound; 0 when the file does not open.
  int64_t RemainingLength(const TAudio& Audio);
  // How long the sound of FileName lasts, read from its stream, as a damaged header may claim another
  // length; the header's length, from Decoder's open file, when the stream cannot be read.
  int64_t SoundLength(TFFDecoder& Decoder, const WideString& FileName);
  // The log line that ties a cut's temporary file to its clip.
  void LogCut(const TAudio& Audio, const AnsiString& TempFile);
  AnsiString NewTempFileName() const;

  // Why a cut's run failed, by its temporary file: the run leaves no file, and only the later load of it
  // fails, so the host is told the cause with the clip.
  std::map<AnsiString, AnsiString> FCutErrors;
};

class VADIROZEV_API TAudioMixThread : public TJobThread {
 public:
  TAudioMixConfig Config;
  // The worker's saturation count and stretches and the clip it could not load, taken before the
  // closing message is posted.
  int64_t SaturatedSamples = 0;
  std::vector<TMixSaturation> Saturations;
  TMixFailedClip FailedClip;

  TAudioMixThread();
  ~TAudioMixThread() override;

  void PostFinishMsg() override;
  void PostErrorMsg() override;

 protected:
  void SafeExecute() override;
  ZiVovarivo::TLog* JobLog() const override;
};

// Cuts StartTime .. StartTime + TimeLength of an audio file into an MP3 in two passes: the first seeks
// the input and writes an intermediate MP3 limited to TimeLength, the second keeps its last TimeLength.
class VADIROZEV_API TQuickClipMp3 : public TJobWorker {
 public:
  std::function<void(uint8_t Percent)> OnProgress;  // both passes together; called at every progress event
  AnsiString TempFile;                              // the intermediate MP3
  int64_t TrimStart = 0;                            // where the second pass starts in the intermediate file
  AnsiString InputFile;
  AnsiString OutputFile;
  AnsiString TempPath;  // with its trailing separator
  AnsiString LibPath;
  int64_t StartTime = 0;
  int64_t TimeLength = 0;

  TQuickClipMp3();

  // Runs both passes on the calling thread; an empty ErrMsg afterwards means success.
  void ClipToMp3();
  void SetQuickInputOutput();
  void SetInputOutput();

  void PostProgressMsg() override;

 protected:
  ZiVovarivo::TLog* JobLog() const override;
  const Rtl::TThread* JobThread() const override;
  void ReportProgress(uint8_t WholeProgress) override;

 private:
  // The pieces both passes build their task from; failures go to ErrMsg with the pass texts.
  int32_t AddPassInput(const AnsiString& FileName, const ZaZorivOD::TInputOptions& Options);
  static ZaZorivOD::TOutputOptions PassOutputOptions();
  void SetPassOutput(int32_t Task, const AnsiString& FileName, const ZaZorivOD::TOutputOptions& Options);
};

}  // namespace VaDirozEv
