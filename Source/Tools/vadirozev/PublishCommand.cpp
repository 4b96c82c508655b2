// vadirozev publish: one source video becomes a web page with its media folder; job files make a batch.
#include <filesystem>

#include "Commands.h"
#include "JobFiles.h"
#include "MediaProbe.h"
#include "Paths.h"

namespace Host {

namespace {

// The source's format as the job compares it with the web formats; other sources get a format that
// equals none of them, so that every web format is transcoded.
TVideoFormat SourceFormat(const std::string& FileName) {
  const AnsiString Ext = Rtl::ExtractFileExt(FileName);
  if (Rtl::SameText(Ext, ".mp4")) return vfMP4;
  if (Rtl::SameText(Ext, ".ogv")) return vfOGV;
  if (Rtl::SameText(Ext, ".webm")) return vfWebM;
  return vfVCD;
}

std::string PureName(const std::string& FileName) {
  return std::filesystem::path(FileName).stem().string();
}

// The page and the media files it links: what a finished publication has written.
std::vector<std::string> Outputs(const THtml5Config& Config) {
  const std::string Page = WideToUtf8(Config.HtmlFile);
  const std::string Media =
      Rtl::ChangeFileExt(Page, ".files") + Rtl::PathDelim + WideToUtf8(Config.MediaName);
  std::vector<std::string> Files = {Page};
  if (Config.MP4 || Config.Flash) Files.push_back(Media + ".mp4");
  if (Config.OGV) Files.push_back(Media + ".ogv");
  if (Config.WebM) Files.push_back(Media + ".webm");
  return Files;
}

// What the host fills in where the user left a field out.
void CompleteConfig(THtml5Config& Config, bool InputFormatGiven, bool FormatsGiven) {
  const std::string Source = WideToUtf8(Config.InputFile);
  if (!InputFormatGiven) Config.InputFormat = SourceFormat(Source);
  if (!FormatsGiven) Config.MP4 = Config.OGV = Config.WebM = true;
  if (Config.MediaName.empty()) Config.MediaName = Utf8ToWide(PureName(Source));
  if (Config.Title.empty()) Config.Title = Config.MediaName;
}

// The checks that give a bad record a clear one-line error before any work starts.
void CheckConfig(const THtml5Config& Config, const std::string& Where) {
  const std::string Prefix = Where.empty() ? "" : Where + ": ";
  if (Config.ClipEnd > 0 && Config.ClipEnd <= Config.ClipStart)
    throw TUsageError(Prefix + "--clip: the end must come after the start");
  if (Config.CustomSize && (Config.Width <= 0 || Config.Height <= 0))
    throw TUsageError(Prefix + "--size: width and height must be above 0");
  if (Config.MediaName.find(u'/') != WideString::npos)
    throw TUsageError(Prefix + "--name: a media name cannot hold a folder separator");
  const std::string ResPath = WideToUtf8(Config.ResPath);
  if (!Rtl::FileExists(ResPath + "html.txt"))
    throw TInputError(Prefix + "--res: \"" + ResPath + "\" is not a resource folder (it has no html.txt)");
  ProbeMedia(WideToUtf8(Config.InputFile), WideToUtf8(Config.LibPath), Prefix + "SOURCE", true, false);
  CheckOutputsAreNotInputs(PublicationFiles(Config), {WideToUtf8(Config.InputFile)}, Prefix + "--html");
  CheckWritableFolderOf(WideToUtf8(Config.HtmlFile), Prefix + "--html");
}

class TPublishCommand final : public TCommand {
 public:
  explicit TPublishCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("publish",
                                "Publish a video as a web page (MP4, Ogg video, WebM, poster, page)");
    App->add_option("SOURCE", Source, "The video to publish");
    App->add_option("--html", Page, "The page to write; its media folder is made beside it")
        ->type_name("PAGE");
    App->add_flag("--mp4", MP4, "Make the MP4 file");
    App->add_flag("--ogv", OGV, "Make the Ogg video file");
    App->add_flag("--webm", WebM, "Make the WebM file");
    App->add_flag("--flash", Flash, "Add the Flash fallback (plays the MP4 file, which is then made too)");
    App->footer(
        "Without --mp4, --ogv, --webm or --flash the page gets MP4, Ogg video and WebM.\n"
        "Times are seconds (12.5) or [hh:]mm:ss[.fff].");
    App->add_option("--title", Title, "Title of the page (default: the media name)")->type_name("T");
    App->add_option("--name", Name, "Base name of the media files (default: the source's name)")
        ->type_name("MEDIA");
    App->add_option("--clip", Clip, "Publish only the part from START to END")
        ->expected(2)
        ->type_name("START END");
    App->add_option("--poster", Poster, "Time of the poster frame (default: the first frame)")
        ->type_name("TIME");
    App->add_option("--size", Size, "Frame size of the published videos (default: the source's)")
        ->type_name("WxH");
    App->add_option("--quality", Quality, "Video quality: low, normal, high or best (default: low)")
        ->type_name("Q");
    App->add_flag("--autoplay", AutoPlay, "The player starts by itself");
    App->add_flag("--controls", Controls, "The player shows its controls");
    App->add_flag("--loop", Loop, "The player restarts at the end");
    App->add_flag("--muted", Muted, "The player starts muted");
    App->add_option("--link", Link, "A hidden link on the page: its URL, then its text")
        ->expected(2)
        ->type_name("TEXT");
    App->add_flag("--guide", Guide, "Build the page from the guide template");
    App->add_flag("--delete-input", DeleteInput, "Delete the source after a successful job");
    App->add_option("--res", ResPath, "The resource folder (default: the installed Html5 resources)")
        ->type_name("DIR");
    App->add_option("--job", Jobs,
                    "Run the records of a job file (JSON, a record or an array of records); "
                    "repeatable, all records run as one batch")
        ->type_name("FILE");
    AddCommonOptions(*App, Common);
  }

