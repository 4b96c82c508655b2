// Internal to the pack: owning pointers for FFmpeg objects, freed through the table of the copy that
// made them. Contexts that may have been bound to a logger are unbound first.
#pragma once

#include <memory>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"

namespace ZaZorivOD {

struct TAVFree {
  const TAVLib* Lib = nullptr;
  void operator()(AVCodecContext* P) const {
    UnbindLogContext(P);
    Lib->avcodec_free_context(&P);
  }
  void operator()(AVFrame* P) const { Lib->av_frame_free(&P); }
  void operator()(AVPacket* P) const { Lib->av_packet_free(&P); }
  void operator()(SwrContext* P) const {
    UnbindLogContext(P);
    Lib->swr_free(&P);
  }
  void operator()(SwsContext* P) const {
    UnbindLogContext(P);
    Lib->sws_freeContext(P);
  }
  void operator()(AVAudioFifo* P) const { Lib->av_audio_fifo_free(P); }
  void operator()(AVDictionary* P) const { Lib->av_dict_free(&P); }
  void operator()(AVFilterGraph* P) const {
    UnbindLogContext(P);
    Lib->avfilter_graph_free(&P);
  }
  void operator()(AVFilterInOut* P) const { Lib->avfilter_inout_free(&P); }
};

template <typename T>
using TAVPtr = std::unique_ptr<T, TAVFree>;

// A demuxer context (avformat_open_input).
struct TAVInputClose {
  const TAVLib* Lib = nullptr;
  void operator()(AVFormatContext* P) const {
    UnbindLogContext(P);
    Lib->avformat_close_input(&P);
  }
};
using TAVInputPtr = std::unique_ptr<AVFormatContext, TAVInputClose>;

}  // namespace ZaZorivOD
