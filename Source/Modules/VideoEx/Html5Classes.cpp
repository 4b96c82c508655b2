// HTML5 publishing: the converter's steps (source, poster, each format, page), its thread, browser tables.
#include "Modules/VideoEx/Html5Classes.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>

#include "Modules/VideoEx/Common/RunAhead.h"
#include "Modules/VideoEx/Common/SameFileCheck.h"
#include "Modules/VideoEx/Html5Hls.h"
#include "Modules/VideoEx/Html5HlsPage.h"
#include "Modules/VideoEx/Html5Tracks.h"
#include "Platform/Rtl/Format.h"
#include "Platform/Rtl/Graphics.h"
#include "Platform/ZaZorivOD/EncoderNames.h"
#include "Platform/ZaZorivOD/HlsLadder.h"
#include "Platform/ZaZorivOD/LocateVideoPTS.h"
#include "Platform/ZaZorivOD/Subtitles.h"
#include "Platform/ZiVovarivo/FileGuards.h"
#include "Platform/ZiVovarivo/Files.h"
#include "Platform/ZiVovarivo/Jpeg.h"
#include "Platform/ZiVovarivo/Strings.h"
#include "Platform/ZiVovarivo/WebText.h"

namespace VaDirozEv {

using Rtl::Utf8ToWide;
using Rtl::WideToUtf8;
using ZaZorivOD::TFFDecoder;
using ZaZorivOD::TInputOptions;
using ZaZorivOD::TOutputOptions;
using ZaZorivOD::TTextCue;
using ZaZorivOD::vfAV1;
using ZaZorivOD::vfMP4;
using ZaZorivOD::vfOGV;
using ZaZorivOD::vfVP9;
using ZaZorivOD::vfWebM;

namespace {

const TEncoderConventions Html5EncoderConventions{
    .HandlesEndEvent = true,
    .HooksLoggerAtCreation = true,
    .TestsCancellation = true,
    .LogsZeroTotal = true,
    .LogsProgressLines = true,
    .LoggedLevelLimit = 4,  // info and more severe
    .LoggerLinesToMsgOutOnly = false,
};

const TThreadConventions Html5ThreadConventions{
    .ErrorPrefix = "THtml5ConvertThread get error:",
    .ReportsCancel = true,
    .ShowsLogLines = false,
};

// Links a page may carry: web addresses, mail addresses and addresses relative to the page.
bool LinkAllowed(const AnsiString& URL) {
  const AnsiString Scheme = ZiVovarivo::UrlScheme(URL);
  return Scheme.empty() || Scheme == "http" || Scheme == "https" || Scheme == "mailto";
}

// Share cards need absolute web addresses.
bool BaseURLAllowed(const AnsiString& URL) {
  const AnsiString Scheme = ZiVovarivo::UrlScheme(URL);
  return (Scheme == "http" || Scheme == "https") && URL.size() > Scheme.size() + 3 &&
         URL.compare(Scheme.size(), 3, "://") == 0;
}

// The video formats of a publication, in the order they are made.
constexpr TVideoFormat PublishedFormats[] = {vfMP4, vfOGV, vfWebM, vfAV1, vfVP9};
// The modern formats, in the order the page offers them (before the MP4).
constexpr TVideoFormat ModernFormats[] = {vfAV1, vfVP9};

// Whether the publication Config describes makes Format.
bool PublishesFormat(const THtml5Config& Config, TVideoFormat Format) {
  switch (Format) {
    case vfMP4:
      return Config.MP4 || Config.Flash;  // the Flash fallback plays the MP4
    case vfOGV:
      return Config.OGV;
    case vfWebM:
      return Config.WebM;
    case vfAV1:
      return Config.AV1;
    case vfVP9:
      return Config.VP9;
    default:
      return false;
  }
}

bool PublishesModernFormat(const THtml5Config& Config) {
  return Config.AV1 || Config.VP9;
}

// What a published file's name has after the media name: the format's extension, with the codec
// before it where a modern format shares its container with an older one.
AnsiString ExtensionOf(TVideoFormat Format) {
  if (Format == vfAV1) return ".av1.mp4";
  if (Format == vfVP9) return ".vp9.webm";
  ZaZorivOD::TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  return Info.FileExt();
}

AnsiString MimeTypeOf(TVideoFormat Format) {
  switch (Format) {
    case vfOGV:
      return "video/ogg";
    case vfWebM:
    case vfVP9:
      return "video/webm";
    default:
      return "video/mp4";
  }
}

// A support file of the player: its name in the resource folder and in the media folder.
struct TSupportFile {
  const char* Resource;
  const char* Published;
};

std::vector<TSupportFile> SupportFiles(const THtml5Config& Config) {
  std::vector<TSupportFile> Files{{".htaccess", ".htaccess"}};
  if (Config.Controls) {
    Files.push_back({"fullscreen.png", "fullscreen.png"});
    Files.push_back({"html5ext.txt", "html5ext.js"});
  }
  if (Config.Flash) Files.push_back({"flashfox.swf", "flashfox.swf"});
  if (Config.Hls)
    for (const char* Name : HlsSupportFiles) Files.push_back({Name, Name});
  return Files;
}

// The source's width in square pixels at its height, even (4:2:0 web codecs need even sizes). A source
// with wide or tall pixels (anamorphic DVD or DV, a 640x480 stream shown at 16:9) is published at the
// size it is shown at, so the page box, the poster and every transcode share one frame size and a player
// that ignores the pixel shape still shows the right picture.
int32_t SquarePixelWidth(const ZaZorivOD::TVideoStreamInfo& Info) {
  if (Info.SampleAspectNum <= 0 || Info.SampleAspectNum == Info.SampleAspectDen) return Info.Width;
  const double Shown = static_cast<double>(Info.Width) * Info.SampleAspectNum / Info.SampleAspectDen;
  return std::max<int32_t>(2, 2 * static_cast<int32_t>(std::lround(Shown / 2)));
}

// Whether the source is shown turned a quarter (a phone's portrait video stored landscape): its
// videos, poster and page box are made upright, so their width is the stored picture's height.
bool ShownSideways(const ZaZorivOD::TVideoStreamInfo& Info) {
  return Info.Rotation == 90 || Info.Rotation == 270;
}

// Where the published video begins in the source, and how long it is.
int64_t PublishedStart(const THtml5Converter& Converter) {
  return Converter.NeedClip() ? Converter.Config.ClipStart : 0;
}
int64_t PublishedLength(const THtml5Converter& Converter) {
  return Converter.NeedClip() ? Converter.Config.ClipEnd - Converter.Config.ClipStart : Converter.Duration;
}

// How many formats' runs go on at once side by side: the one in its turn and the next, so that the
// next takes the cores the first leaves idle while the memory stays near one run's.
constexpr size_t FormatRunsAtOnce = 2;

}  // namespace

// ---- the worker ----

THtml5Converter::THtml5Converter() : TJobWorker(Html5EncoderConventions) {}

THtml5Converter::~THtml5Converter() {
  LogOut(u"THtml5Converter.Destroy", true);
  ReleaseEncoder();
  OutputInfo.reset();
  LogOut(u"THtml5Converter.Destroy end", true);
}

const Rtl::TThread* THtml5Converter::JobThread() const {
  return Thread;
}

void THtml5Converter::StartConvert() {
  // A page must not carry a link that runs script or opens something other than a web address.
  if (Config.ShowLink && !LinkAllowed(Config.LinkURL)) {
    LogError(u"The link \"" + Utf8ToWide(Config.LinkURL) +
             u"\" is refused: only http, https, mailto and relative links are allowed");
    return;
  }
  if (!Config.BaseURL.empty() && !BaseURLAllowed(Config.BaseURL)) {
    LogError(u"The base URL \"" + Utf8ToWide(Config.BaseURL) +
             u"\" is refused: share cards need an absolute http or https address");
    return;
  }
  CountSteps();

  const AnsiString HtmlFile = WideToUtf8(Config.HtmlFile);
  const AnsiString MediaDir = WideToUtf8(Html5MediaFolder(Config));
  const WideString MediaPath = Utf8ToWide(MediaDir) + Config.MediaName;
  // Nothing is written, not even the folder, when the publication would land on its own source.
  const WideString OverSource = OutputIsInputError(Html5OutputFiles(Config), Html5InputFiles(Config));
  if (!OverSource.empty()) {
    LogError(OverSource);
    return;
  }
  Rtl::ForceDirectories(MediaDir);

  if (!ProbeSource() || !MakeTextTracks(MediaPath)) return;
  MakePoster(MediaPath);
  PostProgressMsg();
  if (Config.NormaliseLoudness) MeasureSource();
  MakeFormats(MediaPath);
  MakeThumbnails(MediaPath);
  MakeLadder(MediaPath);
  MakePage(HtmlFile, MediaDir);
}

void THtml5Converter::CountSteps() {
  for (const TVideoFormat Format : PublishedFormats)
    if (PublishesFormat(Config, Format) && !CopiesSource(Format)) ++StepCount;
  if (Config.Hls) ++StepCount;
}

bool THtml5Converter::ProbeSource() {
  OutputInfo = std::make_unique<ZaZorivOD::TVideoOutputInfo>();
  CreateEncoder();
  // The record's hook sees every frame first; the thumbnails take the frames as the hook left them.
  Encoder->OnVideoHook = [this](Rtl::TObject* Sender, ZaZorivOD::TVideoHookInfo& Info) {
    if (Config.EncoderHook) Config.EncoderHook(Sender, Info);
    if (FThumbnails && Info.Bitmap) FThumbnails->Add(*Info.Bitmap, Info.PTS);
  };
  if (!LoadEncoderLibraries(WideToUtf8(Config.LibPath))) {
    LogError(u"Error:" + EncoderError());
    return false;
  }
  TFFDecoder& Decoder = Encoder->Decoder();
  // The job's bitmaps (poster, thumbnails) come upright and deinterlaced, as its videos are made.
  Decoder.SetBitmapAsShown(true);
  // Unchecked on purpose: a source that cannot be opened has no video stream, and callers get that text.
  Decoder.LoadFile(WideToUtf8(Config.InputFile), "");
  if (Decoder.VideoStreamIndex() < 0) {
    LogError(u"No video stream");
    return false;
  }
  ZaZorivOD::TVideoStreamInfo VideoInfo;
  Decoder.GetVideoStreamInfos(Decoder.VideoStreamIndex(), VideoInfo);
  // Refused here, naming the source, rather than by an encoder with a text of its own.
  if (VideoInfo.Width > ZaZorivOD::MaxPictureSide || VideoInfo.Height > ZaZorivOD::MaxPictureSide) {
    LogError(u"\"" + Config.InputFile + u"\": its header gives a picture of " +
             Utf8ToWide(Rtl::Format("%dx%d", {VideoInfo.Width, VideoInfo.Height})) +
             u", larger than the web formats take (" + Utf8ToWide(std::to_string(ZaZorivOD::MaxPictureSide)) +
             u" a side): the header may be damaged");
    return false;
  }
  VideoWidth = SquarePixelWidth(VideoInfo);
  VideoHeight = VideoInfo.Height;
  if (ShownSideways(VideoInfo)) std::swap(VideoWidth, VideoHeight);
  FrameRate = static_cast<double>(VideoInfo.FrameRateNum) / static_cast<double>(VideoInfo.FrameRateDen);
  ZaZorivOD::TFileStreamInfo FileInfo;
  Decoder.GetFileStreamInfo(FileInfo);
  Duration = FileInfo.Duration;
  if (NeedClip()) FixClip();
  // A copy publishes the source byte for byte, so only a source that reads through cleanly is copied.
  if (PublishesFormat(Config, Config.InputFormat) && CopiesSource(Config.InputFormat) &&
      !Decoder.ReadsThrough(WideToUtf8(Config.InputFile), [this] { CheckCancel(); })) {
    LogOut(u"The source is transcoded instead of copied, as it does not read through cleanly: " +
               Utf8ToWide(Decoder.LastErrMsg()),
           true);
    FSourceReadsThrough = false;
    ++StepCount;
  }
  if (Config.Thumbnails)
    FThumbnails = std::make_unique<THtml5Thumbnails>(PublishedLength(*this), Config.ThumbnailEvery,
                                                     Config.CustomSize ? Config.Width : VideoWidth,
                                                     Config.CustomSize ? Config.Height : VideoHeight);
  return true;
}

bool THtml5Converter::MakeTextTracks(const WideString& MediaPath) {
  const bool SourceChapters = Config.ChaptersFile.empty() && Config.SourceChapters;
  if (Config.Captions.empty() && !Config.SourceCaptions && Config.ChaptersFile.empty() && !SourceChapters)
    return true;
  ZaZorivOD::TTextTracks Tracks;
  const auto Failed = [&] {
    LogError(Utf8ToWide(Tracks.LastErrMsg()));
    return false;
  };
  if (!Tracks.LoadAVLib(WideToUtf8(Config.LibPath))) return Failed();
  const AnsiString Source = WideToUtf8(Config.InputFile);
  const AnsiString MediaName = WideToUtf8(Config.MediaName);
  // Every track is read and cut before the first file is written, so that a file that does not read
  // leaves the media folder as it was.
  struct TPending {
    THtml5Track Track;
    std::vector<TTextCue> Cues;
  };
  std::vector<TPending> Pending;
  const auto Add = [&](const std::vector<TTextCue>& Cues, const AnsiString& From, const THtml5Track& Track) {
    int32_t PastEnd = 0;
    Pending.push_back(
        {Track, ZaZorivOD::CutCues(Cues, PublishedStart(*this), PublishedLength(*this), PastEnd)});
    if (PastEnd > 0)
      LogOut(Utf8ToWide(Rtl::Format("%s: %d %s past the end of the video, left out",
                                    {From, PastEnd, PastEnd == 1 ? "cue begins" : "cues begin"})),
             true);
  };

  std::vector<TTextCue> Cues;
  int32_t Number = 0;
  for (const THtml5Caption& Caption : Config.Captions) {
    CheckCancel();
    const AnsiString File = WideToUtf8(Caption.FileName);
    if (!IsLanguageTag(Caption.Language)) {
      LogError(u"The language \"" + Utf8ToWide(Caption.Language) + u"\" of the captions \"" +
               Caption.FileName + u"\" is not a BCP 47 language tag (such as en or pt-BR)");
      return false;
    }
    if (!Tracks.ReadCues(File, -1, Cues)) return Failed();
    const AnsiString Label = Caption.Label.empty() ? Caption.Language : WideToUtf8(Caption.Label);
    Add(Cues, "\"" + File + "\"",
        {"subtitles", Caption.Language, Label, MediaName + CaptionFileSuffix(++Number)});
  }

  std::vector<ZaZorivOD::TSubtitleStreamInfo> Streams;
  std::vector<TTextCue> Chapters;
  // What the source carries is taken where it reads: a subtitle stream or chapters that do not read
  // leave the page without them, noted in the log, rather than leave the video unpublished.
  if ((Config.SourceCaptions || SourceChapters) && !Tracks.Probe(Source, Streams, Chapters))
    LogOut(Utf8ToWide("The source's subtitles and chapters are left out: " + Tracks.LastErrMsg()), true);
  if (!SourceChapters) Chapters.clear();
  int32_t FromSource = 0;
  for (const ZaZorivOD::TSubtitleStreamInfo& Stream : Streams) {
    if (!Config.SourceCaptions) break;
    CheckCancel();
    const AnsiString Which =
        Rtl::Format("The subtitle stream %d (%s) of the source", {Stream.StreamIndex, Stream.CodecName});
    if (!Stream.Text) {
      LogOut(Utf8ToWide(Which + " is left out: it holds pictures, which a web page cannot show as text"),
             true);
      continue;
    }
    if (FromSource == MaxSourceCaptions) {
      LogOut(Utf8ToWide(Which +
                        Rtl::Format(" is left out: at most %d come from the source", {MaxSourceCaptions})),
             true);
      continue;
    }
    if (!Tracks.ReadCues(Source, Stream.StreamIndex, Cues)) {
      LogOut(Utf8ToWide(Which + " is left out: " + Tracks.LastErrMsg()), true);
      continue;
    }
    ++FromSource;
    const AnsiString Language = TrackLanguage(Stream.Language);
    const AnsiString Label = !Stream.Title.empty()      ? Stream.Title
                             : !Stream.Language.empty() ? Language
                                                        : Rtl::Format("Subtitles %d", {FromSource});
    Add(Cues, Which, {"subtitles", Language, Label, MediaName + CaptionFileSuffix(++Number)});
  }

  if (!Config.ChaptersFile.empty() &&
      !Tracks.ReadChapterFile(WideToUtf8(Config.ChaptersFile), Duration, Chapters))
    return Failed();
  if (!Chapters.empty())
    Add(Chapters, "The chapters", {"chapters", "", "Chapters", MediaName + ChaptersFileSuffix});

  for (const TPending& Track : Pending) {
    CheckCancel();
    if (!Tracks.WriteWebVtt(Track.Cues,
                            WideToUtf8(MediaPath) + Track.Track.FileName.substr(MediaName.size())))
      return Failed();
    FTracks.push_back(Track.Track);
  }
  return true;
}

void THtml5Converter::MakePoster(const WideString& MediaPath) {
  TFFDecoder& Decoder = Encoder->Decoder();
  FixPosterPTS();
  // Decoding forward to a far poster time stops once a stop is asked; the poster is then left out, and
  // the first format notices the stop as it begins.
  StopReadsOnCancel(Decoder);
  const bool FrameFound =
      Config.PosterPTS > 0 ? ZaZorivOD::LocateVideoPTS(Decoder, Config.PosterPTS) : Decoder.Decode(-1);
  Decoder.InterruptCheck = nullptr;
  if (FrameFound && !CancelRequested()) {
    MakePosterImage(WideToUtf8(MediaPath + u".jpg"));
  } else if (!CancelRequested()) {
    LogOut(u"Decode failed, unable to make poster image.", true);
  }
  Decoder.CloseFile();
}

void THtml5Converter::MakeFormats(const WideString& MediaPath) {
  std::vector<TVideoFormat> Formats;
  std::copy_if(std::begin(PublishedFormats), std::end(PublishedFormats), std::back_inserter(Formats),
               [this](TVideoFormat Format) { return PublishesFormat(Config, Format); });
  const auto OutFile = [&](size_t Step) { return MediaPath + Utf8ToWide(ExtensionOf(Formats[Step])); };
  // Side by side, the next format's run starts as a format's turn begins; it is taken up only in its
  // own turn, and dropped unmade (here, or on the way out of an error) when the job ends before.
  const size_t AtOnce = FormatsSideBySide() ? FormatRunsAtOnce : 1;
  std::map<size_t, std::unique_ptr<TRunAhead>> Ahead;
  size_t Started = 0;
  for (size_t Step = 0; Step < Formats.size(); ++Step) {
    // The MP4 is always tried; a later format only while nothing has failed.
    if (Formats[Step] != vfMP4 && !ErrMsg.empty()) break;
    for (Started = std::max(Started, Step); AtOnce > 1 && Started < std::min(Formats.size(), Step + AtOnce);
         ++Started)
      if (!CopiesSource(Formats[Started]))
        Ahead[Started] = StartFormatRun(Formats[Started], OutFile(Started));
    LogOut(u"Convert to " + Utf8ToWide(ExtensionOf(Formats[Step]).substr(1)) + u"...", true);
    const auto Run = Ahead.find(Step);
    if (Run == Ahead.end()) {
      ConvertToVF(Formats[Step], OutFile(Step));
    } else {
      TakeTurn(*Run->second, OutFile(Step));
      Ahead.erase(Run);
    }
  }
}

bool THtml5Converter::FormatsSideBySide() const {
  if (Config.FormatsInTurn || Config.EncoderHook || FThumbnails || !ErrMsg.empty() ||
      ZaZorivOD::FF_CoreBudget() < 2)
    return false;
  return std::count_if(std::begin(PublishedFormats), std::end(PublishedFormats), [this](TVideoFormat Format) {
           return PublishesFormat(Config, Format) && !CopiesSource(Format);
         }) >= 2;
}

std::unique_ptr<TRunAhead> THtml5Converter::StartFormatRun(TVideoFormat Format, const WideString& OutFile) {
  TOutputOptions Options;
  ZaZorivOD::InitOutputOptions(Options);
  SetOutputOption(Options, Format);
  Options.HoldFile = true;
  // The run's events reach the worker's own handlers in its turn, as a serial run's would.
  TRunAhead::THandlers Handlers{
      .Progress = [this](TProgressInfo& Info) { OnEncoderProgress(Encoder.get(), Info); },
      .End = [this](const TTerminateInfo& Info) { OnEncoderEnd(Encoder.get(), Info); },
      .Line = [](TLogLevel Level, const AnsiString& Msg) { ZaZorivOD::FF_Logger()->Log(Level, Msg); },
  };
  const auto Build = [this, Options, Target = WideToUtf8(OutFile)](TFFEncoder& On, TRunAhead& Run) {
    ZaZorivOD::TFFLockGuard Lock;
    return BuildTask(
        On, Options, Target,
        [this, &Run](const WideString& Line) { Run.Post([this, Line] { LogOut(Line, true); }); },
        [this, &Run](const WideString& Text) { Run.Post([this, Text] { LogError(Text); }); });
  };
  return std::make_unique<TRunAhead>(WideToUtf8(Config.LibPath), Build, std::move(Handlers),
                                     [this] { return CancelRequested(); });
}

void THtml5Converter::TakeTurn(TRunAhead& Run, const WideString& OutFile) {
  LastLoudness = {};
  Run.Deliver();
  const std::unique_ptr<ZiVovarivo::TAtomicFile> File = Run.TakeFile();
  if (ErrMsg.empty() && File) {
    try {
      File->Commit();
    } catch (const Rtl::Exception& Error) {
      SetError(Utf8ToWide(Error.what()));
      LogOut(ErrMsg, true);
    }
  }
  if (ErrMsg.empty()) LogLoudness(OutFile);
  ++CurrentStep;
}

void THtml5Converter::MakeThumbnails(const WideString& MediaPath) {
  if (!FThumbnails || !ErrMsg.empty()) return;
  if (FThumbnails->Taken() == 0) {
    // Without an MP4 run the frames come from a decode of their own: hooking a WebM or Ogg run would
    // take it off its chunked, many-core encoding.
    LogOut(CopiesSource(vfMP4) || !PublishesFormat(Config, vfMP4)
               ? u"Thumbnails: no MP4 is encoded, so the source is decoded once more for them"
               : u"Thumbnails: the MP4's run gave no frame, so the source is decoded once more for them",
           true);
    TFFDecoder& Decoder = Encoder->Decoder();
    StopReadsOnCancel(Decoder);
    Decoder.SetBitmapBitsPixel(24);
    const int64_t Start = PublishedStart(*this);
    bool Decoded = Decoder.LoadFile(WideToUtf8(Config.InputFile), "") &&
                   (Start > 0 ? ZaZorivOD::LocateVideoPTS(Decoder, Start) : Decoder.Decode(-1));
    Rtl::TBitmap Frame;
    while (Decoded && !CancelRequested() && FThumbnails->Taken() < FThumbnails->Count()) {
      const int64_t Time = Decoder.FramePTS() - Start;
      if (Time >= PublishedLength(*this)) break;
      if (FThumbnails->Wants(Time) && Decoder.CopyToBitmap(Frame)) FThumbnails->Add(Frame, Time);
      Decoded = Decoder.Decode(-1);
    }
    Decoder.InterruptCheck = nullptr;
    Decoder.CloseFile();
    CheckCancel();
  }
  FThumbnails->Complete();
  if (FThumbnails->Taken() == 0) {
    LogOut(u"Thumbnails: no frame of the video could be decoded, so the page has none", true);
    return;
  }
  ZaZorivOD::TTextTracks Tracks;
  try {
    if (!Tracks.LoadAVLib(WideToUtf8(Config.LibPath))) throw Rtl::Exception(Tracks.LastErrMsg());
    FThumbnails->Write(WideToUtf8(MediaPath), WideToUtf8(Config.MediaName), Tracks);
  } catch (const Rtl::Exception& Error) {
    SetError(Utf8ToWide(Error.what()));
    LogOut(ErrMsg, true);
    return;
  }
  FTracks.push_back({"metadata", "", "thumbnails", WideToUtf8(Config.MediaName) + ThumbnailsFileSuffix});
}

void THtml5Converter::MakePage(const AnsiString& HtmlFile, const AnsiString& MediaDir) {
  if (ErrMsg.empty()) {
    CopyResourceFiles(MediaDir);
    MakeHtmlFile(ZiVovarivo::PureFileName(HtmlFile) + ".files/", WideToUtf8(Config.MediaName));
    // Unchecked on purpose: the page is published; a source that cannot be deleted is only left.
    if (Config.DeleteInput) Rtl::DeleteFile(WideToUtf8(Config.InputFile));
    PostFinishMsg();
  } else if (IsUserCancel(ErrMsg)) {
    PostCancelMsg();
  } else {
    PostErrorMsg();
  }
}

// ---- transcoding ----

bool THtml5Converter::NeedClip() const {
  return Config.ClipStart > 0 || Config.ClipEnd > 0;
}

void THtml5Converter::FixClip() {
  if (Config.ClipStart >= Duration) Config.ClipStart = 0;
  if (Config.ClipEnd == 0 || Config.ClipEnd > Duration) Config.ClipEnd = Duration;
}

bool THtml5Converter::CopiesSource(TVideoFormat Format) const {
  return Format == Config.InputFormat && !NeedClip() && FSourceReadsThrough && !Config.NormaliseLoudness;
}

void THtml5Converter::MeasureSource() {
  const AnsiString LibPath = WideToUtf8(Config.LibPath), Source = WideToUtf8(Config.InputFile);
  // Every web format's sound has the same channels (see TVideoOutputInfo::DefChannelCount).
  OutputInfo->VideoFormat = vfMP4;
  const int32_t Channels = OutputInfo->DefChannelCount();
  const int64_t From = NeedClip() ? Config.ClipStart : 0, To = NeedClip() ? Config.ClipEnd : 0;
  const ZaZorivOD::TLoudness Measured =
      MeasureSound(LibPath, Source, Channels, From, To, nullptr, Config.LoudnessTarget.TruePeak);
  if (!Measured.Measured) return;  // no sound to bring anywhere
  LoudnessGain = ZaZorivOD::NormalisingGain(Measured, Config.LoudnessTarget, [&](double Gain) {
    return MeasureSound(LibPath, Source, Channels, From, To, &Gain, Config.LoudnessTarget.TruePeak);
  });
}

bool THtml5Converter::TakesThumbnails(TVideoFormat Format) const {
  return FThumbnails && Format == vfMP4 && !CopiesSource(vfMP4);
}

bool THtml5Converter::ConvertToVF(TVideoFormat Format, const WideString& OutFile) {
  if (CopiesSource(Format)) {
    // The source already is what the page needs. A copy notices a stop as a run does at its first
    // progress event, and a long copy stops once a stop is asked.
    CheckCancel();
    const bool Copied = ZiVovarivo::CopyFileEx(WideToUtf8(Config.InputFile), WideToUtf8(OutFile),
                                               [this] { return CancelRequested(); });
    CheckCancel();
    // A page must not point at a video that was never written.
    if (!Copied) LogError(u"Cannot copy \"" + Config.InputFile + u"\" to \"" + OutFile + u"\"");
    // The copy's sound is the source's: read back for its figures.
    if (Copied) {
      OutputInfo->VideoFormat = Format;
      LastLoudness = MeasureSound(WideToUtf8(Config.LibPath), WideToUtf8(OutFile),
                                  OutputInfo->DefChannelCount(), 0, 0, nullptr, 0);
      LogLoudness(OutFile);
    }
    return Copied;
  }
  LastLoudness = {};
  RunEncoderStep([&] { SetInputOutput(Format, OutFile); });
  const bool Result = ErrMsg.empty();
  if (Result) LogLoudness(OutFile);
  ++CurrentStep;
  return Result;
}

void THtml5Converter::SetInputOutput(TVideoFormat Format, const WideString& OutFile) {
  TOutputOptions OutputOptions;
  ZaZorivOD::InitOutputOptions(OutputOptions);
  SetOutputOption(OutputOptions, Format);
  BuildTask(
      *Encoder, OutputOptions, WideToUtf8(OutFile), [this](const WideString& Line) { LogOut(Line, true); },
      [this](const WideString& Text) { LogError(Text); });
}

bool THtml5Converter::BuildTask(TFFEncoder& On, const TOutputOptions& Options, const AnsiString& OutFile,
                                const std::function<void(const WideString&)>& Note,
                                const std::function<void(const WideString&)>& Fail) const {
  TInputOptions InputOptions;
  ZaZorivOD::InitInputOptions(InputOptions);
  if (Config.ClipStart > 0) InputOptions.StartTime = Config.ClipStart;
  const int32_t Task = On.AddTask(WideToUtf8(Config.InputFile), InputOptions);
  if (Task < 0) {
    Fail(u"Video file open error: " + Utf8ToWide(On.LastErrMsg()));
    return false;
  }
  Note(u"SetOutputFile");
  if (!On.SetOutputFile(Task, OutFile, Options)) {
    const WideString Reason = Utf8ToWide(On.LastErrMsg());  // kept in case removing the task resets it
    On.RemoveTask(Task);
    Fail(u"SetOutputFile error: " + Reason);
    return false;
  }
  return true;
}

void THtml5Converter::SetOutputOption(TOutputOptions& Options, TVideoFormat Format) {
  OutputInfo->VideoFormat = Format;
  const int32_t Width = Config.CustomSize ? Config.Width : VideoWidth;
  const int32_t Height = Config.CustomSize ? Config.Height : VideoHeight;
  Options.FrameSize = Rtl::Format("%dx%d", {Width, Height});
  Options.VideoCodec =
      Format == vfMP4 ? "libx264" : ZaZorivOD::VideoEncoderCode(OutputInfo->DefVideoEncoder());
  if (Options.VideoCodec == "libx264") Options.VideoPreset = "libx264-default";
  // nearbyint rounds halves to even in the default rounding mode.
  Options.VideoBitrate =
      OutputInfo->VBitrate(Width, Height, static_cast<int32_t>(std::nearbyint(FrameRate)), Config.Quality);
  Options.AudioChannels = OutputInfo->DefChannelCount();
  Options.AudioSampleRate = OutputInfo->DefAudioSampleRate();
  Options.AudioBitrate = OutputInfo->DefAudioBitrate();
  Options.AudioCodec = ZaZorivOD::AudioEncoderCode(OutputInfo->DefAudioEncoder());
  Options.HookEnabled = static_cast<bool>(Config.EncoderHook) || TakesThumbnails(Format);
  if (NeedClip()) Options.TimeLength = Config.ClipEnd - Config.ClipStart;
  if (Config.NormaliseLoudness) {
    Options.AudioGain = LoudnessGain;
    Options.AudioLimitPeaks = true;
    Options.AudioPeakLimit = Config.LoudnessTarget.TruePeak;
  }
}

// ---- poster ----

void THtml5Converter::FixPosterPTS() {
  if (NeedClip()) {
    Config.PosterPTS = std::min(Config.ClipEnd, std::max(Config.ClipStart, Config.PosterPTS));
  } else {
    Config.PosterPTS = std::min(Duration, Config.PosterPTS);
  }
}

void THtml5Converter::MakePosterImage(const AnsiString& FileName) {
  Rtl::TBitmap Bitmap;
  TFFDecoder& Decoder = Encoder->Decoder();
  Decoder.SetBitmapBitsPixel(VideoWidth % 4 != 0 ? 32 : 24);
  // The copy and the JPEG are unchecked on purpose: a poster that cannot be made leaves the page without
  // one, never the job failed.
  Decoder.CopyToBitmap(Bitmap);
  if (Config.CustomSize) {
    ZiVovarivo::GPBmp2Jpg(Bitmap, FileName, Config.Width, Config.Height, 90);
  } else if (Bitmap.Width() != VideoWidth || Bitmap.Height() != VideoHeight) {
    // The frame in its stored pixels: the poster takes the shape it is shown at.
    ZiVovarivo::GPBmp2Jpg(Bitmap, FileName, VideoWidth, VideoHeight, 90);
  } else {
    ZiVovarivo::GPBmp2Jpg(Bitmap, FileName, 90);
  }
}

// ---- the page ----

void THtml5Converter::MakeHtmlFile(const AnsiString& RelPath, const AnsiString& MediaName) {
  LogOut(u"Make Html File", true);
  const AnsiString ResPath = WideToUtf8(Config.ResPath);
  const int32_t Width = Config.CustomSize ? Config.Width : VideoWidth;
  const int32_t Height = Config.CustomSize ? Config.Height : VideoHeight;

  // Names go into URLs encoded where they would break them, and text goes in escaped as HTML, so the
  // page shows what it was given and reads none of it as markup.
  const AnsiString RelURL = ZiVovarivo::UrlPathEncode(RelPath);
  const AnsiString MediaURL = ZiVovarivo::UrlPathEncode(MediaName);
  const AnsiString Title = ZiVovarivo::HtmlEscape(WideToUtf8(Config.Title));

  const AnsiString Muted = Config.Muted ? " muted" : "";
  const AnsiString Controls = Config.Controls ? " controls=\"controls\"" : "";
  const AnsiString AutoPlay = Config.AutoPlay ? " autoplay=\"autoplay\"" : "";
  const AnsiString PosterURL = RelURL + MediaURL + ".jpg";
  const AnsiString Loop =
      Config.Loop ? " loop=\"loop\" onended=\"var v=this;setTimeout(function(){v.play()},300)\"" : "";
  // Modern formats come first, each typed with its codecs so that a browser that cannot decode it takes
  // the next; the MP4 then names its codecs too.
  AnsiString MP4Source = HlsSourceElement(Config, RelURL + MediaURL);
  for (const TVideoFormat Format : ModernFormats)
    if (PublishesFormat(Config, Format))
      MP4Source += Rtl::Format("\r\n<source src=\"%s%s%s\" type='%s' />",
                               {RelURL, MediaURL, ExtensionOf(Format), SourceType(Format)});
  if (Config.MP4) {
    MP4Source +=
        PublishesModernFormat(Config)
            ? Rtl::Format("\r\n<source src=\"%s%s.mp4\" type='%s' />", {RelURL, MediaURL, SourceType(vfMP4)})
            : Rtl::Format("\r\n<source src=\"%s%s.mp4\" type=\"video/mp4\" />", {RelURL, MediaURL});
  }
  const AnsiString WebMSource =
      Config.WebM ? Rtl::Format("\r\n<source src=\"%s%s.webm\" type=\"video/webm\" />", {RelURL, MediaURL})
                  : "";
  const AnsiString OgvSource =
      Config.OGV ? Rtl::Format("\r\n<source src=\"%s%s.ogv\" type=\"video/ogg\" />", {RelURL, MediaURL}) : "";
  AnsiString FlashFragment;
  if (Config.Flash) {
    const AnsiString AutoPlayWord = Config.AutoPlay ? "true" : "false";
    const AnsiString ControlsWord = Config.Controls ? "true" : "false";
    const AnsiString LoopWord = Config.Loop ? "true" : "false";
    LogOut(u"GetFileText flash.txt", true);
    FlashFragment =
        Rtl::Format(Rtl::Trim(ZiVovarivo::GetFileText(ResPath + "flash.txt")),
                    {RelURL,    Width,     Height,   RelURL, AutoPlayWord, ControlsWord, LoopWord,
                     PosterURL, MediaURL,  RelURL,   Width,  Height,       AutoPlayWord, ControlsWord,
                     LoopWord,  PosterURL, MediaURL, Title,  PosterURL,    Width,        Height});
  }
  const AnsiString Link =
      Config.ShowLink
          ? Rtl::Format("<a style=\"display:none\" href=\"%s\">%s</a>",
                        {ZiVovarivo::HtmlEscape(Config.LinkURL), ZiVovarivo::HtmlEscape(Config.LinkText)})
          : "";
  AnsiString ScriptLine =
      Config.Controls
          ? Rtl::Format("<script src=\"%shtml5ext.js\" type=\"text/javascript\"></script>", {RelURL})
          : "";
  const AnsiString HlsLines = HlsScriptLines(Config, RelURL);
  if (!HlsLines.empty()) ScriptLine += (ScriptLine.empty() ? "" : "\r\n") + HlsLines;

  AnsiString VideoFragment;
  if (Config.MP4 || Config.OGV || Config.WebM || PublishesModernFormat(Config) || Config.Hls) {
    if (!FlashFragment.empty()) FlashFragment = "\r\n" + FlashFragment;
    LogOut(u"GetFileText video.txt", true);
    VideoFragment = Rtl::Format(
        Rtl::Trim(ZiVovarivo::GetFileText(ResPath + "video.txt")),
        {Width, Height, Muted, Controls, AutoPlay, PosterURL, Width, Height, Loop, MP4Source, WebMSource,
         OgvSource + TrackElements(FTracks, RelURL, Config.CaptionsOn), FlashFragment});
  } else {
    VideoFragment = FlashFragment;
  }

  AnsiString Page;
  if (Config.GuidePage) {
    LogOut(u"GetFileText html-guide.txt", true);
    // The guide names the media folder and the page's folder as text for the reader.
    const AnsiString PageFolder = ZiVovarivo::HtmlEscape(Rtl::ExtractFilePath(WideToUtf8(Config.HtmlFile)));
    Page = Rtl::Format(ZiVovarivo::GetFileText(ResPath + "html-guide.txt"),
                       {Title, Width, VideoFragment, ScriptLine, Link, ZiVovarivo::HtmlEscape(RelPath),
                        PageFolder, PageFolder, VideoFragment, ScriptLine, Link});
  } else {
    LogOut(u"GetFileText html.txt", true);
    Page =
        Rtl::Format(ZiVovarivo::GetFileText(ResPath + "html.txt"), {Title, VideoFragment, ScriptLine, Link});
  }

  if (!Config.BaseURL.empty()) {
    const size_t HeadEnd = Page.find("</head>");
    if (HeadEnd != AnsiString::npos)
      Page.insert(HeadEnd, ShareCardTags(RelURL, MediaURL, Title, Width, Height));
  }

  LogOut(u"Save html file...", true);
  // Narrow text is UTF-8 on this platform, so the page goes out as it is.
  ZiVovarivo::SaveTextFile(Page, WideToUtf8(Config.HtmlFile));
  LogOut(u"Save html file...end", true);
}

AnsiString THtml5Converter::SourceType(TVideoFormat Format) {
  const AnsiString File = WideToUtf8(Html5MediaFile(Config, Format));
  if (!Encoder) {  // a page made without the job's run: no decoder to read the files with
    LogOut(u"No codecs for the page's type of " + Utf8ToWide(File) + u": the media libraries are not loaded",
           true);
    return MimeTypeOf(Format);
  }
  TFFDecoder& Decoder = Encoder->Decoder();
  ZaZorivOD::TVideoStreamInfo Video;
  ZaZorivOD::TAudioStreamInfo Audio;
  const bool Probed = Decoder.LoadFile(File, "") && Decoder.GetVideoStreamInfos(-1, Video);
  if (Probed) Decoder.GetAudioStreamInfos(-1, Audio);
  Decoder.CloseFile();
  if (!Probed || Video.Codecs.empty()) {
    LogOut(u"No codecs for the page's type of " + Utf8ToWide(File) + u": " + Utf8ToWide(Decoder.LastErrMsg()),
           true);
    return MimeTypeOf(Format);
  }
  const AnsiString Codecs = Audio.Codecs.empty() ? Video.Codecs : Video.Codecs + ", " + Audio.Codecs;
  return MimeTypeOf(Format) + "; codecs=\"" + Codecs + "\"";
}

AnsiString THtml5Converter::ShareCardTags(const AnsiString& RelURL, const AnsiString& MediaURL,
                                          const AnsiString& Title, int32_t Width, int32_t Height) const {
  // The base names the page's folder, or the page itself.
  AnsiString Base = Config.BaseURL;
  const AnsiString PageName = ZiVovarivo::UrlPathEncode(Rtl::ExtractFileName(WideToUtf8(Config.HtmlFile)));
  if (Base.size() > PageName.size() &&
      Base.compare(Base.size() - PageName.size(), PageName.size(), PageName) == 0 &&
      Base[Base.size() - PageName.size() - 1] == '/')
    Base.resize(Base.size() - PageName.size());
  if (Base.back() != '/') Base += '/';
  const AnsiString Media = Base + RelURL + MediaURL;
  const TVideoFormat VideoFormat = Config.MP4 || Config.Flash ? vfMP4
                                   : Config.AV1               ? vfAV1
                                   : Config.VP9               ? vfVP9
                                   : Config.WebM              ? vfWebM
                                                              : vfOGV;
  const AnsiString Description = ZiVovarivo::HtmlEscape(WideToUtf8(Config.Description));
  const auto Tag = [](const char* Attribute, const char* Name, const AnsiString& Value) {
    return Rtl::Format("<meta %s=\"%s\" content=\"%s\" />\r\n",
                       {AnsiString(Attribute), AnsiString(Name), Value});
  };
  const AnsiString Image = ZiVovarivo::HtmlEscape(Media + ".jpg");
  const AnsiString Video = ZiVovarivo::HtmlEscape(Media + ExtensionOf(VideoFormat));
  AnsiString Tags = Tag("property", "og:type", "video.other") + Tag("property", "og:title", Title) +
                    Tag("property", "og:url", ZiVovarivo::HtmlEscape(Base + PageName));
  if (!Description.empty()) Tags += Tag("property", "og:description", Description);
  Tags += Tag("property", "og:image", Image) + Tag("property", "og:image:width", std::to_string(Width)) +
          Tag("property", "og:image:height", std::to_string(Height)) + Tag("property", "og:video", Video) +
          Tag("property", "og:video:type", MimeTypeOf(VideoFormat)) +
          Tag("property", "og:video:width", std::to_string(Width)) +
          Tag("property", "og:video:height", std::to_string(Height)) +
          Tag("name", "twitter:card", "summary_large_image") + Tag("name", "twitter:title", Title);
  if (!Description.empty()) Tags += Tag("name", "twitter:description", Description);
  return Tags + Tag("name", "twitter:image", Image);
}

void THtml5Converter::CopyResourceFiles(const AnsiString& DestDir) {
  LogOut(u"Copy Resource Files", true);
  const AnsiString ResPath = WideToUtf8(Config.ResPath);
  for (const TSupportFile& File : SupportFiles(Config))
    ZiVovarivo::CopyFileEx(ResPath + File.Resource, DestDir + File.Published);
  AddHlsTypes(Config, DestDir);
}

// ---- notifications ----

// Posts at once; MakePage posts the recorded error again at its end, so a host that drives the worker
// itself can get the same error twice. Kept on purpose: such a host learns of the error as it happens,
// and the message at the end is the outcome it waits for.
void THtml5Converter::LogError(const WideString& Msg) {
  SetError(Msg);
  LogOut(ErrMsg, true);
  PostErrorMsg();
}

void THtml5Converter::PostProgressMsg() {
  PostNumberedToHost(Config.MsgHandle, Config.ProgressMsgID, static_cast<WinApi::WPARAM>(Progress), Index);
}

void THtml5Converter::PostFinishMsg() {
  if (Thread == nullptr) PostNumberedToHost(Config.MsgHandle, Config.FinishMsgID, 0, 0);
}

void THtml5Converter::PostErrorMsg() {
  if (Thread == nullptr)
    PostNumberedToHost(Config.MsgHandle, Config.ErrorMsgID, FPostedTexts.Keep(ErrMsg), 0);
}

void THtml5Converter::PostCancelMsg() {
  if (Thread == nullptr)
    PostNumberedToHost(Config.MsgHandle, Config.CancelMsgID, FPostedTexts.Keep(ErrMsg), 0);
}

// ---- the thread ----

THtml5ConvertThread::THtml5ConvertThread() : TJobThread(Html5ThreadConventions) {}

THtml5ConvertThread::~THtml5ConvertThread() {
  // SafeExecute works on this object's members, which die before the base joins the thread.
  Terminate();
  WaitFor();
}

void THtml5ConvertThread::AddConfig(const THtml5Config& JobConfig) {
  auto Item = std::make_unique<THtml5ConfigObj>();
  Item->Config = JobConfig;
  if (!ConfigList) ConfigList = std::make_unique<std::vector<std::unique_ptr<THtml5ConfigObj>>>();
  ConfigList->push_back(std::move(Item));
}

bool THtml5ConvertThread::BatchMode() const {
  return ConfigList != nullptr;
}

void THtml5ConvertThread::SafeExecute() {
  LogOut(u"THtml5ConvertThread.SafeExecute...");
  if (BatchMode()) {
    Count = static_cast<int32_t>(ConfigList->size());
    for (int32_t Position = 0; Position < Count; ++Position) {
      if (Terminated()) break;
      Config = (*ConfigList)[Position]->Config;
      Index = Position;
      SingleConvert();
    }
  } else {
    SingleConvert();
  }
  LogOut(u"THtml5ConvertThread.SafeExecute...end");
}

void THtml5ConvertThread::SingleConvert() {
  auto Converter = std::make_unique<THtml5Converter>();
  Converter->Config = Config;
  Converter->Thread = this;
  Converter->Index = Index;
  LogOut(u"THtml5ConvertThread.StartConvert");
  Converter->StartConvert();
  ReportOutcome(Converter->ErrMsg);
}

void THtml5ConvertThread::SafeDestroy() {
  ConfigList.reset();
}

void THtml5ConvertThread::PostFinishMsg() {
  PostNumberedToHost(Config.MsgHandle, Config.FinishMsgID, static_cast<WinApi::WPARAM>(Count), Index);
}

void THtml5ConvertThread::PostErrorMsg() {
  PostNumberedToHost(Config.MsgHandle, Config.ErrorMsgID, FPostedTexts.Keep(ErrMsg), Index);
}

void THtml5ConvertThread::PostCancelMsg() {
  PostNumberedToHost(Config.MsgHandle, Config.CancelMsgID, FPostedTexts.Keep(ErrMsg), Index);
}

// ---- the files of a publication ----

WideString Html5MediaFolder(const THtml5Config& Config) {
  return Utf8ToWide(Rtl::ChangeFileExt(WideToUtf8(Config.HtmlFile), ".files") + Rtl::PathDelim);
}

WideString Html5MediaFile(const THtml5Config& Config, TVideoFormat Format) {
  return Html5MediaFolder(Config) + Config.MediaName + Utf8ToWide(ExtensionOf(Format));
}

std::vector<WideString> Html5InputFiles(const THtml5Config& Config) {
  std::vector<WideString> Files{Config.InputFile};
  for (const THtml5Caption& Caption : Config.Captions) Files.push_back(Caption.FileName);
  if (!Config.ChaptersFile.empty()) Files.push_back(Config.ChaptersFile);
  return Files;
}

std::vector<WideString> Html5OutputFiles(const THtml5Config& Config) {
  const WideString Folder = Html5MediaFolder(Config);
  std::vector<WideString> Files{Config.HtmlFile, Folder + Config.MediaName + u".jpg"};
  for (const TVideoFormat Format : PublishedFormats)
    if (PublishesFormat(Config, Format)) Files.push_back(Html5MediaFile(Config, Format));
  for (const TSupportFile& File : SupportFiles(Config)) Files.push_back(Folder + Utf8ToWide(File.Published));
  for (WideString& File : Html5TrackFiles(Config)) Files.push_back(std::move(File));
  if (Config.Hls) Files.push_back(Html5HlsFolder(Config) + Utf8ToWide(ZaZorivOD::HlsMasterName));
  return Files;
}

// ---- browser support ----

const std::array<TBrowser, 6> All_Browsers{{
    {"IE", "Microsoft Internet Explorer"},
    {"Firefox", "Firefox"},
    {"Safari", "Apple Safari"},
    {"Chrome", "Google Chrome"},
    {"Opera", "Opera"},
    {"Flash", "All flash-enabled browsers (iPhone, iPod and iPad is not supported by default)"},
}};

const std::array<THtml5Support, 10> All_Html5_Supports{{
    {"WebM", "Firefox", "4.0"},
    {"WebM", "Chrome", "6.0"},
    {"WebM", "Opera", "10.60"},
    {"MP4", "IE", "9.0"},
    {"MP4", "Safari", "3.1"},
    {"MP4", "Chrome", "6.0"},
    {"OGG", "Firefox", "3.5"},
    {"OGG", "Chrome", "3.0"},
    {"OGG", "Opera", "10.50"},
    {"Flash", "Flash", ""},
}};

AnsiString BroswerFullname(const AnsiString& Name) {
  for (const TBrowser& Browser : All_Browsers) {
    if (Rtl::SameText(Browser.ShortName, Name)) return Browser.FullName;
  }
  return "";
}

AnsiString VFSupportBroswers(const AnsiString& VF) {
  AnsiString Result;
  for (const THtml5Support& Support : All_Html5_Supports) {
    if (!Rtl::SameText(Support.VF, VF)) continue;
    AnsiString Version = Support.MinVersion;
    if (!Version.empty()) Version += "+";
    Result += BroswerFullname(Support.Browser) + " " + Version + "\r\n";
  }
  if (!Result.empty()) ZiVovarivo::DeleteEnd(Result, 2);
  return Result;
}

int32_t Html5VFCount(const THtml5Config& Config) {
  return static_cast<int32_t>(
      std::count_if(std::begin(PublishedFormats), std::end(PublishedFormats),
                    [&Config](TVideoFormat Format) { return PublishesFormat(Config, Format); }));
}

bool CheckFormatsSupport(const AnsiString& Formats, const AnsiString& Browser, AnsiString& MinVersion) {
  bool Result = false;
  MinVersion.clear();
  Rtl::TStringList List;
  ZiVovarivo::DivStrToList(Formats, ";", List, false);
  for (const AnsiString& Format : List) {
    const auto Support =
        std::find_if(All_Html5_Supports.begin(), All_Html5_Supports.end(), [&](const THtml5Support& Row) {
          return Rtl::SameText(Row.VF, Format) && Rtl::SameText(Row.Browser, Browser);
        });
    if (Support == All_Html5_Supports.end()) continue;
    if (MinVersion.empty() || ZiVovarivo::CompareVersion(Support->MinVersion, MinVersion) < 0) {
      MinVersion = Support->MinVersion;
    }
    Result = true;
  }
  return Result;
}

}  // namespace VaDirozEv
