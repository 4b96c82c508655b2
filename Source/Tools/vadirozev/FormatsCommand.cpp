// vadirozev formats: which browsers play the published formats, and the output formats the pack knows.
#include <cstdio>

#include "Commands.h"

namespace Host {

namespace {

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
    App =
        Parent.add_subcommand("formats", "Show which browsers play the web formats, and the output formats");
    App->add_option("FORMAT", FFormat,
                    "A web format (MP4, WebM, OGG, Flash, or several joined by ';') or an output format "
                    "(number or name)");
  }

  TExitStatus Run(TReporter&) override {
    if (FFormat.empty()) {
      for (const AnsiString& Web : WebFormats()) {
        PrintBrowsers(Web);
        std::printf("\n");
      }
      PrintLowestVersions("MP4;WebM;OGG");
      std::printf("\nOutput formats (merge --format):\n");
      PrintOutputFormatHeader();
      for (int I = 0; I < VideoFormatCount; ++I) PrintOutputFormat(static_cast<TVideoFormat>(I));
      return ExitSuccess;
    }
    bool Shown = false;
    if (IsWebFormatList(FFormat)) {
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
      throw TUsageError("formats: \"" + FFormat +
                        "\" is neither a web format (MP4, WebM, OGG, Flash) "
                        "nor an output format (\"vadirozev formats\" lists them)");
    return ExitSuccess;
  }

 private:
  std::string FFormat;
};

}  // namespace

std::unique_ptr<TCommand> AddFormatsCommand(CLI::App& Parent) {
  return std::make_unique<TFormatsCommand>(Parent);
}

}  // namespace Host
