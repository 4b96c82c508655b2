#include "Support/TestMedia.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Support/Tools.h"

namespace TestSupport {

namespace {

struct TFree {
  void operator()(AVCodecContext* P) const { avcodec_free_context(&P); }
  void operator()(AVFrame* P) const { av_frame_free(&P); }
  void operator()(AVPacket* P) const { av_packet_free(&P); }
  void operator()(SwrContext* P) const { swr_free(&P); }
  void operator()(SwsContext* P) const { sws_freeContext(P); }
  void operator()(AVDictionary* P) const { av_dict_free(&P); }
};
template <typename T>
using TPtr = std::unique_ptr<T, TFree>;

struct TInputClose {
  void operator()(AVFormatContext* P) const { avformat_close_input(&P); }
};
using TInputPtr = std::unique_ptr<AVFormatContext, TInputClose>;

struct TOutputClose {
  void operator()(AVFormatContext* P) const {
    if (!(P->oformat->flags & AVFMT_NOFILE)) avio_closep(&P->pb);
    avformat_free_context(P);
  }
};
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputClose>;

std::string ErrorText(int Code) {
  char Text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(Code, Text, sizeof(Text));
  return Text;
}

// Throws with the step, the file and FFmpeg's text when Code is an error; returns it otherwise.
int Check(int Code, const std::string& What, const std::string& Path) {
  if (Code < 0) throw std::runtime_error(What + " (" + Path + "): " + ErrorText(Code));
  return Code;
}

template <typename T>
T* CheckPtr(T* Ptr, const std::string& What, const std::string& Path) {
  if (!Ptr) throw std::runtime_error(What + " (" + Path + ")");
  return Ptr;
}

// ---- the frame-number picture
// -------------------------------------------------------------------------------

constexpr int GridColumns = 5, GridRows = 4, NumberBits = 16, CheckBits = 4;

int CheckValueOf(int Number) {
  return (__builtin_popcount(static_cast<unsigned>(Number)) + 5) & 15;
}

// The cell pattern of Number: NumberBits bits of the number, then CheckBits of its check value.
bool CellIsWhite(int Number, int Cell) {
  if (Cell < NumberBits) return (Number >> Cell) & 1;
  return (CheckValueOf(Number) >> (Cell - NumberBits)) & 1;
}

void DrawFrameNumber(AVFrame* Frame, int Number) {
  const int W = Frame->width, H = Frame->height;
  for (int Y = 0; Y < H; ++Y) {
    uint8_t* Row = Frame->data[0] + static_cast<ptrdiff_t>(Y) * Frame->linesize[0];
    const int CellRow = std::min(Y * GridRows / H, GridRows - 1);
    for (int X = 0; X < W; ++X) {
      const int CellColumn = std::min(X * GridColumns / W, GridColumns - 1);
      Row[X] = CellIsWhite(Number, CellRow * GridColumns + CellColumn) ? 235 : 16;
    }
  }
  for (int Plane = 1; Plane < 3; ++Plane)
    for (int Y = 0; Y < (H + 1) / 2; ++Y)
      std::fill_n(Frame->data[Plane] + static_cast<ptrdiff_t>(Y) * Frame->linesize[Plane], (W + 1) / 2, 128);
}

// Draws Number on Frame as it is shown turned clockwise by Rotation degrees, then mirrored: the
// picture stored in Frame reads back only once it is turned so.
void DrawShownFrameNumber(AVFrame* Frame, AVFrame* Shown, int Number, int Rotation, bool Mirrored) {
  DrawFrameNumber(Shown, Number);
  const int W = Frame->width, H = Frame->height;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      // Where the stored point (X, Y) is shown.
      int Xs = X, Ys = Y;
      if (Rotation == 90) Xs = H - 1 - Y, Ys = X;
      if (Rotation == 180) Xs = W - 1 - X, Ys = H - 1 - Y;
      if (Rotation == 270) Xs = Y, Ys = W - 1 - X;
      if (Mirrored) Xs = Shown->width - 1 - Xs;
      Frame->data[0][static_cast<ptrdiff_t>(Y) * Frame->linesize[0] + X] =
          Shown->data[0][static_cast<ptrdiff_t>(Ys) * Shown->linesize[0] + Xs];
    }
  for (int Plane = 1; Plane < 3; ++Plane)
    for (int Y = 0; Y < (H + 1) / 2; ++Y)
      std::fill_n(Frame->data[Plane] + static_cast<ptrdiff_t>(Y) * Frame->linesize[Plane], (W + 1) / 2, 128);
}

// Reads the grid through Brightness(x, y), 0..255.
template <typename TBrightness>
int ReadGrid(int Width, int Height, TBrightness Brightness) {
  if (Width < GridColumns * 4 || Height < GridRows * 4) return -1;
  int Number = 0, Check = 0;
  for (int Cell = 0; Cell < GridColumns * GridRows; ++Cell) {
    const int C = Cell % GridColumns, R = Cell / GridColumns;
    const int X0 = C * Width / GridColumns, X1 = (C + 1) * Width / GridColumns;
    const int Y0 = R * Height / GridRows, Y1 = (R + 1) * Height / GridRows;
    // The middle half of the cell, away from its edges where compression smears.
    long Sum = 0, Count = 0;
    for (int Y = Y0 + (Y1 - Y0) / 4; Y < Y1 - (Y1 - Y0) / 4; ++Y)
      for (int X = X0 + (X1 - X0) / 4; X < X1 - (X1 - X0) / 4; ++X) {
        Sum += Brightness(X, Y);
        ++Count;
      }
    const long Mean = Count ? Sum / Count : 0;
    if (Mean > 70 && Mean < 180) return -1;  // neither black nor white: not a clean picture
    const int Bit = Mean >= 180;
    if (Cell < NumberBits)
      Number |= Bit << Cell;
    else
      Check |= Bit << (Cell - NumberBits);
  }
  return Check == CheckValueOf(Number) ? Number : -1;
}

// ---- writing
// ------------------------------------------------------------------------------------------------

struct TDefaults {
  const char* Muxer;
  const char* Video;
  const char* Audio;
};

constexpr TDefaults ContainerDefaults[] = {
    {"mp4", "libx264", "aac"},
    {"mov", "libx264", "aac"},
    {"matroska", "libx264", "aac"},
    {"webm", "libvpx", "libvorbis"},
    {"ogg", "libtheora", "libvorbis"},
    {"mpeg", "mpeg2video", "mp2"},
    {"dvd", "mpeg2video", "mp2"},
    {"vob", "mpeg2video", "mp2"},
    {"avi", "mpeg4", "libmp3lame"},
    {"mp3", "", "libmp3lame"},
    {"wav", "", "pcm_s16le"},
    {"flac", "", "flac"},
    {"ipod", "", "aac"},
    {"mpegts", "libx264", "aac"},
    {"flv", "libx264", "aac"},
};

const TDefaults* DefaultsOf(const char* Muxer) {
  for (const auto& D : ContainerDefaults)
    if (std::string(D.Muxer) == Muxer) return &D;
  return nullptr;
}

// One encoded stream of the file being written.
struct TEncoderStream {
  AVStream* Stream = nullptr;
  TPtr<AVCodecContext> Codec;
  TPtr<AVFrame> Frame;
  int64_t Next = 0;   // the next frame's pts, in the codec's time base
  int64_t Total = 0;  // frames (video) or sample frames (audio) to write
  bool Flushed = false;
};

void StoreSample(AVFrame* Frame, int Index, int Channel, double Value) {
  const auto Format = static_cast<AVSampleFormat>(Frame->format);
  const bool Planar = av_sample_fmt_is_planar(Format);
  const int Channels = Frame->ch_layout.nb_channels;
  uint8_t* Base = Frame->extended_data[Planar ? Channel : 0];
  const int Slot = Planar ? Index : Index * Channels + Channel;
  Value = std::clamp(Value, -1.0, 1.0);
  switch (av_get_packed_sample_fmt(Format)) {
    case AV_SAMPLE_FMT_U8:
      Base[Slot] = static_cast<uint8_t>(std::lround(Value * 127) + 128);
      break;
    case AV_SAMPLE_FMT_S16:
      reinterpret_cast<int16_t*>(Base)[Slot] = static_cast<int16_t>(std::lround(Value * 32767));
      break;
    case AV_SAMPLE_FMT_S32:
      reinterpret_cast<int32_t*>(Base)[Slot] = static_cast<int32_t>(std::llround(Value * 2147483647.0));
      break;
    case AV_SAMPLE_FMT_FLT:
      reinterpret_cast<float*>(Base)[Slot] = static_cast<float>(Value);
      break;
    case AV_SAMPLE_FMT_DBL:
      reinterpret_cast<double*>(Base)[Slot] = Value;
      break;
    default:
      throw std::runtime_error("unsupported sample format");
  }
}

double ToneValue(const std::vector<TTone>& Tones, int Channel, double Time) {
  double Value = 0;
  for (const TTone& Tone : Tones) {
    if (Tone.Channel >= 0 && Tone.Channel != Channel) continue;
    if (Time < Tone.Start || (Tone.Length >= 0 && Time >= Tone.Start + Tone.Length)) continue;
    Value += Tone.Amplitude * std::sin(2 * M_PI * Tone.Frequency * Time);
  }
  return Value;
}

class TWriter {
 public:
  TWriter(const std::string& Path, const TMediaRecipe& Recipe) : FPath(Path), FRecipe(Recipe) {}

