#include "WebSafety.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "Values.h"

namespace Host {

namespace {

// What one web format holds and every current browser plays from it.
struct TWebFormat {
  TVideoFormat Format;
  const char* Extension;  // the source's own, as the job names its copy after the format
  const char* Container;  // the demuxer's name for such files
  std::vector<std::string> VideoCodecs;
  std::vector<std::string> AudioCodecs;
  const char* Holds;  // the same, for messages
};

const std::vector<TWebFormat>& WebFormats() {
  static const std::vector<TWebFormat> Formats = {
      {vfMP4, ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", {"h264"}, {"aac"}, "H.264 with AAC or no sound"},
      {vfAV1, ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", {"av1"}, {"opus"}, "AV1 with Opus or no sound"},
      {vfVP9, ".webm", "matroska,webm", {"vp9"}, {"opus"}, "VP9 with Opus or no sound"},
      {vfWebM,
       ".webm",
       "matroska,webm",
       {"vp8", "vp9"},
       {"vorbis", "opus"},
       "VP8 or VP9 with Vorbis, Opus or no sound"},
      {vfOGV, ".ogv", "ogg", {"theora"}, {"vorbis"}, "Theora with Vorbis or no sound"},
  };
  return Formats;
}

bool Contains(const std::vector<std::string>& List, const std::string& Item) {
  return std::find(List.begin(), List.end(), Item) != List.end();
}

// 8-bit 4:2:0 is what browsers decode everywhere (also in hardware); full-range JPEG levels count too.
bool IsWebPixelFormat(const std::string& PixelFormat) {
  return PixelFormat == "yuv420p" || PixelFormat == "yuvj420p";
}

// H.264 profiles for 8-bit 4:2:0 pictures; High 10, 4:2:2 and 4:4:4 profiles play in few browsers.
bool IsWebH264Profile(const std::string& Profile) {
  return Profile == "Baseline" || Profile == "Constrained Baseline" || Profile == "Main" || Profile == "High";
}

std::string FormatName(TVideoFormat Format) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  return Info.FormatName();
}

std::string PictureText(const TMediaFacts& Facts) {
  std::string Text = Facts.VideoCodec;
  if (!Facts.Profile.empty()) Text += " " + Facts.Profile;
  if (!Facts.PixelFormat.empty()) Text += " " + Facts.PixelFormat;
  return Text;
}

// Empty when the streams are what Web holds and browsers play; else what is not.
std::string StreamMismatch(const TWebFormat& Web, const TMediaFacts& Facts) {
  if (Facts.Container != Web.Container)
    return "its container (" + Facts.Container + ") is not " + FormatName(Web.Format);
  if (Facts.VideoStreams != 1) return "it holds " + std::to_string(Facts.VideoStreams) + " pictures";
  // A copy would carry the header's size to players that trust it.
  if (Facts.DecodedWidth != Facts.Width || Facts.DecodedHeight != Facts.Height)
    return "its header gives the picture as " + std::to_string(Facts.Width) + "x" +
           std::to_string(Facts.Height) + ", its stream as " + std::to_string(Facts.DecodedWidth) + "x" +
           std::to_string(Facts.DecodedHeight) + ": the header is damaged";
  const bool PictureFits = Contains(Web.VideoCodecs, Facts.VideoCodec) &&
                           IsWebPixelFormat(Facts.PixelFormat) &&
                           (Facts.VideoCodec != "h264" || IsWebH264Profile(Facts.Profile));
  if (!PictureFits)
    return "its picture is " + PictureText(Facts) + "; " + FormatName(Web.Format) + " on a page is " +
           Web.Holds + " in 8-bit 4:2:0";
  // The job makes its videos and the page box in square pixels at the display size; a copy would keep
  // the source's pixel shape and frame size, unlike the other formats.
  if (Facts.SampleAspectNum != Facts.SampleAspectDen)
    return "its pixels are not square (" + std::to_string(Facts.SampleAspectNum) + ":" +
           std::to_string(Facts.SampleAspectDen) + "); the page's videos are made in square pixels";
  // The page's other videos, its poster and its box are made upright and progressive; a browser shows
  // a copied interlaced picture with its combing, and the box and poster would not follow its turn.
  if (const std::string Treatment = PictureTreatment(Facts); !Treatment.empty())
    return "its picture is to be " + Treatment + " like the page's other videos and poster";
  for (const std::string& Codec : Facts.AudioCodecs)
    if (!Contains(Web.AudioCodecs, Codec))
      return "its sound is " + Codec + "; " + FormatName(Web.Format) + " on a page is " + Web.Holds;
  return "";
}

}  // namespace

int64_t CopyBitRateLimit(TVideoFormat Format, const TMediaFacts& Facts, TVQuality Quality) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  const int64_t Transcode =
      static_cast<int64_t>(Info.VBitrate(Facts.Width, Facts.Height, Facts.FrameRate, Quality)) +
      (Facts.HasAudio ? Info.DefAudioBitrate() : 0);
  return Transcode * 3 / 2;
}

TMp4Index FindMp4Index(const std::string& FileName) {
  std::ifstream File(FileName, std::ios::binary);
  File.seekg(0, std::ios::end);
  const int64_t Size = File.tellg();
  int64_t At = 0;
  // The top-level boxes, one after another: a 32-bit size (1: a 64-bit size follows; 0: to the end of
  // the file) and a four-letter type.
  while (File && At + 8 <= Size) {
    File.seekg(At);
    unsigned char Header[16] = {};
    if (!File.read(reinterpret_cast<char*>(Header), 8)) break;
    uint64_t BoxSize =
        (uint64_t{Header[0]} << 24) | (uint64_t{Header[1]} << 16) | (uint64_t{Header[2]} << 8) | Header[3];
    const std::string Type(reinterpret_cast<const char*>(Header + 4), 4);
    if (Type == "moov") return TMp4Index::InFront;
    if (Type == "mdat") return TMp4Index::AtEnd;
    if (BoxSize == 1) {
      if (!File.read(reinterpret_cast<char*>(Header + 8), 8)) break;
      BoxSize = 0;
      for (int I = 8; I < 16; ++I) BoxSize = (BoxSize << 8) | Header[I];
    }
    if (BoxSize < 8 || BoxSize > static_cast<uint64_t>(Size - At)) break;
    At += static_cast<int64_t>(BoxSize);
  }
  return TMp4Index::Unknown;
}

TCopyVerdict JudgeCopy(const std::string& Source, const TMediaFacts& Facts, TVQuality Quality,
                       const TCopyRequest& Request) {
  TCopyVerdict Verdict;
  const AnsiString Ext = Rtl::ExtractFileExt(Source);
  // The format of the source's kind of file: the first the publication makes whose streams the source
  // has, else the first the publication makes, else the first of that kind.
  const TWebFormat* Web = nullptr;
  const TWebFormat* Made = nullptr;
  for (const TWebFormat& Format : WebFormats()) {
    if (!Rtl::SameText(Ext, Format.Extension)) continue;
    if (!Web) Web = &Format;
    if (std::find(Request.Formats.begin(), Request.Formats.end(), Format.Format) == Request.Formats.end())
      continue;
    if (!Made) Made = &Format;
    if (StreamMismatch(Format, Facts).empty()) {
      Made = &Format;
      break;
    }
  }
  if (Made) Web = Made;
  if (!Web) {
    Verdict.Reason = "the source is no MP4, WebM or Ogg video file";
    return Verdict;
  }
  Verdict.Format = Web->Format;
  const std::string Name = FormatName(Web->Format);
  if (Request.ClipAsked) {
    Verdict.Reason = "a clip is asked for";
    return Verdict;
  }
  if (Request.Choice == TCopyChoice::Never) {
    Verdict.Reason = "--no-copy";
    return Verdict;
  }
  if (Request.Choice == TCopyChoice::Always) {
    Verdict.Copy = true;
    Verdict.Reason = "--copy";
    return Verdict;
  }
  auto Transcode = [&](const std::string& Why) {
    Verdict.Reason = Why;
    return Verdict;
  };
  if (Request.SizeAsked) return Transcode("another frame size is asked for");
  if (Request.QualityAsked) return Transcode("a quality is asked for");
  const std::string Mismatch = StreamMismatch(*Web, Facts);
  if (!Mismatch.empty()) return Transcode(Mismatch);
  const int64_t Limit = CopyBitRateLimit(Web->Format, Facts, Quality);
  if (Facts.BitRate <= 0) return Transcode("its bit rate is unknown");
  if (Facts.BitRate > Limit)
    return Transcode("its bit rate (" + ShowBitRate(Facts.BitRate) + ") is above " + ShowBitRate(Limit) +
                     ", what the quality gives with room to spare");
  // An index at the end would make a browser load the whole file before playing: the MP4's copy is the
  // source's streams rewritten with the index in front; another format's source is transcoded.
  const TMp4Index Index = std::string(Web->Extension) == ".mp4" ? FindMp4Index(Source) : TMp4Index::InFront;
  if (Index == TMp4Index::Unknown) return Transcode("its MP4 boxes cannot be read through");
  if (Index == TMp4Index::AtEnd && Web->Format != vfMP4)
    return Transcode(
        "its index lies at the end of the file, so a browser would load all of it before playing");
  // The rewrite carries the picture and the sound; the page's tracks are read from the source.
  if (Index == TMp4Index::AtEnd &&
      Facts.Streams != Facts.VideoStreams + static_cast<int32_t>(Facts.AudioCodecs.size()))
    return Transcode("its index lies at the end of the file, and it holds more than its picture and sound");
  Verdict.Copy = true;
  Verdict.IndexToFront = Index == TMp4Index::AtEnd;
  Verdict.Reason = PictureText(Facts) +
                   (Facts.AudioCodecs.empty() ? "" : " with " + Facts.AudioCodecs.front()) + " at " +
                   ShowBitRate(Facts.BitRate) + " plays in browsers as it is" +
                   (Verdict.IndexToFront ? ", its index moved to the front" : "");
  return Verdict;
}

}  // namespace Host
