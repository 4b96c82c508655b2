// Whether a publication's source can go on the page as it is: the job copies the source for the web
// format the host declares it to be in (InputFormat), so the host declares one only when the file
// holds what that format holds and browsers play, at a bit rate the page can afford.
#pragma once

#include <string>
#include <vector>

#include <VaDirozEv.h>

#include "MediaProbe.h"

namespace Host {

// --copy / --no-copy, or neither.
enum class TCopyChoice { Auto, Always, Never };

struct TCopyVerdict {
  bool Copy = false;
  TVideoFormat Format = vfVCD;  // the web format the source is copied as, when Copy
  std::string Reason;           // why, in the user's terms
  bool IndexToFront = false;    // the copy is the source rewritten with its MP4 index in front
};

// What the user asked of the published videos besides the formats.
struct TCopyRequest {
  TCopyChoice Choice = TCopyChoice::Auto;
  bool SizeAsked = false;  // a frame size other than the source's
  bool QualityAsked = false;
  bool ClipAsked = false;
  // The formats the publication makes: a WebM source with VP9 and Opus is copied as the VP9 file when
  // that is made, else as the WebM file.
  std::vector<TVideoFormat> Formats;
};

// The verdict on Source (already probed into Facts) for a publication at Quality.
TCopyVerdict JudgeCopy(const std::string& Source, const TMediaFacts& Facts, TVQuality Quality,
                       const TCopyRequest& Request);

// Where an MP4 file keeps its index (the moov box): before its media data, after it, or unknown.
enum class TMp4Index { InFront, AtEnd, Unknown };
TMp4Index FindMp4Index(const std::string& FileName);

// The highest bit rate of a source that is copied for Format: what the quality gives a transcode of
// the same size and rate, picture and sound, with room for an encoder less frugal than ours.
int64_t CopyBitRateLimit(TVideoFormat Format, const TMediaFacts& Facts, TVQuality Quality);

}  // namespace Host