  void Write() {
    AVFormatContext* Raw = nullptr;
    Check(avformat_alloc_output_context2(
              &Raw, nullptr, FRecipe.Format.empty() ? nullptr : FRecipe.Format.c_str(), FPath.c_str()),
          "no muxer", FPath);
    FOutput.reset(Raw);
    const TDefaults* Defaults = DefaultsOf(FOutput->oformat->name);
    auto CodecName = [&](const std::string& Chosen, bool Video) -> std::string {
      if (!Chosen.empty()) return Chosen;
      if (!Defaults)
        throw std::runtime_error("no default codec for muxer " + std::string(FOutput->oformat->name));
      return Video ? Defaults->Video : Defaults->Audio;
    };
    if (FRecipe.Audio && FRecipe.AudioFirst) AddAudio(CodecName(FRecipe.AudioCodec, false));
    if (FRecipe.Video) AddVideo(CodecName(FRecipe.VideoCodec, true));
    if (FRecipe.Audio && !FRecipe.AudioFirst) AddAudio(CodecName(FRecipe.AudioCodec, false));
    if (!(FOutput->oformat->flags & AVFMT_NOFILE))
      Check(avio_open(&FOutput->pb, FPath.c_str(), AVIO_FLAG_WRITE), "cannot create", FPath);
    Check(avformat_write_header(FOutput.get(), nullptr), "cannot write the header", FPath);
    TPtr<AVPacket> Packet(CheckPtr(av_packet_alloc(), "out of memory", FPath));
    for (;;) {
      TEncoderStream* Next = nullptr;
      for (TEncoderStream* S : {&FVideo, &FAudio}) {
        if (!S->Codec || S->Flushed) continue;
        if (!Next || av_compare_ts(S->Next, S->Codec->time_base, Next->Next, Next->Codec->time_base) < 0)
          Next = S;
      }
      if (!Next) break;
      if (Next->Next >= Next->Total) {
        Encode(*Next, nullptr, Packet.get());
        Next->Flushed = true;
        continue;
      }
      Encode(*Next, Next == &FVideo ? VideoFrame() : AudioFrame(), Packet.get());
    }
    Check(av_write_trailer(FOutput.get()), "cannot write the trailer", FPath);
  }

