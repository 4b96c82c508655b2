#include "Platform/ZaZorivOD/MediaIntegrity.h"

#include <algorithm>
#include <new>
#include <vector>

#include "Platform/ZaZorivOD/AVPtr.h"
#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"

namespace ZaZorivOD {

std::string CutShortByIndex(const TAVLib& Lib, AVFormatContext* Demuxer, int Stream,
                            const std::string& FileName) {
  if (!Demuxer->pb) return {};
  const int64_t Size = Lib.avio_size(Demuxer->pb);
  if (Size <= 0) return {};
  int64_t End = 0;
  AVStream* St = Demuxer->streams[Stream];
  const int Count = Lib.avformat_index_get_entries_count(St);
  for (int I = 0; I < Count; ++I) {
    const AVIndexEntry* Entry = Lib.avformat_index_get_entry(St, I);
    if (Entry) End = std::max(End, Entry->pos + Entry->size);
  }
  if (End <= Size) return {};
  return "\"" + FileName + "\" ends " + std::to_string(End - Size) +
         " bytes short of what its index lists for stream " + std::to_string(Stream) +
         ": the file is cut short or damaged";
}

namespace {

std::string ReadThrough(const TAVLib& Lib, const std::string& FileName, const std::function<void()>& Poll) {
  const std::string Quoted = "\"" + FileName + "\"";
  // Some damage FFmpeg only logs and then reads on: what the reading's own contexts log as an error
  // counts as a problem too. Declared first, so it outlives the contexts it watches.
  TLogErrorWatch Errors;
  const auto Logged = [&]() -> std::string {
    const std::string Line = Errors.FirstError();
    return Line.empty() ? Line : "reading " + Quoted + ": " + Line;
  };
  TAVInputPtr Demuxer;
  int Ret = OpenDemuxer(Lib, FileName, nullptr, nullptr, Demuxer, nullptr, &Errors);
  if (Ret < 0) return "cannot open " + Quoted + ": " + AVErrorText(Lib, Ret);
  AVFormatContext* Ctx = Demuxer.get();
  Ret = Lib.avformat_find_stream_info(Ctx, nullptr);
  if (Ret < 0) return "cannot read the streams of " + Quoted + ": " + AVErrorText(Lib, Ret);
  if (std::string Problem = Logged(); !Problem.empty()) return Problem;

  std::vector<TAVPtr<AVCodecContext>> Decoders(Ctx->nb_streams);
  for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
    const AVStream* St = Ctx->streams[I];
    const AVMediaType Type = St->codecpar->codec_type;
    if ((Type != AVMEDIA_TYPE_VIDEO && Type != AVMEDIA_TYPE_AUDIO) ||
        (St->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    Ret = OpenStreamDecoder(Lib, St, 0, Decoders[I], &Errors);
    if (Ret < 0)
      return "cannot decode stream " + std::to_string(I) + " of " + Quoted + ": " + AVErrorText(Lib, Ret);
  }
  TAVPtr<AVPacket> Packet(Lib.av_packet_alloc(), TAVFree{&Lib});
  TAVPtr<AVFrame> Frame(Lib.av_frame_alloc(), TAVFree{&Lib});
  if (!Packet || !Frame) throw std::bad_alloc();

  // A header whose picture size the stream does not have is damaged: a copy would carry it to players.
  std::vector<bool> SizeSeen(Ctx->nb_streams);
  const auto SizeProblem = [&](unsigned I) -> std::string {
    const AVCodecParameters* Header = Ctx->streams[I]->codecpar;
    if (Header->codec_type != AVMEDIA_TYPE_VIDEO || SizeSeen[I]) return {};
    SizeSeen[I] = true;
    if (Frame->width == Header->width && Frame->height == Header->height) return {};
    return "the header of " + Quoted + " gives its picture as " + std::to_string(Header->width) + "x" +
           std::to_string(Header->height) + ", its stream as " + std::to_string(Frame->width) + "x" +
           std::to_string(Frame->height) + ": the header is damaged";
  };
  // Sends Pkt (nullptr: the end) to the decoder of stream I and takes every frame it gives back.
  const auto Decode = [&](unsigned I, const AVPacket* Pkt) -> std::string {
    int R = Lib.avcodec_send_packet(Decoders[I].get(), Pkt);
    while (R >= 0) {
      R = Lib.avcodec_receive_frame(Decoders[I].get(), Frame.get());
      std::string Problem = R >= 0 ? SizeProblem(I) : std::string();
      Lib.av_frame_unref(Frame.get());
      if (!Problem.empty()) return Problem;
    }
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return {};
    return "decoding stream " + std::to_string(I) + " of " + Quoted + ": " + AVErrorText(Lib, R);
  };
  for (;;) {
    if (Poll) Poll();
    Ret = Lib.av_read_frame(Ctx, Packet.get());
    if (Ret == AVERROR_EOF) break;
    if (Ret == AVERROR(EAGAIN)) continue;
    if (Ret < 0) return "error reading " + Quoted + ": " + AVErrorText(Lib, Ret);
    const auto I = static_cast<unsigned>(Packet->stream_index);
    std::string Problem;
    if (Packet->flags & AV_PKT_FLAG_CORRUPT)
      Problem = "a damaged packet in stream " + std::to_string(I) + " of " + Quoted;
    else if (I < Decoders.size() && Decoders[I])
      Problem = Decode(I, Packet.get());
    if (Problem.empty()) Problem = Logged();
    Lib.av_packet_unref(Packet.get());
    if (!Problem.empty()) return Problem;
  }
  for (unsigned I = 0; I < Decoders.size(); ++I) {
    if (!Decoders[I]) continue;
    if (std::string Problem = Decode(I, nullptr); !Problem.empty()) return Problem;
    if (std::string Problem = CutShortByIndex(Lib, Ctx, static_cast<int>(I), FileName); !Problem.empty())
      return Problem;
  }
  return Logged();
}

}  // namespace

std::string ReadThroughProblem(const TAVLib& Lib, const std::string& FileName,
                               const std::function<void()>& Poll) {
  std::string Problem = ReadThrough(Lib, FileName, Poll);
  DeliverQueuedLogLines();  // what the decoders' threads said, now that they are gone
  return Problem;
}

int64_t MeasuredSoundEnd(const TAVLib& Lib, const std::string& FileName, const std::function<void()>& Poll) {
  const std::string Quoted = "\"" + FileName + "\"";
  TAVInputPtr Demuxer;
  int Ret = OpenDemuxer(Lib, FileName, nullptr, nullptr, Demuxer);
  if (Ret < 0) Engine::Fail("cannot open " + Quoted + ": " + AVErrorText(Lib, Ret));
  AVFormatContext* Ctx = Demuxer.get();
  Ret = Lib.avformat_find_stream_info(Ctx, nullptr);
  if (Ret < 0) Engine::Fail("cannot read the streams of " + Quoted + ": " + AVErrorText(Lib, Ret));
  const int Stream = Lib.av_find_best_stream(Ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (Stream < 0) return 0;
  for (unsigned I = 0; I < Ctx->nb_streams; ++I)
    if (static_cast<int>(I) != Stream) Ctx->streams[I]->discard = AVDISCARD_ALL;
  TAVPtr<AVPacket> Packet(Lib.av_packet_alloc(), TAVFree{&Lib});
  if (!Packet) throw std::bad_alloc();
  const AVRational TimeBase = Ctx->streams[Stream]->time_base;
  int64_t End = AV_NOPTS_VALUE;  // in the stream's time base
  for (;;) {
    if (Poll) Poll();
    Ret = Lib.av_read_frame(Ctx, Packet.get());
    if (Ret == AVERROR(EAGAIN)) continue;
    if (Ret < 0) break;  // the end, or damage: the sound ends where reading does
    const int64_t Time = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
    if (Packet->stream_index == Stream && Time != AV_NOPTS_VALUE)
      End = std::max(End == AV_NOPTS_VALUE ? Time : End, Time + std::max<int64_t>(Packet->duration, 0));
    Lib.av_packet_unref(Packet.get());
  }
  if (End == AV_NOPTS_VALUE) return 0;
  const int64_t FileStart = Ctx->start_time != AV_NOPTS_VALUE ? Ctx->start_time : 0;
  return std::max<int64_t>(Lib.av_rescale_q(End, TimeBase, AVRational{1, AV_TIME_BASE}) - FileStart, 0);
}

}  // namespace ZaZorivOD
