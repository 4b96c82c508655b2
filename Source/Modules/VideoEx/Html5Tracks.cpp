// HTML5 publishing: track and thumbnail file names, the page's track elements, language tags, and
// the thumbnail sheets with their WebVTT file.
#include "Modules/VideoEx/Html5Tracks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "Platform/Rtl/Format.h"
#include "Platform/ZiVovarivo/Jpeg.h"
#include "Platform/ZiVovarivo/WebText.h"

namespace VaDirozEv {

using Rtl::Utf8ToWide;
using Rtl::WideToUtf8;

namespace {

bool AllOf(const AnsiString& Text, int (*Test)(int)) {
  return std::all_of(Text.begin(), Text.end(),
                     [Test](char C) { return Test(static_cast<unsigned char>(C)) != 0; });
}

int IsAsciiAlpha(int C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
int IsAsciiDigit(int C) {
  return C >= '0' && C <= '9';
}
int IsAsciiAlnum(int C) {
  return IsAsciiAlpha(C) || IsAsciiDigit(C);
}

}  // namespace

AnsiString CaptionFileSuffix(int32_t Number) {
  return ".captions" + std::to_string(Number) + ".vtt";
}

AnsiString ThumbnailSheetSuffix(int32_t Number) {
  return ".thumbs" + std::to_string(Number) + ".jpg";
}

std::vector<WideString> Html5TrackFiles(const THtml5Config& Config) {
  const WideString Media = Html5MediaFolder(Config) + Config.MediaName;
  std::vector<WideString> Files;
  const int32_t Captions =
      static_cast<int32_t>(Config.Captions.size()) + (Config.SourceCaptions ? MaxSourceCaptions : 0);
  for (int32_t Number = 1; Number <= Captions; ++Number)
    Files.push_back(Media + Utf8ToWide(CaptionFileSuffix(Number)));
  if (!Config.ChaptersFile.empty() || Config.SourceChapters)
    Files.push_back(Media + Utf8ToWide(ChaptersFileSuffix));
  if (Config.Thumbnails) {
    Files.push_back(Media + Utf8ToWide(ThumbnailsFileSuffix));
    for (int32_t Number = 1; Number <= MaxThumbnails / ThumbnailsPerSheet; ++Number)
      Files.push_back(Media + Utf8ToWide(ThumbnailSheetSuffix(Number)));
  }
  return Files;
}

AnsiString TrackElements(const std::vector<THtml5Track>& Tracks, const AnsiString& RelURL, bool CaptionsOn) {
  AnsiString Elements;
  bool DefaultGiven = !CaptionsOn;
  for (const THtml5Track& Track : Tracks) {
    Elements += "\r\n<track kind=\"" + Track.Kind + "\" src=\"" + RelURL +
                ZiVovarivo::UrlPathEncode(Track.FileName) + "\"";
    if (!Track.Language.empty()) Elements += " srclang=\"" + ZiVovarivo::HtmlEscape(Track.Language) + "\"";
    Elements += " label=\"" + ZiVovarivo::HtmlEscape(Track.Label) + "\"";
    if (!DefaultGiven && Track.Kind == "subtitles") {
      Elements += " default";
      DefaultGiven = true;
    }
    Elements += " />";
  }
  return Elements;
}

bool IsLanguageTag(const AnsiString& Tag) {
  std::vector<AnsiString> Parts;
  for (size_t From = 0;;) {
    const size_t Dash = Tag.find('-', From);
    Parts.push_back(Tag.substr(From, Dash == AnsiString::npos ? AnsiString::npos : Dash - From));
    if (Dash == AnsiString::npos) break;
    From = Dash + 1;
  }
  for (const AnsiString& Part : Parts)
    if (Part.empty() || Part.size() > 8 || !AllOf(Part, IsAsciiAlnum)) return false;
  size_t I = 0;
  const auto Private = [&] {  // "x" followed by subtags of 1 to 8 letters or digits
    return (Parts[I] == "x" || Parts[I] == "X") && I + 1 < Parts.size();
  };
  if (Private()) return true;
  // language: 2-3 letters (with up to three 3-letter extensions), or 4-8 letters
  const size_t Lead = Parts[0].size();
  if (!AllOf(Parts[0], IsAsciiAlpha) || Lead < 2) return false;
  ++I;
  if (Lead <= 3)
    for (int Ext = 0; Ext < 3 && I < Parts.size() && Parts[I].size() == 3 && AllOf(Parts[I], IsAsciiAlpha);
         ++Ext)
      ++I;
  if (I < Parts.size() && Parts[I].size() == 4 && AllOf(Parts[I], IsAsciiAlpha)) ++I;  // script
  if (I < Parts.size() && ((Parts[I].size() == 2 && AllOf(Parts[I], IsAsciiAlpha)) ||
                           (Parts[I].size() == 3 && AllOf(Parts[I], IsAsciiDigit))))
    ++I;  // region
  while (I < Parts.size() &&
         (Parts[I].size() >= 5 ||
          (Parts[I].size() == 4 && IsAsciiDigit(static_cast<unsigned char>(Parts[I][0])))))
    ++I;                                                            // variants
  while (I < Parts.size() && Parts[I].size() == 1 && !Private()) {  // extensions: a singleton and subtags
    if (I + 1 >= Parts.size() || Parts[I + 1].size() < 2) return false;
    I += 2;
    while (I < Parts.size() && Parts[I].size() >= 2) ++I;
  }
  if (I < Parts.size() && Private()) return true;
  return I == Parts.size();
}

AnsiString TrackLanguage(const AnsiString& StreamTag) {
  // The ISO 639-2 codes (both forms where they differ) of the languages most often found in files.
  static const std::map<AnsiString, const char*> Short{
      {"ara", "ar"}, {"chi", "zh"}, {"zho", "zh"}, {"cze", "cs"}, {"ces", "cs"}, {"dan", "da"}, {"dut", "nl"},
      {"nld", "nl"}, {"eng", "en"}, {"fin", "fi"}, {"fre", "fr"}, {"fra", "fr"}, {"ger", "de"}, {"deu", "de"},
      {"gre", "el"}, {"ell", "el"}, {"heb", "he"}, {"hin", "hi"}, {"hun", "hu"}, {"ind", "id"}, {"ita", "it"},
      {"jpn", "ja"}, {"kor", "ko"}, {"nor", "no"}, {"per", "fa"}, {"fas", "fa"}, {"pol", "pl"}, {"por", "pt"},
      {"rum", "ro"}, {"ron", "ro"}, {"rus", "ru"}, {"slo", "sk"}, {"slk", "sk"}, {"spa", "es"}, {"swe", "sv"},
      {"tha", "th"}, {"tur", "tr"}, {"ukr", "uk"}, {"vie", "vi"}};
  AnsiString Lower = StreamTag;
  std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                 [](char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); });
  if (const auto Found = Short.find(Lower); Found != Short.end()) return Found->second;
  return IsLanguageTag(StreamTag) ? StreamTag : AnsiString("und");
}