 private:
  const std::string FPath;
  const TMediaRecipe& FRecipe;
  TOutputPtr FOutput;
  TEncoderStream FVideo, FAudio;
  TPtr<AVFrame> FShown;  // the picture as shown, for a stream with a display matrix

  TPtr<AVCodecContext> NewCodec(const std::string& Name, const AVCodec*& Codec) {
    Codec = avcodec_find_encoder_by_name(Name.c_str());
    if (!Codec) throw std::runtime_error("no encoder " + Name + " (" + FPath + ")");
    TPtr<AVCodecContext> Context(CheckPtr(avcodec_alloc_context3(Codec), "out of memory", FPath));
    if (FOutput->oformat->flags & AVFMT_GLOBALHEADER) Context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return Context;
  }

  void Open(TEncoderStream& S, const AVCodec* Codec, AVDictionary* Options) {
    TPtr<AVDictionary> Owned(Options);
    AVDictionary* Raw = Owned.release();
    const int Ret = avcodec_open2(S.Codec.get(), Codec, &Raw);
    Owned.reset(Raw);
    Check(Ret, std::string("cannot open encoder ") + Codec->name, FPath);
    S.Stream = CheckPtr(avformat_new_stream(FOutput.get(), nullptr), "out of memory", FPath);
    S.Stream->time_base = S.Codec->time_base;
    Check(avcodec_parameters_from_context(S.Stream->codecpar, S.Codec.get()), "stream parameters", FPath);
    S.Frame.reset(CheckPtr(av_frame_alloc(), "out of memory", FPath));
  }

