// A media file as an input of a task: opened and probed when the task is built, demuxed and decoded
// during the run, its frames cut to the input's StartTime and TimeLength.
#include "Platform/ZaZorivOD/EncoderInput.h"

#include <strings.h>

#include <algorithm>

#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Platform/ZaZorivOD/MediaIntegrity.h"

namespace ZaZorivOD::Engine {

namespace {

bool IsTrue(const std::string& Value) {
  return Value == "1" || strcasecmp(Value.c_str(), "true") == 0;
}

}  // namespace

TEncoderInput::TEncoderInput(const TAVLib& Lib, std::string Name, const TInputOptions& Options)
    : FLib(Lib), FName(std::move(Name)), FOptions(Options) {}

bool TEncoderInput::Ignores(AVMediaType Type) const {
  return (Type == AVMEDIA_TYPE_VIDEO && FIgnoreVideo) || (Type == AVMEDIA_TYPE_AUDIO && FIgnoreAudio);
}

int TEncoderInput::DefaultStream(AVMediaType Type) const {
  if (Ignores(Type)) return -1;
  for (const TSourceStream& S : FStreams)
    if (S.Type == Type && !S.AttachedPicture) return S.Index;
  return -1;
}

int64_t TEncoderInput::Length() const {
  if (FDuration <= 0) return 0;
  int64_t Length = std::max<int64_t>(FDuration - std::max<int64_t>(FOptions.StartTime, 0), 0);
  if (FOptions.TimeLength > 0) Length = std::min(Length, FOptions.TimeLength);
  return Length;
}

void TFrameSink::InputPacket(int Stream, AVPacket*) {
  Fail("stream " + std::to_string(Stream) + " is copied, but its reader takes decoded frames only");
}

std::unique_ptr<TEncoderInput> TEncoderInput::OpenAgainFrom(int64_t) const {
  Fail("\"" + FName + "\" cannot be read again");
}

bool TEncoderInput::Deliver(TFrameSink& Sink, int Stream, AVFrame* Frame, int64_t Time) {
  Time -= std::max<int64_t>(FOptions.StartTime, 0);
  const int64_t Limit = FOptions.TimeLength > 0 ? FOptions.TimeLength : INT64_MAX;
  if (Time >= Limit) return false;
  if (FStreams[Stream].Type == AVMEDIA_TYPE_VIDEO) {
    // One microsecond of slack for the rounding of the stream's time base.
    if (Time >= -1) Sink.InputFrame(Stream, Frame, std::max<int64_t>(Time, 0));
    return true;
  }
  // Audio: keep exactly the samples within [0, Limit).
  const int Rate = Frame->sample_rate;
  const int64_t Count = Frame->nb_samples;
  const int64_t First = Time < 0 ? std::min(Count, FLib.av_rescale(-Time, Rate, AV_TIME_BASE)) : 0;
  const int64_t Last =
      Limit == INT64_MAX ? Count : std::min(Count, FLib.av_rescale(Limit - Time, Rate, AV_TIME_BASE));
  if (Last > First) {
    if (First > 0) {
      const auto Format = static_cast<AVSampleFormat>(Frame->format);
      const bool Planar = FLib.av_sample_fmt_is_planar(Format);
      const int Planes = Planar ? Frame->ch_layout.nb_channels : 1;
      const int64_t Offset =
          First * FLib.av_get_bytes_per_sample(Format) * (Planar ? 1 : Frame->ch_layout.nb_channels);
      for (int P = 0; P < Planes; ++P) Frame->extended_data[P] += Offset;
      if (Frame->extended_data != Frame->data)
        for (int P = 0; P < std::min(Planes, AV_NUM_DATA_POINTERS); ++P) Frame->data[P] += Offset;
    }
    Frame->nb_samples = static_cast<int>(Last - First);
    Sink.InputFrame(Stream, Frame, Time + FLib.av_rescale(First, AV_TIME_BASE, Rate));
  }
  return Time + FLib.av_rescale(Count, AV_TIME_BASE, Rate) < Limit;
}

namespace {

class TFileInput final : public TEncoderInput {
 public:
  TFileInput(const TAVLib& Lib, const std::string& FileName, const TInputOptions& Options)
      : TEncoderInput(Lib, FileName, Options), FContext(nullptr, TAVInputClose{&Lib}) {}

