// The ladder run: the job's thread reads and decodes the source once, encodes the sound once, and hands
// every picture (shared, not copied) and every sound packet to each rendition's worker, which scales,
// encodes and muxes its own rendition. Each worker's queue is short, so memory stays bounded by a few
// pictures per rendition, and the slowest rendition sets the pace.
#include "Platform/ZaZorivOD/HlsLadder.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/CoreBudget.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Platform/ZaZorivOD/PictureFilter.h"
#include "Platform/ZiVovarivo/FileGuards.h"

namespace ZaZorivOD {

using namespace Engine;

namespace {

constexpr int LadderHeights[] = {1080, 720, 480, 360};
// Segments of 4 s: short enough for a player to switch soon, long enough for a plain web server.
constexpr int SegmentSeconds = 4;
// Pictures or packets waiting for one rendition's worker.
constexpr size_t QueueDepth = 8;

int EvenSide(double Side) {
  return std::max(2, 2 * static_cast<int>(std::lround(Side / 2)));
}

// "avc1.PPCCLL" from the encoder's sequence parameter set (Annex B or avcC extradata).
std::string AvcCodecsText(const AVCodecContext& Enc) {
  const uint8_t* Data = Enc.extradata;
  const int Size = Enc.extradata_size;
  const uint8_t* Sps = nullptr;
  if (Size >= 4 && Data[0] == 1) {
    Sps = Data + 1;
  } else {
    for (int I = 0; I + 6 < Size; ++I)
      if (Data[I] == 0 && Data[I + 1] == 0 && Data[I + 2] == 1 && (Data[I + 3] & 0x1f) == 7) {
        Sps = Data + I + 4;
        break;
      }
  }
  if (!Sps) Fail("the H.264 encoder gave no sequence parameter set");
  char Text[16];
  std::snprintf(Text, sizeof Text, "avc1.%02x%02x%02x", Sps[0], Sps[1], Sps[2]);
  return Text;
}

// One rendition: its scaler, encoder and muxer, driven by a worker thread from a short queue.
class TRendition {
 public:
  TRendition(const TAVLib& Lib, const THlsRung& Rung, const std::string& Folder, AVRational FrameRate,
             const AVCodecContext* Audio, int Threads)
      : FLib(Lib), FRung(Rung), FScaler(Lib, SWS_BICUBIC), FFrameRate(FrameRate) {
    FName = std::to_string(Rung.Height) + "p";
    const std::string Playlist = Folder + FName + ".m3u8";
    AVFormatContext* Raw = nullptr;
    Check(Lib, Lib.avformat_alloc_output_context2(&Raw, nullptr, "hls", Playlist.c_str()),
          "cannot set up the playlist \"" + Playlist + "\"");
    FMuxer = TOutputContextPtr(Raw, TOutputClose{&Lib});
    BindLogContext(Raw, FF_Logger());
    OpenVideoEncoder(Threads);
    AddStream(*FEncoder);
    if (Audio) AddStream(*Audio);
    TDictionary Options(Lib);
    Options.Set("hls_segment_type", "fmp4");
    Options.Set("hls_time", std::to_string(SegmentSeconds));
    Options.Set("hls_playlist_type", "vod");
    Options.Set("hls_list_size", "0");
    Options.Set("hls_flags", "independent_segments");
    Options.Set("hls_fmp4_init_filename", FName + "_init.mp4");
    Options.Set("hls_segment_filename", Folder + FName + "_%03d.m4s");
    Check(Lib, Lib.avformat_write_header(Raw, Options.Get()),
          "cannot write the playlist \"" + Playlist + "\"");
    FCodecs = AvcCodecsText(*FEncoder) + (Audio ? ",mp4a.40.2" : "");
  }

