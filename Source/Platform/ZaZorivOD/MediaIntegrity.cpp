#include "Platform/ZaZorivOD/MediaIntegrity.h"

#include <algorithm>

namespace ZaZorivOD {

int64_t IndexOverrun(const TAVLib& Lib, AVFormatContext* Context, int Stream) {
  if (!Context->pb) return 0;
  const int64_t Size = Lib.avio_size(Context->pb);
  if (Size <= 0) return 0;
  int64_t End = 0;
  AVStream* St = Context->streams[Stream];
  const int Count = Lib.avformat_index_get_entries_count(St);
  for (int I = 0; I < Count; ++I) {
    const AVIndexEntry* Entry = Lib.avformat_index_get_entry(St, I);
    if (Entry) End = std::max(End, Entry->pos + Entry->size);
  }
  return std::max<int64_t>(End - Size, 0);
}

}  // namespace ZaZorivOD
