// Text tracks for web pages: subtitle files and a media file's subtitle streams and chapters read
// through FFmpeg's own demuxers and subtitle decoders, turned into WebVTT cue text by its WebVTT
// encoder, cut to a clip, and written with its WebVTT muxer under a temporary name.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZaZorivOD {

using Rtl::AnsiString;

// One cue: its times in microseconds and its text as WebVTT carries it (markup such as <i> kept,
// & and < escaped where they are plain text).
struct TTextCue {
  int64_t Start = 0;
  int64_t End = 0;
  AnsiString Text;
};

struct TSubtitleStreamInfo {
  int32_t StreamIndex = -1;
  AnsiString CodecName;
  AnsiString Language;  // the stream's language tag as the file holds it ("eng", "fr"); empty if none
  AnsiString Title;
  bool Text = false;  // false: a stream of pictures (PGS, DVB, DVD), which WebVTT cannot carry
};

// The cues that fall into the part of the timeline from Start for Length microseconds (Length 0: to
// the end), with times counted from Start; a cue that crosses either edge is cut to it. PastEnd is
// set to the number of cues left out because they begin at or after the end.
std::vector<TTextCue> CutCues(const std::vector<TTextCue>& Cues, int64_t Start, int64_t Length,
                              int32_t& PastEnd);

// Text as WebVTT cue text: & < > as character references, line breaks kept.
AnsiString WebVttEscape(const AnsiString& Text);

// Reads and writes text tracks with the libraries of one folder. Failures give false with LastErrMsg,
// which names the file (and for a subtitle file that does not read, the line).
class VADIROZEV_API TTextTracks {
 public:
  TTextTracks();
  ~TTextTracks();
  TTextTracks(const TTextTracks&) = delete;
  TTextTracks& operator=(const TTextTracks&) = delete;

  // Loads the media libraries from LibPath ("" = the system's search path).
  bool LoadAVLib(const AnsiString& LibPath);

  // The subtitle streams of FileName, and its chapters as cues whose text is the chapter's title.
  bool Probe(const AnsiString& FileName, std::vector<TSubtitleStreamInfo>& Streams,
             std::vector<TTextCue>& Chapters);
  // The cues of subtitle stream Stream of FileName, in time order; Stream -1: FileName is a subtitle
  // file (SRT, ASS/SSA, WebVTT or another text format FFmpeg reads), whose first stream is read. A
  // subtitle file fails at the first line that FFmpeg's reader could not take as a cue.
  bool ReadCues(const AnsiString& FileName, int32_t Stream, std::vector<TTextCue>& Cues);
  // Chapters from FileName: a WebVTT file, or lines of "TIME TITLE" (TIME in seconds or
  // [hh:]mm:ss[.fff]); each chapter lasts until the next one begins, the last until Duration.
  bool ReadChapterFile(const AnsiString& FileName, int64_t Duration, std::vector<TTextCue>& Chapters);
  // Writes Cues as a WebVTT file at FileName, replacing it only once it is complete.
  bool WriteWebVtt(const std::vector<TTextCue>& Cues, const AnsiString& FileName);

  const AnsiString& LastErrMsg() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ZaZorivOD