  TExitStatus Run() override {
    if (Jobs.empty() == Source.empty()) throw TUsageError("publish: give either a SOURCE or --job FILE");
    std::vector<THtml5Config> Configs;
    std::vector<std::string> Wheres;
    if (Jobs.empty()) {
      Configs.push_back(FromCommandLine());
      Wheres.emplace_back();
    } else {
      for (const TJobRecord& Record : ReadJobFiles(Jobs, Common.Item)) {
        Configs.push_back(FromJobRecord(Record));
        Wheres.push_back(Record.Where);
      }
    }
    for (size_t I = 0; I < Configs.size(); ++I) CheckConfig(Configs[I], Wheres[I]);
    if (Common.SkipDone) {
      for (size_t I = Configs.size(); I-- > 0;)
        if (AlreadyDone(Rtl::ExtractFileName(WideToUtf8(Configs[I].HtmlFile)), Outputs(Configs[I]))) {
          Configs.erase(Configs.begin() + I);
          Wheres.erase(Wheres.begin() + I);
        }
      if (Configs.empty()) return ExitSuccess;
    }

    TJobRunner Runner(Common.Run);
    THtml5ConvertThread Thread;
    Runner.Address(Thread.Config);  // a batch thread logs its first line through its own record
    std::vector<TJobItem> Items;
    for (THtml5Config& Config : Configs) {
      const std::string PagePath = WideToUtf8(Config.HtmlFile);
      Items.push_back({std::filesystem::path(PagePath).filename().string(), "Published: " + PagePath,
                       PublicationFiles(Config)});
      Runner.Address(Config);
      if (Jobs.empty())
        Thread.Config = Config;
      else
        Thread.AddConfig(Config);
    }
    return Runner.Run(Thread, Items, !Jobs.empty());
  }

  bool RunsRecord(const TJobRecord& Record) const override { return Record.Value.contains("HtmlFile"); }
  void CheckRecord(const TJobRecord& Record) const override {
    CheckConfig(FromJobRecord(Record), Record.Where);
  }

