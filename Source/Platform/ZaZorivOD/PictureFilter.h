// Internal to the pack: the picture step between a video decoder and the scaler, on libavfilter. An
// interlaced picture is deinterlaced (bwdif, motion adaptive, one picture per frame, so the frame
// count and times stay; a picture alone from its own lines), and a picture stored turned (a display matrix,
// as phones record portrait video) is turned upright. The engine's file inputs and the decoder's bitmaps use
// it; a progressive, upright stream never meets it. Failures come back as FFmpeg error codes, so that each
// caller words them for its file.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/AVPtr.h"
#include "Platform/ZaZorivOD/FFDecoder.h"

namespace ZaZorivOD {

// How a stored picture is shown: turned clockwise by Rotation degrees (0, 90, 180, 270), then mirrored
// left to right.
struct TOrientation {
  int32_t Rotation = 0;
  bool Mirrored = false;
  bool Upright() const { return Rotation == 0 && !Mirrored; }
  // Whether the shown picture's width is the stored one's height.
  bool SwapsSides() const { return Rotation == 90 || Rotation == 270; }
};

// The orientation the stream's display matrix gives; upright when it has none.
TOrientation StreamOrientation(const TAVLib& Lib, const AVStream* Stream);
// The field order the stream's parameters give (foUnknown when they do not say).
TFieldOrder StreamFieldOrder(const AVCodecParameters& Parameters);
// The field order a decoded frame's flags give (foProgressive when it is not marked interlaced).
TFieldOrder FrameFieldOrder(const AVFrame& Frame);
// The field order of the first picture of stream Stream of FileName (opened again, with the demuxer
// Format; nullptr: probed), for a stream whose parameters do not say; foUnknown when none decodes.
TFieldOrder FirstPictureFieldOrder(const TAVLib& Lib, const std::string& FileName,
                                   const AVInputFormat* Format, int Stream);
inline bool IsInterlaced(TFieldOrder Order) {
  return Order == foTopFirst || Order == foBottomFirst;
}

// What the step does to a stream's pictures.
struct TPictureSteps {
  TOrientation Orientation;
  TFieldOrder Fields = foProgressive;  // interlaced: deinterlaced, the fields taken in this order
  // A picture taken alone (a poster, a thumbnail), not one of a sequence: bwdif finds no motion without
  // neighbours and would weave the fields, combing and all, so it is deinterlaced from its own lines
  // (estdif) instead.
  bool Alone = false;
  bool Any() const { return !Orientation.Upright() || IsInterlaced(Fields); }
  // For log lines: "deinterlaced (bwdif, top field first), turned 90 degrees clockwise".
  std::string Description() const;
};

// One stream's step. Frames go in and come out with their times in microseconds (pts); a change of
// the pictures' size or format mid-stream starts the step again after what it holds has come out.
class TPictureFilter {
 public:
  TPictureFilter(const TAVLib& Lib, const TPictureSteps& Steps) : FLib(Lib), FSteps(Steps) {}

  // Takes Frame's references; nullptr: the end, after which what the step holds comes out.
  int Send(AVFrame* Frame);
  // The next picture: 0, AVERROR(EAGAIN) when it needs more frames, AVERROR_EOF after the end.
  int Receive(AVFrame* Out);

 private:
  int Build(const AVFrame& First);
  // Ends the graph in use and keeps what it still gives for Receive.
  int Drain();
  int Take(AVFrame* Out);

  const TAVLib& FLib;
  const TPictureSteps FSteps;
  TAVPtr<AVFilterGraph> FGraph;
  AVFilterContext* FSource = nullptr;
  AVFilterContext* FSink = nullptr;
  int FKey[5] = {};  // width, height, format and pixel shape the graph was built for
  std::deque<TAVPtr<AVFrame>> FDrained;
  bool FEnded = false;
};

}  // namespace ZaZorivOD