  ~TRendition() {
    {
      std::lock_guard Lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
    // A rendition stopped or failed on the way still closes the files its muxer opened; the folder
    // they are in is removed after.
    if (!FClosed) FLib.av_write_trailer(FMuxer.get());
  }
  TRendition(const TRendition&) = delete;
  TRendition& operator=(const TRendition&) = delete;

  const std::string& Name() const { return FName; }
  const std::string& Codecs() const { return FCodecs; }
  const THlsRung& Rung() const { return FRung; }

  void Start() {
    FThread = std::thread([this, Job = FF_Logger()] { Work(Job); });
  }

  // Queues a picture (Frame, its pts in frame ticks, Key forcing a key frame) or a sound packet; waits
  // while the queue is full. Fails with the worker's error when the worker failed.
  void Push(const AVFrame* Frame, bool Key, const AVPacket* Packet) {
    TItem Item;
    if (Frame) {
      Item.Frame = NewFrame(FLib);
      Check(FLib, FLib.av_frame_ref(Item.Frame.get(), Frame), "cannot pass a picture on");
      Item.Key = Key;
    } else if (Packet) {
      Item.Packet = NewPacket(FLib);
      Check(FLib, FLib.av_packet_ref(Item.Packet.get(), Packet), "cannot pass a packet on");
    }
    std::unique_lock Lock(FMutex);
    FChanged.wait(Lock, [this] { return FQueue.size() < QueueDepth || FFailed; });
    if (FFailed) Fail(FError);
    FQueue.push_back(std::move(Item));
    Lock.unlock();
    FChanged.notify_all();
  }

  // Queues the end, waits for the worker to flush and close its rendition, and fails with its error.
  void Finish() {
    Push(nullptr, false, nullptr);
    FThread.join();
    if (FFailed) Fail(FError);
  }

 private:
  struct TItem {
    TAVPtr<AVFrame> Frame;
    TAVPtr<AVPacket> Packet;
    bool Key = false;
  };

  void OpenVideoEncoder(int Threads) {
    const AVCodec* Codec = FLib.avcodec_find_encoder_by_name("libx264");
    if (!Codec) Fail("the encoder libx264 is not available");
    FEncoder = Own(FLib, FLib.avcodec_alloc_context3(Codec));
    if (!FEncoder) throw std::bad_alloc();
    BindLogContext(FEncoder.get(), FF_Logger());
    AVCodecContext& Enc = *FEncoder;
    Enc.width = FRung.Width;
    Enc.height = FRung.Height;
    Enc.pix_fmt = AV_PIX_FMT_YUV420P;
    Enc.framerate = FFrameRate;
    Enc.time_base = AVRational{FFrameRate.den, FFrameRate.num};
    Enc.sample_aspect_ratio = AVRational{1, 1};
    Enc.bit_rate = FRung.VideoBitrate;
    // A bounded peak keeps every segment near the playlist's BANDWIDTH, so players choose well.
    Enc.rc_max_rate = FRung.VideoBitrate * 3 / 2;
    Enc.rc_buffer_size = FRung.VideoBitrate * 2;
    // Key frames come only where they are forced, at the same times in every rendition.
    Enc.gop_size = 2 * SegmentSeconds * std::max(1, FFrameRate.num / std::max(1, FFrameRate.den)) + 1;
    if (FMuxer->oformat->flags & AVFMT_GLOBALHEADER) Enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    TDictionary Options(FLib);
    Options.Set("forced-idr", "1");
    Options.Set("x264-params", "threads=" + std::to_string(Threads) + ":scenecut=0:open-gop=0");
    Check(FLib, FLib.avcodec_open2(FEncoder.get(), Codec, Options.Get()), "cannot open the encoder libx264");
  }

  void AddStream(const AVCodecContext& Enc) {
    AVStream* Stream = FLib.avformat_new_stream(FMuxer.get(), nullptr);
    if (!Stream) throw std::bad_alloc();
    Check(FLib, FLib.avcodec_parameters_from_context(Stream->codecpar, &Enc), "stream parameters");
    Stream->time_base = Enc.time_base;
    FTimeBases.push_back(Enc.time_base);
  }

  void Work(TFFLogger* Job) {
    TJobHelperScope Helper(Job);
    try {
      for (;;) {
        TItem Item;
        {
          std::unique_lock Lock(FMutex);
          FChanged.wait(Lock, [this] { return !FQueue.empty() || FStop; });
          if (FStop) return;
          Item = std::move(FQueue.front());
          FQueue.pop_front();
        }
        FChanged.notify_all();
        if (Item.Frame) {
          EncodePicture(*Item.Frame, Item.Key);
        } else if (Item.Packet) {
          Write(*Item.Packet, 1);
        } else {
          Check(FLib, FLib.avcodec_send_frame(FEncoder.get(), nullptr), "cannot encode the picture");
          WriteEncoded();
          FClosed = true;
          Check(FLib, FLib.av_write_trailer(FMuxer.get()), "cannot finish the rendition " + FName);
          return;
        }
      }
    } catch (const std::exception& Error) {
      std::lock_guard Lock(FMutex);
      FError = Error.what();
      FFailed = true;
    }
    FChanged.notify_all();
  }

  void EncodePicture(const AVFrame& In, bool Key) {
    TAVPtr<AVFrame> Out = NewFrame(FLib);
    if (In.width == FRung.Width && In.height == FRung.Height && In.format == AV_PIX_FMT_YUV420P) {
      // The rung at the source's own size takes the decoded picture as it is (the encoder only reads it).
      Check(FLib, FLib.av_frame_ref(Out.get(), &In), "cannot pass a picture on");
    } else {
      SwsContext* Sws = FScaler.Get(In.width, In.height, static_cast<AVPixelFormat>(In.format), FRung.Width,
                                    FRung.Height, AV_PIX_FMT_YUV420P);
      if (!Sws) Fail("cannot scale the picture to " + FName);
      Out->format = AV_PIX_FMT_YUV420P;
      Out->width = FRung.Width;
      Out->height = FRung.Height;
      Check(FLib, FLib.av_frame_get_buffer(Out.get(), 0), "picture buffer");
      FLib.sws_scale(Sws, In.data, In.linesize, 0, In.height, Out->data, Out->linesize);
    }
    Out->pts = In.pts;
    Out->pict_type = Key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    Check(FLib, FLib.avcodec_send_frame(FEncoder.get(), Out.get()), "cannot encode the picture");
    WriteEncoded();
  }

  void WriteEncoded() {
    TAVPtr<AVPacket> Packet = NewPacket(FLib);
    for (;;) {
      const int Ret = FLib.avcodec_receive_packet(FEncoder.get(), Packet.get());
      if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return;
      Check(FLib, Ret, "cannot encode the picture");
      // Each picture lasts one tick, the last one too.
      if (Packet->duration <= 0) Packet->duration = 1;
      Write(*Packet, 0);
    }
  }

  void Write(AVPacket& Packet, int StreamIndex) {
    Packet.stream_index = StreamIndex;
    FLib.av_packet_rescale_ts(&Packet, FTimeBases[StreamIndex], FMuxer->streams[StreamIndex]->time_base);
    Check(FLib, FLib.av_interleaved_write_frame(FMuxer.get(), &Packet),
          "cannot write the rendition " + FName);
  }

  const TAVLib& FLib;
  const THlsRung FRung;
  TScaler FScaler;
  const AVRational FFrameRate;
  std::string FName;
  std::string FCodecs;
  TOutputContextPtr FMuxer;
  TAVPtr<AVCodecContext> FEncoder;
  std::vector<AVRational> FTimeBases;  // of the packets handed to each stream

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TItem> FQueue;
  bool FStop = false;
  bool FFailed = false;
  bool FClosed = false;  // the trailer was tried (by the worker, which the destructor joins first)
  std::string FError;
  std::thread FThread;
};

// The sound, encoded once as AAC for every rendition: cut to the published part, silence in front
// when the source's sound starts later than its picture.
class TLadderSound {
 public:
  TLadderSound(const TAVLib& Lib, const THlsLadderJob& Job, const AVChannelLayout& Layout)
      : FLib(Lib), FResampler(Lib, Layout, AV_SAMPLE_FMT_FLTP, Job.AudioSampleRate) {
    const AVCodec* Codec = Lib.avcodec_find_encoder_by_name("aac");
    if (!Codec) Fail("the encoder aac is not available");
    FEncoder = Own(Lib, Lib.avcodec_alloc_context3(Codec));
    if (!FEncoder) throw std::bad_alloc();
    BindLogContext(FEncoder.get(), FF_Logger());
    FEncoder->sample_rate = Job.AudioSampleRate;
    FEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    Check(Lib, Lib.av_channel_layout_copy(&FEncoder->ch_layout, &Layout), "channel layout");
    FEncoder->time_base = AVRational{1, Job.AudioSampleRate};
    FEncoder->bit_rate = Job.AudioBitrate;
    // The hls muxer's fragmented MP4 takes global headers.
    FEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(Lib, Lib.avcodec_open2(FEncoder.get(), Codec, nullptr), "cannot open the encoder aac");
    FFifo = TAVPtr<AVAudioFifo>(Lib.av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, Layout.nb_channels, 4096),
                                TAVFree{&Lib});
    if (!FFifo) throw std::bad_alloc();
    FStart = Job.Start;
    FEndSample = Job.Length > 0 ? Lib.av_rescale(Job.Length, Job.AudioSampleRate, AV_TIME_BASE) : INT64_MAX;
  }