  void AddVideo(const std::string& Name) {
    const AVCodec* Codec = nullptr;
    FVideo.Codec = NewCodec(Name, Codec);
    AVCodecContext* C = FVideo.Codec.get();
    C->width = FRecipe.Width;
    C->height = FRecipe.Height;
    C->time_base = AVRational{FRecipe.FrameRateDen, FRecipe.FrameRateNum};
    C->framerate = AVRational{FRecipe.FrameRateNum, FRecipe.FrameRateDen};
    C->pix_fmt = AV_PIX_FMT_YUV420P;
    C->sample_aspect_ratio = AVRational{FRecipe.SampleAspectNum, FRecipe.SampleAspectDen};
    C->gop_size = FRecipe.GopSize > 0 ? FRecipe.GopSize : 1 << 30;
    const double Fps = double(FRecipe.FrameRateNum) / FRecipe.FrameRateDen;
    C->bit_rate = std::max<int64_t>(400000, static_cast<int64_t>(FRecipe.Width * FRecipe.Height * Fps * 0.2));
    AVDictionary* Options = nullptr;
    if (Name == "libx264") {
      C->bit_rate = 0;  // constant quality
      av_dict_set(&Options, "preset", "ultrafast", 0);
      if (FRecipe.GopSize <= 0) av_dict_set(&Options, "x264-params", "keyint=infinite:scenecut=0", 0);
    } else if (Name == "libvpx" || Name == "libvpx-vp9") {
      av_dict_set(&Options, "deadline", "realtime", 0);
      av_dict_set(&Options, "cpu-used", "8", 0);
    }
    for (const auto& [Key, Value] : FRecipe.VideoOptions)
      av_dict_set(&Options, Key.c_str(), Value.c_str(), 0);
    Open(FVideo, Codec, Options);
    FVideo.Total = std::llround(FRecipe.Duration * Fps);
    FVideo.Frame->format = C->pix_fmt;
    FVideo.Frame->width = C->width;
    FVideo.Frame->height = C->height;
    Check(av_frame_get_buffer(FVideo.Frame.get(), 0), "out of memory", FPath);
    if (FRecipe.Rotation != 0 || FRecipe.Mirrored) {
      auto* Matrix = reinterpret_cast<int32_t*>(
          av_stream_new_side_data(FVideo.Stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      CheckPtr(Matrix, "out of memory", FPath);
      // The matrix maps the stored picture onto the screen, whose y axis points down: its angle
      // turns clockwise there (ffprobe reports it negated: -90 for a phone's portrait video).
      av_display_rotation_set(Matrix, FRecipe.Rotation);
      if (FRecipe.Mirrored) av_display_matrix_flip(Matrix, 1, 0);
      const bool Sideways = FRecipe.Rotation == 90 || FRecipe.Rotation == 270;
      FShown.reset(CheckPtr(av_frame_alloc(), "out of memory", FPath));
      FShown->format = C->pix_fmt;
      FShown->width = Sideways ? C->height : C->width;
      FShown->height = Sideways ? C->width : C->height;
      Check(av_frame_get_buffer(FShown.get(), 0), "out of memory", FPath);
    }
  }

  void AddAudio(const std::string& Name) {
    const AVCodec* Codec = nullptr;
    FAudio.Codec = NewCodec(Name, Codec);
    AVCodecContext* C = FAudio.Codec.get();
    if (!FRecipe.SampleFormat.empty()) {
      C->sample_fmt = av_get_sample_fmt(FRecipe.SampleFormat.c_str());
      if (C->sample_fmt == AV_SAMPLE_FMT_NONE)
        throw std::runtime_error("unknown sample format " + FRecipe.SampleFormat);
    } else {
      C->sample_fmt = Codec->sample_fmts ? Codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    }
    C->sample_rate = FRecipe.SampleRate;
    av_channel_layout_default(&C->ch_layout, FRecipe.Channels);
    C->time_base = AVRational{1, FRecipe.SampleRate};
    if (FRecipe.AudioBitrate > 0) C->bit_rate = FRecipe.AudioBitrate;
    Open(FAudio, Codec, nullptr);
    FAudio.Total = std::llround(FRecipe.Duration * FRecipe.SampleRate);
  }

  AVFrame* VideoFrame() {
    AVFrame* F = FVideo.Frame.get();
    Check(av_frame_make_writable(F), "out of memory", FPath);
    const int Number = FRecipe.FirstFrameNumber + static_cast<int>(FVideo.Next);
    if (FShown)
      DrawShownFrameNumber(F, FShown.get(), Number, FRecipe.Rotation, FRecipe.Mirrored);
    else
      DrawFrameNumber(F, Number);
    F->pts = FVideo.Next++;
    return F;
  }

  AVFrame* AudioFrame() {
    AVCodecContext* C = FAudio.Codec.get();
    AVFrame* F = FAudio.Frame.get();
    const bool AnySize = C->frame_size == 0 || (C->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const int FrameSize = C->frame_size > 0 ? C->frame_size : 1024;
    const int Left = static_cast<int>(std::min<int64_t>(FrameSize, FAudio.Total - FAudio.Next));
    // The last frame may be short only where the encoder takes that; else it is padded with silence.
    const bool Short = AnySize || (C->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    av_frame_unref(F);
    F->format = C->sample_fmt;
    F->sample_rate = C->sample_rate;
    Check(av_channel_layout_copy(&F->ch_layout, &C->ch_layout), "out of memory", FPath);
    F->nb_samples = Short ? Left : FrameSize;
    Check(av_frame_get_buffer(F, 0), "out of memory", FPath);
    for (int I = 0; I < F->nb_samples; ++I) {
      const double Time = double(FAudio.Next + I) / C->sample_rate;
      for (int Ch = 0; Ch < C->ch_layout.nb_channels; ++Ch)
        StoreSample(F, I, Ch, I < Left ? ToneValue(FRecipe.Tones, Ch, Time) : 0.0);
    }
    F->pts = FAudio.Next;
    FAudio.Next += F->nb_samples;
    return F;
  }

  void Encode(TEncoderStream& S, AVFrame* Frame, AVPacket* Packet) {
    Check(avcodec_send_frame(S.Codec.get(), Frame), "cannot encode", FPath);
    for (;;) {
      const int Ret = avcodec_receive_packet(S.Codec.get(), Packet);
      if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return;
      Check(Ret, "cannot encode", FPath);
      // Encoders leave a video packet's duration unset; without it MP4 cuts the last frame off.
      if (S.Codec->codec_type == AVMEDIA_TYPE_VIDEO && Packet->duration <= 0) Packet->duration = 1;
      av_packet_rescale_ts(Packet, S.Codec->time_base, S.Stream->time_base);
      Packet->stream_index = S.Stream->index;
      Check(av_interleaved_write_frame(FOutput.get(), Packet), "cannot write", FPath);
    }
  }
};

// ---- reading
// ------------------------------------------------------------------------------------------------

TInputPtr OpenInput(const std::string& Path) {
  AVFormatContext* Raw = nullptr;
  Check(avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr), "cannot open", Path);
  TInputPtr Input(Raw);
  Check(avformat_find_stream_info(Input.get(), nullptr), "cannot find the streams", Path);
  return Input;
}

TPtr<AVCodecContext> OpenDecoder(AVFormatContext* Input, int Index, const std::string& Path) {
  const AVStream* St = Input->streams[Index];
  const AVCodec* Codec = avcodec_find_decoder(St->codecpar->codec_id);
  if (!Codec) throw std::runtime_error("no decoder for stream " + std::to_string(Index) + " (" + Path + ")");
  TPtr<AVCodecContext> Context(CheckPtr(avcodec_alloc_context3(Codec), "out of memory", Path));
  Check(avcodec_parameters_to_context(Context.get(), St->codecpar), "decoder parameters", Path);
  Context->pkt_timebase = St->time_base;
  Check(avcodec_open2(Context.get(), Codec, nullptr), "cannot open the decoder", Path);
  return Context;
}

// Decodes every packet of the streams that have a decoder in Decoders (nullptr: skipped), calling
// OnFrame(stream index, frame) for each frame, the decoders flushed at the end.
template <typename TOnFrame>
void DecodeAll(AVFormatContext* Input, std::vector<TPtr<AVCodecContext>>& Decoders, const std::string& Path,
               TOnFrame OnFrame) {
  TPtr<AVPacket> Packet(CheckPtr(av_packet_alloc(), "out of memory", Path));
  TPtr<AVFrame> Frame(CheckPtr(av_frame_alloc(), "out of memory", Path));
  auto Drain = [&](int Index) {
    while (avcodec_receive_frame(Decoders[Index].get(), Frame.get()) == 0) {
      OnFrame(Index, Frame.get());
      av_frame_unref(Frame.get());
    }
  };
  while (av_read_frame(Input, Packet.get()) >= 0) {
    const int Index = Packet->stream_index;
    if (Index < static_cast<int>(Decoders.size()) && Decoders[Index]) {
      // A damaged packet is refused and skipped, as a player would.
      avcodec_send_packet(Decoders[Index].get(), Packet.get());
      Drain(Index);
    }
    av_packet_unref(Packet.get());
  }
  for (size_t Index = 0; Index < Decoders.size(); ++Index)
    if (Decoders[Index]) {
      avcodec_send_packet(Decoders[Index].get(), nullptr);
      Drain(static_cast<int>(Index));
    }
}

double SecondsOf(int64_t Value, AVRational TimeBase) {
  return Value * av_q2d(TimeBase);
}

int64_t FileStartOf(const AVFormatContext* Input) {
  return Input->start_time == AV_NOPTS_VALUE ? 0 : Input->start_time;
}

}  // namespace

void MakeMedia(const std::string& Path, const TMediaRecipe& Recipe) {
  if (!Recipe.Video && !Recipe.Audio)
    throw std::runtime_error("a media file needs video or audio (" + Path + ")");
  TWriter(Path, Recipe).Write();
}

void MakeAudio(const std::string& Path, double Duration, int SampleRate, int Channels,
               const std::vector<TTone>& Tones, const std::string& AudioCodec) {
  TMediaRecipe Recipe;
  Recipe.Video = false;
  Recipe.Audio = true;
  Recipe.Duration = Duration;
  Recipe.SampleRate = SampleRate;
  Recipe.Channels = Channels;
  Recipe.Tones = Tones;
  Recipe.AudioCodec = AudioCodec;
  MakeMedia(Path, Recipe);
}

void MakeMusic(const std::string& Path, double Duration) {
  std::vector<TTone> Tones;
  const double Levels[] = {0.04, 0.12, 0.25, 0.08, 0.18};
  for (int Phrase = 0; Phrase * 2.0 < Duration; ++Phrase) {
    for (const double Frequency : {220.0, 277.2, 329.6}) {
      TTone Tone;
      Tone.Frequency = Frequency * (1 + Phrase % 2);
      Tone.Start = Phrase * 2.0;
      Tone.Length = 2.0;
      Tone.Amplitude = Levels[Phrase % 5];
      Tones.push_back(Tone);
    }
  }
  MakeAudio(Path, Duration, 44100, 2, Tones);
}

void DamageFile(const std::string& Path, double From, double To) {
  const auto Size = std::filesystem::file_size(Path);
  std::fstream File(Path, std::ios::in | std::ios::out | std::ios::binary);
  if (!File) throw std::runtime_error("cannot open " + Path);
  std::mt19937 Random(12345);
  const auto Begin = static_cast<std::streamoff>(Size * From), End = static_cast<std::streamoff>(Size * To);
  File.seekp(Begin);
  for (std::streamoff I = Begin; I < End; ++I) File.put(static_cast<char>(Random()));
  if (!File) throw std::runtime_error("cannot damage " + Path);
}

void FlipBytes(const std::string& Path, double From, double To, int Count) {
  const auto Size = static_cast<double>(std::filesystem::file_size(Path));
  std::fstream File(Path, std::ios::in | std::ios::out | std::ios::binary);
  if (!File) throw std::runtime_error("cannot open " + Path);
  for (int I = 0; I < Count; ++I) {
    const auto At = static_cast<std::streamoff>(Size * (From + (To - From) * I / std::max(Count - 1, 1)));
    char Byte = 0;
    File.seekg(At);
    File.get(Byte);
    File.seekp(At);
    File.put(static_cast<char>(~Byte));
  }
  if (!File) throw std::runtime_error("cannot flip bytes of " + Path);
}

void TruncateFile(const std::string& Path, double Fraction) {
  std::filesystem::resize_file(Path, static_cast<uintmax_t>(std::filesystem::file_size(Path) * Fraction));
}

namespace {

// "fLaC", then the header of the first metadata block, then STREAMINFO's 34 bytes.
constexpr std::streamoff FlacStreamInfo = 8;
constexpr std::streamoff FlacStreamInfoSize = 34;

std::vector<uint8_t> ReadFlacStreamInfo(std::fstream& File, const std::string& Path) {
  std::vector<uint8_t> Info(FlacStreamInfoSize);
  char Magic[4] = {};
  File.read(Magic, 4);
  if (!File || std::string(Magic, 4) != "fLaC") throw std::runtime_error(Path + " is no FLAC file");
  File.seekg(FlacStreamInfo);
  File.read(reinterpret_cast<char*>(Info.data()), FlacStreamInfoSize);
  if (!File) throw std::runtime_error("cannot read the header of " + Path);
  return Info;
}

void WriteFlacStreamInfo(std::fstream& File, const std::vector<uint8_t>& Info, const std::string& Path) {
  File.seekp(FlacStreamInfo);
  File.write(reinterpret_cast<const char*>(Info.data()), FlacStreamInfoSize);
  if (!File) throw std::runtime_error("cannot write the header of " + Path);
}

}  // namespace

void SetFlacTotalSamples(const std::string& Path, uint64_t Samples) {
  std::fstream File(Path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> Info = ReadFlacStreamInfo(File, Path);
  // Bytes 10 to 17: sample rate (20 bits), channels (3), bits per sample (5), total samples (36).
  Info[13] = static_cast<uint8_t>((Info[13] & 0xF0) | ((Samples >> 32) & 0x0F));
  for (int I = 0; I < 4; ++I) Info[14 + I] = static_cast<uint8_t>(Samples >> (24 - 8 * I));
  WriteFlacStreamInfo(File, Info, Path);
}

void DamageFlacHeader(const std::string& Path) {
  std::fstream File(Path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> Info = ReadFlacStreamInfo(File, Path);
  for (uint8_t& Byte : Info) Byte = static_cast<uint8_t>(~Byte);
  WriteFlacStreamInfo(File, Info, Path);
}

namespace {

// Writes Value over the payload of the first element ID (one byte, a one-byte size) at or after From;
// the payload keeps its length, so Value must fit it. Returns where the element ends.
size_t SetEbmlUnsigned(std::vector<uint8_t>& Bytes, size_t From, uint8_t Id, uint64_t Value,
                       const std::string& Path) {
  for (size_t I = From; I + 2 < Bytes.size(); ++I) {
    if (Bytes[I] != Id || (Bytes[I + 1] & 0xF8) != 0x80) continue;
    const size_t Length = Bytes[I + 1] & 0x07;
    if (Length == 0 || I + 2 + Length > Bytes.size()) continue;
    if (Length < 8 && (Value >> (8 * Length)) != 0)
      throw std::runtime_error(Path + ": " + std::to_string(Value) + " does not fit its header field");
    for (size_t B = 0; B < Length; ++B)
      Bytes[I + 2 + B] = static_cast<uint8_t>(Value >> (8 * (Length - 1 - B)));
    return I + 2 + Length;
  }
  throw std::runtime_error(Path + " has no header field " + std::to_string(Id));
}

}  // namespace

void SetWebMPictureSize(const std::string& Path, uint32_t Width, uint32_t Height) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  In.close();
  // In the Tracks element (1654AE6B), the Video element (0xE0), then its PixelWidth (0xB0) and
  // PixelHeight (0xBA).
  const uint8_t TracksId[] = {0x16, 0x54, 0xAE, 0x6B};
  const auto Tracks = std::search(Bytes.begin(), Bytes.end(), std::begin(TracksId), std::end(TracksId));
  const auto Video = std::find(Tracks, Bytes.end(), uint8_t{0xE0});
  if (Video == Bytes.end()) throw std::runtime_error(Path + " has no video track header");
  const size_t AfterWidth =
      SetEbmlUnsigned(Bytes, static_cast<size_t>(Video - Bytes.begin()), 0xB0, Width, Path);
  SetEbmlUnsigned(Bytes, AfterWidth, 0xBA, Height, Path);
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

int ReadFrameNumber(const Rtl::TBitmap& Bitmap) {
  const int Bytes = Bitmap.BitsPerPixel() / 8;
  return ReadGrid(Bitmap.Width(), Bitmap.Height(), [&](int X, int Y) {
    const uint8_t* P = Bitmap.ScanLine(Y) + X * Bytes;
    return (P[0] + P[1] + P[2]) / 3;
  });
}

int ReadFrameNumber(const uint8_t* Luma, int Linesize, int Width, int Height) {
  return ReadGrid(Width, Height,
                  [&](int X, int Y) { return Luma[static_cast<ptrdiff_t>(Y) * Linesize + X]; });
}

int TMediaFacts::Count(const std::string& Kind) const {
  return static_cast<int>(
      std::count_if(Streams.begin(), Streams.end(), [&](const auto& S) { return S.Kind == Kind; }));
}

const TStreamFacts* TMediaFacts::First(const std::string& Kind) const {
  for (const auto& S : Streams)
    if (S.Kind == Kind) return &S;
  return nullptr;
}

TMediaFacts ProbeMedia(const std::string& Path) {
  TInputPtr Input = OpenInput(Path);
  TMediaFacts Facts;
  Facts.Format = Input->iformat->name;
  Facts.Duration = Input->duration == AV_NOPTS_VALUE ? 0 : Input->duration / double(AV_TIME_BASE);
  std::vector<TPtr<AVCodecContext>> Decoders(Input->nb_streams);
  std::vector<double> FirstTime(Input->nb_streams, 1e30), EndTime(Input->nb_streams, -1e30);
  for (unsigned I = 0; I < Input->nb_streams; ++I) {
    const AVStream* St = Input->streams[I];
    const AVCodecParameters* Par = St->codecpar;
    TStreamFacts S;
    const char* Kind = av_get_media_type_string(Par->codec_type);
    S.Kind = Kind ? Kind : "unknown";
    S.Codec = avcodec_get_name(Par->codec_id);
    S.Width = Par->width;
    S.Height = Par->height;
    const AVRational Rate = av_guess_frame_rate(Input.get(), const_cast<AVStream*>(St), nullptr);
    if (Par->codec_type == AVMEDIA_TYPE_VIDEO && Rate.num > 0 && Rate.den > 0) {
      S.FrameRateNum = Rate.num;
      S.FrameRateDen = Rate.den;
    }
    S.SampleRate = Par->sample_rate;
    S.Channels = Par->ch_layout.nb_channels;
    S.Duration = St->duration == AV_NOPTS_VALUE ? 0 : SecondsOf(St->duration, St->time_base);
    Facts.Streams.push_back(S);
    if (Par->codec_type == AVMEDIA_TYPE_VIDEO || Par->codec_type == AVMEDIA_TYPE_AUDIO)
      Decoders[I] = OpenDecoder(Input.get(), static_cast<int>(I), Path);
  }
  const double Start = FileStartOf(Input.get()) / double(AV_TIME_BASE);
  DecodeAll(Input.get(), Decoders, Path, [&](int Index, const AVFrame* Frame) {
    const AVStream* St = Input->streams[Index];
    TStreamFacts& S = Facts.Streams[Index];
    double Length;
    if (St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++S.FrameCount;
      Length = S.FrameRateNum > 0 ? double(S.FrameRateDen) / S.FrameRateNum : 0;
    } else {
      S.FrameCount += Frame->nb_samples;
      Length = double(Frame->nb_samples) / Frame->sample_rate;
    }
    if (Frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      const double Time = SecondsOf(Frame->best_effort_timestamp, St->time_base) - Start;
      FirstTime[Index] = std::min(FirstTime[Index], Time);
      EndTime[Index] = std::max(EndTime[Index], Time + Length);
    }
  });
  for (size_t I = 0; I < Facts.Streams.size(); ++I)
    if (EndTime[I] > FirstTime[I]) Facts.Streams[I].DecodedDuration = EndTime[I] - FirstTime[I];
  return Facts;
}

std::vector<TDecodedFrame> DecodeVideoFrames(const std::string& Path) {
  TInputPtr Input = OpenInput(Path);
  const int Index =
      Check(av_find_best_stream(Input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0), "no video", Path);
  std::vector<TPtr<AVCodecContext>> Decoders(Input->nb_streams);
  Decoders[Index] = OpenDecoder(Input.get(), Index, Path);
  AVStream* St = Input->streams[Index];
  const AVRational Rate = av_guess_frame_rate(Input.get(), St, nullptr);
  const double Start = FileStartOf(Input.get()) / double(AV_TIME_BASE);
  TPtr<SwsContext> Gray;
  std::vector<uint8_t> Luma;
  std::vector<TDecodedFrame> Frames;
  DecodeAll(Input.get(), Decoders, Path, [&](int, const AVFrame* Frame) {
    Gray.reset(sws_getCachedContext(Gray.release(), Frame->width, Frame->height,
                                    static_cast<AVPixelFormat>(Frame->format), Frame->width, Frame->height,
                                    AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
    CheckPtr(Gray.get(), "cannot convert frames", Path);
    Luma.resize(static_cast<size_t>(Frame->width) * Frame->height);
    uint8_t* Planes[1] = {Luma.data()};
    const int Lines[1] = {Frame->width};
    sws_scale(Gray.get(), Frame->data, Frame->linesize, 0, Frame->height, Planes, Lines);
    TDecodedFrame D;
    // A frame without a time (some demuxers leave the last one without) follows the one before.
    D.Time = Frame->best_effort_timestamp != AV_NOPTS_VALUE
                 ? SecondsOf(Frame->best_effort_timestamp, St->time_base) - Start
             : Frames.empty() ? 0
                              : Frames.back().Time + av_q2d(av_inv_q(Rate));
    D.Number = ReadFrameNumber(Luma.data(), Frame->width, Frame->width, Frame->height);
    D.Width = Frame->width;
    D.Height = Frame->height;
    D.KeyFrame = Frame->key_frame;
    Frames.push_back(D);
  });
  return Frames;
}

std::vector<int16_t> DecodeAudio(const std::string& Path, int SampleRate, int Channels) {
  TInputPtr Input = OpenInput(Path);
  const int Index =
      Check(av_find_best_stream(Input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0), "no audio", Path);
  std::vector<TPtr<AVCodecContext>> Decoders(Input->nb_streams);
  Decoders[Index] = OpenDecoder(Input.get(), Index, Path);
  TPtr<SwrContext> Resampler;
  AVChannelLayout OutLayout;
  av_channel_layout_default(&OutLayout, Channels);
  std::vector<int16_t> Pcm;
  auto Convert = [&](const AVFrame* Frame) {
    const int InSamples = Frame ? Frame->nb_samples : 0;
    const int Room = swr_get_out_samples(Resampler.get(), InSamples) + 1;
    for (;;) {
      const size_t Old = Pcm.size();
      Pcm.resize(Old + static_cast<size_t>(Room) * Channels);
      uint8_t* Out = reinterpret_cast<uint8_t*>(Pcm.data() + Old);
      const int Got =
          Check(swr_convert(Resampler.get(), &Out, Room,
                            Frame ? const_cast<const uint8_t**>(Frame->extended_data) : nullptr, InSamples),
                "cannot convert audio", Path);
      Pcm.resize(Old + static_cast<size_t>(Got) * Channels);
      if (Frame || Got == 0) return;
    }
  };
  DecodeAll(Input.get(), Decoders, Path, [&](int, const AVFrame* Frame) {
    if (!Resampler) {
      SwrContext* Raw = nullptr;
      AVChannelLayout InLayout;
      if (Frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&InLayout, Frame->ch_layout.nb_channels);
      else
        av_channel_layout_copy(&InLayout, &Frame->ch_layout);
      const int Ret =
          swr_alloc_set_opts2(&Raw, &OutLayout, AV_SAMPLE_FMT_S16, SampleRate, &InLayout,
                              static_cast<AVSampleFormat>(Frame->format), Frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&InLayout);
      Resampler.reset(Raw);
      Check(Ret, "cannot convert audio", Path);
      Check(swr_init(Raw), "cannot convert audio", Path);
    }
    Convert(Frame);
  });
  if (Resampler) Convert(nullptr);
  return Pcm;
}

double ToneLevel(const std::vector<int16_t>& Pcm, int Channels, int Channel, int SampleRate, double Frequency,
                 double Start, double Length) {
  const size_t Frames = Pcm.size() / Channels;
  const size_t First = std::min(Frames, static_cast<size_t>(std::max(0.0, Start) * SampleRate));
  const size_t Count = std::min(Frames - First, static_cast<size_t>(std::max(0.0, Length) * SampleRate));
  if (Count < 2) return 0;
  const double Coefficient = 2 * std::cos(2 * M_PI * Frequency / SampleRate);
  double S1 = 0, S2 = 0, WindowSum = 0;
  for (size_t I = 0; I < Count; ++I) {
    const double Window = 0.5 - 0.5 * std::cos(2 * M_PI * I / (Count - 1));  // Hann: little leakage
    const double X = Window * Pcm[(First + I) * Channels + Channel] / 32768.0;
    const double S0 = X + Coefficient * S1 - S2;
    S2 = S1;
    S1 = S0;
    WindowSum += Window;
  }
  const double Power = S1 * S1 + S2 * S2 - Coefficient * S1 * S2;
  return 2 * std::sqrt(std::max(Power, 0.0)) / WindowSum;
}

double RmsLevel(const std::vector<int16_t>& Pcm, int Channels, int Channel, int SampleRate, double Start,
                double Length) {
  const size_t Frames = Pcm.size() / Channels;
  const size_t First = std::min(Frames, static_cast<size_t>(std::max(0.0, Start) * SampleRate));
  const size_t Count = std::min(Frames - First, static_cast<size_t>(std::max(0.0, Length) * SampleRate));
  if (Count == 0) return 0;
  double Sum = 0;
  for (size_t I = 0; I < Count; ++I) {
    const double X = Pcm[(First + I) * Channels + Channel] / 32768.0;
    Sum += X * X;
  }
  return std::sqrt(Sum / Count);
}

nlohmann::json FFprobe(const std::string& Path) {
  const std::string Command =
      "ffprobe -v error -print_format json -show_format -show_streams " + ShellQuoted(Path);
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) throw std::runtime_error("cannot run ffprobe");
  std::string Output;
  char Buffer[4096];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe.get())) > 0) Output.append(Buffer, Got);
  const int Status = pclose(Pipe.release());
  if (Status != 0) throw std::runtime_error("ffprobe failed on " + Path);
  return nlohmann::json::parse(Output);
}

}  // namespace TestSupport
