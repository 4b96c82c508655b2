// The streaming ladder of a publication: one step of the job, after the formats, that writes the
// ladder's folder whole or leaves it as it was.
#include "Modules/VideoEx/Html5Hls.h"

#include <cmath>

#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/HlsLadder.h"

namespace VaDirozEv {

using Rtl::Utf8ToWide;
using Rtl::WideToUtf8;

WideString Html5HlsFolder(const THtml5Config& Config) {
  if (!Config.Hls) return u"";
  return Html5MediaFolder(Config) + Config.MediaName + u".hls/";
}

void THtml5Converter::MakeLadder(const WideString& MediaPath) {
  if (!Config.Hls || !ErrMsg.empty()) return;
  LogOut(u"Convert to hls...", true);
  CheckCancel();
  ZaZorivOD::THlsLadderJob Job;
  Job.Source = WideToUtf8(Config.InputFile);
  if (NeedClip()) {
    Job.Start = Config.ClipStart;
    Job.Length = Config.ClipEnd - Config.ClipStart;
  }
  // The ladder tops out at the size the page shows, with the MP4's rate rule per rung.
  ZaZorivOD::TVideoOutputInfo Info;
  Info.VideoFormat = ZaZorivOD::vfMP4;
  Job.Rungs = ZaZorivOD::HlsRungSizes(Config.CustomSize ? Config.Width : VideoWidth,
                                      Config.CustomSize ? Config.Height : VideoHeight);
  for (ZaZorivOD::THlsRung& Rung : Job.Rungs)
    Rung.VideoBitrate = Info.VBitrate(Rung.Width, Rung.Height,
                                      static_cast<int32_t>(std::nearbyint(FrameRate)), Config.Quality);
  Job.AudioBitrate = Info.DefAudioBitrate();
  Job.AudioSampleRate = Info.DefAudioSampleRate();
  // The ladder's sound is normalised as every format's is (SetOutputOption).
  if (Config.NormaliseLoudness) {
    Job.AudioGain = LoudnessGain;
    Job.AudioLimitPeaks = true;
    Job.AudioPeakLimit = Config.LoudnessTarget.TruePeak;
  }
  Job.Folder = WideToUtf8(MediaPath) + ".hls";
  Job.Progress = [this](int64_t Done, int64_t Total) {
    ZaZorivOD::TProgressInfo Reached;
    Reached.CurrentDuration = Done;
    Reached.TotalDuration = Total;
    OnEncoderProgress(nullptr, Reached);
  };
  std::string Error;
  try {
    AnsiString LoadError;
    const ZaZorivOD::TAVLib* Lib = ZaZorivOD::LoadAVLibrary(WideToUtf8(Config.LibPath), LoadError);
    if (!Lib) throw ZaZorivOD::Engine::EEngineError(LoadError);
    LastLoudness = ZaZorivOD::MakeHlsLadder(*Lib, Job);
  } catch (const ZaZorivOD::Engine::EEngineError& Failure) {
    Error = Failure.what();
  } catch (const Rtl::Exception& Failure) {
    if (IsUserCancel(AnsiString(Failure.what()))) throw;
    Error = Failure.what();
  }
  ++CurrentStep;
  if (!Error.empty()) {
    LogError(u"HLS ladder error: " + Utf8ToWide(Error));
    return;
  }
  // Every rendition carries the one sound: its figures go by the master playlist's name.
  LogLoudness(Html5HlsFolder(Config) + Utf8ToWide(ZaZorivOD::HlsMasterName));
}

}  // namespace VaDirozEv
