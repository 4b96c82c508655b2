// A task's output: its container, which input streams feed which encoded streams, its options, its file.
#include "Platform/ZaZorivOD/EncoderOutput.h"

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Rtl/SysUtils.h"
#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/CoreBudget.h"
#include "Platform/ZaZorivOD/EncoderSettings.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD::Engine {

namespace {

// "I:S" of a map line.
std::pair<int, int> ParseMap(const std::string& Value) {
  const size_t Colon = Value.find(':');
  char* End = nullptr;
  const long Input = std::strtol(Value.c_str(), &End, 10);
  if (Colon == std::string::npos || End != Value.c_str() + Colon || Colon == 0 || Colon + 1 == Value.size())
    Fail("map=" + Value + " is not map=<input>:<stream>");
  const long Stream = std::strtol(Value.c_str() + Colon + 1, &End, 10);
  if (*End != '\0') Fail("map=" + Value + " is not map=<input>:<stream>");
  return {static_cast<int>(Input), static_cast<int>(Stream)};
}

// Seconds of a chunk_length line, as microseconds; 0 asks for the serial path.
int64_t ParseChunkLength(const std::string& Value) {
  char* End = nullptr;
  const double Seconds = std::strtod(Value.c_str(), &End);
  if (Value.empty() || *End != '\0' || !(Seconds >= 0) || Seconds > 3600)
    Fail("chunk_length=" + Value + " is not a number of seconds (0: no chunks)");
  return static_cast<int64_t>(Seconds * AV_TIME_BASE);
}

// The encoders that use one core however many they are given: their video is worth encoding in chunks.
bool WorksOnOneCore(const AVCodec* Codec) {
  return Codec->id == AV_CODEC_ID_THEORA ||
         (Codec->id == AV_CODEC_ID_VP8 && std::string(Codec->name) == "libvpx");
}

// The frame slots a chunk's encoder Enc of Codec sees before its chunk (TSlotRange::WarmUp). libvpx
// makes a frame a key frame when its picture type asks for one: any length; libtheora puts its key
// frames every gop_size frames from its first: whole groups only (the chunk is encoded again without a
// warm-up when the encoder placed one of its own within it).
int64_t WarmUpSlots(const AVCodec* Codec, const AVCodecContext& Enc) {
  const int64_t Slots =
      Enc.time_base.num > 0 ? ChunkWarmUp * Enc.time_base.den / (Enc.time_base.num * AV_TIME_BASE) : 0;
  if (Codec->id == AV_CODEC_ID_VP8 && std::string(Codec->name) == "libvpx") return Slots;
  if (Codec->id == AV_CODEC_ID_THEORA && Enc.gop_size > 0) return Slots / Enc.gop_size * Enc.gop_size;
  return 0;
}

// Bytes of one picture of a format and size (4:2:0 when the format is not known).
double PictureBytes(const TAVLib& Lib, AVPixelFormat Format, int Width, int Height) {
  const int Bytes = Format == AV_PIX_FMT_NONE ? -1 : Lib.av_image_get_buffer_size(Format, Width, Height, 1);
  return Bytes > 0 ? Bytes : 1.5 * Width * Height;
}

// Chunk workers that may run at once for the video of Codec from Source. Each worker holds a decoder
// on one thread and an encoder; the serial encode a decoder on the budget's threads and an encoder.
// Workers are allowed so many that the chunked run holds at most one and a half times what the serial
// one would: Base + Workers x Worker <= 1.5 x (Base + Serial). Measured at 1280x720 from H.264 (peak
// resident memory against the worker count; heaptrack for the parts), in pictures: a decoder on one
// thread holds about 8 of the source's (its reference pictures and their pool), each further thread
// about 3 more; libtheora about 9 of the output's, libvpx's VP8 about 27 (a token buffer of 24 bytes
// a pixel among them); the process itself (libraries, sound, muxer) at least 24 MB.
int ChunkWorkers(const TAVLib& Lib, const AVCodec* Codec, const TSourceStream& Source,
                 const TVideoSettings& Video) {
  constexpr double DecoderPictures = 8, DecoderThreadPictures = 3, Base = 24 << 20;
  const double In = PictureBytes(Lib, Source.PixelFormat, Source.Width, Source.Height);
  const double Encoder = (Codec->id == AV_CODEC_ID_THEORA ? 9 : 27) *
                         PictureBytes(Lib, Video.PixelFormat, Video.Width, Video.Height);
  const double Worker = DecoderPictures * In + Encoder;
  const double Serial =
      (DecoderPictures + DecoderThreadPictures * (BudgetPictureThreads() - 1)) * In + Encoder;
  return std::max(2, static_cast<int>((0.5 * Base + 1.5 * Serial) / Worker));
}

// x264 refuses more threads than this.
constexpr int X264MaxThreads = 128;

// Threads of an encoder of its own threading, from the core budget: libvpx measures no faster beyond
// two at 720p and spins with more when the machine is busy. x264's frame threads wait on the rows of
// the frames they refer to, so one per core leaves cores idle: it gets half again as many as the
// budget has cores (x264's own rule for the machine's cores, applied to the budget), up to its limit.
int EncoderThreads(const AVCodec* Codec) {
  const std::string Name = Codec->name;
  if (Name == "libvpx-vp9") return CodecThreads(8);  // rows on threads (row-mt) keep eight busy at 720p
  if (Name == "libsvtav1") return CoreBudget();
  if (Name.rfind("libvpx", 0) == 0) return CodecThreads(2);
  if (Name == "libx264") return std::min(CoreBudget() * 3 / 2, X264MaxThreads);
  return CodecThreads(16);
}

// An encoder's settings in a context that is not opened (and holds no encoder state).
TAVPtr<AVCodecContext> Description(const TAVLib& Lib, const AVCodecContext& Enc) {
  TAVPtr<AVCodecContext> Copy = Own(Lib, Lib.avcodec_alloc_context3(nullptr));
  if (!Copy) throw std::bad_alloc();
  Copy->codec_type = Enc.codec_type;
  Copy->codec_id = Enc.codec_id;
  Copy->time_base = Enc.time_base;
  Copy->framerate = Enc.framerate;
  Copy->width = Enc.width;
  Copy->height = Enc.height;
  Copy->pix_fmt = Enc.pix_fmt;
  Copy->sample_aspect_ratio = Enc.sample_aspect_ratio;
  Copy->bit_rate = Enc.bit_rate;
  return Copy;
}

// Containers whose default picture codec is cover art (PNG in MP3) carry no moving picture unless a
// video codec is named.
bool TakesMovingPicture(const AVOutputFormat* Format) {
  return Format->video_codec != AV_CODEC_ID_NONE && Format->video_codec != AV_CODEC_ID_PNG &&
         Format->video_codec != AV_CODEC_ID_MJPEG;
}

bool IsMovFamily(const AVOutputFormat* Format) {
  for (const char* Name : {"mp4", "mov", "psp", "ipod", "3gp", "3g2"})
    if (std::string(Format->name) == Name) return true;
  return false;
}

bool HasOption(const TAVLib& Lib, const AVClass* Class, const std::string& Name, int Flags) {
  return Class && Lib.av_opt_find(&Class, Name.c_str(), nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ);
}

bool CodecHasOption(const TAVLib& Lib, const AVCodec* Codec, const std::string& Name) {
  const int Kind = Codec->type == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_AUDIO_PARAM;
  return HasOption(Lib, Codec->priv_class, Name, 0) ||
         HasOption(Lib, Lib.avcodec_get_class(), Name, Kind | AV_OPT_FLAG_ENCODING_PARAM);
}

bool MuxerHasOption(const TAVLib& Lib, const AVOutputFormat* Format, const std::string& Name) {
  return HasOption(Lib, Format->priv_class, Name, 0) ||
         HasOption(Lib, Lib.avformat_get_class(), Name, AV_OPT_FLAG_ENCODING_PARAM);
}

// The codec name that asks for a stream to be copied as it is, packet for packet.
bool AsksForCopy(const std::string& CodecName) {
  return strcasecmp(CodecName.c_str(), "copy") == 0;
}

// The ExtOptions lines the engine reads itself (map, chunk_length); the others are FFmpeg options.
struct TOutputLines {
  std::vector<std::pair<int, int>> Maps;
  std::optional<int64_t> ChunkLength;
  TNamedValues Extra;
};

TOutputLines ReadOutputLines(const TOutputOptions& Options) {
  TOutputLines Lines;
  for (const auto& [Name, Value] : OptionLinesOf(Options.ExtOptions)) {
    if (Name == "map")
      Lines.Maps.push_back(ParseMap(Value));
    else if (Name == "chunk_length")
      Lines.ChunkLength = ParseChunkLength(Value);
    else
      Lines.Extra.emplace_back(Name, Value);
  }
  if (!Lines.Maps.empty() && Options.JoinInputs) Fail("map lines cannot be combined with JoinInputs");
  return Lines;
}

// The first input's picture, which a disc target takes its norm and aspect from; nullptr: none.
const TSourceStream* FirstPicture(const std::vector<std::unique_ptr<TEncoderInput>>& Inputs) {
  for (const auto& Input : Inputs)
    if (const int S = Input->DefaultStream(AVMEDIA_TYPE_VIDEO); S >= 0) return &Input->Streams()[S];
  return nullptr;
}

// The muxer Name names, or with no name the one of FileName's extension.
const AVOutputFormat* FindMuxer(const TAVLib& Lib, const std::string& FileName, const std::string& Name) {
  const AVOutputFormat* Format = Name.empty() ? Lib.av_guess_format(nullptr, FileName.c_str(), nullptr)
                                              : Lib.av_guess_format(Name.c_str(), nullptr, nullptr);
  if (Format) return Format;
  if (Name.empty()) Fail("no output format has the extension of \"" + FileName + "\"");
  Fail("unknown output format \"" + Name + "\"");
}

struct TPlannedStream {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::vector<std::pair<int, int>> Sources;  // (input, stream); several when inputs are joined
  bool Copy = false;                         // copied from its one source, not encoded
  TVideoSettings Video;
  TAudioSettings Audio;
  const AVCodec* Codec() const { return Type == AVMEDIA_TYPE_VIDEO ? Video.Codec : Audio.Codec; }
  TNamedValues& Options() { return Type == AVMEDIA_TYPE_VIDEO ? Video.Options : Audio.Options; }
};

// Which input streams feed which output streams: the map lines' streams, else the first picture and
// the first sound of the inputs (of every input when they are joined).
std::vector<TPlannedStream> PlanStreams(const std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
                                        const TOutputOptions& Options,
                                        const std::vector<std::pair<int, int>>& Maps,
                                        const AVOutputFormat* Format, bool Target) {
  const bool VideoWanted =
      !Options.DisableVideo && (Target || !Options.VideoCodec.empty() || TakesMovingPicture(Format));
  const bool AudioWanted = !Options.DisableAudio &&
                           (Target || !Options.AudioCodec.empty() || Format->audio_codec != AV_CODEC_ID_NONE);
  const auto Wanted = [&](AVMediaType Type) {
    return (Type == AVMEDIA_TYPE_VIDEO && VideoWanted) || (Type == AVMEDIA_TYPE_AUDIO && AudioWanted);
  };
  std::vector<TPlannedStream> Plan;
  if (!Maps.empty()) {
    for (const auto& [I, S] : Maps) {
      const std::string Line = "map=" + std::to_string(I) + ":" + std::to_string(S);
      if (I < 0 || I >= static_cast<int>(Inputs.size()))
        Fail(Line + ": the task has no input " + std::to_string(I));
      const auto& Streams = Inputs[I]->Streams();
      if (S < 0 || S >= static_cast<int>(Streams.size()))
        Fail(Line + ": input " + std::to_string(I) + " has no stream " + std::to_string(S));
      const AVMediaType Type = Streams[S].Type;
      if (Type != AVMEDIA_TYPE_VIDEO && Type != AVMEDIA_TYPE_AUDIO)
        Fail(Line + " is neither a video nor an audio stream");
      if (!Wanted(Type) || Inputs[I]->Ignores(Type)) continue;
      TPlannedStream P;
      P.Type = Type;
      P.Sources.emplace_back(I, S);
      Plan.push_back(std::move(P));
    }
  } else {
    for (const AVMediaType Type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      if (!Wanted(Type)) continue;
      TPlannedStream P;
      P.Type = Type;
      for (size_t I = 0; I < Inputs.size() && (Options.JoinInputs || P.Sources.empty()); ++I)
        if (const int S = Inputs[I]->DefaultStream(Type); S >= 0)
          P.Sources.emplace_back(static_cast<int>(I), S);
      if (!P.Sources.empty()) Plan.push_back(std::move(P));
    }
  }
  return Plan;
}

// Why the stream of P cannot be copied into Format (empty when it can): it must come from one input
// that has its packets, and the container must take its codec.
std::string CopyRefusal(const TAVLib& Lib, const AVOutputFormat* Format, const TPlannedStream& P,
                        const std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
                        const TOutputOptions& Options) {
  const std::string Kind = P.Type == AVMEDIA_TYPE_VIDEO ? "picture" : "sound";
  const TEncoderInput& Input = *Inputs[P.Sources[0].first];
  if (P.Sources.size() > 1) return "the " + Kind + " of joined inputs is encoded, not copied";
  if (Options.StartTime > 0)
    return "a copied " + Kind + " starts at its source's beginning, not at a StartTime";
  if (P.Type == AVMEDIA_TYPE_VIDEO && Options.HookEnabled)
    return "the video hook needs decoded pictures, so the picture cannot be copied";
  const AVStream* Source = Input.CopySource(P.Sources[0].second);
  if (!Source)
    return "the " + Kind + " of \"" + Input.Name() + "\" has no packets to copy from its beginning";
  const AVCodecID Codec = Source->codecpar->codec_id;
  if (Lib.avformat_query_codec(Format, Codec, FF_COMPLIANCE_NORMAL) == 0)
    return "the format \"" + std::string(Format->name) + "\" does not take the codec \"" +
           Lib.avcodec_get_name(Codec) + "\" of \"" + Input.Name() + "\", so its " + Kind +
           " cannot be copied; name an encoder instead of copy";
  return "";
}

// The encoder settings of every planned stream, from its first source's properties; a source that
// cannot be decoded, or settings the output cannot take, are refused.
void ResolveSettings(const TAVLib& Lib, const std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
                     const AVOutputFormat* Format, const TOutputOptions& Options, const TTarget* Target,
                     const std::string& FileName, std::vector<TPlannedStream>& Plan) {
  for (TPlannedStream& P : Plan) {
    P.Copy = !Target && AsksForCopy(P.Type == AVMEDIA_TYPE_VIDEO ? Options.VideoCodec : Options.AudioCodec);
    if (P.Copy) {
      if (const std::string Why = CopyRefusal(Lib, Format, P, Inputs, Options); !Why.empty())
        Fail("\"" + FileName + "\": " + Why);
      continue;
    }
    for (const auto& [I, S] : P.Sources) {
      std::string Why;
      if (!Inputs[I]->CanDecode(S, Why)) Fail(Why);
    }
    const TSourceStream& Source = Inputs[P.Sources[0].first]->Streams()[P.Sources[0].second];
    // A header whose frame size no decoder takes leaves none (0x0): say so of the file it is in.
    if (P.Type == AVMEDIA_TYPE_VIDEO && (Source.Width <= 0 || Source.Height <= 0))
      Fail("the picture of \"" + Inputs[P.Sources[0].first]->Name() +
           "\" has no frame size that can be decoded (its header may be damaged)");
    try {
      if (P.Type == AVMEDIA_TYPE_VIDEO)
        P.Video = ResolveVideo(Lib, Format, Options, Target, Source);
      else
        P.Audio = ResolveAudio(Lib, Format, Options, Target, Source);
    } catch (const EEngineError& Error) {
      Fail("\"" + FileName + "\": " + Error.what());  // settings that the output cannot take
    }
  }
}

// Options by their FFmpeg names ("name:v" / "name:a" for one kind only): to every encoder that has
// the option, else to the muxer; an option that nobody has is refused.
void ApplyExtOptions(const TAVLib& Lib, const TNamedValues& Extra, const AVOutputFormat* Format,
                     std::vector<TPlannedStream>& Plan, TDictionary& MuxerOptions,
                     const std::string& FileName) {
  for (const auto& [Line, Value] : Extra) {
    std::string Name = Line;
    AVMediaType Only = AVMEDIA_TYPE_UNKNOWN;
    if (Name.size() > 2 && (Name.ends_with(":v") || Name.ends_with(":a"))) {
      Only = Name.back() == 'v' ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
      Name.resize(Name.size() - 2);
    }
    bool Used = false;
    for (TPlannedStream& P : Plan)
      if ((Only == AVMEDIA_TYPE_UNKNOWN || Only == P.Type) && !P.Copy &&
          CodecHasOption(Lib, P.Codec(), Name)) {
        P.Options().emplace_back(Name, Value);
        Used = true;
      }
    if (!Used && Only == AVMEDIA_TYPE_UNKNOWN && MuxerHasOption(Lib, Format, Name)) {
      MuxerOptions.Set(Name, Value);
      Used = true;
    }
    if (!Used) Fail("no encoder or muxer of \"" + FileName + "\" has the option \"" + Line + "\"");
  }
}

// The folder must take the file: its temporary is created now (and removed with the task if the run never
// puts it in place), and an existing target must be a file that can be replaced.
void CheckWritable(const TAVLib& Lib, const std::string& Target, const std::string& TempName) {
  if (Rtl::DirectoryExists(Target)) Fail("cannot write \"" + Target + "\": it is a folder");
  AVIOContext* Probe = nullptr;
  const int Ret = Lib.avio_open(&Probe, TempName.c_str(), AVIO_FLAG_WRITE);
  if (Ret < 0) Fail("cannot write \"" + Target + "\": " + AVErrorText(Lib, Ret));
  Lib.avio_closep(&Probe);
}

}  // namespace

