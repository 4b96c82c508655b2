// vadirozev formats: which browsers play the published formats today, the library's support tables on
// request, and the output formats the pack knows.
#include <cstdio>

#include "Commands.h"

namespace Host {

namespace {

// What the current browsers play, for the publisher's choice. The library's support tables are those of
// 2010 and stay as they are for the hosts that rely on them.
struct TTodaysFormat {
  const char* Name;        // as "formats NAME" and the publish flag name it
  const char* Flag;        // the publish option that makes it
  const char* Contents;    // codecs and container, and the published file's ending
  const char* Engines[5];  // Chrome and Edge, Firefox, Safari on macOS, Safari on iOS, Chrome on Android
  const char* Note;
};

const char* const EngineNames[5] = {"Chrome/Edge", "Firefox", "Safari macOS", "Safari iOS", "Chrome Android"};

// In the order the page lists them.
constexpr TTodaysFormat TodaysFormats[] = {
    {"AV1",
     "--av1",
     "AV1 video, Opus sound, in MP4 (.av1.mp4)",
     {"Chrome 70+, Edge 121+", "67+", "17+ on Macs with an AV1 decoder (M3 and later)",
      "17+ on iPhones with an AV1 decoder (15 Pro and later)", "yes"},
     "about four in five browsers decode it; a page lists it first, with its codecs, so that the others "
     "take the MP4"},
    {"VP9",
     "--vp9",
     "VP9 video, Opus sound, in WebM (.vp9.webm)",
     {"Chrome 29+, Edge 79+", "28+", "16+", "17.4+", "yes"},
     "smaller than the MP4, larger than AV1; slow to encode"},
    {"MP4",
     "--mp4",
     "H.264 video, AAC sound, in MP4 (.mp4)",
     {"yes", "yes", "yes", "yes", "yes"},
     "plays everywhere: the fallback, listed last"},
    {"WebM",
     "--webm",
     "VP8 video, Vorbis sound, in WebM (.webm)",
     {"Chrome 6+, Edge 79+", "4+", "14.1+ (partly)", "no", "yes"},
     "AV1 and VP9 give the same picture in fewer bytes"},
    {"OGG",
     "--ogv",
     "Theora video, Vorbis sound, in Ogg (.ogv)",
     {"no: removed in 123 (March 2024)", "no: removed in 130 (September 2024)", "never", "never", "no"},
     "gone: current browsers play its sound alone, or nothing"},
    {"Flash",
     "--flash",
     "the MP4 in a Flash Player object",
     {"no: removed in 88 (January 2021)", "no: removed in 85 (January 2021)", "no: removed in 14 (2020)",
      "never", "never"},
     "gone: Adobe withdrew Flash Player on 31 December 2020; the page shows the poster instead"},
};

const TTodaysFormat* FindTodaysFormat(const std::string& Name) {
  for (const TTodaysFormat& Format : TodaysFormats)
    if (Rtl::SameText(Name, Format.Name) || Rtl::SameText(Name, Format.Flag + 2)) return &Format;
  return nullptr;
}

void PrintTodaysFormat(const TTodaysFormat& Format) {
  std::printf("%s (%s): %s\n", Format.Name, Format.Flag, Format.Contents);
  for (int I = 0; I < 5; ++I) std::printf("  %-15s %s\n", EngineNames[I], Format.Engines[I]);
  std::printf("  %s\n", Format.Note);
}

void PrintToday() {
  std::printf(
      "Web formats in today's browsers (data as of late 2024, its last change Firefox 130 dropping Theora "
      "in September 2024; from the browsers' release notes as gathered by caniuse.com and MDN Web "
      "Docs):\n\n");
  for (const TTodaysFormat& Format : TodaysFormats) {
    PrintTodaysFormat(Format);
    std::printf("\n");
  }
  std::printf(
      "publish makes MP4 and AV1 unless told otherwise: the browsers that decode AV1 take its "
      "smaller file, every other browser the MP4.\n"
      "Ogg Theora and Flash are gone: no current browser plays them (--ogv and --flash still make "
      "them, with a warning).\n"
      "\"vadirozev formats --table\" shows the library's support tables (browser versions of 2010).\n");
}

// The web format names of the support table, in table order, each once.
std::vector<AnsiString> WebFormats() {
  std::vector<AnsiString> Names;
  for (const THtml5Support& Row : All_Html5_Supports) {
    bool Known = false;
    for (const AnsiString& Name : Names) Known = Known || Rtl::SameText(Name, Row.VF);
    if (!Known) Names.push_back(Row.VF);
  }
  return Names;
}

bool IsWebFormatList(const std::string& Text) {
  const std::vector<AnsiString> Names = WebFormats();
  size_t Start = 0;
  for (;;) {
    const size_t End = Text.find(';', Start);
    const std::string Piece = Text.substr(Start, End - Start);
    bool Known = false;
    for (const AnsiString& Name : Names) Known = Known || Rtl::SameText(Name, Piece);
    if (!Known) return false;
    if (End == std::string::npos) return true;
    Start = End + 1;
  }
}

void PrintBrowsers(const AnsiString& Format) {
  std::printf("%s plays in:\n", Format.c_str());
  const AnsiString Lines = VFSupportBroswers(Format);
  size_t Start = 0;
  while (Start < Lines.size()) {
    size_t End = Lines.find("\r\n", Start);
    if (End == AnsiString::npos) End = Lines.size();
    std::printf("  %s\n", Lines.substr(Start, End - Start).c_str());
    Start = End + 2;
  }
}

// Per browser, the lowest version that plays at least one of Formats (";"-separated).
void PrintLowestVersions(const AnsiString& Formats) {
  std::printf("Lowest version playing %s:\n", Formats.c_str());
  for (const TBrowser& Browser : All_Browsers) {
    AnsiString MinVersion;
    const bool Plays = CheckFormatsSupport(Formats, Browser.ShortName, MinVersion);
    const AnsiString Answer = !Plays ? "none" : MinVersion.empty() ? "any version" : MinVersion;
    std::printf("  %-10s %s\n", Browser.ShortName.c_str(), Answer.c_str());
  }
}

AnsiString EncoderText(const AnsiString& Display, AnsiString (*Code)(const AnsiString&)) {
  if (Display.empty()) return "-";
  return Display + " (" + Code(Display) + ")";
}

void PrintOutputFormatHeader() {
  std::printf("%-3s %-10s %-6s %-8s %-22s %-24s %s\n", "#", "Name", "Ext", "Muxer", "Video", "Audio",
              "Audio defaults");
}

void PrintOutputFormat(TVideoFormat Format) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  const std::string Defaults =
      std::to_string(Info.DefChannelCount()) + " ch, " + std::to_string(Info.DefAudioSampleRate()) + " Hz, " +
      (Info.DefAudioBitrate() > 0 ? std::to_string(Info.DefAudioBitrate() / 1000) + " kbit/s"
                                  : std::string("lossless"));
  std::printf("%-3d %-10s %-6s %-8s %-22s %-24s %s\n", static_cast<int>(Format), Info.FormatName().c_str(),
              Info.FileExt().c_str(), Info.MuxerName().c_str(),
              EncoderText(Info.DefVideoEncoder(), VideoEncoderCode).c_str(),
              EncoderText(Info.DefAudioEncoder(), AudioEncoderCode).c_str(), Defaults.c_str());
}

// The video bit rates the format chooses for a few frame sizes at 25 frames per second.
void PrintVideoBitrates(TVideoFormat Format) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  if (Info.AudioOnly()) return;
  std::printf("Video bit rate at 25 fps, kbit/s (low / normal / high / best):\n");
  for (const TSize Size : {TSize{320, 240}, TSize{640, 360}, TSize{1280, 720}, TSize{1920, 1080}}) {
    std::printf("  %4dx%-4d", Size.Width, Size.Height);
    for (TVQuality Quality : {vqLow, vqNormal, vqHigh, vqBest})
      std::printf(" %6d", Info.VBitrate(Size.Width, Size.Height, 25, Quality) / 1000);
    std::printf("\n");
  }
}

