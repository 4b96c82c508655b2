// Text tracks: subtitle streams and files read and decoded by FFmpeg, cue text made by its WebVTT
// encoder, files written by its WebVTT muxer. Everything runs on the calling thread.
#include "Platform/ZaZorivOD/Subtitles.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Platform/Rtl/Format.h"
#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZiVovarivo/FileGuards.h"
#include "Platform/ZiVovarivo/Files.h"

namespace ZaZorivOD {

using namespace Engine;

namespace {

std::string Quoted(const std::string& FileName) {
  return "\"" + FileName + "\"";
}

// The 1-based line of Text that holds byte Offset.
int LineAt(const std::string& Text, int64_t Offset) {
  const auto End = Text.begin() + std::clamp<int64_t>(Offset, 0, static_cast<int64_t>(Text.size()));
  return 1 + static_cast<int>(std::count(Text.begin(), End, '\n'));
}

// Where each cue of a subtitle file begins, for the readers that pass over what they cannot read:
// the timing lines of SRT and WebVTT, the Dialogue lines of ASS/SSA. Empty for other formats.
std::vector<int64_t> CueLineOffsets(const std::string& Format, const std::string& Text) {
  const bool Timings = Format == "srt" || Format == "webvtt";
  const bool Dialogues = Format == "ass";
  std::vector<int64_t> Offsets;
  if (!Timings && !Dialogues) return Offsets;
  for (size_t Begin = 0; Begin < Text.size();) {
    size_t End = Text.find('\n', Begin);
    if (End == std::string::npos) End = Text.size();
    const std::string_view Line(Text.data() + Begin, End - Begin);
    if (Timings ? Line.find("-->") != std::string_view::npos : Line.rfind("Dialogue:", 0) == 0)
      Offsets.push_back(static_cast<int64_t>(Begin));
    Begin = End + 1;
  }
  return Offsets;
}

// The offset of the first cue line that FFmpeg's reader gave no packet of its own, or -1. A packet's
// position is where its cue begins, except that the WebVTT reader gives the position where the next
// cue begins: each packet covers the stretch from its position to the next one's (or from the previous
// one's to its own), and every cue line must lie in a stretch of its own.
int64_t FirstUnreadCue(const std::vector<int64_t>& CueLines, std::vector<int64_t> Packets) {
  if (CueLines.empty()) return -1;
  if (Packets.empty()) return CueLines.front();
  std::sort(Packets.begin(), Packets.end());
  const bool AtCue = Packets.front() <= CueLines.front();
  std::vector<bool> Used(Packets.size(), false);
  for (const int64_t Line : CueLines) {
    // The packet whose stretch holds Line.
    const auto After = std::upper_bound(Packets.begin(), Packets.end(), Line);
    int64_t Index = -1;
    if (AtCue) {
      Index = (After - Packets.begin()) - 1;
    } else if (After != Packets.end()) {
      Index = After - Packets.begin();
    }
    if (Index < 0 || Used[Index]) return Line;
    Used[Index] = true;
  }
  return -1;
}

// Time in seconds ("12.5") or [hh:]mm:ss[.fff], in microseconds; -1 when Text is none.
int64_t ParseChapterTime(const std::string& Text) {
  int64_t Whole = 0;
  int Parts = 0;
  size_t I = 0;
  for (;;) {
    const size_t From = I;
    int64_t Number = 0;
    while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9' && I - From < 9)
      Number = Number * 10 + (Text[I++] - '0');
    if (I == From || (Parts > 0 && Number >= 60)) return -1;
    Whole = Whole * 60 + Number;
    ++Parts;
    if (I < Text.size() && Text[I] == ':' && Parts < 3) {
      ++I;
      continue;
    }
    break;
  }
  int64_t Fraction = 0;
  if (I < Text.size() && (Text[I] == '.' || Text[I] == ',')) {
    ++I;
    int64_t Scale = 100000;
    const size_t From = I;
    while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9') {
      Fraction += (Text[I++] - '0') * Scale;
      Scale /= 10;
    }
    if (I == From) return -1;
  }
  return I == Text.size() ? Whole * 1000000 + Fraction : -1;
}

std::string Trimmed(const std::string& Text) {
  const size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) return {};
  return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

std::string ChapterName(const std::string& Title, size_t Number) {
  return Title.empty() ? "Chapter " + std::to_string(Number) : WebVttEscape(Title);
}

}  // namespace

