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
    : Lib(Lib), FName(std::move(Name)), FOptions(Options) {}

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
  const int64_t First = Time < 0 ? std::min(Count, Lib.av_rescale(-Time, Rate, AV_TIME_BASE)) : 0;
  const int64_t Last =
      Limit == INT64_MAX ? Count : std::min(Count, Lib.av_rescale(Limit - Time, Rate, AV_TIME_BASE));
  if (Last > First) {
    if (First > 0) {
      const auto Format = static_cast<AVSampleFormat>(Frame->format);
      const bool Planar = Lib.av_sample_fmt_is_planar(Format);
      const int Planes = Planar ? Frame->ch_layout.nb_channels : 1;
      const int64_t Offset =
          First * Lib.av_get_bytes_per_sample(Format) * (Planar ? 1 : Frame->ch_layout.nb_channels);
      for (int P = 0; P < Planes; ++P) Frame->extended_data[P] += Offset;
      if (Frame->extended_data != Frame->data)
        for (int P = 0; P < std::min(Planes, AV_NUM_DATA_POINTERS); ++P) Frame->data[P] += Offset;
    }
    Frame->nb_samples = static_cast<int>(Last - First);
    Sink.InputFrame(Stream, Frame, Time + Lib.av_rescale(First, AV_TIME_BASE, Rate));
  }
  return Time + Lib.av_rescale(Count, AV_TIME_BASE, Rate) < Limit;
}

namespace {

class TFileInput final : public TEncoderInput {
 public:
  TFileInput(const TAVLib& Lib, const std::string& FileName, const TInputOptions& Options)
      : TEncoderInput(Lib, FileName, Options), Context(nullptr, TAVInputClose{&Lib}) {}

  void Open() {
    TDictionary DemuxerOptions(Lib);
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
      Format = Lib.av_find_input_format(FOptions.FileFormat.c_str());
      if (!Format) Fail("unknown input format \"" + FOptions.FileFormat + "\"");
    }
    Check(Lib, OpenDemuxer(Lib, FName, Format, DemuxerOptions.Get(), Context),
          "cannot open \"" + FName + "\"");
    AVFormatContext* Raw = Context.get();
    if (const AVDictionaryEntry* Unused = DemuxerOptions.First())
      Fail("unknown input option \"" + std::string(Unused->key) + "\"");
    Check(Lib, Lib.avformat_find_stream_info(Raw, nullptr), "cannot read the streams of \"" + FName + "\"");
    Origin = Raw->start_time == AV_NOPTS_VALUE ? 0 : Raw->start_time;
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
        S.FrameRate = Lib.av_guess_frame_rate(Raw, Raw->streams[I], nullptr);
        S.SampleAspect = Par->sample_aspect_ratio;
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
    auto Input = std::make_unique<TFileInput>(Lib, FName, Options);
    Input->PictureThreads = 1;
    Input->Open();
    return Input;
  }

  bool CanDecode(int Stream, std::string& ErrMsg) const override {
    if (Lib.avcodec_find_decoder(FStreams[Stream].CodecId)) return true;
    ErrMsg = "no decoder for stream " + std::to_string(Stream) + " (" +
             Lib.avcodec_get_name(FStreams[Stream].CodecId) + ") of \"" + FName + "\"";
    return false;
  }

  void Begin(const std::vector<int>& Used, int /*TaskIndex*/) override {
    AVFormatContext* Ctx = Context.get();
    Decoders.clear();
    Decoders.resize(Ctx->nb_streams);
    Active.assign(Ctx->nb_streams, false);
    for (unsigned I = 0; I < Ctx->nb_streams; ++I) Ctx->streams[I]->discard = AVDISCARD_ALL;
    for (int I : Used) {
      AVStream* St = Ctx->streams[I];
      Check(Lib, OpenStreamDecoder(Lib, St, PictureThreads, Decoders[I]),
            "cannot open the decoder of stream " + std::to_string(I) + " (" +
                Lib.avcodec_get_name(St->codecpar->codec_id) + ") of \"" + FName + "\"");
      St->discard = AVDISCARD_DEFAULT;
      Active[I] = true;
    }
    NextTime.assign(Ctx->nb_streams, AV_NOPTS_VALUE);
    Packets.assign(Ctx->nb_streams, 0);
    Packet = NewPacket(Lib);
    Frame = NewFrame(Lib);
    Ended = false;
    if (FOptions.StartTime > 0) {
      const int64_t Target = Origin + FOptions.StartTime;
      const int Ret = Lib.avformat_seek_file(Ctx, -1, INT64_MIN, Target, Target, 0);
      if (Ret < 0)  // decoding from the start and dropping what comes before gives the same result
        FF_Logger()->Log(llWarning, "seeking \"" + FName + "\" failed: " + AVErrorText(Lib, Ret));
    }
  }