// ---- thumbnails ----

THtml5Thumbnails::THtml5Thumbnails(int64_t Length, int64_t Every, int32_t Width, int32_t Height)
    : FLength(std::max<int64_t>(Length, 0)),
      FWidth(ThumbnailWidth),
      FHeight(std::max<int32_t>(
          2, 2 * static_cast<int32_t>(std::lround(ThumbnailWidth * 0.5 * Height / std::max(Width, 1))))) {
  if (FLength == 0) return;
  constexpr int64_t Usual = 2000000;  // 2 s
  FInterval = Every > 0 ? Every : std::max<int64_t>(Usual, (FLength + 99) / 100);
  // A very long video with a short interval gets fewer, evenly spread.
  FInterval = std::max<int64_t>(FInterval, (FLength + MaxThumbnails - 1) / MaxThumbnails);
  FCount = static_cast<int32_t>((FLength + FInterval - 1) / FInterval);
}

bool THtml5Thumbnails::Wants(int64_t Time) const {
  return Taken() < FCount && Time >= Taken() * FInterval;
}

void THtml5Thumbnails::Add(const Rtl::TBitmap& Frame, int64_t Time) {
  if (!Wants(Time)) return;
  Rtl::TBitmap Small;
  // Scaled as the video itself is scaled, so that the thumbnail looks like the frame shown small.
  if (!ZiVovarivo::ScaleBitmap(Frame, Small, FWidth, FHeight, ZiVovarivo::TScaleLight::AsVideo)) return;
  while (Wants(Time)) FPictures.push_back(Small);
}

void THtml5Thumbnails::Complete() {
  while (!FPictures.empty() && Taken() < FCount) FPictures.push_back(FPictures.back());
}

void THtml5Thumbnails::Write(const AnsiString& MediaPath, const AnsiString& MediaName,
                             ZaZorivOD::TTextTracks& Tracks) const {
  std::vector<ZaZorivOD::TTextCue> Cues;
  for (int32_t First = 0, Sheet = 1; First < Taken(); First += ThumbnailsPerSheet, ++Sheet) {
    const int32_t OnSheet = std::min(ThumbnailsPerSheet, Taken() - First);
    const int32_t Columns = std::min(ThumbnailColumns, OnSheet);
    const int32_t Rows = (OnSheet + ThumbnailColumns - 1) / ThumbnailColumns;
    const int32_t Bits = FPictures[First].BitsPerPixel();
    Rtl::TBitmap Picture;
    Picture.SetSize(Columns * FWidth, Rows * FHeight, Bits);
    const AnsiString SheetURL = ZiVovarivo::UrlPathEncode(MediaName + ThumbnailSheetSuffix(Sheet));
    for (int32_t I = 0; I < OnSheet; ++I) {
      const int32_t X = (I % ThumbnailColumns) * FWidth, Y = (I / ThumbnailColumns) * FHeight;
      const Rtl::TBitmap& Small = FPictures[First + I];
      for (int32_t Row = 0; Row < FHeight; ++Row)
        std::memcpy(Picture.ScanLine(Y + Row) + X * (Bits / 8), Small.ScanLine(Row),
                    static_cast<size_t>(FWidth) * (Bits / 8));
      const int64_t Start = (First + I) * FInterval;
      Cues.push_back({Start, std::min(Start + FInterval, FLength),
                      Rtl::Format("%s#xywh=%d,%d,%d,%d", {SheetURL, X, Y, FWidth, FHeight})});
    }
    const AnsiString SheetFile = MediaPath + ThumbnailSheetSuffix(Sheet);
    if (!ZiVovarivo::GPBmp2Jpg(Picture, SheetFile, 85))
      throw Rtl::Exception("Cannot write the thumbnails \"" + SheetFile + "\"");
  }
  if (!Tracks.WriteWebVtt(Cues, MediaPath + ThumbnailsFileSuffix)) throw Rtl::Exception(Tracks.LastErrMsg());
}

}  // namespace VaDirozEv