  void Open() {
    TDictionary DemuxerOptions(FLib);
    for (const auto& [Name, Value] : OptionLinesOf(FOptions.ExtOptions)) {
      if (Name == "vn")
        FIgnoreVideo = IsTrue(Value);
      else if (Name == "an")
        FIgnoreAudio = IsTrue(Value);
      else
        DemuxerOptions.Set(Name, Value);
    }
    const AVInputFormat* Format = nullptr;
    if (!FOptions.FileFormat.empty()) {
      Format = FLib.av_find_input_format(FOptions.FileFormat.c_str());
      if (!Format) Fail("unknown input format \"" + FOptions.FileFormat + "\"");
    }
    Check(FLib, OpenDemuxer(FLib, FName, Format, DemuxerOptions.Get(), FContext),
          "cannot open \"" + FName + "\"");
    AVFormatContext* Raw = FContext.get();
    if (const AVDictionaryEntry* Unused = DemuxerOptions.First())
      Fail("unknown input option \"" + std::string(Unused->key) + "\"");
    Check(FLib, FLib.avformat_find_stream_info(Raw, nullptr), "cannot read the streams of \"" + FName + "\"");
    FOrigin = Raw->start_time == AV_NOPTS_VALUE ? 0 : Raw->start_time;
    FDuration = Raw->duration == AV_NOPTS_VALUE ? 0 : std::max<int64_t>(Raw->duration, 0);
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
      const AVStream* St = Raw->streams[I];
      const AVCodecParameters* Par = St->codecpar;
      TSourceStream S;
      S.Index = static_cast<int>(I);
      S.Type = Par->codec_type;
      S.CodecId = Par->codec_id;
      S.AttachedPicture = St->disposition & AV_DISPOSITION_ATTACHED_PIC;
      if (S.Type == AVMEDIA_TYPE_VIDEO) {
        S.Width = Par->width;
        S.Height = Par->height;
        S.PixelFormat = static_cast<AVPixelFormat>(Par->format);
        S.FrameRate = FLib.av_guess_frame_rate(Raw, Raw->streams[I], nullptr);
        S.AverageRate = St->avg_frame_rate;
        S.SampleAspect = Par->sample_aspect_ratio;
        if (!S.AttachedPicture) DecideSteps(S, St, Format);
      } else if (S.Type == AVMEDIA_TYPE_AUDIO) {
        S.SampleRate = Par->sample_rate;
        S.Channels = Par->ch_layout.nb_channels;
        S.SampleFormat = static_cast<AVSampleFormat>(Par->format);
      }
      FStreams.push_back(S);
    }
  }

  bool CanReadAhead() const override { return true; }

  std::unique_ptr<TEncoderInput> OpenAgainFrom(int64_t Time) const override {
    TInputOptions Options = FOptions;
    Options.StartTime = std::max<int64_t>(FOptions.StartTime, 0) + Time;
    if (FOptions.TimeLength > 0) Options.TimeLength = std::max<int64_t>(FOptions.TimeLength - Time, 1);
    auto Input = std::make_unique<TFileInput>(FLib, FName, Options);
    Input->FPictureThreads = 1;
    Input->FSteps = &FStreams;
    Input->Open();
    return Input;
  }

  std::vector<TPacketMark> PacketMarks(int Stream) const override {
    TFileInput Again(FLib, FName, FOptions);
    Again.Open();
    AVFormatContext* Ctx = Again.FContext.get();
    for (unsigned I = 0; I < Ctx->nb_streams; ++I)
      Ctx->streams[I]->discard = static_cast<int>(I) == Stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const int64_t Start = std::max<int64_t>(FOptions.StartTime, 0);
    const int64_t Limit = FOptions.TimeLength > 0 ? FOptions.TimeLength : INT64_MAX;
    const AVRational Base = Ctx->streams[Stream]->time_base;
    std::vector<TPacketMark> Marks;
    TAVPtr<AVPacket> Packet = NewPacket(FLib);
    for (;;) {
      const int Ret = FLib.av_read_frame(Ctx, Packet.get());
      if (Ret == AVERROR(EAGAIN)) continue;
      if (Ret == AVERROR_EOF) break;
      Check(FLib, Ret, "error reading \"" + FName + "\"");
      const int64_t Ts = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
      if (Packet->stream_index == Stream && Ts != AV_NOPTS_VALUE) {
        const int64_t Time = FLib.av_rescale_q(Ts, Base, MicrosecondBase) - FOrigin - Start;
        if (Time >= 0 && Time < Limit)
          Marks.push_back({Time, Packet->size, (Packet->flags & AV_PKT_FLAG_KEY) != 0});
      }
      FLib.av_packet_unref(Packet.get());
    }
    return Marks;
  }