  const AVCodecContext* Encoder() const { return FEncoder.get(); }

  // Takes a decoded frame whose first sample is at Time (microseconds in the source); Send gets every
  // packet ready.
  template <typename TSend>
  void Add(const AVFrame& Frame, int64_t Time, TSend Send) {
    if (!FResampler.Fits(Frame)) Check(FLib, FResampler.Prepare(Frame), "cannot convert the sound");
    TAVPtr<AVFrame> Converted = NewFrame(FLib);
    const int Rate = FEncoder->sample_rate;
    Converted->format = AV_SAMPLE_FMT_FLTP;
    Converted->sample_rate = Rate;
    Check(FLib, FLib.av_channel_layout_copy(&Converted->ch_layout, &FEncoder->ch_layout), "channel layout");
    SwrContext* Swr = FResampler.Get();
    const AVFrame* Samples = &Frame;
    if (Swr) {
      Converted->nb_samples = FLib.swr_get_out_samples(Swr, Frame.nb_samples);
      Check(FLib, FLib.av_frame_get_buffer(Converted.get(), 0), "sound buffer");
      const int Got = FLib.swr_convert(Swr, Converted->extended_data, Converted->nb_samples,
                                       const_cast<const uint8_t**>(Frame.extended_data), Frame.nb_samples);
      Check(FLib, Got, "cannot convert the sound");
      Converted->nb_samples = Got;
      Samples = Converted.get();
    }
    int Skip = 0;
    if (!FStarted) {
      // The first sound lines up with the picture's start: cut what comes before, fill what is missing.
      FStarted = true;
      const int64_t Offset = FLib.av_rescale(Time - FStart, Rate, AV_TIME_BASE);
      if (Offset < 0) Skip = static_cast<int>(std::min<int64_t>(-Offset, Samples->nb_samples));
      if (Offset > 0) WriteSilence(static_cast<int>(std::min<int64_t>(Offset, Rate * 10)));
    }
    const int64_t Room = FEndSample - FQueued;
    const int Count =
        static_cast<int>(std::min<int64_t>(Samples->nb_samples - Skip, std::max<int64_t>(Room, 0)));
    if (Count > 0) {
      std::vector<void*> Planes(Samples->ch_layout.nb_channels);
      for (size_t C = 0; C < Planes.size(); ++C)
        Planes[C] = Samples->extended_data[C] + static_cast<size_t>(Skip) * sizeof(float);
      Check(FLib, FLib.av_audio_fifo_write(FFifo.get(), Planes.data(), Count), "sound buffer");
      FQueued += Count;
    }
    Encode(false, Send);
  }

