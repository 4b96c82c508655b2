#include "Platform/ZaZorivOD/LocateVideoPTS.h"

#include <algorithm>

namespace ZaZorivOD {

bool LocateVideoPTS(TFFDecoder& Decoder, int64_t PTS) {
  if (Decoder.VideoStreamIndex() < 0) return false;
  PTS = std::max<int64_t>(PTS, 0);
  // Frame times are rounded to microseconds: a caller's own rounding must not skip a frame.
  constexpr int64_t Slack = 1;
  // How far before PTS to seek: a second, so that the times of the first frames after a seek, which
  // some demuxers (MPEG-PS) get slightly wrong, have settled at PTS; doubled when a demuxer lands
  // after the time asked.
  int64_t Back = 1000000;
  for (;;) {
    const int64_t SeekTo = std::max<int64_t>(PTS - Back, 0);
    Back *= 2;
    if (!Decoder.Seek(SeekTo)) return false;
    if (!Decoder.Decode(-1)) {
      if (SeekTo == 0) return false;
      continue;
    }
    if (Decoder.FramePTS() > PTS + Slack && SeekTo > 0) continue;
    while (Decoder.FramePTS() < PTS - Slack) {
      const int64_t LastPTS = Decoder.FramePTS();
      if (!Decoder.Decode(-1)) {
        // PTS lies after the last frame: it is still that frame's time while the frame is shown.
        return Decoder.FramePTS() == LastPTS && LastPTS + Decoder.FrameDuration() >= PTS;
      }
    }
    return true;
  }
}

}  // namespace ZaZorivOD
