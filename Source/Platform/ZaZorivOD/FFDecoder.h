// TFFDecoder: probes media files, decodes video frames into bitmaps and delivers audio converted to a
// desired PCM format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Graphics.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZaZorivOD {

using Rtl::AnsiString;

struct TFileStreamInfo {
  AnsiString FileName;
  AnsiString FormatName;  // demuxer short name
  int64_t StartTime = 0;  // microseconds
  int64_t Duration = 0;   // microseconds; 0 when unknown
  int64_t BitRate = 0;    // bits per second
  int32_t StreamCount = 0;
};

// Whether a video's pictures are interlaced, and which of their fields was taken first.
enum TFieldOrder : int32_t { foUnknown = 0, foProgressive = 1, foTopFirst = 2, foBottomFirst = 3 };

struct TVideoStreamInfo {
  int32_t StreamIndex = -1;
  AnsiString CodecName;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FrameRateNum = 0;
  int32_t FrameRateDen = 1;  // never 0
  int64_t StartTime = 0;     // microseconds
  int64_t Duration = 0;      // microseconds; 0 when unknown
  // The shape of one pixel, width to height; 0/1 when the file does not say (square).
  int32_t SampleAspectNum = 0;
  int32_t SampleAspectDen = 1;
  AnsiString PixelFormat;  // FFmpeg's name of the picture layout ("yuv420p"); empty when unknown
  AnsiString Profile;      // the codec's profile ("High", "Main 10"); empty when unknown
  // How the picture is shown, as the file's display matrix says (phones record portrait video turned
  // so): turned clockwise by Rotation degrees (0, 90, 180 or 270), then mirrored left to right when
  // Mirrored. Width and Height are those of the picture as stored.
  int32_t Rotation = 0;
  bool Mirrored = false;
  // From the stream's parameters, else from its first frame; foUnknown when neither says.
  TFieldOrder FieldOrder = foUnknown;
  AnsiString Codecs;  // the stream's codecs parameter (RFC 6381, "avc1.64001F"); empty when none
};

struct TAudioStreamInfo {
  int32_t StreamIndex = -1;
  AnsiString CodecName;
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int64_t Duration = 0;  // microseconds; 0 when unknown
  AnsiString Codecs;     // the stream's codecs parameter (RFC 6381, "mp4a.40.2", "opus"); empty when none
};

// Sample formats a caller may ask ReadAudio for; 1 is signed 16-bit interleaved.
enum TAVSampleFormat : int32_t { sfU8 = 0, sfS16 = 1, sfS32 = 2, sfFLT = 3, sfDBL = 4 };

class VADIROZEV_API TFFDecoder : public Rtl::TObject {
 public:
  TFFDecoder();
  ~TFFDecoder() override;
  TFFDecoder(const TFFDecoder&) = delete;
  TFFDecoder& operator=(const TFFDecoder&) = delete;

  // Loads the media libraries from LibPath ("" = the system's search path); false with LastErrMsg.
  bool LoadAVLib(const AnsiString& LibPath);
  bool AVLibLoaded() const;

  // Opens FileName for reading from its beginning; on a file already open it starts again.
  // Options: "name=value" lines given to the demuxer; empty for none. False with LastErrMsg.
  bool LoadFile(const AnsiString& FileName, const AnsiString& Options = "");
  void CloseFile();
  // Whether FileName reads through to its end without an error of its demuxer or its decoders (every
  // packet read, every picture and sound stream decoded with strict checks, no error line logged by
  // them, the pictures of the size the header gives); the open file is not disturbed. False with the first
  // problem in LastErrMsg. Poll is called between packets; what it throws ends the reading and passes on.
  bool ReadsThrough(const AnsiString& FileName, const std::function<void()>& Poll = nullptr);
  // Where the sound of FileName really ends, in microseconds from the file's start: the end of its
  // sound stream's last packet, read through without decoding (a damaged header may claim another
  // length). 0 when it holds no sound; negative, with LastErrMsg, when it cannot be read. The open file
  // is not disturbed; Poll as for ReadsThrough.
  int64_t MeasureSoundEnd(const AnsiString& FileName, const std::function<void()>& Poll = nullptr);
  bool FileLoaded() const;

  int32_t VideoStreamCount() const;
  int32_t AudioStreamCount() const;
  int32_t VideoStreamIndex() const;  // the stream Decode reads; negative when none (or no file)
  int32_t AudioStreamIndex() const;  // the stream ReadAudio reads; negative when none (or no file)

  bool GetFileStreamInfo(TFileStreamInfo& Info) const;
  bool GetVideoStreamInfos(int32_t StreamIndex, TVideoStreamInfo& Info) const;
  bool GetAudioStreamInfos(int32_t StreamIndex, TAudioStreamInfo& Info) const;

  // Decodes the next video frame of the file (StreamIndex -1: the video stream). False at the end or
  // on failure. The frame stays current until the next Decode or Seek.
  bool Decode(int32_t StreamIndex = -1);
  // Positions the video stream on the key frame at or before PTS (microseconds, file time); the
  // next Decode continues from there.
  bool Seek(int64_t PTS);
  // Presentation time of the current frame, microseconds from the file's start; -1 when none.
  int64_t FramePTS() const;
  // Frame rate of the video stream as a duration of one frame, microseconds; 0 when unknown.
  int64_t FrameDuration() const;

  void SetBitmapBitsPixel(int32_t BitsPerPixel);  // 24 or 32
  // Whether CopyToBitmap gives the picture as it is shown: turned as the stream's Rotation and
  // Mirrored say, and an interlaced frame deinterlaced. Off by default: the frame as stored.
  void SetBitmapAsShown(bool AsShown);
  // Copies the current frame (its full size) into Bitmap, BGR or BGRA.
  bool CopyToBitmap(Rtl::TBitmap& Bitmap);

  void SetDesireAudioChannels(int32_t Channels);
  void SetDesireAudioSampleRate(int32_t SampleRate);
  void SetDesireAudioSampleFormat(int32_t SampleFormat);  // a TAVSampleFormat
  // Buffer nil: how many bytes (at most Size) can be delivered next, decoding as far as needed,
  // without consuming them. With a buffer: copies and consumes that many bytes; a read of exactly the
  // amount just peeked delivers exactly that amount. 0 or less when the source has no more audio.
  int32_t ReadAudio(void* Buffer, int32_t Size, int32_t StreamIndex = -1);

  const AnsiString& LastErrMsg() const;

  // Asked while a file is read (opening, probing, decoding); true stops the read in progress, which
  // then fails or ends as at the end of the file. Unset: reading is never stopped.
  std::function<bool()> InterruptCheck;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ZaZorivOD