  // Encodes what is left and flushes the encoder.
  template <typename TSend>
  void Finish(TSend Send) {
    Encode(true, Send);
    Check(FLib, FLib.avcodec_send_frame(FEncoder.get(), nullptr), "cannot encode the sound");
    Receive(Send);
  }

 private:
  void WriteSilence(int Count) {
    TAVPtr<AVFrame> Silence = NewFrame(FLib);
    Silence->format = AV_SAMPLE_FMT_FLTP;
    Silence->nb_samples = Count;
    Check(FLib, FLib.av_channel_layout_copy(&Silence->ch_layout, &FEncoder->ch_layout), "channel layout");
    Check(FLib, FLib.av_frame_get_buffer(Silence.get(), 0), "sound buffer");
    FLib.av_samples_set_silence(Silence->extended_data, 0, Count, Silence->ch_layout.nb_channels,
                                AV_SAMPLE_FMT_FLTP);
    Check(FLib,
          FLib.av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(Silence->extended_data), Count),
          "sound buffer");
    FQueued += Count;
  }

  template <typename TSend>
  void Encode(bool Last, TSend& Send) {
    const int Size = FEncoder->frame_size;
    while (FLib.av_audio_fifo_size(FFifo.get()) >= Size ||
           (Last && FLib.av_audio_fifo_size(FFifo.get()) > 0)) {
      TAVPtr<AVFrame> Frame = NewFrame(FLib);
      Frame->format = AV_SAMPLE_FMT_FLTP;
      Frame->sample_rate = FEncoder->sample_rate;
      Frame->nb_samples = std::min(Size, FLib.av_audio_fifo_size(FFifo.get()));
      Check(FLib, FLib.av_channel_layout_copy(&Frame->ch_layout, &FEncoder->ch_layout), "channel layout");
      Check(FLib, FLib.av_frame_get_buffer(Frame.get(), 0), "sound buffer");
      FLib.av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(Frame->extended_data), Frame->nb_samples);
      Frame->pts = FEncoded;
      FEncoded += Frame->nb_samples;
      Check(FLib, FLib.avcodec_send_frame(FEncoder.get(), Frame.get()), "cannot encode the sound");
      Receive(Send);
    }
  }

