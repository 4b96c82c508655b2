// Internal to the engine: its error type, and owners of FFmpeg objects beyond those of AVPtr.h (the muxer
// context with its file, a dictionary).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/AVPtr.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"
#include "Platform/ZaZorivOD/OptionLines.h"

namespace ZaZorivOD::Engine {

// A failure of the engine's own work (FFmpeg refused something). Anything else that escapes a run comes
// from an event handler and is passed on to the caller unchanged.
class EEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void Fail(const std::string& Text) {
  throw EEngineError(Text);
}

// Fails with "What: <FFmpeg's text>" when Ret is negative.
inline void Check(const TAVLib& Lib, int Ret, const std::string& What) {
  if (Ret < 0) Fail(What + ": " + AVErrorText(Lib, Ret));
}

// The "name=value" lines of Text; fails with the reason at a line that is not one.
inline TOptionLines OptionLinesOf(const std::string& Text) {
  TOptionLines Lines;
  std::string ErrMsg;
  if (!ParseOptionLines(Text, Lines, ErrMsg)) Fail(ErrMsg);
  return Lines;
}

// A muxer context: its file is closed (after the trailer or without it) and the context freed.
struct TOutputClose {
  const TAVLib* Lib = nullptr;
  void operator()(AVFormatContext* P) const {
    UnbindLogContext(P);
    if (P->pb && !(P->oformat->flags & AVFMT_NOFILE)) Lib->avio_closep(&P->pb);
    Lib->avformat_free_context(P);
  }
};
using TOutputContextPtr = std::unique_ptr<AVFormatContext, TOutputClose>;

template <typename T>
TAVPtr<T> Own(const TAVLib& Lib, T* P) {
  return TAVPtr<T>(P, TAVFree{&Lib});
}

// A dictionary that frees itself; Get() is what the FFmpeg calls take (AVDictionary**).
class TDictionary {
 public:
  explicit TDictionary(const TAVLib& Lib) : FLib(&Lib) {}
  ~TDictionary() { FLib->av_dict_free(&FDict); }
  TDictionary(const TDictionary& Other) : FLib(Other.FLib) { FLib->av_dict_copy(&FDict, Other.FDict, 0); }
  TDictionary& operator=(const TDictionary&) = delete;

  void Set(const std::string& Name, const std::string& Value) {
    FLib->av_dict_set(&FDict, Name.c_str(), Value.c_str(), 0);
  }
  // The first entry, or nullptr.
  const AVDictionaryEntry* First() const {
    return FLib->av_dict_get(FDict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  }
  AVDictionary** Get() { return &FDict; }

 private:
  const TAVLib* FLib;
  AVDictionary* FDict = nullptr;
};

inline TAVPtr<AVFrame> NewFrame(const TAVLib& Lib) {
  TAVPtr<AVFrame> Frame = Own(Lib, Lib.av_frame_alloc());
  if (!Frame) throw std::bad_alloc();
  return Frame;
}
inline TAVPtr<AVPacket> NewPacket(const TAVLib& Lib) {
  TAVPtr<AVPacket> Packet = Own(Lib, Lib.av_packet_alloc());
  if (!Packet) throw std::bad_alloc();
  return Packet;
}

constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};

}  // namespace ZaZorivOD::Engine
