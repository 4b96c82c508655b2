// vadirozev publish: one source video becomes a web page with its media folder; job files make a batch.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Commands.h"
#include "IndexInFront.h"
#include "JobFiles.h"
#include "MediaProbe.h"
#include "Outputs.h"
#include "Paths.h"
#include "WebSafety.h"

namespace Host {

namespace {

std::string PureName(const std::string& FileName) {
  return std::filesystem::path(FileName).stem().string();
}

// One publication of the command: its record and what the host chose for it.
struct TPublication {
  THtml5Config Config;
  std::string Where;  // the job record, in error texts; empty on the command line
  bool InputFormatGiven = false;
  TCopyRequest Request;
  TMediaFacts Source;
  TCopyVerdict Verdict;
};

// A caption file as --captions gives it: FILE[:LANG[:LABEL]]. The file is the longest part before a
// colon that names an existing file, so a name may hold colons; without LANG, a language tag just
// before the extension ("talk.de.srt") is taken, else "und" (undetermined).
THtml5Caption ParseCaption(const std::string& Text) {
  size_t FileEnd = Text.size();
  while (FileEnd != std::string::npos && FileEnd > 0 && !std::filesystem::exists(Text.substr(0, FileEnd)))
    FileEnd = Text.rfind(':', FileEnd - 1);
  if (FileEnd == std::string::npos || FileEnd == 0)
    throw TInputError("--captions: \"" + Text.substr(0, Text.find(':')) + "\" does not exist");
  const std::string File = Text.substr(0, FileEnd);
  std::string Language, Label;
  if (FileEnd < Text.size()) {
    const std::string Rest = Text.substr(FileEnd + 1);
    Language = Rest.substr(0, Rest.find(':'));
    if (Rest.find(':') != std::string::npos) Label = Rest.substr(Rest.find(':') + 1);
  } else {
    const std::string Suffix = std::filesystem::path(PureName(File)).extension().string();
    Language = Suffix.size() > 1 && IsLanguageTag(Suffix.substr(1)) ? Suffix.substr(1) : "und";
  }
  return {Utf8ToWide(AbsolutePath(File)), Language, Utf8ToWide(Label)};
}

// What the host fills in where the user left a field out.
void CompleteConfig(THtml5Config& Config, bool FormatsGiven, bool HlsFallback = true) {
  const std::string Source = WideToUtf8(Config.InputFile);
  // The MP4 plays everywhere; the AV1 file, listed first, gives the browsers that decode AV1 (most of
  // them) the same picture in about two thirds of the bytes.
  if (!FormatsGiven && !Config.Hls) Config.MP4 = Config.AV1 = true;
  // With the streaming ladder, the MP4 is the fallback of a browser that plays neither HLS nor MSE.
  if (Config.Hls && HlsFallback) Config.MP4 = true;
  if (Config.MediaName.empty()) Config.MediaName = Utf8ToWide(PureName(Source));
  if (Config.Title.empty()) Config.Title = Config.MediaName;
}

// Share cards carry absolute addresses, which a browser or a site's crawler fetches: only web ones.
void CheckBaseURL(const std::string& URL, const std::string& Prefix) {
  if (URL.empty()) return;
  const size_t Colon = URL.find("://");
  const std::string Scheme = Colon == std::string::npos ? "" : URL.substr(0, Colon);
  if ((!Rtl::SameText(Scheme, "http") && !Rtl::SameText(Scheme, "https")) || URL.size() <= Colon + 3)
    throw TUsageError(Prefix + "--base-url: \"" + URL +
                      "\" is not an http or https address (share cards need the page's absolute address, "
                      "e.g. https://example.org/talks/)");
}

// The checks that give a bad record a clear one-line error before any work starts; the source's facts.
TMediaFacts CheckConfig(const THtml5Config& Config, const std::string& Where) {
  const std::string Prefix = Where.empty() ? "" : Where + ": ";
  if (Config.ClipEnd > 0 && Config.ClipEnd <= Config.ClipStart)
    throw TUsageError(Prefix + "--clip: the end must come after the start");
  // One side may be 0 (--size 640x): it follows the source's shape.
  if (Config.CustomSize && (Config.Width < 0 || Config.Height < 0 || Config.Width + Config.Height == 0))
    throw TUsageError(Prefix + "--size: width and height must be above 0");
  if (Config.MediaName.find(u'/') != WideString::npos)
    throw TUsageError(Prefix + "--name: a media name cannot hold a folder separator");
  CheckBaseURL(Config.BaseURL, Prefix);
  const std::string ResPath = WideToUtf8(Config.ResPath);
  if (!Rtl::FileExists(ResPath + "html.txt"))
    throw TInputError(Prefix + "--res: \"" + ResPath + "\" is not a resource folder (it has no html.txt)");
  const std::string Page = WideToUtf8(Config.HtmlFile);
  std::error_code Error;
  if (Page.ends_with('/') || std::filesystem::is_directory(Page, Error))
    throw TUsageError(Prefix + "--html: \"" + Page +
                      "\" is a folder; name the page to write in it, such as \"" + WithTrailingDelim(Page) +
                      "index.html\"");
  const TMediaFacts Facts =
      ProbeMedia(WideToUtf8(Config.InputFile), WideToUtf8(Config.LibPath), Prefix + "SOURCE", true, false);
  for (const THtml5Caption& Caption : Config.Captions) {
    CheckReadableFile(WideToUtf8(Caption.FileName), Prefix + "--captions");
    if (!IsLanguageTag(Caption.Language))
      throw TUsageError(Prefix + "--captions: \"" + Caption.Language +
                        "\" is not a BCP 47 language tag (such as en or pt-BR)");
  }
  if (!Config.ChaptersFile.empty()) CheckReadableFile(WideToUtf8(Config.ChaptersFile), Prefix + "--chapters");
  CheckOutputsAreNotInputs(PublicationWrites(Config), PublicationReads(Config), Prefix + "--html");
  CheckWritableFolderOf(Page, Prefix + "--html");
  return Facts;
}

// What a publication reads and writes, for the checks of a batch as a whole.
TJobFiles FilesOf(const THtml5Config& Config, const std::string& Where) {
  return {Where, PublicationReads(Config), PublicationWrites(Config), WideToUtf8(Config.ResPath)};
}

// Declares the source's format to the job when the source may go on the page as it is; a record
// that names its InputFormat keeps it.
void ChooseCopy(TPublication& Publication) {
  THtml5Config& Config = Publication.Config;
  Publication.Request.ClipAsked = Config.ClipStart > 0 || Config.ClipEnd > 0;
  Publication.Request.SizeAsked = Config.CustomSize && (Config.Width != Publication.Source.Width ||
                                                        Config.Height != Publication.Source.Height);
  Publication.Request.Formats = PublishedFormats(Config);
  if (Publication.InputFormatGiven) return;
  Publication.Verdict =
      JudgeCopy(WideToUtf8(Config.InputFile), Publication.Source, Config.Quality, Publication.Request);
  // A copy would keep the source's sound as it is.
  if (Publication.Verdict.Copy && Config.NormaliseLoudness)
    Publication.Verdict = {false, Publication.Verdict.Format, "its sound is brought to the loudness target"};
  Config.InputFormat = Publication.Verdict.Copy ? Publication.Verdict.Format : vfVCD;  // vfVCD: no web format
}

std::string NameOf(TVideoFormat Format) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  return Info.FormatName();
}

// Why a publication has Format, for the plan.
std::string WhyFormat(TVideoFormat Format) {
  switch (Format) {
    case vfMP4:
      return "the fallback that every browser plays, listed last";
    case vfAV1:
      return "the MP4's picture in about two thirds of its bytes, listed first for the browsers that "
             "decode AV1";
    case vfVP9:
      return "smaller than the MP4, listed before it for the browsers that decode VP9";
    case vfWebM:
      return "VP8, for browsers older than AV1 and VP9";
    default:
      return "no current browser plays it";
  }
}

// Formats that current browsers no longer play: a warning saying so, for a publication that asks for them.
void WarnDroppedFormats(const THtml5Config& Config, const std::string& Where, TReporter& Reporter) {
  const std::string Prefix = Where.empty() ? "" : Where + ": ";
  if (Config.OGV)
    Reporter.Warning(Prefix +
                     "--ogv: Ogg Theora video plays in no current browser: Chrome and Edge removed it in "
                     "version 123 (March 2024), Firefox in version 130 (September 2024), Safari never "
                     "played it; the Ogg file is made and listed after the others");
  if (Config.Flash)
    Reporter.Warning(Prefix +
                     "--flash: Flash Player plays nowhere since Adobe withdrew it on 31 December 2020 "
                     "(Safari 14 dropped it in September 2020, Firefox 85 and Chrome 88 in January 2021); "
                     "the fallback only shows the poster");
}

// The publication as the host will make it: what it copies and transcodes, at which settings.
void PlanPublication(const TPublication& Publication, TReporter& Reporter) {
  const THtml5Config& Config = Publication.Config;
  const TMediaFacts& Source = Publication.Source;
  Reporter.Plan("publish " + WideToUtf8(Config.HtmlFile) + " from " + WideToUtf8(Config.InputFile) + " (" +
                Source.VideoCodec + (Source.Profile.empty() ? "" : " " + Source.Profile) + ", " +
                std::to_string(Source.Width) + "x" + std::to_string(Source.Height) + ", " +
                std::to_string(Source.FrameRate) + " fps, " + ShowSeconds(Source.Duration) + ", " +
                ShowBitRate(Source.BitRate) + ")");
  if (const std::string Treatment = PictureTreatment(Source); !Treatment.empty())
    Reporter.Plan("  picture: " + Treatment);
  const int32_t Width = Config.CustomSize ? Config.Width : Source.Width;
  const int32_t Height = Config.CustomSize ? Config.Height : Source.Height;
  for (const TVideoFormat Format : PublishedFormats(Config)) {
    if (IsCopied(Config, Format)) {
      Reporter.Plan("  " + NameOf(Format) + ": copied (" + Publication.Verdict.Reason + ")");
      continue;
    }
    TVideoOutputInfo Info;
    Info.VideoFormat = Format;
    const std::string File = Rtl::ExtractFileName(WideToUtf8(Html5MediaFile(Config, Format)));
    std::string Line = "  " + NameOf(Format) + ": transcoded to " + Info.DefVideoEncoder() + " (" +
                       VideoEncoderCode(Info.DefVideoEncoder()) + ") in " + Info.MuxerName() + " (" + File +
                       "), " + std::to_string(Width) + "x" + std::to_string(Height) + " at " +
                       ShowBitRate(Info.VBitrate(Width, Height, Source.FrameRate, Config.Quality));
    if (Source.HasAudio) Line += ", " + Info.DefAudioEncoder() + " at " + ShowBitRate(Info.DefAudioBitrate());
    Line += ": " + WhyFormat(Format);
    if (Format == Publication.Verdict.Format && !Publication.Verdict.Reason.empty())
      Line += " (not copied: " + Publication.Verdict.Reason + ")";
    Reporter.Plan(Line);
  }
  if (Config.Hls)
    Reporter.Plan("  HLS: H.264 and AAC renditions at 1080p, 720p, 480p and 360p, those not above " +
                  std::to_string(Height) + "p (one at " + std::to_string(Width) + "x" +
                  std::to_string(Height) +
                  " when below them all), in 4 s fMP4 segments with a master playlist");
  if (Publication.Request.ClipAsked)
    Reporter.Plan("  clip: " + ShowSeconds(Config.ClipStart) + " to " +
                  (Config.ClipEnd > 0 ? ShowSeconds(Config.ClipEnd) : std::string("the end")));
  if (Config.NormaliseLoudness && Source.HasAudio)
    Reporter.Plan("  " + ShowLoudnessTarget(Config.LoudnessTarget));
  if (!Config.BaseURL.empty())
    Reporter.Plan("  share cards: Open Graph and Twitter tags with addresses under " + Config.BaseURL);
  Reporter.Plan("  poster: the frame at " + ShowSeconds(Config.PosterPTS) + "; player: " +
                (Config.Controls ? "controls" : "no controls") + (Config.AutoPlay ? ", autoplay" : "") +
                (Config.Loop ? ", loop" : "") + (Config.Muted ? ", muted" : ""));
}

// The asked frame size with a side left out filled in from the source's shape; what the user is warned
// of in the player's settings: a size that stretches the picture, a start that browsers refuse.
void CompletePlayer(TPublication& Publication, TReporter& Reporter) {
  THtml5Config& Config = Publication.Config;
  const std::string Prefix = Publication.Where.empty() ? "" : Publication.Where + ": ";
  if (Config.CustomSize) {
    const TSize Frame = KeepShape({Config.Width, Config.Height}, Publication.Source);
    Config.Width = Frame.Width;
    Config.Height = Frame.Height;
    if (const std::string Stretched = StretchWarning(Frame, Publication.Source, Prefix + "--size");
        !Stretched.empty())
      Reporter.Warning(Stretched);
  }
  if (Config.AutoPlay && !Config.Muted)
    Reporter.Warning(Prefix +
                     "--autoplay without --muted: browsers start no video with sound by itself, so it waits "
                     "for a click; add --muted to have it start silent");
}

// Times that lie outside the source: an error where nothing of what was asked exists, else a warning
// saying what the job does instead.
void CheckTimes(const TPublication& Publication, TReporter& Reporter) {
  const THtml5Config& Config = Publication.Config;
  const int64_t Duration = Publication.Source.Duration;
  if (Duration <= 0) return;
  const std::string Prefix = Publication.Where.empty() ? "" : Publication.Where + ": ";
  const std::string Source = std::filesystem::path(WideToUtf8(Config.InputFile)).filename().string();
  const std::string End = " lies past the end of " + Source + " (" + ShowSeconds(Duration) + ")";
  if (Config.ClipStart > 0 && Config.ClipStart >= Duration)
    throw TUsageError(Prefix + "--clip: the start " + ShowSeconds(Config.ClipStart) + End);
  if (Config.ClipEnd > Duration)
    Reporter.Warning(Prefix + "--clip: the end " + ShowSeconds(Config.ClipEnd) + End +
                     "; the clip ends there");
  const int64_t PublishedEnd = Config.ClipEnd > 0 ? std::min(Config.ClipEnd, Duration) : Duration;
  if (Config.PosterPTS > PublishedEnd) {
    const std::string Poster = Prefix + "--poster: " + ShowSeconds(Config.PosterPTS);
    if (Config.ClipEnd > 0 && Config.ClipEnd < Duration)
      Reporter.Warning(Poster + " lies past the end of the clip (" + ShowSeconds(Config.ClipEnd) +
                       "); the poster is its last frame");
    else
      Reporter.Warning(Poster + End + "; the poster is the last frame");
  } else if (Config.PosterPTS > 0 && Config.PosterPTS < Config.ClipStart) {
    Reporter.Warning(Prefix + "--poster: " + ShowSeconds(Config.PosterPTS) + " lies before the clip (from " +
                     ShowSeconds(Config.ClipStart) + "); the poster is its first frame");
  }
}

class TPublishCommand final : public TCommand {
 public:
  explicit TPublishCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("publish",
                                "Publish a video as a web page (MP4 and AV1 by default, poster, page)");
    App->add_option("SOURCE", FSource, "The video to publish");
    App->add_option("--html", FPage, "The page to write; its media folder is made beside it")
        ->type_name("PAGE");
    App->add_flag("--mp4", FMP4, "Make the MP4 file (H.264, AAC): the fallback every browser plays");
    App->add_flag("--av1", FAV1, "Make the AV1 file (AV1, Opus in MP4), listed first");
    App->add_flag("--vp9", FVP9, "Make the VP9 file (VP9, Opus in WebM), listed before the MP4");
    App->add_flag("--webm", FWebM, "Make the WebM file (VP8, Vorbis)");
    App->add_flag("--ogv", FOGV, "Make the Ogg video file (Theora: no current browser plays it)");
    App->add_flag("--flash", FFlash,
                  "Add the Flash fallback (no current browser plays it; it plays the MP4 file, which is "
                  "then made too)");
    App->add_flag("--hls", FHls,
                  "Add an HLS ladder (1080p to 360p, not above the source) played natively or through "
                  "hls.js; the MP4 file is made too as the fallback");
    App->add_flag("--no-mp4-fallback", FNoHlsFallback, "With --hls, no MP4 file unless --mp4 is given");
    App->footer(
        "Without --mp4, --av1, --vp9, --webm, --ogv or --flash the page gets MP4 and AV1; the player\n"
        "shows its controls unless --no-controls is given.\n"
        "Times are seconds (12.5) or [hh:]mm:ss[.fff].");
    App->add_option("--title", FTitle, "Title of the page (default: the media name)")->type_name("T");
    App->add_option("--name", FName, "Base name of the media files (default: the source's name)")
        ->type_name("MEDIA");
    App->add_option("--clip", FClip, "Publish only the part from START to END")
        ->expected(2)
        ->type_name("START END");
    App->add_option("--poster", FPoster, "Time of the poster frame (default: the first frame)")
        ->type_name("TIME");
    App->add_option("--size", FSize,
                    "Frame size of the published videos; 640x or x360 keeps the picture's shape (default: "
                    "the source's)")
        ->type_name("WxH");
    App->add_option("--quality", FQuality, "Video quality: low, normal, high or best (default: low)")
        ->type_name("Q");
    App->add_flag("--autoplay", FAutoPlay, "The player starts by itself");
    App->add_flag("--controls,!--no-controls", FControls, "The player shows its controls (the default)");
    App->add_flag("--loop", FLoop, "The player restarts at the end");
    App->add_flag("--muted", FMuted, "The player starts muted");
    App->add_option("--link", FLink, "A hidden link on the page: its URL, then its text")
        ->expected(2)
        ->type_name("TEXT");
    App->add_flag("--guide", FGuide, "Build the page from the guide template");
    App->add_option("--base-url", FBaseURL,
                    "The http or https address the page is served from: adds share cards (Open Graph, "
                    "Twitter) with absolute addresses to the page")
        ->type_name("URL");
    App->add_option("--description", FDescription, "The share cards' description")->type_name("TEXT");
    App->add_flag("--copy", FCopyAlways,
                  "Put an MP4, WebM or Ogg video source on the page as it is, whatever it holds");
    App->add_flag("--no-copy", FCopyNever, "Transcode every format, also one the source is in");
    App->add_option("--captions", FCaptions,
                    "Captions from a subtitle file (SRT, ASS/SSA, WebVTT, ...) with their BCP 47 language "
                    "and label; repeatable")
        ->type_name("FILE[:LANG[:LABEL]]");
    App->add_flag("--source-captions,!--no-source-captions", FSourceCaptions,
                  "The source's own text subtitle streams become tracks too (the default)");
    App->add_flag("--captions-on", FCaptionsOn, "The first caption track shows from the start");
    App->add_option("--chapters", FChapters, "Chapters from a WebVTT file or lines of \"TIME TITLE\"")
        ->type_name("FILE");
    App->add_flag("--source-chapters,!--no-source-chapters", FSourceChapters,
                  "The source's chapters become the chapter track (the default)");
    App->add_option("--thumbnails", FThumbnails,
                    "Seek-bar thumbnails, one every EVERY (default: 2 s, or 100 over the video if fewer)")
        ->expected(0, 1)
        ->type_name("[EVERY]");
    App->add_flag("--delete-input", FDeleteInput, "Delete the source after a successful job");
    App->add_option("--res", FResPath, "The resource folder (default: the installed Html5 resources)")
        ->type_name("DIR");
    App->add_option("--job", FJobs,
                    "Run the records of a job file (JSON, a record or an array of records); "
                    "repeatable, all records run as one batch")
        ->type_name("FILE");
    AddLoudnessOptions(*App, FLoudness);
    AddCommonOptions(*this, FCommon);
  }