  bool Step(TFrameSink& Sink) override {
    if (Ended) return false;
    const int Ret = Lib.av_read_frame(Context.get(), Packet.get());
    if (Ret == AVERROR(EAGAIN)) return true;
    if (Ret == AVERROR_EOF) {
      for (size_t I = 0; I < Decoders.size(); ++I)
        if (Decoders[I] && Active[I]) Decode(Sink, static_cast<int>(I), nullptr);
      Ended = true;
      CheckComplete(Sink);
      return false;
    }
    Check(Lib, Ret, "error reading \"" + FName + "\"");
    const int I = Packet->stream_index;
    if (I >= 0 && I < static_cast<int>(Decoders.size()) && Decoders[I] && Active[I]) {
      const AVStream* St = Context->streams[I];
      const int64_t Ts = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
      if (Ts != AV_NOPTS_VALUE)
        FPosition = Lib.av_rescale_q(Ts, St->time_base, MicrosecondBase) - Origin -
                    std::max<int64_t>(FOptions.StartTime, 0);
      ++Packets[I];
      Decode(Sink, I, Packet.get());
    }
    Lib.av_packet_unref(Packet.get());
    if (std::none_of(Active.begin(), Active.end(), [](bool A) { return A; })) {
      Ended = true;  // every stream has passed the input's TimeLength
      return false;
    }
    return true;
  }

  void End() override {
    Decoders.clear();
    Packet.reset();
    Frame.reset();
  }

 private:
  // The demuxer has reached the end of the file while streams still wanted packets. The file is cut
  // short when its own index lists data beyond its end; a frame count from a stream header that is
  // not met is only worth a warning (AVI headers count loosely).
  void CheckComplete(TFrameSink& Sink) const {
    for (size_t I = 0; I < Decoders.size(); ++I) {
      if (!Decoders[I] || !Active[I]) continue;
      if (const std::string CutShort = CutShortByIndex(Lib, Context.get(), static_cast<int>(I), FName);
          !CutShort.empty())
        Fail(CutShort);
      const int64_t Listed = Context->streams[I]->nb_frames;
      if (FOptions.StartTime <= 0 && Listed > 0 && Packets[I] < Listed)
        Sink.InputMessage(llWarning, "\"" + FName + "\" ends after " + std::to_string(Packets[I]) +
                                         " of the " + std::to_string(Listed) +
                                         " packets its header gives for stream " + std::to_string(I));
    }
  }

  void Decode(TFrameSink& Sink, int I, const AVPacket* Pkt) {
    AVCodecContext* Dec = Decoders[I].get();
    int Ret = Lib.avcodec_send_packet(Dec, Pkt);
    if (Ret < 0 && Ret != AVERROR_EOF) {
      // A damaged packet: the decoder goes on with the next one.
      Sink.InputMessage(llError, "decoding stream " + std::to_string(I) + " of \"" + FName +
                                     "\": " + AVErrorText(Lib, Ret));
      return;
    }
    const AVStream* St = Context->streams[I];
    while (Active[I]) {
      Ret = Lib.avcodec_receive_frame(Dec, Frame.get());
      if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) break;
      if (Ret < 0) {
        Sink.InputMessage(llError, "decoding stream " + std::to_string(I) + " of \"" + FName +
                                       "\": " + AVErrorText(Lib, Ret));
        break;
      }
      int64_t Time;
      if (Frame->best_effort_timestamp != AV_NOPTS_VALUE)
        Time = Lib.av_rescale_q(Frame->best_effort_timestamp, St->time_base, MicrosecondBase) - Origin;
      else
        Time = NextTime[I] == AV_NOPTS_VALUE ? 0 : NextTime[I];
      NextTime[I] = Time + FrameLength(I, Frame.get());
      if (!Deliver(Sink, I, Frame.get(), Time)) Active[I] = false;
      Lib.av_frame_unref(Frame.get());
    }
  }

  int64_t FrameLength(int I, const AVFrame* F) const {
    if (FStreams[I].Type == AVMEDIA_TYPE_AUDIO && F->sample_rate > 0)
      return Lib.av_rescale(F->nb_samples, AV_TIME_BASE, F->sample_rate);
    const AVRational Rate = FStreams[I].FrameRate;
    return Rate.num > 0 ? Lib.av_rescale(AV_TIME_BASE, Rate.den, Rate.num) : 0;
  }

  TAVInputPtr Context;
  int PictureThreads = 0;  // of a picture decoder; 0: from the core budget
  int64_t Origin = 0;      // the file's start time, microseconds
  std::vector<TAVPtr<AVCodecContext>> Decoders;
  std::vector<bool> Active;  // decoded and not yet past TimeLength
  std::vector<int64_t> NextTime;
  std::vector<int64_t> Packets;  // read so far, per stream
  TAVPtr<AVPacket> Packet;
  TAVPtr<AVFrame> Frame;
  bool Ended = false;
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
