#include "MediaProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <VaDirozEv.h>

#include "Paths.h"
#include "Values.h"

namespace Host {

std::string PictureTreatment(const TMediaFacts& Facts) {
  std::string Text;
  if (Facts.FieldOrder == foTopFirst || Facts.FieldOrder == foBottomFirst)
    Text =
        std::string("deinterlaced (") + (Facts.FieldOrder == foTopFirst ? "top" : "bottom") + " field first)";
  if (Facts.Rotation != 0 || Facts.Mirrored) {
    std::string Shown =
        Facts.Rotation != 0 ? "turned " + std::to_string(Facts.Rotation) + " degrees clockwise" : "";
    if (Facts.Mirrored) Shown += Shown.empty() ? "mirrored" : ", then mirrored";
    Text += (Text.empty() ? "" : ", ") + std::string("turned upright (shown ") + Shown + ")";
  }
  return Text;
}

TMediaFacts ProbeMedia(const std::string& FileName, const std::string& LibPath, std::string_view What) {
  CheckReadableFile(FileName, What);
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib(LibPath))
    throw TInputError("--lib: cannot load the media libraries" +
                      (LibPath.empty() ? "" : " from \"" + LibPath + "\"") + ": " + Decoder.LastErrMsg());
  if (!Decoder.LoadFile(FileName))
    throw TInputError(std::string(What) + ": \"" + FileName +
                      "\" is not a media file that can be read: it is cut short, damaged or no media file at "
                      "all (" +
                      Decoder.LastErrMsg() + ")");
  TMediaFacts Facts;
  TFileStreamInfo File;
  if (Decoder.GetFileStreamInfo(File)) {
    Facts.Container = File.FormatName;
    Facts.BitRate = File.BitRate;
    Facts.Duration = File.Duration;
    Facts.SoundLength = File.Duration;
    Facts.Streams = File.StreamCount;
  }
  TVideoStreamInfo Video;
  if (Decoder.VideoStreamIndex() >= 0 && Decoder.GetVideoStreamInfos(Decoder.VideoStreamIndex(), Video)) {
    Facts.HasVideo = true;
    Facts.VideoStreams = Decoder.VideoStreamCount();
    Facts.VideoCodec = Video.CodecName;
    Facts.Profile = Video.Profile;
    Facts.PixelFormat = Video.PixelFormat;
    Facts.Rotation = Video.Rotation;
    Facts.Mirrored = Video.Mirrored;
    Facts.FieldOrder = Video.FieldOrder;
    const bool Sideways = Video.Rotation == 90 || Video.Rotation == 270;
    Facts.Width = Sideways ? Video.Height : Video.Width;
    Facts.Height = Sideways ? Video.Width : Video.Height;
    if (Video.SampleAspectNum > 0 && Video.SampleAspectDen > 0) {
      Facts.SampleAspectNum = Video.SampleAspectNum;
      Facts.SampleAspectDen = Video.SampleAspectDen;
    }
    if (Sideways) std::swap(Facts.SampleAspectNum, Facts.SampleAspectDen);  // a pixel of the shown picture
    if (Video.FrameRateNum > 0)
      Facts.FrameRate =
          static_cast<int32_t>(std::lround(static_cast<double>(Video.FrameRateNum) / Video.FrameRateDen));
  }
  Facts.HasAudio = Decoder.AudioStreamIndex() >= 0;
  TAudioStreamInfo Audio;
  for (int32_t Stream = 0; Stream < File.StreamCount; ++Stream)
    if (Decoder.GetAudioStreamInfos(Stream, Audio)) Facts.AudioCodecs.push_back(Audio.CodecName);
  return Facts;
}

TMediaFacts ProbeMedia(const std::string& FileName, const std::string& LibPath, std::string_view What,
                       bool NeedVideo, bool NeedAudio) {
  TMediaFacts Facts = ProbeMedia(FileName, LibPath, What);
  if (NeedVideo && !Facts.HasVideo)
    throw TInputError(std::string(What) + ": \"" + FileName + "\" has no picture");
  if (NeedVideo && (Facts.Width <= 0 || Facts.Height <= 0))
    throw TInputError(std::string(What) + ": \"" + FileName +
                      "\": its picture has no frame size that can be decoded (its header may be damaged)");
  if (NeedVideo && (Facts.Width > ZaZorivOD::MaxPictureSide || Facts.Height > ZaZorivOD::MaxPictureSide))
    throw TInputError(std::string(What) + ": \"" + FileName + "\": its header gives a picture of " +
                      std::to_string(Facts.Width) + "x" + std::to_string(Facts.Height) +
                      ", larger than the web formats take (" + std::to_string(ZaZorivOD::MaxPictureSide) +
                      " a side): the header may be damaged");
  if (NeedAudio && !Facts.HasAudio)
    throw TInputError(std::string(What) + ": \"" + FileName + "\" has no sound");
  if (NeedVideo) {
    TFFDecoder Decoder;
    Rtl::TBitmap Picture;
    if (Decoder.LoadAVLib(LibPath) && Decoder.LoadFile(FileName) && Decoder.Decode() &&
        Decoder.CopyToBitmap(Picture)) {
      const bool Sideways = Facts.Rotation == 90 || Facts.Rotation == 270;  // as Width and Height are
      Facts.DecodedWidth = Sideways ? Picture.Height() : Picture.Width();
      Facts.DecodedHeight = Sideways ? Picture.Width() : Picture.Height();
    }
  }
  return Facts;
}

TMediaFacts ProbeSound(const std::string& FileName, const std::string& LibPath, std::string_view What) {
  TMediaFacts Facts = ProbeMedia(FileName, LibPath, What, false, true);
  TFFDecoder Decoder;
  Decoder.LoadAVLib(LibPath);
  const int64_t Measured = Decoder.MeasureSoundEnd(FileName);
  if (Measured >= 0) Facts.SoundLength = Measured;
  return Facts;
}

namespace {

// Width over height of the picture as it is shown: its stored size in its pixels' shape.
double ShownShape(const TMediaFacts& Facts) {
  return static_cast<double>(Facts.Width) * Facts.SampleAspectNum / Facts.SampleAspectDen / Facts.Height;
}

std::string Show(double Shape) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%.2f", Shape);
  return Text;
}

}  // namespace

TSize KeepShape(TSize Asked, const TMediaFacts& Facts) {
  if ((Asked.Width > 0) == (Asked.Height > 0) || Facts.Width <= 0 || Facts.Height <= 0) return Asked;
  const auto Even = [](double Side) {
    return std::max<int32_t>(2, 2 * static_cast<int32_t>(std::lround(Side / 2)));
  };
  if (Asked.Width > 0)
    Asked.Height = Even(Asked.Width / ShownShape(Facts));
  else
    Asked.Width = Even(Asked.Height * ShownShape(Facts));
  return Asked;
}

std::string StretchWarning(TSize Asked, const TMediaFacts& Facts, std::string_view What) {
  if (Asked.Width <= 0 || Asked.Height <= 0 || Facts.Width <= 0 || Facts.Height <= 0) return "";
  const double Source = ShownShape(Facts), Shown = static_cast<double>(Asked.Width) / Asked.Height;
  if (std::abs(Shown / Source - 1) <= 0.01) return "";
  return std::string(What) + ": " + std::to_string(Asked.Width) + "x" + std::to_string(Asked.Height) +
         " stretches the picture (shown " + Show(Source) + ":1) to " + Show(Shown) + ":1; give " +
         std::to_string(Asked.Width) + "x or x" + std::to_string(Asked.Height) + " to keep its shape";
}

}  // namespace Host