TEncoderOutput::TEncoderOutput(const TAVLib& Lib, const std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
                               const std::string& FileName, const TOutputOptions& Options)
    : FLib(Lib),
      FFileName(FileName),
      FOptions(Options),
      FContext(nullptr, TOutputClose{&Lib}),
      FMuxerOptions(Lib) {
  if (Options.TimeLength < 0) Fail("the TimeLength " + std::to_string(Options.TimeLength) + " is negative");
  FWindow.Start = std::max<int64_t>(Options.StartTime, 0);
  FWindow.Length = Options.TimeLength;
  const TOutputLines Lines = ReadOutputLines(Options);
  if (Lines.ChunkLength) FChunkLength = *Lines.ChunkLength;

  const std::optional<TTarget> Target = ResolveTarget(Options, FirstPicture(Inputs));
  const AVOutputFormat* Format = FindMuxer(Lib, FileName, Target ? Target->Muxer : Options.FileFormat);
  std::vector<TPlannedStream> Plan = PlanStreams(Inputs, Options, Lines.Maps, Format, Target.has_value());
  if (Plan.empty()) Fail("the inputs have no stream that the output \"" + FileName + "\" takes");
  ResolveSettings(Lib, Inputs, Format, Options, Target ? &*Target : nullptr, FileName, Plan);

  // Muxer defaults first, so that ExtOptions can override them.
  if (Target)
    for (const auto& [Name, Value] : Target->MuxerOptions) FMuxerOptions.Set(Name, Value);
  if (IsMovFamily(Format)) FMuxerOptions.Set("movflags", "+faststart");  // index first: plays while loading
  ApplyExtOptions(Lib, Lines.Extra, Format, Plan, FMuxerOptions, FileName);

  CreateContext(Format);
  for (TPlannedStream& P : Plan) {
    const int Index = static_cast<int>(FStreams.size());
    // A stream of several sources (joined inputs) is not chunked.
    const TEncoderInput* Source = P.Sources.size() == 1 ? Inputs[P.Sources[0].first].get() : nullptr;
    if (P.Copy)
      AddCopiedStream(*Source, P.Sources[0].second);
    else
      AddStream(P.Type, P.Video, P.Audio, Source, P.Sources[0].second);
    for (const auto& [I, S] : P.Sources) FRoutes.push_back({I, S, Index});
  }
}