  TExitStatus Run(TReporter& Reporter) override {
    if (FJobs.empty() == FSource.empty()) throw TUsageError("publish: give either a SOURCE or --job FILE");
    if (FCopyAlways && FCopyNever) throw TUsageError("publish: give --copy or --no-copy, not both");
    std::vector<TPublication> Publications;
    if (FJobs.empty()) {
      Publications.push_back(FromCommandLine());
    } else {
      for (const TJobRecord& Record : ReadJobs(FJobs, FCommon, Reporter))
        Publications.push_back(FromJobRecord(Record));
    }
    for (TPublication& Publication : Publications) {
      Publication.Request.Choice = FCopyAlways  ? TCopyChoice::Always
                                   : FCopyNever ? TCopyChoice::Never
                                                : TCopyChoice::Auto;
      Publication.Source = CheckConfig(Publication.Config, Publication.Where);
      WarnDroppedFormats(Publication.Config, Publication.Where, Reporter);
      CompletePlayer(Publication, Reporter);
      CheckTimes(Publication, Reporter);
      ChooseCopy(Publication);
    }
    std::vector<TJobFiles> Files;
    for (const TPublication& Publication : Publications)
      Files.push_back(FilesOf(Publication.Config, Publication.Where));
    CheckRunFiles(Files, {FJobs, FCommon.LogFile});
    if (FCommon.SkipDone) {
      std::erase_if(Publications, [&Reporter](const TPublication& Publication) {
        const std::string PagePath = WideToUtf8(Publication.Config.HtmlFile);
        return AlreadyDone(Rtl::ExtractFileName(PagePath), PublicationResults(Publication.Config), Reporter);
      });
      if (Publications.empty()) return ExitSuccess;
    }
    std::vector<TJobItem> Items;
    for (const TPublication& Publication : Publications) {
      const std::string PagePath = WideToUtf8(Publication.Config.HtmlFile);
      Items.push_back({std::filesystem::path(PagePath).filename().string(), "Published: " + PagePath,
                       PublicationFiles(Publication.Config), nullptr, nullptr,
                       PublicationStages(Publication.Config)});
    }
    for (const TPublication& Publication : Publications) PlanPublication(Publication, Reporter);
    if (Reporter.DryRun()) return ExitSuccess;
    CheckOverwrite(OutputsOf(Items, FCommon.LogFile), FCommon.Overwrite);

    // A source whose MP4 index lies at its end goes on the page rewritten with the index in front: the
    // job reads (and copies) the rewritten file, which is removed when the run ends; the source itself
    // is deleted if asked once the job has deleted its stand-in.
    std::vector<std::unique_ptr<TScopedDelete>> Rewritten;
    std::vector<std::pair<const THtml5Config*, std::string>> DeleteAfter;  // the record, its source
    for (size_t I = 0; I < Publications.size(); ++I) {
      THtml5Config& Config = Publications[I].Config;
      if (!Publications[I].Verdict.IndexToFront || !IsCopied(Config, vfMP4)) continue;
      const std::string Original = WideToUtf8(Config.InputFile);
      const std::string Target = DefaultTempFolder() + "vadirozev-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(I) + "-index-in-front.mp4";
      Rewritten.push_back(std::make_unique<TScopedDelete>(Target));
      Reporter.Info("rewriting " + Original + " with its index in front");
      try {
        if (!RewriteIndexInFront(Original, Target, WideToUtf8(Config.LibPath))) break;  // stopped
      } catch (const TInputError& Error) {
        Reporter.Warning(std::string(Error.what()) + "; it is transcoded instead");
        Config.InputFormat = vfVCD;  // no web format: every format is transcoded
        continue;
      }
      Config.InputFile = Utf8ToWide(Target);
      if (Config.DeleteInput) DeleteAfter.emplace_back(&Config, Original);
    }

    TJobRunner Runner(Reporter, FCommon.LogFile);
    THtml5ConvertThread Thread;
    Runner.Address(Thread.Config);  // a batch thread logs its first line through its own record
    for (TPublication& Publication : Publications) {
      THtml5Config& Config = Publication.Config;
      Runner.Address(Config);
      if (FJobs.empty())
        Thread.Config = Config;
      else
        Thread.AddConfig(Config);
    }
    const TExitStatus Status = Runner.Run(Thread, Items, !FJobs.empty());
    for (const auto& [Config, Original] : DeleteAfter)
      if (!Rtl::FileExists(WideToUtf8(Config->InputFile))) Rtl::DeleteFile(Original);
    for (const TPublication& Publication : Publications) {
      if (!Publication.Config.NormaliseLoudness) continue;
      for (const std::string& File : PublicationFiles(Publication.Config))
        WarnOfLoudness(Publication.Config.Log, Utf8ToWide(File), Publication.Config.LoudnessTarget, Reporter);
    }
    return Status;
  }