  bool CanDecode(int Stream, std::string& ErrMsg) const override {
    if (FLib.avcodec_find_decoder(FStreams[Stream].CodecId)) return true;
    ErrMsg = "no decoder for stream " + std::to_string(Stream) + " (" +
             FLib.avcodec_get_name(FStreams[Stream].CodecId) + ") of \"" + FName + "\"";
    return false;
  }

  const AVStream* CopySource(int Stream) const override {
    return FOptions.StartTime > 0 ? nullptr : FContext->streams[Stream];
  }

  void Begin(const std::vector<int>& Used, int /*TaskIndex*/) override {
    AVFormatContext* Ctx = FContext.get();
    FDecoders.clear();
    FDecoders.resize(Ctx->nb_streams);
    FActive.assign(Ctx->nb_streams, false);
    FCopy.assign(Ctx->nb_streams, false);
    for (unsigned I = 0; I < Ctx->nb_streams; ++I) Ctx->streams[I]->discard = AVDISCARD_ALL;
    for (int I : Used) {
      AVStream* St = Ctx->streams[I];
      FCopy[I] = std::find(FCopied.begin(), FCopied.end(), I) != FCopied.end();
      if (!FCopy[I])
        Check(FLib, OpenStreamDecoder(FLib, St, FPictureThreads, FDecoders[I]),
              "cannot open the decoder of stream " + std::to_string(I) + " (" +
                  FLib.avcodec_get_name(St->codecpar->codec_id) + ") of \"" + FName + "\"");
      St->discard = AVDISCARD_DEFAULT;
      FActive[I] = true;
    }
    FFilters.clear();
    FFilters.resize(Ctx->nb_streams);
    for (int I : Used)
      if (FStreams[I].Steps.Any()) FFilters[I] = std::make_unique<TPictureFilter>(FLib, FStreams[I].Steps);
    FNextTime.assign(Ctx->nb_streams, AV_NOPTS_VALUE);
    FPackets.assign(Ctx->nb_streams, 0);
    FPacket = NewPacket(FLib);
    FFrame = NewFrame(FLib);
    FPicture = NewFrame(FLib);
    FEnded = false;
    if (FOptions.StartTime > 0) {
      const int64_t Target = FOrigin + FOptions.StartTime;
      const int Ret = FLib.avformat_seek_file(Ctx, -1, INT64_MIN, Target, Target, 0);
      if (Ret < 0)  // decoding from the start and dropping what comes before gives the same result
        FF_Logger()->Log(llWarning, "seeking \"" + FName + "\" failed: " + AVErrorText(FLib, Ret));
    }
  }

  bool Step(TFrameSink& Sink) override {
    if (FEnded) return false;
    const int Ret = FLib.av_read_frame(FContext.get(), FPacket.get());
    if (Ret == AVERROR(EAGAIN)) return true;
    if (Ret == AVERROR_EOF) {
      for (size_t I = 0; I < FDecoders.size(); ++I)
        if (FDecoders[I] && FActive[I]) Decode(Sink, static_cast<int>(I), nullptr);
      FEnded = true;
      CheckComplete(Sink);
      return false;
    }
    Check(FLib, Ret, "error reading \"" + FName + "\"");
    const int I = FPacket->stream_index;
    if (I >= 0 && I < static_cast<int>(FDecoders.size()) && FActive[I]) {
      const AVStream* St = FContext->streams[I];
      const int64_t Ts = FPacket->dts != AV_NOPTS_VALUE ? FPacket->dts : FPacket->pts;
      if (Ts != AV_NOPTS_VALUE)
        FPosition = FLib.av_rescale_q(Ts, St->time_base, MicrosecondBase) - FOrigin -
                    std::max<int64_t>(FOptions.StartTime, 0);
      ++FPackets[I];
      if (FCopy[I])
        CopyPacket(Sink, I);
      else
        Decode(Sink, I, FPacket.get());
    }
    FLib.av_packet_unref(FPacket.get());
    if (std::none_of(FActive.begin(), FActive.end(), [](bool A) { return A; })) {
      FEnded = true;  // every stream has passed the input's TimeLength
      return false;
    }
    return true;
  }