void TEncoderOutput::AddCopiedStream(const TEncoderInput& Source, int SourceStream) {
  const AVStream* In = Source.CopySource(SourceStream);
  const AVCodecParameters* Par = In->codecpar;
  if (Par->codec_type == AVMEDIA_TYPE_VIDEO && !FOptions.FrameSize.empty()) {
    int Width = 0, Height = 0;
    if (FLib.av_parse_video_size(&Width, &Height, FOptions.FrameSize.c_str()) >= 0 &&
        (Width != Par->width || Height != Par->height))
      FF_Logger()->Log(llWarning, "the picture of \"" + Source.Name() + "\" is copied at its own size " +
                                      std::to_string(Par->width) + "x" + std::to_string(Par->height) +
                                      ", not at " + FOptions.FrameSize);
  }
  AVStream* St = FLib.avformat_new_stream(FContext.get(), nullptr);
  if (!St) throw std::bad_alloc();
  Check(FLib, FLib.avcodec_parameters_copy(St->codecpar, Par), "stream parameters");
  // The source's tag stays where the container has no tags of its own or means the same codec by it;
  // else the muxer writes its own.
  const AVCodecTag* const* Tags = FContext->oformat->codec_tag;
  unsigned Tag = 0;
  if (Tags && FLib.av_codec_get_id(Tags, Par->codec_tag) != Par->codec_id &&
      FLib.av_codec_get_tag2(Tags, Par->codec_id, &Tag))
    St->codecpar->codec_tag = 0;
  St->time_base = In->time_base;
  St->avg_frame_rate = In->avg_frame_rate;
  St->r_frame_rate = In->r_frame_rate;
  St->sample_aspect_ratio = In->sample_aspect_ratio;
  St->disposition = In->disposition;
  // What the source stream tells players beside its packets (the display rotation, for one).
  for (int I = 0; I < In->nb_side_data; ++I) {
    const AVPacketSideData& Data = In->side_data[I];
    uint8_t* Copy = FLib.av_stream_new_side_data(St, Data.type, Data.size);
    if (!Copy) throw std::bad_alloc();
    std::memcpy(Copy, Data.data, Data.size);
  }
  TAVPtr<AVCodecContext> Description = Own(FLib, FLib.avcodec_alloc_context3(nullptr));
  if (!Description) throw std::bad_alloc();
  Description->codec_type = Par->codec_type;
  Description->codec_id = Par->codec_id;
  Description->time_base = In->time_base;
  FStreams.push_back(NewCopiedStream(FLib, std::move(Description), St, *this, FWindow));
}

