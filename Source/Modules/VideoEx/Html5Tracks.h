// HTML5 publishing: the page's text tracks (captions, chapters) and the seek bar's thumbnails: the
// names of their files in the media folder, the page's track elements, and the thumbnail sheets.
#pragma once

#include <cstdint>
#include <vector>

#include "Modules/VideoEx/Html5Classes.h"
#include "Platform/Rtl/Graphics.h"
#include "Platform/ZaZorivOD/Subtitles.h"

namespace VaDirozEv {

// The source's own text subtitle streams become at most this many tracks.
constexpr int32_t MaxSourceCaptions = 8;
// Thumbnails: at most this many, this wide (the height keeps the picture's shape), ten to a row and
// a hundred to a sheet.
constexpr int32_t MaxThumbnails = 1000;
constexpr int32_t ThumbnailWidth = 160;
constexpr int32_t ThumbnailColumns = 10;
constexpr int32_t ThumbnailsPerSheet = 100;

// One track of the page: its kind ("subtitles", "chapters", "metadata"), language, label and file
// (a name in the media folder).
struct THtml5Track {
  AnsiString Kind;
  AnsiString Language;
  AnsiString Label;
  AnsiString FileName;
};

// The names the track and thumbnail files of a publication take in its media folder, after MediaName.
AnsiString CaptionFileSuffix(int32_t Number);  // ".captions1.vtt", 1-based
constexpr const char* ChaptersFileSuffix = ".chapters.vtt";
constexpr const char* ThumbnailsFileSuffix = ".thumbs.vtt";
AnsiString ThumbnailSheetSuffix(int32_t Number);  // ".thumbs1.jpg", 1-based

// Every track and thumbnail file the publication Config describes may write, in its media folder.
std::vector<WideString> Html5TrackFiles(const THtml5Config& Config);

// The page's track elements for Tracks, each on a line of its own, their files under the page's
// RelURL (already encoded); the first subtitles track is the default when CaptionsOn.
AnsiString TrackElements(const std::vector<THtml5Track>& Tracks, const AnsiString& RelURL, bool CaptionsOn);

// A stream's language tag as a page's track takes it: ISO 639-2 codes as their two-letter forms where
// there is one ("eng" "en", "ger" "de"), a well-formed tag as it is, anything else "und".
AnsiString TrackLanguage(const AnsiString& StreamTag);

// The thumbnails of a video Length microseconds long shown at Width x Height: one every Every
// microseconds (0: every 2 s, or 100 over the whole length when that is fewer), each the first frame at
// or after its time, laid out on JPEG sheets, with a WebVTT file whose cues point into them.
class THtml5Thumbnails {
 public:
  THtml5Thumbnails(int64_t Length, int64_t Every, int32_t Width, int32_t Height);

  int64_t Interval() const { return FInterval; }
  int32_t Count() const { return FCount; }
  int32_t Taken() const { return static_cast<int32_t>(FPictures.size()); }
  // Whether a frame at Time (microseconds of the video) is the next thumbnail.
  bool Wants(int64_t Time) const;
  // Takes Frame as every thumbnail whose time has come by Time.
  void Add(const Rtl::TBitmap& Frame, int64_t Time);
  // The thumbnails not yet taken (the video ended before their time) show its last frame.
  void Complete();
  // Writes the sheets and the WebVTT file beside MediaPath, named after MediaName; Rtl::Exception
  // when a file cannot be written.
  void Write(const AnsiString& MediaPath, const AnsiString& MediaName, ZaZorivOD::TTextTracks& Tracks) const;

 private:
  int64_t FLength;
  int64_t FInterval = 0;
  int32_t FCount = 0;
  int32_t FWidth;
  int32_t FHeight;
  std::vector<Rtl::TBitmap> FPictures;
};

}  // namespace VaDirozEv
