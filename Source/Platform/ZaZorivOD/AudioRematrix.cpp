#include "Platform/ZaZorivOD/AudioRematrix.h"

#include <vector>

namespace ZaZorivOD {

int SetMonoAtFullLevel(const TAVLib& Lib, SwrContext* Resampler, const AVChannelLayout& In,
                       const AVChannelLayout& Out) {
  const int Left = Lib.av_channel_layout_index_from_channel(&Out, AV_CHAN_FRONT_LEFT);
  const int Right = Lib.av_channel_layout_index_from_channel(&Out, AV_CHAN_FRONT_RIGHT);
  if (In.nb_channels != 1 || Left < 0 || Right < 0) return 0;
  std::vector<double> Matrix(Out.nb_channels, 0.0);
  Matrix[Left] = Matrix[Right] = 1.0;
  return Lib.swr_set_matrix(Resampler, Matrix.data(), 1);
}

}  // namespace ZaZorivOD