  bool RunsRecord(const TJobRecord& Record) const override { return Record.Value.contains("HtmlFile"); }
  TJobFiles CheckRecord(const TJobRecord& Record) const override {
    const THtml5Config Config = FromJobRecord(Record).Config;
    CheckConfig(Config, Record.Where);
    return FilesOf(Config, Record.Where);
  }

 private:
  THtml5Config Defaults() const {
    THtml5Config Config;
    Config.LibPath =
        Utf8ToWide(FCommon.LibPath.empty() ? "" : WithTrailingDelim(AbsolutePath(FCommon.LibPath)));
    Config.ResPath =
        Utf8ToWide(FResPath.empty() ? DefaultResourceFolder() : WithTrailingDelim(AbsolutePath(FResPath)));
    Config.Controls = true;  // a page whose video can be started, as every web player has it
    // What the source carries for reading and finding one's way reaches the page.
    Config.SourceCaptions = Config.SourceChapters = true;
    return Config;
  }

  TPublication FromCommandLine() const {
    if (FPage.empty()) throw TUsageError("publish: --html PAGE is missing");
    TPublication Publication;
    THtml5Config& Config = Publication.Config = Defaults();
    Config.InputFile = Utf8ToWide(AbsolutePath(FSource));
    Config.HtmlFile = Utf8ToWide(AbsolutePath(FPage));
    Config.MP4 = FMP4;
    Config.OGV = FOGV;
    Config.WebM = FWebM;
    Config.Flash = FFlash;
    Config.AV1 = FAV1;
    Config.VP9 = FVP9;
    Config.BaseURL = FBaseURL;
    Config.Description = Utf8ToWide(FDescription);
    Config.Hls = FHls;
    Config.AutoPlay = FAutoPlay;
    Config.Controls = FControls;
    Config.Loop = FLoop;
    Config.Muted = FMuted;
    Config.Title = Utf8ToWide(FTitle);
    Config.MediaName = Utf8ToWide(FName);
    if (!FLink.empty()) {
      Config.ShowLink = true;
      Config.LinkURL = FLink[0];
      Config.LinkText = FLink[1];
    }
    Config.GuidePage = FGuide;
    if (!FQuality.empty()) Config.Quality = ParseQuality(FQuality, "--quality");
    Publication.Request.QualityAsked = !FQuality.empty();
    Config.DeleteInput = FDeleteInput;
    if (!FSize.empty()) {
      const TSize Frame = ParseSize(FSize, "--size");
      Config.CustomSize = true;
      Config.Width = Frame.Width;
      Config.Height = Frame.Height;
    }
    if (!FClip.empty()) {
      Config.ClipStart = ParseTime(FClip[0], "--clip START");
      Config.ClipEnd = ParseTime(FClip[1], "--clip END");
    }
    if (!FPoster.empty()) Config.PosterPTS = ParseTime(FPoster, "--poster");
    FLoudness.Apply(Config.NormaliseLoudness, Config.LoudnessTarget);
    for (const std::string& Caption : FCaptions) Config.Captions.push_back(ParseCaption(Caption));
    Config.SourceCaptions = FSourceCaptions;
    Config.CaptionsOn = FCaptionsOn;
    if (!FChapters.empty()) {
      if (!std::filesystem::exists(FChapters))
        throw TInputError("--chapters: \"" + FChapters + "\" does not exist");
      Config.ChaptersFile = Utf8ToWide(AbsolutePath(FChapters));
    }
    Config.SourceChapters = FSourceChapters;
    if (App->count("--thumbnails") > 0) {
      Config.Thumbnails = true;
      // Given without a value, the option holds one empty text.
      const bool EveryGiven = !FThumbnails.empty() && !FThumbnails.front().empty();
      if (EveryGiven) Config.ThumbnailEvery = ParseTime(FThumbnails.front(), "--thumbnails EVERY");
      if (EveryGiven && Config.ThumbnailEvery <= 0) throw TUsageError("--thumbnails: EVERY must be above 0");
    }
    if (FNoHlsFallback && !FHls) throw TUsageError("publish: --no-mp4-fallback needs --hls");
    CompleteConfig(Config, FMP4 || FOGV || FWebM || FFlash || FAV1 || FVP9, !FNoHlsFallback);
    return Publication;
  }