std::vector<TTextCue> CutCues(const std::vector<TTextCue>& Cues, int64_t Start, int64_t Length,
                              int32_t& PastEnd) {
  std::vector<TTextCue> Kept;
  PastEnd = 0;
  for (const TTextCue& Cue : Cues) {
    TTextCue Moved{Cue.Start - Start, Cue.End - Start, Cue.Text};
    if (Moved.End <= 0) continue;
    if (Length > 0 && Moved.Start >= Length) {
      ++PastEnd;
      continue;
    }
    Moved.Start = std::max<int64_t>(Moved.Start, 0);
    if (Length > 0) Moved.End = std::min(Moved.End, Length);
    Kept.push_back(std::move(Moved));
  }
  return Kept;
}

AnsiString WebVttEscape(const AnsiString& Text) {
  AnsiString Result;
  for (const char C : Text) {
    if (C == '&') {
      Result += "&amp;";
    } else if (C == '<') {
      Result += "&lt;";
    } else if (C == '>') {
      Result += "&gt;";
    } else if (C != '\r') {
      Result += C;
    }
  }
  return Result;
}

struct TTextTracks::TImpl {
  const TAVLib* Lib = nullptr;
  AnsiString LastError;

  template <typename TBody>
  bool Succeeds(TBody&& Body) {
    try {
      if (!Lib) Fail("The media libraries are not loaded");
      Body();
      return true;
    } catch (const EEngineError& Error) {
      LastError = Error.what();
    } catch (const Rtl::Exception& Error) {
      LastError = Error.what();
    }
    return false;
  }

  TAVInputPtr Open(const std::string& FileName, bool SubtitleFile) {
    TAVInputPtr Demuxer;
    int Ret = OpenDemuxer(*Lib, FileName, nullptr, nullptr, Demuxer);
    if (Ret >= 0) Ret = Lib->avformat_find_stream_info(Demuxer.get(), nullptr);
    if (Ret < 0) {
      if (SubtitleFile)
        Fail(Quoted(FileName) + ", line 1: not a subtitle file that can be read (" + AVErrorText(*Lib, Ret) +
             ")");
      Fail("cannot open " + Quoted(FileName) + ": " + AVErrorText(*Lib, Ret));
    }
    return Demuxer;
  }

  // Times of a media file count from its start, as the engine and the decoder count them.
  static int64_t Origin(const AVFormatContext& Demuxer) {
    return Demuxer.start_time == AV_NOPTS_VALUE ? 0 : Demuxer.start_time;
  }

  bool IsText(const AVStream* Stream) const {
    const AVCodecDescriptor* Descriptor = Lib->avcodec_descriptor_get(Stream->codecpar->codec_id);
    return Descriptor && (Descriptor->props & AV_CODEC_PROP_TEXT_SUB);
  }

