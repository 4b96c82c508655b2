// Internal to the pack: what proves a media file cut short or damaged. The demuxer and the decoders are
// the judges; a stream header's frame count is not (AVI keeps it loosely, the ffmpeg tool's own AVIs
// list one video frame more than they hold).
#pragma once

#include <functional>
#include <string>

#include "Platform/ZaZorivOD/AVLib.h"

namespace ZaZorivOD {

// When the container's own index of Stream lists data past the end of the file (an MP4's sample table
// gives every sample's place and size), the text that says so, naming FileName; else empty (also when
// the file's size is not known).
std::string CutShortByIndex(const TAVLib& Lib, AVFormatContext* Demuxer, int Stream,
                            const std::string& FileName);

// Reads FileName to its end: every packet demuxed, every picture and sound stream decoded with the
// decoders' strict checks. Empty when it reads through cleanly; else the first problem, naming the file
// (a read error, a damaged packet, a decoding error, an error line the demuxer or a decoder logged, an
// index reaching past the end, a picture of another size than the header gives). Poll is called between
// packets; what it throws ends the reading and passes on.
std::string ReadThroughProblem(const TAVLib& Lib, const std::string& FileName,
                               const std::function<void()>& Poll);

// Where the sound of FileName (its best audio stream) really ends, in microseconds from the file's start:
// the end of its last packet, every packet read without decoding, so that a header claiming another
// length can be told from the stream. 0 when it holds no sound. Fails with EEngineError naming the file
// when it cannot be opened. Poll as for ReadThroughProblem.
int64_t MeasuredSoundEnd(const TAVLib& Lib, const std::string& FileName, const std::function<void()>& Poll);

}  // namespace ZaZorivOD