 private:
  THtml5Config Defaults() const {
    THtml5Config Config;
    Config.LibPath =
        Utf8ToWide(Common.LibPath.empty() ? "" : WithTrailingDelim(AbsolutePath(Common.LibPath)));
    Config.ResPath =
        Utf8ToWide(ResPath.empty() ? DefaultResourceFolder() : WithTrailingDelim(AbsolutePath(ResPath)));
    return Config;
  }

  THtml5Config FromCommandLine() const {
    if (Page.empty()) throw TUsageError("publish: --html PAGE is missing");
    THtml5Config Config = Defaults();
    Config.InputFile = Utf8ToWide(AbsolutePath(Source));
    Config.HtmlFile = Utf8ToWide(AbsolutePath(Page));
    Config.MP4 = MP4;
    Config.OGV = OGV;
    Config.WebM = WebM;
    Config.Flash = Flash;
    Config.AutoPlay = AutoPlay;
    Config.Controls = Controls;
    Config.Loop = Loop;
    Config.Muted = Muted;
    Config.Title = Utf8ToWide(Title);
    Config.MediaName = Utf8ToWide(Name);
    if (!Link.empty()) {
      Config.ShowLink = true;
      Config.LinkURL = Link[0];
      Config.LinkText = Link[1];
    }
    Config.GuidePage = Guide;
    if (!Quality.empty()) Config.Quality = ParseQuality(Quality, "--quality");
    Config.DeleteInput = DeleteInput;
    if (!Size.empty()) {
      const TSize Frame = ParseSize(Size, "--size");
      Config.CustomSize = true;
      Config.Width = Frame.Width;
      Config.Height = Frame.Height;
    }
    if (!Clip.empty()) {
      Config.ClipStart = ParseTime(Clip[0], "--clip START");
      Config.ClipEnd = ParseTime(Clip[1], "--clip END");
    }
    if (!Poster.empty()) Config.PosterPTS = ParseTime(Poster, "--poster");
    CompleteConfig(Config, false, MP4 || OGV || WebM || Flash);
    return Config;
  }

  THtml5Config FromJobRecord(const TJobRecord& Record) const {
    THtml5Config Config = Defaults();
    TRecordReader Reader(Record);
    Reader.Folder("LibPath", Config.LibPath);
    Reader.Folder("ResPath", Config.ResPath);
    Reader.Path("InputFile", Config.InputFile);
    const bool InputFormatGiven = Reader.Has("InputFormat");
    Reader.Format("InputFormat", Config.InputFormat);
    Reader.Path("HtmlFile", Config.HtmlFile);
    const bool FormatsGiven =
        Reader.Has("MP4") || Reader.Has("OGV") || Reader.Has("WebM") || Reader.Has("Flash");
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
    Reader.Quality("Quality", Config.Quality);
    Reader.Flag("DeleteInput", Config.DeleteInput);
    Reader.Flag("CustomSize", Config.CustomSize);
    Reader.Integer("Width", Config.Width, 1, 16384);
    Reader.Integer("Height", Config.Height, 1, 16384);
    Reader.Time("ClipStart", Config.ClipStart);
    Reader.Time("ClipEnd", Config.ClipEnd);
    Reader.Time("PosterPTS", Config.PosterPTS);
    Reader.Done();
    if (Config.InputFile.empty()) throw TUsageError("--job: " + Record.Where + ": \"InputFile\" is missing");
    if (Config.HtmlFile.empty()) throw TUsageError("--job: " + Record.Where + ": \"HtmlFile\" is missing");
    CompleteConfig(Config, InputFormatGiven, FormatsGiven);
    return Config;
  }

  TCommonOptions Common;
  std::string Source, Page, Title, Name, Poster, Size, Quality, ResPath;
  std::vector<std::string> Clip, Link, Jobs;
  bool MP4 = false, OGV = false, WebM = false, Flash = false;
  bool AutoPlay = false, Controls = false, Loop = false, Muted = false;
  bool Guide = false, DeleteInput = false;
};

}  // namespace

std::unique_ptr<TCommand> AddPublishCommand(CLI::App& Parent) {
  return std::make_unique<TPublishCommand>(Parent);
}

}  // namespace Host