  TPublication FromJobRecord(const TJobRecord& Record) const {
    TPublication Publication;
    Publication.Where = Record.Where;
    THtml5Config& Config = Publication.Config = Defaults();
    TRecordReader Reader(Record);
    Reader.Folder("LibPath", Config.LibPath);
    Reader.Folder("ResPath", Config.ResPath);
    Reader.Path("InputFile", Config.InputFile);
    Publication.InputFormatGiven = Reader.Has("InputFormat");
    Reader.Format("InputFormat", Config.InputFormat);
    Reader.Path("HtmlFile", Config.HtmlFile);
    const bool FormatsGiven = Reader.Has("MP4") || Reader.Has("OGV") || Reader.Has("WebM") ||
                              Reader.Has("Flash") || Reader.Has("AV1") || Reader.Has("VP9");
    Reader.Flag("MP4", Config.MP4);
    Reader.Flag("OGV", Config.OGV);
    Reader.Flag("WebM", Config.WebM);
    Reader.Flag("Flash", Config.Flash);
    Reader.Flag("AutoPlay", Config.AutoPlay);
    Reader.Flag("Controls", Config.Controls);
    Reader.Flag("Loop", Config.Loop);
    Reader.Flag("Muted", Config.Muted);
    Reader.Text("Title", Config.Title);
    Reader.Text("MediaName", Config.MediaName);
    Reader.Flag("ShowLink", Config.ShowLink);
    Reader.Text("LinkText", Config.LinkText);
    Reader.Text("LinkURL", Config.LinkURL);
    Reader.Flag("GuidePage", Config.GuidePage);
    Publication.Request.QualityAsked = Reader.Has("Quality");
    Reader.Quality("Quality", Config.Quality);
    Reader.Flag("DeleteInput", Config.DeleteInput);
    Reader.Flag("CustomSize", Config.CustomSize);
    Reader.Integer("Width", Config.Width, 1, 16384);
    Reader.Integer("Height", Config.Height, 1, 16384);
    Reader.Time("ClipStart", Config.ClipStart);
    Reader.Time("ClipEnd", Config.ClipEnd);
    Reader.Time("PosterPTS", Config.PosterPTS);
    for (const TJobRecord& CaptionRecord : Reader.Records("Captions")) {
      TRecordReader CaptionReader(CaptionRecord);
      THtml5Caption Caption;
      CaptionReader.Path("FileName", Caption.FileName);
      CaptionReader.Text("Language", Caption.Language);
      CaptionReader.Text("Label", Caption.Label);
      CaptionReader.Done();
      if (Caption.FileName.empty())
        throw TUsageError("--job: " + CaptionRecord.Where + ": \"FileName\" is missing");
      if (Caption.Language.empty()) Caption.Language = "und";
      Config.Captions.push_back(Caption);
    }
    Reader.Flag("SourceCaptions", Config.SourceCaptions);
    Reader.Flag("CaptionsOn", Config.CaptionsOn);
    Reader.Path("ChaptersFile", Config.ChaptersFile);
    Reader.Flag("SourceChapters", Config.SourceChapters);
    Reader.Flag("Thumbnails", Config.Thumbnails);
    Reader.Time("ThumbnailEvery", Config.ThumbnailEvery);
    ReadLoudness(Reader, Config.NormaliseLoudness, Config.LoudnessTarget);
    Reader.Flag("AV1", Config.AV1);
    Reader.Flag("VP9", Config.VP9);
    Reader.Text("BaseURL", Config.BaseURL);
    Reader.Text("Description", Config.Description);
    Reader.Flag("Hls", Config.Hls);
    Reader.Done();
    if (Config.InputFile.empty()) throw TUsageError("--job: " + Record.Where + ": \"InputFile\" is missing");
    if (Config.HtmlFile.empty()) throw TUsageError("--job: " + Record.Where + ": \"HtmlFile\" is missing");
    CompleteConfig(Config, FormatsGiven, !Reader.Has("MP4") || Config.MP4);
    return Publication;
  }

  TCommonOptions FCommon;
  TLoudnessOptions FLoudness;
  std::string FSource, FPage, FTitle, FName, FPoster, FSize, FQuality, FResPath, FBaseURL, FDescription;
  std::string FChapters;
  std::vector<std::string> FClip, FLink, FJobs, FCaptions, FThumbnails;
  bool FMP4 = false, FOGV = false, FWebM = false, FFlash = false, FAV1 = false, FVP9 = false;
  bool FHls = false, FNoHlsFallback = false;
  bool FAutoPlay = false, FControls = true, FLoop = false, FMuted = false;
  bool FGuide = false, FDeleteInput = false;
  bool FSourceCaptions = true, FCaptionsOn = false, FSourceChapters = true;
  bool FCopyAlways = false, FCopyNever = false;
};

}  // namespace

std::unique_ptr<TCommand> AddPublishCommand(CLI::App& Parent) {
  return std::make_unique<TPublishCommand>(Parent);
}

}  // namespace Host