void TEncoderOutput::CreateContext(const AVOutputFormat* Format) {
  // A muxer that opens its own files writes them in place; every other output goes through a temporary.
  if (!(Format->flags & AVFMT_NOFILE)) {
    FFile = std::make_unique<ZiVovarivo::TAtomicFile>(FFileName);
    CheckWritable(FLib, FFileName, FFile->TempName());
  }
  // The URL is the file the muxer writes (MP4's index-first pass reads it back by that name).
  AVFormatContext* Raw = nullptr;
  Check(FLib, FLib.avformat_alloc_output_context2(&Raw, Format, nullptr, WrittenName().c_str()),
        "cannot set up the output \"" + FFileName + "\"");
  FContext.reset(Raw);
  BindLogContext(Raw, FF_Logger());
}

TEncoderOutput::~TEncoderOutput() = default;

TAVPtr<AVCodecContext> TEncoderOutput::OpenEncoder(AVMediaType Type, const TVideoSettings& Video,
                                                   const TAudioSettings& Audio, int Threads) const {
  const AVCodec* Codec = Type == AVMEDIA_TYPE_VIDEO ? Video.Codec : Audio.Codec;
  TAVPtr<AVCodecContext> Enc = Own(FLib, FLib.avcodec_alloc_context3(Codec));
  if (!Enc) throw std::bad_alloc();
  BindLogContext(Enc.get(), FF_Logger());
  if (Type == AVMEDIA_TYPE_VIDEO) {
    Enc->width = Video.Width;
    Enc->height = Video.Height;
    Enc->pix_fmt = Video.PixelFormat;
    Enc->framerate = Video.FrameRate;
    Enc->time_base = AVRational{Video.FrameRate.den, Video.FrameRate.num};
    Enc->sample_aspect_ratio = Video.SampleAspect;
    Enc->bit_rate = Video.BitRate;
  } else {
    Enc->sample_rate = Audio.SampleRate;
    Check(FLib, FLib.av_channel_layout_copy(&Enc->ch_layout, &Audio.Layout), "channel layout");
    Enc->sample_fmt = Audio.SampleFormat;
    Enc->time_base = AVRational{1, Audio.SampleRate};
    Enc->bit_rate = Audio.BitRate;
  }
  Enc->thread_count = Threads;
  if (FContext->oformat->flags & AVFMT_GLOBALHEADER) Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  TDictionary Dict(FLib);
  for (const auto& [Name, Value] : Type == AVMEDIA_TYPE_VIDEO ? Video.Options : Audio.Options)
    Dict.Set(Name, Value);
  if (std::string(Codec->name) == "libx264") {
    // libavcodec warns of a thread count above 16 as unusual; x264 takes its count among its own
    // parameters too, where those the options give come after it.
    const AVDictionaryEntry* Given = FLib.av_dict_get(*Dict.Get(), "x264-params", nullptr, 0);
    const std::string Params =
        "threads=" + std::to_string(Threads) + (Given ? ":" + std::string(Given->value) : "");
    Dict.Set("x264-params", Params);
    Enc->thread_count = 0;
  } else if (std::string(Codec->name) == "libsvtav1") {
    // SVT-AV1 sizes its thread pools by its logical processors, not by the context's thread count.
    const AVDictionaryEntry* Given = FLib.av_dict_get(*Dict.Get(), "svtav1-params", nullptr, 0);
    Dict.Set("svtav1-params",
             "lp=" + std::to_string(Threads) + (Given ? ":" + std::string(Given->value) : ""));
  }
  Check(FLib, FLib.avcodec_open2(Enc.get(), Codec, Dict.Get()),
        "cannot open the encoder " + std::string(Codec->name));
  return Enc;
}