  template <typename TSend>
  void Receive(TSend& Send) {
    TAVPtr<AVPacket> Packet = NewPacket(FLib);
    for (;;) {
      const int Ret = FLib.avcodec_receive_packet(FEncoder.get(), Packet.get());
      if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return;
      Check(FLib, Ret, "cannot encode the sound");
      Send(*Packet);
      FLib.av_packet_unref(Packet.get());
    }
  }

  const TAVLib& FLib;
  TResampler FResampler;
  TAVPtr<AVCodecContext> FEncoder;
  TAVPtr<AVAudioFifo> FFifo;
  int64_t FStart = 0;
  int64_t FEndSample = INT64_MAX;
  int64_t FQueued = 0;   // samples put in the buffer
  int64_t FEncoded = 0;  // samples handed to the encoder
  bool FStarted = false;
};

// The bit rates of a media playlist's segments: the highest of any segment and the average.
struct TPlaylistRates {
  int64_t Peak = 0;
  int64_t Average = 0;
};

TPlaylistRates MeasurePlaylist(const std::string& Folder, const std::string& Playlist) {
  std::ifstream In(Folder + Playlist);
  if (!In) Fail("cannot read the playlist " + Playlist);
  TPlaylistRates Rates;
  double Duration = -1, Total = 0;
  double Bits = 0;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("#EXTINF:", 0) == 0) {
      Duration = std::atof(Line.c_str() + 8);
    } else if (!Line.empty() && Line[0] != '#' && Duration > 0) {
      struct stat Info {};
      if (::stat((Folder + Line).c_str(), &Info) != 0) Fail("the segment " + Line + " is missing");
      const double SegmentBits = static_cast<double>(Info.st_size) * 8;
      Rates.Peak = std::max(Rates.Peak, static_cast<int64_t>(std::ceil(SegmentBits / Duration)));
      Bits += SegmentBits;
      Total += Duration;
      Duration = -1;
    }
  }
  if (Total <= 0) Fail("the playlist " + Playlist + " has no segment");
  Rates.Average = static_cast<int64_t>(std::ceil(Bits / Total));
  return Rates;
}

