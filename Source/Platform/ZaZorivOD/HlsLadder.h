// An adaptive-streaming ladder: one source decoded once, each picture scaled for every rung and encoded
// as H.264 with AAC sound into HLS renditions of fragmented-MP4 segments, and a master playlist.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"

namespace ZaZorivOD {

// One rendition's picture size and video bit rate.
struct THlsRung {
  int Width = 0;
  int Height = 0;
  int32_t VideoBitrate = 0;  // bits per second
};

// The rungs for a picture shown at Width x Height: the ladder's heights (1080, 720, 480, 360) that do
// not exceed it, each at the picture's aspect with even sides; a picture below every rung gets one
// rendition at its own (even) size. Bit rates are left 0 for the caller to fill in.
std::vector<THlsRung> HlsRungSizes(int Width, int Height);

// What a ladder run makes and from what.
struct THlsLadderJob {
  std::string Source;
  int64_t Start = 0;   // microseconds into the source
  int64_t Length = 0;  // microseconds; 0: to the end
  std::vector<THlsRung> Rungs;
  int32_t AudioBitrate = 128000;
  int AudioSampleRate = 44100;
  std::string Folder;  // the ladder's folder: replaced as a whole once every file of it is complete
  // Called on the caller's thread with the time reached and the total (microseconds), at most a few
  // dozen times a second. An exception it throws stops the run and leaves the folder as it was.
  std::function<void(int64_t Done, int64_t Total)> Progress;
};

// The master playlist's name inside a ladder's folder.
constexpr const char* HlsMasterName = "master.m3u8";

// Makes the ladder: in Folder, master.m3u8 and per rung "<height>p.m3u8" with its init segment and
// media segments of about 4 s, key frames at the same times in every rendition. Sound is muxed into
// every rendition. Throws Engine::EEngineError with the reason when the run fails; then, as when it is
// stopped, Folder is as it was before.
void MakeHlsLadder(const TAVLib& Lib, const THlsLadderJob& Job);

}  // namespace ZaZorivOD