void TEncoderOutput::AddStream(AVMediaType Type, const TVideoSettings& Video, const TAudioSettings& Audio,
                               const TEncoderInput* Source, int SourceStream) {
  const AVCodec* Codec = Type == AVMEDIA_TYPE_VIDEO ? Video.Codec : Audio.Codec;
  const AVOutputFormat* Format = FContext->oformat;
  const bool Chunked = Type == AVMEDIA_TYPE_VIDEO && Source && ChunksPay(Codec, *Source);
  TAVPtr<AVCodecContext> Enc = OpenEncoder(Type, Video, Audio, Chunked ? 1 : EncoderThreads(Codec));
  AVStream* St = FLib.avformat_new_stream(FContext.get(), nullptr);
  if (!St) throw std::bad_alloc();
  St->time_base = Enc->time_base;
  Check(FLib, FLib.avcodec_parameters_from_context(St->codecpar, Enc.get()), "stream parameters");
  // What the encoder tells the container (buffer sizes for MPEG program streams, for one).
  for (int I = 0; I < Enc->nb_coded_side_data; ++I) {
    const AVPacketSideData& Data = Enc->coded_side_data[I];
    uint8_t* Copy = FLib.av_stream_new_side_data(St, Data.type, Data.size);
    if (!Copy) throw std::bad_alloc();
    std::memcpy(Copy, Data.data, Data.size);
  }
  if (Type != AVMEDIA_TYPE_VIDEO) {
    const TSoundShaping Shaping{FOptions.AudioGain, FOptions.AudioLimitPeaks, FOptions.AudioPeakLimit,
                                FOptions.JoinInputs ? std::max<int64_t>(FOptions.AudioCrossfade, 0) : 0};
    FStreams.push_back(NewAudioStream(FLib, std::move(Enc), St, *this, FWindow, Shaping));
    return;
  }
  St->avg_frame_rate = Video.FrameRate;
  St->sample_aspect_ratio = Video.SampleAspect;
  const bool ConstantRate = !(Format->flags & AVFMT_VARIABLE_FPS);
  if (Chunked && SameHeaders(Enc.get(), Video, 1)) {
    TChunkPlan Plan;
    Plan.Input = Source;
    Plan.Stream = SourceStream;
    if (FChunkLength > 0)
      Plan.ChunkSlots =
          std::max<int64_t>(FLib.av_rescale_q(FChunkLength, MicrosecondBase, Enc->time_base), 1);
    Plan.MinSlots = std::max<int64_t>(FLib.av_rescale_q(MinChunkLength, MicrosecondBase, Enc->time_base), 1);
    Plan.MaxSlots = std::max<int64_t>(FLib.av_rescale_q(MaxChunkLength, MicrosecondBase, Enc->time_base), 1);
    Plan.Length = VideoLength(*Source);
    Plan.Workers = ChunkWorkers(FLib, Codec, Source->Streams()[SourceStream], Video);
    Plan.NewEncoder = [this, Video](double RateScale) { return OpenChunkEncoder(Video, RateScale); };
    Plan.RatesMayDiffer = SameHeaders(Enc.get(), Video, 2);
    Plan.WarmUpSlots = WarmUpSlots(Codec, *Enc);
    // The chunks' encoders write every packet: the stream keeps only what its own encoder was set up
    // with, so that no idle encoder holds its pictures through the run.
    FStreams.push_back(NewChunkedVideoStream(FLib, Description(FLib, *Enc), St, *this, FWindow, ConstantRate,
                                             std::move(Plan)));
    return;
  }
  if (Chunked) {  // one thread was enough for chunks, not for the whole video
    Enc = OpenEncoder(Type, Video, Audio, EncoderThreads(Codec));
    Check(FLib, FLib.avcodec_parameters_from_context(St->codecpar, Enc.get()), "stream parameters");
  }
  FStreams.push_back(NewVideoStream(FLib, std::move(Enc), St, *this, FWindow, ConstantRate, &FHook));
}

