// TFFDecoder: probes a file and reads its video frames as bitmaps and its audio as PCM, stream by stream.
#include "Platform/ZaZorivOD/FFDecoder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/AVPtr.h"
#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/CodecStrings.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"
#include "Platform/ZaZorivOD/MediaIntegrity.h"
#include "Platform/ZaZorivOD/OptionLines.h"
#include "Platform/ZaZorivOD/PictureFilter.h"

namespace ZaZorivOD {

namespace {

// Inside the decoder a failure throws (with the engine's error type) and ends the call at once; the
// public methods below turn it into their false (or -1) answer and LastErrMsg.
using Engine::EEngineError;
using Engine::Fail;

// A decoder reading one stream from a demuxer of its own, so that video and audio can be read at
// their own pace without queueing the other's packets.
struct TStreamReader {
  TAVInputPtr Format;
  int Stream = -1;
  TAVPtr<AVCodecContext> Codec;
  TAVPtr<AVPacket> Packet;
  bool Draining = false;  // the end of the file reached, the decoder being emptied
};

bool IsAttachedPicture(const AVStream* Stream) {
  return (Stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

int64_t ToMicroseconds(const TAVLib& Lib, int64_t Value, AVRational TimeBase) {
  return Lib.av_rescale_q(Value, TimeBase, AV_TIME_BASE_Q);
}

AVSampleFormat PackedFormatOf(int32_t Format) {
  switch (Format) {
    case sfU8:
      return AV_SAMPLE_FMT_U8;
    case sfS32:
      return AV_SAMPLE_FMT_S32;
    case sfFLT:
      return AV_SAMPLE_FMT_FLT;
    case sfDBL:
      return AV_SAMPLE_FMT_DBL;
    default:
      return AV_SAMPLE_FMT_S16;
  }
}

}  // namespace

struct TFFDecoder::TImpl {
  const TAVLib* Lib = nullptr;
  AnsiString LastError;
  const std::function<bool()>* InterruptCheck = nullptr;  // the owner's

  // The open file, as probed by LoadFile.
  AnsiString FileName;
  AnsiString Options;
  TAVInputPtr Spare;  // the probing demuxer, until a reader takes it
  bool Loaded = false;
  int64_t FileStart = 0;  // microseconds; frame times count from here
  TFileStreamInfo FileInfo;
  std::vector<TVideoStreamInfo> VideoInfos;
  std::vector<TAudioStreamInfo> AudioInfos;
  int32_t VideoIndex = -1;
  int32_t AudioIndex = -1;

  // Video.
  TStreamReader Video;
  TAVPtr<AVFrame> Frame;
  bool HasFrame = false;
  bool AfterSeek = false;  // frames before the next key frame are not shown
  int64_t FramePts = -1;
  int32_t BitsPerPixel = 24;
  bool BitmapAsShown = false;
  std::optional<TScaler> Scaler;
  TAVPtr<AVFrame> Picture;  // scaler output, padded as swscale may write past a row's end

  // Audio.
  TStreamReader Audio;
  TAVPtr<AVFrame> AudioFrame;
  int32_t DesiredChannels = 0;    // 0: as the source
  int32_t DesiredSampleRate = 0;  // 0: as the source
  int32_t DesiredFormat = sfS16;
  std::optional<TResampler> Resampler;  // with Fifo, once the output's format is known
  int OutChannels = 0;
  int OutRate = 0;
  TAVPtr<AVAudioFifo> Fifo;
  std::vector<uint8_t> Converted;
  bool AudioEnded = false;  // everything decoded and converted is in Fifo

  ~TImpl() { Close(); }

  // The public edge: Body's answer, or Failed with LastError set when it fails; then the log lines
  // FFmpeg's own threads queued meanwhile are delivered.
  template <typename T, typename TBody>
  T Answer(T Failed, TBody&& Body) {
    T Result = Failed;
    try {
      Result = Body();
    } catch (const EEngineError& Error) {
      LastError = Error.what();
    }
    DeliverQueuedLogLines();
    return Result;
  }

  // The same for a call that answers true when it succeeds.
  template <typename TBody>
  bool Succeeds(TBody&& Body) {
    return Answer(false, [&] {
      Body();
      return true;
    });
  }

  void CheckLib() const {
    if (!Lib) Fail("The media libraries are not loaded");
  }

  template <typename T>
  TAVPtr<T> Own(T* Object) const {
    return TAVPtr<T>(Object, TAVFree{Lib});
  }

  // Converted audio not yet read is dropped; reading goes on where it was.
  void ResetConverter() {
    Resampler.reset();
    Fifo.reset();
  }

  void ResetAudio() {
    ResetConverter();
    Audio = TStreamReader();
    AudioFrame.reset();
    AudioEnded = false;
  }

  void Close() {
    ResetAudio();
    Video = TStreamReader();
    Frame.reset();
    Picture.reset();
    Scaler.reset();
    HasFrame = AfterSeek = false;
    FramePts = -1;
    Spare.reset();
    Loaded = false;
    FileInfo = TFileStreamInfo();
    VideoInfos.clear();
    AudioInfos.clear();
    VideoIndex = AudioIndex = -1;
    FileStart = 0;
  }

  // The demuxer's I/O asks this between reads; non-zero stops the read (AVERROR_EXIT).
  static int OnInterruptCheck(void* Opaque) {
    const std::function<bool()>* Check = static_cast<TImpl*>(Opaque)->InterruptCheck;
    return *Check && (*Check)() ? 1 : 0;
  }

  // Opens FileName with the demuxer options Options ("name=value" lines) and probes its streams.
  TAVInputPtr OpenInput() {
    TOptionLines Lines;
    std::string LineError;
    if (!ParseOptionLines(Options, Lines, LineError)) {
      Fail("Cannot open " + FileName + ": " + LineError);
    }
    AVDictionary* Dict = nullptr;
    for (const auto& [Name, Value] : Lines) Lib->av_dict_set(&Dict, Name.c_str(), Value.c_str(), 0);
    TAVInputPtr Format(nullptr, TAVInputClose{Lib});
    const AVIOInterruptCB Interrupt{&TImpl::OnInterruptCheck, this};
    int Ret = OpenDemuxer(*Lib, FileName, nullptr, &Dict, Format, &Interrupt);
    Lib->av_dict_free(&Dict);
    if (Ret < 0) {
      Fail("Cannot open " + FileName + ": " + AVErrorText(*Lib, Ret));
    }
    Ret = Lib->avformat_find_stream_info(Format.get(), nullptr);
    if (Ret < 0) {
      Fail("Cannot read the streams of " + FileName + ": " + AVErrorText(*Lib, Ret));
    }
    return Format;
  }

  // The best stream of Type, attached pictures (cover art) not counting as video.
  int BestStream(AVFormatContext* Format, AVMediaType Type) {
    const int Best = Lib->av_find_best_stream(Format, Type, -1, -1, nullptr, 0);
    if (Best >= 0 && !IsAttachedPicture(Format->streams[Best])) return Best;
    for (unsigned I = 0; I < Format->nb_streams; ++I)
      if (Format->streams[I]->codecpar->codec_type == Type && !IsAttachedPicture(Format->streams[I]))
        return static_cast<int>(I);
    return -1;
  }

  void Describe(AVFormatContext* Format) {
    FileStart = Format->start_time == AV_NOPTS_VALUE ? 0 : Format->start_time;
    FileInfo.FileName = FileName;
    FileInfo.FormatName = Format->iformat->name;
    FileInfo.StartTime = FileStart;
    FileInfo.Duration = Format->duration == AV_NOPTS_VALUE ? 0 : Format->duration;
    FileInfo.BitRate = Format->bit_rate;
    FileInfo.StreamCount = static_cast<int32_t>(Format->nb_streams);
    for (unsigned I = 0; I < Format->nb_streams; ++I) {
      AVStream* St = Format->streams[I];
      const AVCodecParameters* Par = St->codecpar;
      const int64_t Duration = St->duration == AV_NOPTS_VALUE
                                   ? FileInfo.Duration
                                   : ToMicroseconds(*Lib, St->duration, St->time_base);
      const int64_t Start = St->start_time == AV_NOPTS_VALUE
                                ? 0
                                : ToMicroseconds(*Lib, St->start_time, St->time_base) - FileStart;
      if (Par->codec_type == AVMEDIA_TYPE_VIDEO && !IsAttachedPicture(St)) {
        TVideoStreamInfo Info;
        Info.StreamIndex = static_cast<int32_t>(I);
        Info.CodecName = Lib->avcodec_get_name(Par->codec_id);
        Info.Width = Par->width;
        Info.Height = Par->height;
        const AVRational Rate = Lib->av_guess_frame_rate(Format, St, nullptr);
        if (Rate.num > 0 && Rate.den > 0) {
          Info.FrameRateNum = Rate.num;
          Info.FrameRateDen = Rate.den;
        }
        Info.StartTime = Start;
        Info.Duration = Duration;
        const AVRational Aspect = Lib->av_guess_sample_aspect_ratio(Format, St, nullptr);
        if (Aspect.num > 0 && Aspect.den > 0) {
          Info.SampleAspectNum = Aspect.num;
          Info.SampleAspectDen = Aspect.den;
        }
        const char* PixelFormat = Lib->av_get_pix_fmt_name(static_cast<AVPixelFormat>(Par->format));
        if (PixelFormat) Info.PixelFormat = PixelFormat;
        const char* Profile = Lib->avcodec_profile_name(Par->codec_id, Par->profile);
        if (Profile) Info.Profile = Profile;
        const TOrientation Orientation = StreamOrientation(*Lib, St);
        Info.Rotation = Orientation.Rotation;
        Info.Mirrored = Orientation.Mirrored;
        Info.FieldOrder = StreamFieldOrder(*Par);
        if (Info.FieldOrder == foUnknown)
          Info.FieldOrder = FirstPictureFieldOrder(*Lib, FileName, Format->iformat, static_cast<int>(I));
        Info.Codecs = CodecsParameter(*Lib, *Par, Rate);
        VideoInfos.push_back(Info);
      } else if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
        TAudioStreamInfo Info;
        Info.StreamIndex = static_cast<int32_t>(I);
        Info.CodecName = Lib->avcodec_get_name(Par->codec_id);
        Info.Channels = Par->ch_layout.nb_channels;
        Info.SampleRate = Par->sample_rate;
        Info.Duration = Duration;
        Info.Codecs = CodecsParameter(*Lib, *Par, AVRational{0, 1});
        AudioInfos.push_back(Info);
      }
    }
    VideoIndex = BestStream(Format, AVMEDIA_TYPE_VIDEO);
    AudioIndex = BestStream(Format, AVMEDIA_TYPE_AUDIO);
  }

  const TVideoStreamInfo* VideoInfo(int32_t Index) const {
    for (const auto& Info : VideoInfos)
      if (Info.StreamIndex == Index) return &Info;
    return nullptr;
  }

  const TAudioStreamInfo* AudioInfo(int32_t Index) const {
    for (const auto& Info : AudioInfos)
      if (Info.StreamIndex == Index) return &Info;
    return nullptr;
  }

  // Makes Reader read Stream: a demuxer (the probing one when still free) and an open decoder.
  void OpenReader(TStreamReader& Reader, int Stream) {
    if (Reader.Codec && Reader.Stream == Stream) return;
    Reader = TStreamReader();
    TAVInputPtr Format = Spare ? std::move(Spare) : OpenInput();
    for (unsigned I = 0; I < Format->nb_streams; ++I)
      Format->streams[I]->discard = static_cast<int>(I) == Stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    TAVPtr<AVPacket> Packet = Own(Lib->av_packet_alloc());
    if (!Packet) Fail("Out of memory opening " + FileName);
    const AVCodecID Id = Format->streams[Stream]->codecpar->codec_id;
    TAVPtr<AVCodecContext> Context;
    const int Ret = OpenStreamDecoder(*Lib, Format->streams[Stream], 0, Context);
    if (Ret == AVERROR_DECODER_NOT_FOUND)
      Fail("No decoder for " + AnsiString(Lib->avcodec_get_name(Id)) + " in " + FileName);
    if (Ret < 0) Fail("Cannot open the decoder of " + FileName + ": " + AVErrorText(*Lib, Ret));
    Reader.Format = std::move(Format);
    Reader.Stream = Stream;
    Reader.Codec = std::move(Context);
    Reader.Packet = std::move(Packet);
  }

  // The next frame of Reader's stream: 0, AVERROR_EOF at the end, or another error.
  int DecodeNext(TStreamReader& Reader, AVFrame* Out) {
    int Errors = 0;
    for (;;) {
      int Ret = Lib->avcodec_receive_frame(Reader.Codec.get(), Out);
      if (Ret == 0 || Ret == AVERROR_EOF) return Ret;
      if (Ret != AVERROR(EAGAIN)) {
        // A damaged frame: the decoder has logged it; go on with the next.
        if (++Errors > 100) return Ret;
        if (Reader.Draining) continue;
      }
      if (Reader.Draining) return AVERROR_EOF;
      Ret = Lib->av_read_frame(Reader.Format.get(), Reader.Packet.get());
      DeliverQueuedLogLines();
      if (Ret == AVERROR(EAGAIN)) continue;
      if (Ret < 0) {
        // The end of the file, or a read error that ends it: empty the decoder.
        Reader.Draining = true;
        Lib->avcodec_send_packet(Reader.Codec.get(), nullptr);
        continue;
      }
      if (Reader.Packet->stream_index == Reader.Stream) {
        Lib->avcodec_send_packet(Reader.Codec.get(), Reader.Packet.get());
      }
      Lib->av_packet_unref(Reader.Packet.get());
    }
  }

  void Load(const AnsiString& Name, const AnsiString& DemuxerOptions) {
    Close();
    CheckLib();
    FileName = Name;
    Options = DemuxerOptions;
    Spare = OpenInput();
    Describe(Spare.get());
    Loaded = true;
  }

  void DecodeVideo(int32_t StreamIndex) {
    if (!Loaded) Fail("No file is loaded");
    const int32_t Stream = StreamIndex < 0 ? VideoIndex : StreamIndex;
    if (!VideoInfo(Stream)) Fail("No video stream " + std::to_string(StreamIndex) + " in " + FileName);
    if (Stream != VideoIndex || !Video.Codec) {
      VideoIndex = Stream;
      HasFrame = AfterSeek = false;
      OpenReader(Video, Stream);
    }
    TAVPtr<AVFrame> Next = Own(Lib->av_frame_alloc());
    if (!Next) Fail("Out of memory decoding " + FileName);
    for (;;) {
      const int Ret = DecodeNext(Video, Next.get());
      if (Ret == AVERROR_EOF) Fail("The end of the video of " + FileName);
      if (Ret < 0) Fail("Cannot decode the video of " + FileName + ": " + AVErrorText(*Lib, Ret));
      // After a seek that did not land on a key frame, the frames before the next one lack references.
      if (AfterSeek && !Next->key_frame && Next->pict_type != AV_PICTURE_TYPE_I) {
        Lib->av_frame_unref(Next.get());
        continue;
      }
      AfterSeek = false;
      break;
    }
    const AVStream* St = Video.Format->streams[Video.Stream];
    const int64_t Ts = Next->best_effort_timestamp;
    if (Ts != AV_NOPTS_VALUE)
      FramePts = ToMicroseconds(*Lib, Ts, St->time_base) - FileStart;
    else
      FramePts = HasFrame ? FramePts + FrameDurationUs() : 0;
    Frame.swap(Next);
    HasFrame = true;
  }

  int64_t FrameDurationUs() const {
    const TVideoStreamInfo* Info = VideoInfo(VideoIndex);
    if (!Info || Info->FrameRateNum <= 0) return 0;
    return Lib->av_rescale(AV_TIME_BASE, Info->FrameRateDen, Info->FrameRateNum);
  }

  void SeekVideo(int64_t Pts) {
    if (!Loaded) Fail("No file is loaded");
    if (VideoIndex < 0) Fail("No video stream in " + FileName);
    OpenReader(Video, VideoIndex);
    const AVStream* St = Video.Format->streams[Video.Stream];
    const int64_t Target =
        Lib->av_rescale_q(std::max<int64_t>(Pts, 0) + FileStart, AV_TIME_BASE_Q, St->time_base);
    int Ret = Lib->avformat_seek_file(Video.Format.get(), Video.Stream, INT64_MIN, Target, Target, 0);
    if (Ret < 0) Ret = Lib->av_seek_frame(Video.Format.get(), Video.Stream, Target, AVSEEK_FLAG_BACKWARD);
    DeliverQueuedLogLines();
    if (Ret < 0) Fail("Cannot seek in " + FileName + ": " + AVErrorText(*Lib, Ret));
    Lib->avcodec_flush_buffers(Video.Codec.get());
    Video.Draining = false;
    HasFrame = false;
    FramePts = -1;
    AfterSeek = true;
  }

  // The current frame as it is shown: turned and deinterlaced as its stream asks; nullptr when it
  // is shown as stored.
  TAVPtr<AVFrame> ShownFrame() {
    const TVideoStreamInfo* Info = VideoInfo(VideoIndex);
    TPictureSteps Steps;
    Steps.Orientation = {Info->Rotation, Info->Mirrored};
    Steps.Fields = IsInterlaced(Info->FieldOrder) ? Info->FieldOrder : FrameFieldOrder(*Frame);
    Steps.Alone = true;
    if (!Steps.Any()) return nullptr;
    TAVPtr<AVFrame> In = Own(Lib->av_frame_clone(Frame.get()));
    TAVPtr<AVFrame> Out = Own(Lib->av_frame_alloc());
    if (!In || !Out) Fail("Out of memory converting a frame");
    In->pts = 0;
    TPictureFilter Filter(*Lib, Steps);
    int Ret = Filter.Send(In.get());
    if (Ret >= 0) Ret = Filter.Send(nullptr);
    if (Ret >= 0) Ret = Filter.Receive(Out.get());
    if (Ret < 0) Fail("Cannot turn the frame of " + FileName + " as it is shown: " + AVErrorText(*Lib, Ret));
    return Out;
  }

  void CopyFrame(Rtl::TBitmap& Bitmap) {
    if (!HasFrame) Fail("No decoded frame to copy");
    const TAVPtr<AVFrame> Shown = BitmapAsShown ? ShownFrame() : nullptr;
    const AVFrame* Source = Shown ? Shown.get() : Frame.get();
    const int Width = Source->width, Height = Source->height;
    const AVPixelFormat Target = BitsPerPixel == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    if (!Scaler) Scaler.emplace(*Lib, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
    SwsContext* Context =
        Scaler->Get(Width, Height, static_cast<AVPixelFormat>(Source->format), Width, Height, Target);
    if (!Context) Fail("Cannot convert the frames of " + FileName + " to a bitmap");
    if (!Picture || Picture->width != Width || Picture->height != Height || Picture->format != Target) {
      Picture = Own(Lib->av_frame_alloc());
      if (!Picture) Fail("Out of memory converting a frame");
      Picture->width = Width;
      Picture->height = Height;
      Picture->format = Target;
      const int Ret = Lib->av_frame_get_buffer(Picture.get(), 0);
      if (Ret < 0) {
        Picture.reset();
        Fail("Out of memory converting a frame: " + AVErrorText(*Lib, Ret));
      }
    }
    Lib->sws_scale(Context, Source->data, Source->linesize, 0, Height, Picture->data, Picture->linesize);
    Bitmap.SetSize(Width, Height, BitsPerPixel);
    const size_t RowBytes = static_cast<size_t>(Width) * (BitsPerPixel / 8);
    for (int Y = 0; Y < Height; ++Y)
      std::memcpy(Bitmap.ScanLine(Y), Picture->data[0] + static_cast<ptrdiff_t>(Y) * Picture->linesize[0],
                  RowBytes);
  }

  // The resampler set up for frames shaped like Source; what it held for the frames before is kept
  // first.
  void PrepareResampler(const AVFrame* Source) {
    if (Resampler->Fits(*Source)) return;
    FlushResampler();
    const int Ret = Resampler->Prepare(*Source);
    if (Ret < 0) Fail("Cannot convert the audio of " + FileName + ": " + AVErrorText(*Lib, Ret));
  }

  // Converts Source (nullptr: what the resampler still holds) into the FIFO.
  void Convert(const AVFrame* Source) {
    SwrContext* Swr = Resampler->Get();
    if (!Swr) {  // Source has the wanted format already
      if (Source && Lib->av_audio_fifo_write(Fifo.get(), reinterpret_cast<void**>(Source->extended_data),
                                             Source->nb_samples) < Source->nb_samples)
        Fail("Out of memory converting the audio of " + FileName);
      return;
    }
    const int InSamples = Source ? Source->nb_samples : 0;
    const int Room = Lib->swr_get_out_samples(Swr, InSamples);
    if (Room < 0) Fail("Cannot convert the audio of " + FileName + ": " + AVErrorText(*Lib, Room));
    const int FrameBytes = OutChannels * Lib->av_get_bytes_per_sample(PackedFormatOf(DesiredFormat));
    Converted.resize(static_cast<size_t>(Room + 1) * FrameBytes);
    uint8_t* Out = Converted.data();
    for (;;) {
      const int Got =
          Lib->swr_convert(Swr, &Out, Room + 1,
                           Source ? const_cast<const uint8_t**>(Source->extended_data) : nullptr, InSamples);
      if (Got < 0) Fail("Cannot convert the audio of " + FileName + ": " + AVErrorText(*Lib, Got));
      if (Got > 0 && Lib->av_audio_fifo_write(Fifo.get(), reinterpret_cast<void**>(&Out), Got) < Got)
        Fail("Out of memory converting the audio of " + FileName);
      // One call converts a whole input frame; flushing may need several.
      if (Source || Got == 0) return;
    }
  }

  void FlushResampler() { Convert(nullptr); }

  // Decodes until the FIFO holds Wanted sample frames or the audio has ended.
  void FillFifo(int Wanted) {
    if (!AudioFrame) AudioFrame = Own(Lib->av_frame_alloc());
    if (!AudioFrame) Fail("Out of memory decoding " + FileName);
    while (!AudioEnded && Lib->av_audio_fifo_size(Fifo.get()) < Wanted) {
      const int Ret = DecodeNext(Audio, AudioFrame.get());
      if (Ret == AVERROR_EOF) {
        AudioEnded = true;
        FlushResampler();
        break;
      }
      if (Ret < 0) Fail("Cannot decode the audio of " + FileName + ": " + AVErrorText(*Lib, Ret));
      PrepareResampler(AudioFrame.get());
      Convert(AudioFrame.get());
      Lib->av_frame_unref(AudioFrame.get());
    }
  }

  int32_t ReadAudio(void* Buffer, int32_t Size, int32_t StreamIndex) {
    if (!Loaded) Fail("No file is loaded");
    const int32_t Stream = StreamIndex < 0 ? AudioIndex : StreamIndex;
    const TAudioStreamInfo* Info = AudioInfo(Stream);
    if (!Info) Fail("No audio stream " + std::to_string(StreamIndex) + " in " + FileName);
    if (Stream != AudioIndex || !Audio.Codec) {
      ResetAudio();
      AudioIndex = Stream;
      OpenReader(Audio, Stream);
    }
    if (!Fifo) {
      OutChannels = DesiredChannels > 0 ? DesiredChannels : std::max(Info->Channels, 1);
      OutRate = DesiredSampleRate > 0 ? DesiredSampleRate : Info->SampleRate;
      Fifo = Own(Lib->av_audio_fifo_alloc(PackedFormatOf(DesiredFormat), OutChannels, 4096));
      if (!Fifo) Fail("Out of memory converting the audio of " + FileName);
      TChannelLayout Layout(*Lib);
      Layout.AssignDefault(OutChannels);
      Resampler.emplace(*Lib, *Layout, PackedFormatOf(DesiredFormat), OutRate);
    }
    const int FrameBytes = OutChannels * Lib->av_get_bytes_per_sample(PackedFormatOf(DesiredFormat));
    const int Wanted = Size / FrameBytes;
    if (Wanted <= 0) return 0;
    FillFifo(Wanted);
    const int Available = std::min(Wanted, Lib->av_audio_fifo_size(Fifo.get()));
    if (Buffer && Available > 0 && Lib->av_audio_fifo_read(Fifo.get(), &Buffer, Available) < Available)
      Fail("Cannot read the converted audio of " + FileName);
    return Available * FrameBytes;
  }
};

TFFDecoder::TFFDecoder() : FImpl(std::make_unique<TImpl>()) {
  FImpl->InterruptCheck = &InterruptCheck;
}

TFFDecoder::~TFFDecoder() = default;

bool TFFDecoder::LoadAVLib(const AnsiString& LibPath) {
  AnsiString Error;
  const TAVLib* Lib = LoadAVLibrary(LibPath, Error);
  if (!Lib) {
    FImpl->LastError = Error;
    return false;
  }
  if (Lib != FImpl->Lib) FImpl->Close();
  FImpl->Lib = Lib;
  return true;
}

bool TFFDecoder::AVLibLoaded() const {
  return FImpl->Lib != nullptr;
}

bool TFFDecoder::LoadFile(const AnsiString& FileName, const AnsiString& Options) {
  return FImpl->Succeeds([&] { FImpl->Load(FileName, Options); });
}

void TFFDecoder::CloseFile() {
  FImpl->Close();
  DeliverQueuedLogLines();
}

bool TFFDecoder::ReadsThrough(const AnsiString& FileName, const std::function<void()>& Poll) {
  return FImpl->Answer(false, [&] {
    FImpl->CheckLib();
    const std::string Problem = ReadThroughProblem(*FImpl->Lib, FileName, Poll);
    if (!Problem.empty()) Fail(Problem);
    return true;
  });
}

int64_t TFFDecoder::MeasureSoundEnd(const AnsiString& FileName, const std::function<void()>& Poll) {
  return FImpl->Answer(int64_t{-1}, [&] {
    FImpl->CheckLib();
    return MeasuredSoundEnd(*FImpl->Lib, FileName, Poll);
  });
}

bool TFFDecoder::FileLoaded() const {
  return FImpl->Loaded;
}

int32_t TFFDecoder::VideoStreamCount() const {
  return static_cast<int32_t>(FImpl->VideoInfos.size());
}
int32_t TFFDecoder::AudioStreamCount() const {
  return static_cast<int32_t>(FImpl->AudioInfos.size());
}
int32_t TFFDecoder::VideoStreamIndex() const {
  return FImpl->VideoIndex;
}
int32_t TFFDecoder::AudioStreamIndex() const {
  return FImpl->AudioIndex;
}

bool TFFDecoder::GetFileStreamInfo(TFileStreamInfo& Info) const {
  if (!FImpl->Loaded) return false;
  Info = FImpl->FileInfo;
  return true;
}

bool TFFDecoder::GetVideoStreamInfos(int32_t StreamIndex, TVideoStreamInfo& Info) const {
  const TVideoStreamInfo* Found = FImpl->VideoInfo(StreamIndex < 0 ? FImpl->VideoIndex : StreamIndex);
  if (!Found) return false;
  Info = *Found;
  return true;
}

bool TFFDecoder::GetAudioStreamInfos(int32_t StreamIndex, TAudioStreamInfo& Info) const {
  const TAudioStreamInfo* Found = FImpl->AudioInfo(StreamIndex < 0 ? FImpl->AudioIndex : StreamIndex);
  if (!Found) return false;
  Info = *Found;
  return true;
}

bool TFFDecoder::Decode(int32_t StreamIndex) {
  return FImpl->Succeeds([&] { FImpl->DecodeVideo(StreamIndex); });
}

bool TFFDecoder::Seek(int64_t PTS) {
  return FImpl->Succeeds([&] { FImpl->SeekVideo(PTS); });
}

int64_t TFFDecoder::FramePTS() const {
  return FImpl->HasFrame ? FImpl->FramePts : -1;
}

int64_t TFFDecoder::FrameDuration() const {
  return FImpl->Lib ? FImpl->FrameDurationUs() : 0;
}

void TFFDecoder::SetBitmapBitsPixel(int32_t BitsPerPixel) {
  FImpl->BitsPerPixel = BitsPerPixel == 32 ? 32 : 24;
}

void TFFDecoder::SetBitmapAsShown(bool AsShown) {
  FImpl->BitmapAsShown = AsShown;
}

bool TFFDecoder::CopyToBitmap(Rtl::TBitmap& Bitmap) {
  return FImpl->Succeeds([&] { FImpl->CopyFrame(Bitmap); });
}

// A change drops the converted audio not yet read.
void TFFDecoder::SetDesireAudioChannels(int32_t Channels) {
  if (Channels != FImpl->DesiredChannels) FImpl->ResetConverter();
  FImpl->DesiredChannels = std::max(Channels, 0);
}

void TFFDecoder::SetDesireAudioSampleRate(int32_t SampleRate) {
  if (SampleRate != FImpl->DesiredSampleRate) FImpl->ResetConverter();
  FImpl->DesiredSampleRate = std::max(SampleRate, 0);
}

void TFFDecoder::SetDesireAudioSampleFormat(int32_t SampleFormat) {
  if (SampleFormat != FImpl->DesiredFormat) FImpl->ResetConverter();
  FImpl->DesiredFormat = SampleFormat;
}

int32_t TFFDecoder::ReadAudio(void* Buffer, int32_t Size, int32_t StreamIndex) {
  return FImpl->Answer(-1, [&] { return FImpl->ReadAudio(Buffer, Size, StreamIndex); });
}

const AnsiString& TFFDecoder::LastErrMsg() const {
  return FImpl->LastError;
}

}  // namespace ZaZorivOD