  void Probe(const std::string& FileName, std::vector<TSubtitleStreamInfo>& Streams,
             std::vector<TTextCue>& Chapters) {
    TAVInputPtr Demuxer = Open(FileName, false);
    Streams.clear();
    Chapters.clear();
    for (unsigned I = 0; I < Demuxer->nb_streams; ++I) {
      const AVStream* St = Demuxer->streams[I];
      if (St->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
      TSubtitleStreamInfo Info;
      Info.StreamIndex = static_cast<int32_t>(I);
      Info.CodecName = Lib->avcodec_get_name(St->codecpar->codec_id);
      if (const AVDictionaryEntry* Tag = Lib->av_dict_get(St->metadata, "language", nullptr, 0))
        Info.Language = Tag->value;
      if (const AVDictionaryEntry* Tag = Lib->av_dict_get(St->metadata, "title", nullptr, 0))
        Info.Title = Tag->value;
      Info.Text = IsText(St);
      Streams.push_back(Info);
    }
    for (unsigned I = 0; I < Demuxer->nb_chapters; ++I) {
      const AVChapter* Chapter = Demuxer->chapters[I];
      const AVDictionaryEntry* Title = Lib->av_dict_get(Chapter->metadata, "title", nullptr, 0);
      Chapters.push_back(
          {Lib->av_rescale_q(Chapter->start, Chapter->time_base, MicrosecondBase) - Origin(*Demuxer),
           Lib->av_rescale_q(Chapter->end, Chapter->time_base, MicrosecondBase) - Origin(*Demuxer),
           ChapterName(Title ? Title->value : "", I + 1)});
    }
  }

  // FFmpeg's WebVTT encoder writes the text of an event as it is, so a "<" or "&" of plain text would
  // read as markup in a browser and the text after it be lost: the text part of each event (after the
  // event's eight fields) is escaped before it is encoded, outside the {...} override codes (a colour
  // code such as {\c&HFF&} holds "&"), from which the encoder makes its own tags.
  void EscapeEventText(AVSubtitle& Subtitle) const {
    for (unsigned I = 0; I < Subtitle.num_rects; ++I) {
      AVSubtitleRect* Rect = Subtitle.rects[I];
      if (Rect->type != SUBTITLE_ASS || !Rect->ass) continue;
      const std::string Event = Rect->ass;
      size_t Text = 0;
      for (int Field = 0; Field < 8 && Text != std::string::npos; ++Field) Text = Event.find(',', Text) + 1;
      if (Text == 0 || Text > Event.size()) continue;
      std::string Escaped = Event.substr(0, Text);
      bool InCode = false;
      for (const char C : Event.substr(Text)) {
        InCode = C == '{' ? true : C == '}' ? false : InCode;
        Escaped += InCode || (C != '&' && C != '<' && C != '>') ? std::string(1, C)
                                                                : WebVttEscape(std::string(1, C));
      }
      if (Escaped == Event) continue;
      char* Copy = static_cast<char*>(Lib->av_malloc(Escaped.size() + 1));
      if (!Copy) throw std::bad_alloc();
      std::memcpy(Copy, Escaped.c_str(), Escaped.size() + 1);
      Lib->av_free(Rect->ass);
      Rect->ass = Copy;
    }
  }

  // The decoder's subtitle set-up handed on to the WebVTT encoder, which reads styles from it.
  TAVPtr<AVCodecContext> OpenWebVttEncoder(const AVCodecContext& Decoder) {
    const AVCodec* Codec = Lib->avcodec_find_encoder(AV_CODEC_ID_WEBVTT);
    if (!Codec) Fail("FFmpeg has no WebVTT encoder");
    TAVPtr<AVCodecContext> Encoder = Own(*Lib, Lib->avcodec_alloc_context3(Codec));
    if (!Encoder) throw std::bad_alloc();
    BindLogContext(Encoder.get(), FF_Logger());
    Encoder->time_base = {1, 1000};
    if (Decoder.subtitle_header_size > 0) {
      Encoder->subtitle_header = static_cast<uint8_t*>(Lib->av_malloc(Decoder.subtitle_header_size + 1));
      if (!Encoder->subtitle_header) throw std::bad_alloc();
      std::memcpy(Encoder->subtitle_header, Decoder.subtitle_header, Decoder.subtitle_header_size);
      Encoder->subtitle_header[Decoder.subtitle_header_size] = 0;
      Encoder->subtitle_header_size = Decoder.subtitle_header_size;
    }
    Check(*Lib, Lib->avcodec_open2(Encoder.get(), Codec, nullptr), "cannot open the WebVTT encoder");
    return Encoder;
  }

  std::vector<TTextCue> ReadCues(const std::string& FileName, int Stream) {
    const bool SubtitleFile = Stream < 0;
    TAVInputPtr Demuxer = Open(FileName, SubtitleFile);
    if (SubtitleFile) {
      for (unsigned I = 0; I < Demuxer->nb_streams && Stream < 0; ++I)
        if (Demuxer->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) Stream = static_cast<int>(I);
      if (Stream < 0) Fail(Quoted(FileName) + ", line 1: not a subtitle file");
    }
    if (Stream >= static_cast<int>(Demuxer->nb_streams) ||
        Demuxer->streams[Stream]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
      Fail(Quoted(FileName) + " has no subtitle stream " + std::to_string(Stream));
    const AVStream* St = Demuxer->streams[Stream];
    if (!IsText(St))
      Fail(Quoted(FileName) + ": its subtitles (" + Lib->avcodec_get_name(St->codecpar->codec_id) +
           ") are pictures, not text");
    // The file's text, for naming the line where reading failed.
    const std::string Text = SubtitleFile ? ZiVovarivo::GetFileText(FileName) : std::string();
    const auto Where = [&](int64_t Offset) {
      return SubtitleFile && Offset >= 0 ? Quoted(FileName) + ", line " + std::to_string(LineAt(Text, Offset))
                                         : Quoted(FileName) + ", subtitle stream " + std::to_string(Stream);
    };

    const int64_t FileStart = SubtitleFile ? 0 : Origin(*Demuxer);
    TLogErrorWatch Errors;
    Errors.Watch(Demuxer.get());
    TAVPtr<AVCodecContext> Decoder;
    int Ret = OpenStreamDecoder(*Lib, St, 0, Decoder, &Errors);
    if (Ret < 0) Fail("cannot decode the subtitles of " + Quoted(FileName) + ": " + AVErrorText(*Lib, Ret));
    TAVPtr<AVCodecContext> Encoder = OpenWebVttEncoder(*Decoder);
    TAVPtr<AVPacket> Packet = NewPacket(*Lib);
    std::vector<TTextCue> Cues;
    std::vector<int64_t> Positions;
    std::vector<uint8_t> Buffer(1 << 16);
    for (;;) {
      Ret = Lib->av_read_frame(Demuxer.get(), Packet.get());
      if (Ret == AVERROR_EOF) break;
      if (Ret == AVERROR(EAGAIN)) continue;
      if (Ret < 0) Fail("error reading " + Quoted(FileName) + ": " + AVErrorText(*Lib, Ret));
      if (Packet->stream_index != Stream) {
        Lib->av_packet_unref(Packet.get());
        continue;
      }
      const int64_t Position = Packet->pos;
      Positions.push_back(Position);
      AVSubtitle Subtitle{};
      int Got = 0;
      Ret = Lib->avcodec_decode_subtitle2(Decoder.get(), &Subtitle, &Got, Packet.get());
      const int64_t PacketDuration =
          Packet->duration > 0 ? Lib->av_rescale_q(Packet->duration, St->time_base, MicrosecondBase) : 0;
      Lib->av_packet_unref(Packet.get());
      if (Ret < 0) Fail(Where(Position) + ": " + AVErrorText(*Lib, Ret));
      if (const std::string Logged = Errors.FirstError(); !Logged.empty())
        Fail(Where(Position) + ": " + Logged);
      if (!Got) continue;
      // What the encoder makes is the cue's text; it takes no times (start_display_time must be 0).
      const int64_t Start = Subtitle.pts == AV_NOPTS_VALUE
                                ? std::numeric_limits<int64_t>::min()
                                : Subtitle.pts + int64_t{Subtitle.start_display_time} * 1000;
      int64_t End = Subtitle.end_display_time > Subtitle.start_display_time &&
                            Subtitle.end_display_time != std::numeric_limits<uint32_t>::max()
                        ? Subtitle.pts + int64_t{Subtitle.end_display_time} * 1000
                        : Start + PacketDuration;
      Subtitle.start_display_time = 0;
      Subtitle.end_display_time = 0;
      EscapeEventText(Subtitle);
      const int Size = Subtitle.num_rects > 0 && Subtitle.rects[0]->type == SUBTITLE_ASS
                           ? Lib->avcodec_encode_subtitle(Encoder.get(), Buffer.data(),
                                                          static_cast<int>(Buffer.size()), &Subtitle)
                           : 0;
      Lib->avsubtitle_free(&Subtitle);
      if (Size < 0) Fail(Where(Position) + ": the WebVTT encoder refused the cue");
      if (Size == 0 || Start == std::numeric_limits<int64_t>::min()) continue;
      if (End <= Start) End = Start + 1000;  // a cue without a length shows for at least a moment
      Cues.push_back({Start - FileStart, End - FileStart,
                      std::string(reinterpret_cast<const char*>(Buffer.data()), Size)});
    }
    if (SubtitleFile) {
      const int64_t Unread = FirstUnreadCue(CueLineOffsets(Demuxer->iformat->name, Text), Positions);
      if (Unread >= 0) Fail(Where(Unread) + ": not a cue that can be read");
    }
    std::stable_sort(Cues.begin(), Cues.end(),
                     [](const TTextCue& A, const TTextCue& B) { return A.Start < B.Start; });
    return Cues;
  }

  std::vector<TTextCue> ReadChapterFile(const std::string& FileName, int64_t Duration) {
    const std::string Text = ZiVovarivo::GetFileText(FileName);
    const size_t Begin = Text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (Text.compare(Begin, 6, "WEBVTT") == 0) return ReadCues(FileName, -1);
    std::vector<TTextCue> Chapters;
    int LineNumber = 0;
    for (size_t At = 0; At < Text.size();) {
      size_t End = Text.find('\n', At);
      if (End == std::string::npos) End = Text.size();
      const std::string Line = Trimmed(Text.substr(At, End - At));
      At = End + 1;
      ++LineNumber;
      if (Line.empty()) continue;
      const size_t Blank = Line.find_first_of(" \t");
      const int64_t Time = ParseChapterTime(Line.substr(0, Blank));
      const std::string Where = Quoted(FileName) + ", line " + std::to_string(LineNumber);
      if (Time < 0) Fail(Where + ": \"" + Line + "\" does not begin with a time (seconds or [hh:]mm:ss)");
      if (!Chapters.empty() && Time <= Chapters.back().Start)
        Fail(Where + ": the chapters' times must increase");
      Chapters.push_back(
          {Time, 0,
           ChapterName(Blank == std::string::npos ? "" : Trimmed(Line.substr(Blank)), Chapters.size() + 1)});
    }
    for (size_t I = 0; I < Chapters.size(); ++I)
      Chapters[I].End =
          I + 1 < Chapters.size() ? Chapters[I + 1].Start : std::max(Duration, Chapters[I].Start);
    return Chapters;
  }

  void WriteWebVtt(const std::vector<TTextCue>& Cues, const std::string& FileName) {
    ZiVovarivo::TAtomicFile File(FileName);
    AVFormatContext* Raw = nullptr;
    Check(*Lib, Lib->avformat_alloc_output_context2(&Raw, nullptr, "webvtt", File.TempName().c_str()),
          "cannot set up the output " + Quoted(FileName));
    TOutputContextPtr Muxer(Raw, TOutputClose{Lib});
    BindLogContext(Raw, FF_Logger());
    AVStream* St = Lib->avformat_new_stream(Raw, nullptr);
    if (!St) throw std::bad_alloc();
    St->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    St->codecpar->codec_id = AV_CODEC_ID_WEBVTT;
    St->time_base = {1, 1000};
    Check(*Lib, Lib->avio_open(&Raw->pb, File.TempName().c_str(), AVIO_FLAG_WRITE),
          "cannot write " + Quoted(FileName));
    Check(*Lib, Lib->avformat_write_header(Raw, nullptr), "cannot write " + Quoted(FileName));
    TAVPtr<AVPacket> Packet = NewPacket(*Lib);
    for (const TTextCue& Cue : Cues) {
      Packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(Cue.Text.data()));
      Packet->size = static_cast<int>(Cue.Text.size());
      Packet->stream_index = 0;
      Packet->pts = Packet->dts = Lib->av_rescale_q(Cue.Start, MicrosecondBase, St->time_base);
      Packet->duration = Lib->av_rescale_q(Cue.End, MicrosecondBase, St->time_base) - Packet->pts;
      Check(*Lib, Lib->av_write_frame(Raw, Packet.get()), "cannot write " + Quoted(FileName));
    }
    Packet->data = nullptr;
    Packet->size = 0;
    Check(*Lib, Lib->av_write_trailer(Raw), "cannot write " + Quoted(FileName));
    Check(*Lib, Lib->avio_closep(&Raw->pb), "cannot write " + Quoted(FileName));
    File.Commit();
  }
};

TTextTracks::TTextTracks() : FImpl(std::make_unique<TImpl>()) {}

TTextTracks::~TTextTracks() = default;

bool TTextTracks::LoadAVLib(const AnsiString& LibPath) {
  AnsiString Error;
  FImpl->Lib = LoadAVLibrary(LibPath, Error);
  if (!FImpl->Lib) FImpl->LastError = Error;
  return FImpl->Lib != nullptr;
}

bool TTextTracks::Probe(const AnsiString& FileName, std::vector<TSubtitleStreamInfo>& Streams,
                        std::vector<TTextCue>& Chapters) {
  return FImpl->Succeeds([&] { FImpl->Probe(FileName, Streams, Chapters); });
}

bool TTextTracks::ReadCues(const AnsiString& FileName, int32_t Stream, std::vector<TTextCue>& Cues) {
  return FImpl->Succeeds([&] { Cues = FImpl->ReadCues(FileName, Stream); });
}

bool TTextTracks::ReadChapterFile(const AnsiString& FileName, int64_t Duration,
                                  std::vector<TTextCue>& Chapters) {
  return FImpl->Succeeds([&] { Chapters = FImpl->ReadChapterFile(FileName, Duration); });
}

bool TTextTracks::WriteWebVtt(const std::vector<TTextCue>& Cues, const AnsiString& FileName) {
  return FImpl->Succeeds([&] { FImpl->WriteWebVtt(Cues, FileName); });
}

const AnsiString& TTextTracks::LastErrMsg() const {
  return FImpl->LastError;
}

}  // namespace ZaZorivOD