  void End() override {
    FDecoders.clear();
    FFilters.clear();
    FPacket.reset();
    FFrame.reset();
    FPicture.reset();
  }

 private:
  // What the input does to a picture stream's pictures: turns them as its display matrix says, and
  // deinterlaces them when the stream (or else its first picture) says they are interlaced. A range
  // read again does what the whole input does.
  void DecideSteps(TSourceStream& S, const AVStream* St, const AVInputFormat* Format) {
    if (FSteps) {
      S.Steps = (*FSteps)[S.Index].Steps;
    } else {
      S.Steps.Orientation = StreamOrientation(FLib, St);
      S.Steps.Fields = StreamFieldOrder(*St->codecpar);
      if (S.Steps.Fields == foUnknown) S.Steps.Fields = FirstPictureFieldOrder(FLib, FName, Format, S.Index);
      if (S.Steps.Any())
        FF_Logger()->Log(llInfo, "the pictures of stream " + std::to_string(S.Index) + " of \"" + FName +
                                     "\" are " + S.Steps.Description());
    }
    if (S.Steps.Orientation.SwapsSides()) {
      std::swap(S.Width, S.Height);
      if (S.SampleAspect.num > 0) S.SampleAspect = AVRational{S.SampleAspect.den, S.SampleAspect.num};
    }
  }

  // Hands a decoded frame on, a picture through its stream's step (nullptr: the stream's end, what
  // the step holds). False when the stream has passed the input's TimeLength.
  bool Pass(TFrameSink& Sink, int I, AVFrame* Frame, int64_t Time) {
    TPictureFilter* Filter = FFilters[I].get();
    if (!Filter) return !Frame || Deliver(Sink, I, Frame, Time);
    if (Frame) Frame->pts = Time;
    Check(FLib, Filter->Send(Frame),
          "cannot process the pictures of stream " + std::to_string(I) + " of \"" + FName + "\"");
    for (;;) {
      const int Ret = Filter->Receive(FPicture.get());
      if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return true;
      Check(FLib, Ret,
            "cannot process the pictures of stream " + std::to_string(I) + " of \"" + FName + "\"");
      const bool Going = Deliver(Sink, I, FPicture.get(), FPicture->pts);
      FLib.av_frame_unref(FPicture.get());
      if (!Going) return false;
    }
  }

  // The demuxer has reached the end of the file while streams still wanted packets. The file is cut
  // short when its own index lists data beyond its end; a frame count from a stream header that is
  // not met is only worth a warning (AVI headers count loosely).
  void CheckComplete(TFrameSink& Sink) const {
    for (size_t I = 0; I < FDecoders.size(); ++I) {
      if (!FActive[I]) continue;
      if (const std::string CutShort = CutShortByIndex(FLib, FContext.get(), static_cast<int>(I), FName);
          !CutShort.empty())
        Fail(CutShort);
      const int64_t Listed = FContext->streams[I]->nb_frames;
      if (FOptions.StartTime <= 0 && Listed > 0 && FPackets[I] < Listed)
        Sink.InputMessage(llWarning, "\"" + FName + "\" ends after " + std::to_string(FPackets[I]) +
                                         " of the " + std::to_string(Listed) +
                                         " packets its header gives for stream " + std::to_string(I));
    }
  }