bool TEncoderOutput::ChunksPay(const AVCodec* Codec, const TEncoderInput& Source) const {
  // A planned video needs room for two chunks.
  const int64_t Shortest = FChunkLength > 0 ? FChunkLength : 2 * MinChunkLength;
  return FChunkLength != 0 && CoreBudget() > 1 && !FOptions.HookEnabled && WorksOnOneCore(Codec) &&
         Source.CanReadAhead() && VideoLength(Source) > Shortest;
}

int64_t TEncoderOutput::VideoLength(const TEncoderInput& Source) const {
  const int64_t Length = std::max<int64_t>(Source.Length() - FWindow.Start, 0);
  return FWindow.Length > 0 ? std::min(Length, FWindow.Length) : Length;
}

TAVPtr<AVCodecContext> TEncoderOutput::OpenChunkEncoder(const TVideoSettings& Video, double RateScale) const {
  TVideoSettings Chunk = Video;
  Chunk.BitRate = static_cast<int64_t>(std::llround(static_cast<double>(Video.BitRate) * RateScale));
  return OpenEncoder(AVMEDIA_TYPE_VIDEO, Video.BitRate > 0 ? Chunk : Video, TAudioSettings(), 1);
}

// Chunks go under the first encoder's headers: another instance with the same settings (at RateScale
// times the bit rate) must write the same, byte for byte; else the video is encoded serially, or its
// chunks all at the video's rate.
bool TEncoderOutput::SameHeaders(const AVCodecContext* First, const TVideoSettings& Video,
                                 double RateScale) const {
  TAVPtr<AVCodecContext> Other = OpenChunkEncoder(Video, RateScale);
  if (Other->extradata_size != First->extradata_size) return false;
  return First->extradata_size == 0 ||
         std::memcmp(Other->extradata, First->extradata, First->extradata_size) == 0;
}

