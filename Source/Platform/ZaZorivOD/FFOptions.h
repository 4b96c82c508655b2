// Option records of a task's inputs and output. The defaults (InitInputOptions / InitOutputOptions)
// mean "as the file has it" for inputs and "as the encoder chooses" for outputs: empty texts, zero numbers.
#pragma once

#include <cstdint>

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZaZorivOD {

using Rtl::AnsiString;

struct TInputOptions {
  AnsiString FileFormat;   // demuxer short name ("waveinput" for a wave-input adapter); empty: probed
  int64_t StartTime = 0;   // microseconds; > 0 seeks the input there before decoding
  int64_t TimeLength = 0;  // microseconds of input to read; 0: to its end
  AnsiString ExtOptions;   // name=value lines separated by LF ("vn=1": ignore the input's video)
};

struct TOutputOptions {
  AnsiString FileFormat;     // muxer short name ("psp", "mp4", ...); empty: from the file's extension
  AnsiString VideoCodec;     // FFmpeg encoder name; empty: the container's default
  AnsiString VideoPreset;    // "libx264-default" is x264's default preset
  AnsiString FrameSize;      // "WxH"; empty: the source's size
  int32_t VideoBitrate = 0;  // bits per second; 0: the encoder's default
  AnsiString FrameRate;      // "num/den" or a number; empty: the source's rate
  AnsiString AudioCodec;
  int32_t AudioChannels = 0;    // 0: as the source (limited to what the codec takes)
  int32_t AudioSampleRate = 0;  // Hz; 0: as the source (or the codec's nearest)
  int32_t AudioBitrate = 0;     // bits per second
  int64_t StartTime = 0;        // microseconds of output time dropped at the start
  int64_t TimeLength = 0;       // microseconds; 0: no limit; negative is refused
  int32_t TargetType = 0;       // 0 none, 1 VCD, 2 SVCD, 3 DVD
  int32_t TargetArg1 = 0;       // norm: 0 PAL, 1 NTSC, 2 from the source's frame rate
  int32_t TargetArg2 = 0;       // aspect: 0 4:3, 1 16:9, 2 from the source's frame size
  bool DisableVideo = false;
  bool DisableAudio = false;
  bool JoinInputs = false;   // the task's inputs play one after another into the output
  bool HookEnabled = false;  // the encoder's video hook sees every decoded frame
  // name=value lines separated by LF: "map=I:S", "chunk_length=S", or codec/muxer options.
  // chunk_length: seconds of the video's chunks where the video encoder works on one core only
  // (Theora, VP8): the chunks are encoded side by side, each by its own encoder; 0 encodes the video
  // serially; the default is a few seconds.
  AnsiString ExtOptions;
  // Beyond the classic record, each defaulting to the sound as it is: a gain in dB and a true-peak
  // limiter that holds the sound under AudioPeakLimit dBTP (AudioLimitPeaks), applied before the sound
  // is encoded; and how long each joined input's sound overlaps the one before it (JoinInputs),
  // microseconds, faded out and in at equal power.
  double AudioGain = 0;
  bool AudioLimitPeaks = false;
  double AudioPeakLimit = -1;
  int64_t AudioCrossfade = 0;
  // The finished file stays under its temporary name, for TFFEncoder::TakeHeldFile to hand to a caller
  // that puts it in place later (or drops it); a muxer that writes its own files holds nothing.
  bool HoldFile = false;
};

VADIROZEV_API void InitInputOptions(TInputOptions& Options);
VADIROZEV_API void InitOutputOptions(TOutputOptions& Options);

}  // namespace ZaZorivOD