  // The packet as it was demuxed, its time stamps moved to the input's time line (the file's start at 0)
  // in the stream's own time base, so that they stay exact. The stream ends at the input's TimeLength,
  // by decoding time, as the ffmpeg tool cuts a copied stream.
  void CopyPacket(TFrameSink& Sink, int I) {
    const AVStream* St = FContext->streams[I];
    AVPacket* Pkt = FPacket.get();
    const int64_t Shift = FLib.av_rescale_q(FOrigin, MicrosecondBase, St->time_base);
    if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts -= Shift;
    if (Pkt->dts != AV_NOPTS_VALUE) Pkt->dts -= Shift;
    const int64_t Ts = Pkt->dts != AV_NOPTS_VALUE ? Pkt->dts : Pkt->pts;
    if (FOptions.TimeLength > 0 && Ts != AV_NOPTS_VALUE &&
        FLib.av_rescale_q(Ts, St->time_base, MicrosecondBase) >= FOptions.TimeLength) {
      FActive[I] = false;
      return;
    }
    Pkt->time_base = St->time_base;
    Pkt->pos = -1;
    Sink.InputPacket(I, Pkt);
  }

  void Decode(TFrameSink& Sink, int I, const AVPacket* Pkt) {
    AVCodecContext* Dec = FDecoders[I].get();
    int Ret = FLib.avcodec_send_packet(Dec, Pkt);
    if (Ret < 0 && Ret != AVERROR_EOF) {
      // A damaged packet: the decoder goes on with the next one.
      Sink.InputMessage(llError, "decoding stream " + std::to_string(I) + " of \"" + FName +
                                     "\": " + AVErrorText(FLib, Ret));
      return;
    }
    const AVStream* St = FContext->streams[I];
    while (FActive[I]) {
      Ret = FLib.avcodec_receive_frame(Dec, FFrame.get());
      if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) break;
      if (Ret < 0) {
        Sink.InputMessage(llError, "decoding stream " + std::to_string(I) + " of \"" + FName +
                                       "\": " + AVErrorText(FLib, Ret));
        break;
      }
      int64_t Time;
      if (FFrame->best_effort_timestamp != AV_NOPTS_VALUE)
        Time = FLib.av_rescale_q(FFrame->best_effort_timestamp, St->time_base, MicrosecondBase) - FOrigin;
      else
        Time = FNextTime[I] == AV_NOPTS_VALUE ? 0 : FNextTime[I];
      FNextTime[I] = Time + FrameLength(I, FFrame.get());
      if (!Pass(Sink, I, FFrame.get(), Time)) FActive[I] = false;
      FLib.av_frame_unref(FFrame.get());
    }
    if (!Pkt && FActive[I] && !Pass(Sink, I, nullptr, 0)) FActive[I] = false;
  }

  int64_t FrameLength(int I, const AVFrame* F) const {
    if (FStreams[I].Type == AVMEDIA_TYPE_AUDIO && F->sample_rate > 0)
      return FLib.av_rescale(F->nb_samples, AV_TIME_BASE, F->sample_rate);
    const AVRational Rate = FStreams[I].FrameRate;
    return Rate.num > 0 ? FLib.av_rescale(AV_TIME_BASE, Rate.den, Rate.num) : 0;
  }

  TAVInputPtr FContext;
  int FPictureThreads = 0;  // of a picture decoder; 0: from the core budget
  // A range read again: the streams of the input it is a range of, whose steps it takes.
  const std::vector<TSourceStream>* FSteps = nullptr;
  std::vector<std::unique_ptr<TPictureFilter>> FFilters;  // per stream; none for a picture left as it is
  int64_t FOrigin = 0;                                    // the file's start time, microseconds
  std::vector<TAVPtr<AVCodecContext>> FDecoders;
  std::vector<bool> FActive;  // read and not yet past TimeLength
  std::vector<bool> FCopy;    // copied as packets, not decoded
  std::vector<int64_t> FNextTime;
  std::vector<int64_t> FPackets;  // read so far, per stream
  TAVPtr<AVPacket> FPacket;
  TAVPtr<AVFrame> FFrame;
  TAVPtr<AVFrame> FPicture;  // out of a picture step
  bool FEnded = false;
};

}  // namespace

std::unique_ptr<TEncoderInput> OpenEncoderInput(const TAVLib& Lib, const std::string& FileName,
                                                const TInputOptions& Options) {
  if (strcasecmp(Options.FileFormat.c_str(), "waveinput") == 0) return OpenWaveInput(Lib, FileName, Options);
  auto Input = std::make_unique<TFileInput>(Lib, FileName, Options);
  Input->Open();
  return Input;
}

}  // namespace ZaZorivOD::Engine