bool TEncoderOutput::Pump(int64_t Time) {
  bool CaughtUp = true;
  for (const auto& S : FStreams) CaughtUp = S->Pump(Time) && CaughtUp;
  return CaughtUp;
}

void TEncoderOutput::Open() {
  AVFormatContext* Ctx = FContext.get();
  if (!(Ctx->oformat->flags & AVFMT_NOFILE))
    Check(FLib, FLib.avio_open(&Ctx->pb, WrittenName().c_str(), AVIO_FLAG_WRITE),
          "cannot create \"" + FFileName + "\"");
  TDictionary Options(FMuxerOptions);
  Check(FLib, FLib.avformat_write_header(Ctx, Options.Get()),
        "cannot write the header of \"" + FFileName + "\"");
  FHeaderWritten = true;
}

void TEncoderOutput::Finish() {
  std::string FirstError;
  if (FHeaderWritten) {
    for (const auto& S : FStreams) {
      try {
        S->Flush();
      } catch (const EEngineError& E) {
        if (FirstError.empty()) FirstError = E.what();
      }
    }
    const int Ret = FLib.av_write_trailer(FContext.get());
    if (Ret < 0 && FirstError.empty())
      FirstError = "cannot finish \"" + FFileName + "\": " + AVErrorText(FLib, Ret);
    FHeaderWritten = false;
  }
  AVFormatContext* Ctx = FContext.get();
  if (Ctx->pb) FFinalSize = std::max<int64_t>(FLib.avio_size(Ctx->pb), BytesWritten());
  if (Ctx->pb && !(Ctx->oformat->flags & AVFMT_NOFILE)) FLib.avio_closep(&Ctx->pb);
  if (!FirstError.empty()) Fail(FirstError);
}

void TEncoderOutput::Commit() {
  if (!FFile || FOptions.HoldFile) return;
  try {
    FFile->Commit();
  } catch (const Rtl::Exception& E) {
    Fail(E.what());
  }
}

std::unique_ptr<ZiVovarivo::TAtomicFile> TEncoderOutput::TakeHeldFile() {
  return FOptions.HoldFile ? std::move(FFile) : nullptr;
}

const std::string& TEncoderOutput::WrittenName() const {
  return FFile ? FFile->TempName() : FFileName;
}

int64_t TEncoderOutput::BytesWritten() const {
  AVIOContext* Pb = FContext->pb;
  return Pb ? std::max<int64_t>(FLib.avio_seek(Pb, 0, SEEK_CUR), 0) : FFinalSize;
}

void TEncoderOutput::WritePacket(TOutputStream& Stream, AVPacket* Packet) {
  FLib.av_packet_rescale_ts(Packet, Stream.Codec()->time_base, Stream.Stream()->time_base);
  Packet->stream_index = Stream.Stream()->index;
  Check(FLib, FLib.av_interleaved_write_frame(FContext.get(), Packet),
        "cannot write to \"" + FFileName + "\"");
}

}  // namespace ZaZorivOD::Engine