void WriteMasterPlaylist(const std::string& Folder,
                         const std::vector<std::unique_ptr<TRendition>>& Renditions, AVRational FrameRate) {
  std::ostringstream Text;
  Text << "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  char Rate[32];
  std::snprintf(Rate, sizeof Rate, "%.3f", static_cast<double>(FrameRate.num) / FrameRate.den);
  for (const std::unique_ptr<TRendition>& R : Renditions) {
    const std::string Playlist = R->Name() + ".m3u8";
    const TPlaylistRates Rates = MeasurePlaylist(Folder, Playlist);
    Text << "#EXT-X-STREAM-INF:BANDWIDTH=" << Rates.Peak << ",AVERAGE-BANDWIDTH=" << Rates.Average
         << ",RESOLUTION=" << R->Rung().Width << "x" << R->Rung().Height << ",FRAME-RATE=" << Rate
         << ",CODECS=\"" << R->Codecs() << "\"\n"
         << Playlist << "\n";
  }
  std::ofstream Out(Folder + HlsMasterName, std::ios::binary);
  Out << Text.str();
  Out.close();
  if (!Out) Fail("cannot write the master playlist");
}

// The source, its streams and decoders.
struct TLadderSource {
  TAVInputPtr Demuxer;
  int Video = -1;
  int Audio = -1;
  TAVPtr<AVCodecContext> VideoDecoder;
  TAVPtr<AVCodecContext> AudioDecoder;
  int64_t Origin = 0;  // the file's start time, microseconds
};

TLadderSource OpenSource(const TAVLib& Lib, const std::string& FileName) {
  TLadderSource S;
  Check(Lib, OpenDemuxer(Lib, FileName, nullptr, nullptr, S.Demuxer), "cannot open \"" + FileName + "\"");
  Check(Lib, Lib.avformat_find_stream_info(S.Demuxer.get(), nullptr),
        "cannot read the streams of \"" + FileName + "\"");
  S.Video = Lib.av_find_best_stream(S.Demuxer.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (S.Video < 0) Fail("No video stream");
  S.Audio = Lib.av_find_best_stream(S.Demuxer.get(), AVMEDIA_TYPE_AUDIO, -1, S.Video, nullptr, 0);
  Check(Lib, OpenStreamDecoder(Lib, S.Demuxer->streams[S.Video], 0, S.VideoDecoder),
        "cannot decode the picture of \"" + FileName + "\"");
  if (S.Audio >= 0 && OpenStreamDecoder(Lib, S.Demuxer->streams[S.Audio], 0, S.AudioDecoder) < 0)
    S.Audio = -1;
  if (S.Demuxer->start_time != AV_NOPTS_VALUE) S.Origin = S.Demuxer->start_time;
  return S;
}

}  // namespace

std::vector<THlsRung> HlsRungSizes(int Width, int Height) {
  std::vector<THlsRung> Rungs;
  if (Width <= 0 || Height <= 0) return Rungs;
  for (const int H : LadderHeights)
    if (H <= Height) Rungs.push_back({EvenSide(static_cast<double>(Width) * H / Height), H, 0});
  if (Rungs.empty()) Rungs.push_back({EvenSide(Width), EvenSide(Height), 0});
  return Rungs;
}