class TFormatsCommand final : public TCommand {
 public:
  explicit TFormatsCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("formats",
                                "Show which browsers play the web formats today, and the output formats");
    App->add_option("FORMAT", FFormat,
                    "A web format (AV1, VP9, MP4, WebM, OGG, Flash; with --table MP4, WebM, OGG, Flash or "
                    "several joined by ';') or an output format (number or name)");
    App->add_flag("--table", FTable, "Show the library's browser support tables (browser versions of 2010)");
  }

  TExitStatus Run(TReporter&) override {
    if (FFormat.empty()) {
      if (FTable) {
        for (const AnsiString& Web : WebFormats()) {
          PrintBrowsers(Web);
          std::printf("\n");
        }
        PrintLowestVersions("MP4;WebM;OGG");
      } else {
        PrintToday();
      }
      std::printf("\nOutput formats (merge --format):\n");
      PrintOutputFormatHeader();
      for (int I = 0; I < VideoFormatCount; ++I) PrintOutputFormat(static_cast<TVideoFormat>(I));
      return ExitSuccess;
    }
    bool Shown = false;
    const TTodaysFormat* Today = FTable ? nullptr : FindTodaysFormat(FFormat);
    if (Today) {
      PrintTodaysFormat(*Today);
      Shown = true;
    } else if (FTable && IsWebFormatList(FFormat)) {
      if (FFormat.find(';') == std::string::npos) {
        PrintBrowsers(FFormat);
        std::printf("\n");
      }
      PrintLowestVersions(FFormat);
      Shown = true;
    }
    TVideoFormat Output = vfMP4;
    if (FindVideoFormat(FFormat, Output)) {
      if (Shown) std::printf("\n");
      std::printf("Output format:\n");
      PrintOutputFormatHeader();
      PrintOutputFormat(Output);
      PrintVideoBitrates(Output);
      Shown = true;
    }
    if (!Shown)
      throw TUsageError("formats: \"" + FFormat + "\" is neither a web format (" +
                        (FTable ? "MP4, WebM, OGG, Flash" : "AV1, VP9, MP4, WebM, OGG, Flash") +
                        ") nor an output format (\"vadirozev formats\" lists them)");
    return ExitSuccess;
  }

 private:
  std::string FFormat;
  bool FTable = false;
};

}  // namespace

std::unique_ptr<TCommand> AddFormatsCommand(CLI::App& Parent) {
  return std::make_unique<TFormatsCommand>(Parent);
}

}  // namespace Host