void MakeHlsLadder(const TAVLib& Lib, const THlsLadderJob& Job) {
  if (Job.Rungs.empty()) Fail("the ladder has no rendition");
  TLadderSource Source = OpenSource(Lib, Job.Source);
  AVStream* VideoStream = Source.Demuxer->streams[Source.Video];
  AVRational FrameRate = Lib.av_guess_frame_rate(Source.Demuxer.get(), VideoStream, nullptr);
  if (FrameRate.num <= 0 || FrameRate.den <= 0) FrameRate = AVRational{25, 1};
  const AVRational Tick{FrameRate.den, FrameRate.num};
  int64_t Length = Job.Length;
  if (Length <= 0 && Source.Demuxer->duration > 0) Length = Source.Demuxer->duration - Job.Start;
  const int64_t End = Length > 0 ? Job.Start + Length : INT64_MAX;

  ZiVovarivo::TAtomicFolder Folder(Job.Folder);
  std::unique_ptr<TLadderSound> Sound;
  if (Source.Audio >= 0) {
    TChannelLayout Stereo(Lib);
    Stereo.AssignDefault(2);
    THlsLadderJob Cut = Job;
    Cut.Length = Length;
    Sound = std::make_unique<TLadderSound>(Lib, Cut, *Stereo);
  }
  // x264's frame threads, from the budget, shared by the rungs as their pictures' sizes are.
  double Pixels = 0;
  for (const THlsRung& Rung : Job.Rungs) Pixels += static_cast<double>(Rung.Width) * Rung.Height;
  std::vector<std::unique_ptr<TRendition>> Renditions;
  for (const THlsRung& Rung : Job.Rungs) {
    const double Share = static_cast<double>(Rung.Width) * Rung.Height / Pixels;
    const int Threads = std::clamp(static_cast<int>(std::lround(CoreBudget() * 1.5 * Share)), 1, 128);
    Renditions.push_back(std::make_unique<TRendition>(Lib, Rung, Folder.TempPath(), FrameRate,
                                                      Sound ? Sound->Encoder() : nullptr, Threads));
  }
  for (const std::unique_ptr<TRendition>& R : Renditions) R->Start();

  if (Job.Start > 0)
    Lib.avformat_seek_file(Source.Demuxer.get(), -1, INT64_MIN, Source.Origin + Job.Start,
                           Source.Origin + Job.Start, 0);

  const auto SendSound = [&Renditions](const AVPacket& Packet) {
    for (const std::unique_ptr<TRendition>& R : Renditions) R->Push(nullptr, false, &Packet);
  };
  int64_t LastTicks = -1, NextKeyTicks = 0, Reached = 0;
  const int64_t SegmentTicks =
      Lib.av_rescale_q(SegmentSeconds * int64_t{AV_TIME_BASE}, MicrosecondBase, Tick);
  auto LastReport = std::chrono::steady_clock::now();
  const auto Report = [&](bool Always) {
    DeliverQueuedLogLines();
    const auto Now = std::chrono::steady_clock::now();
    if (!Always && Now - LastReport < std::chrono::milliseconds(40)) return;
    LastReport = Now;
    if (Job.Progress) Job.Progress(Reached, std::max<int64_t>(Length, 0));
  };
  const auto TimeOf = [&](const AVFrame& Frame, const AVStream& Stream) {
    const int64_t Ts =
        Frame.best_effort_timestamp != AV_NOPTS_VALUE ? Frame.best_effort_timestamp : Frame.pts;
    return Ts == AV_NOPTS_VALUE ? -1
                                : Lib.av_rescale_q(Ts, Stream.time_base, MicrosecondBase) - Source.Origin;
  };
  // Pictures as they are shown: turned upright and deinterlaced, as the engine's other runs show them.
  TPictureSteps Steps;
  Steps.Orientation = StreamOrientation(Lib, VideoStream);
  Steps.Fields = StreamFieldOrder(*VideoStream->codecpar);
  if (Steps.Fields == foUnknown)
    Steps.Fields = FirstPictureFieldOrder(Lib, Job.Source, nullptr, Source.Video);
  std::unique_ptr<TPictureFilter> Filter;
  if (Steps.Any()) Filter = std::make_unique<TPictureFilter>(Lib, Steps);
  TAVPtr<AVFrame> Frame = NewFrame(Lib);
  TAVPtr<AVFrame> Picture = NewFrame(Lib);
  // Hands a picture of the published part, at Time (microseconds in the source), to every rendition.
  const auto Deliver = [&](AVFrame& Shown, int64_t Time) {
    if ((Time >= 0 && Time < Job.Start) || Time >= End) return;
    int64_t Ticks = Time >= 0 ? Lib.av_rescale_q(Time - Job.Start, MicrosecondBase, Tick) : LastTicks + 1;
    Ticks = std::max(Ticks, LastTicks + 1);
    LastTicks = Ticks;
    const bool Key = Ticks >= NextKeyTicks;
    while (NextKeyTicks <= Ticks) NextKeyTicks += SegmentTicks;
    Shown.pts = Ticks;
    for (const std::unique_ptr<TRendition>& R : Renditions) R->Push(&Shown, Key, nullptr);
    Reached = Lib.av_rescale_q(Ticks, Tick, MicrosecondBase);
    Report(false);
  };
  const auto Filtered = [&](AVFrame* Decoded, int64_t Time) {
    if (Decoded) Decoded->pts = Time;
    Check(Lib, Filter->Send(Decoded), "cannot process the pictures of \"" + Job.Source + "\"");
    for (int Ret; (Ret = Filter->Receive(Picture.get())) != AVERROR(EAGAIN) && Ret != AVERROR_EOF;) {
      Check(Lib, Ret, "cannot process the pictures of \"" + Job.Source + "\"");
      Deliver(*Picture, Picture->pts);
      Lib.av_frame_unref(Picture.get());
    }
  };
  const auto TakePictures = [&] {
    while (Lib.avcodec_receive_frame(Source.VideoDecoder.get(), Frame.get()) >= 0) {
      const int64_t Time = TimeOf(*Frame, *VideoStream);
      if (Filter) {
        Filtered(Frame.get(), Time);
      } else {
        Deliver(*Frame, Time);
      }
      Lib.av_frame_unref(Frame.get());
    }
  };
  const auto TakeSound = [&] {
    AVStream& Stream = *Source.Demuxer->streams[Source.Audio];
    while (Lib.avcodec_receive_frame(Source.AudioDecoder.get(), Frame.get()) >= 0) {
      const int64_t Time = TimeOf(*Frame, Stream);
      if (Time < End) Sound->Add(*Frame, std::max<int64_t>(Time, 0), SendSound);
      Lib.av_frame_unref(Frame.get());
    }
  };

  TAVPtr<AVPacket> Packet = NewPacket(Lib);
  for (;;) {
    const int Ret = Lib.av_read_frame(Source.Demuxer.get(), Packet.get());
    if (Ret == AVERROR_EOF) break;
    Check(Lib, Ret, "cannot read \"" + Job.Source + "\"");
    if (Packet->stream_index == Source.Video) {
      Check(Lib, Lib.avcodec_send_packet(Source.VideoDecoder.get(), Packet.get()),
            "cannot decode the picture");
      TakePictures();
    } else if (Packet->stream_index == Source.Audio) {
      // A damaged sound packet is left out, as a player would.
      if (Lib.avcodec_send_packet(Source.AudioDecoder.get(), Packet.get()) >= 0) TakeSound();
    }
    Lib.av_packet_unref(Packet.get());
    Report(false);
  }
  Lib.avcodec_send_packet(Source.VideoDecoder.get(), nullptr);
  TakePictures();
  if (Filter) Filtered(nullptr, 0);
  if (Sound) {
    Lib.avcodec_send_packet(Source.AudioDecoder.get(), nullptr);
    TakeSound();
    Sound->Finish(SendSound);
  }
  if (LastTicks < 0) Fail("no picture of \"" + Job.Source + "\" could be decoded");
  for (const std::unique_ptr<TRendition>& R : Renditions) R->Finish();
  Report(true);
  WriteMasterPlaylist(Folder.TempPath(), Renditions, FrameRate);
  Renditions.clear();
  Folder.Commit();
}

}  // namespace ZaZorivOD
