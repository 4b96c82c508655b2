#include "Platform/Rtl/Graphics.h"

namespace Rtl {

void TBitmap::SetSize(int32_t Width, int32_t Height, int32_t BitsPerPixel) {
  if (Width < 0 || Height < 0) throw Exception("Invalid bitmap size");
  if (BitsPerPixel != 24 && BitsPerPixel != 32) throw Exception("Invalid bitmap pixel format");
  const int64_t Stride = (static_cast<int64_t>(Width) * (BitsPerPixel / 8) + 3) / 4 * 4;
  if (Stride > INT32_MAX) throw Exception("Invalid bitmap size");
  FPixels.assign(static_cast<size_t>(Stride) * static_cast<size_t>(Height), 0);
  FWidth = Width;
  FHeight = Height;
  FBitsPerPixel = BitsPerPixel;
  FStride = static_cast<int32_t>(Stride);
}

uint8_t* TBitmap::ScanLine(int32_t Row) {
  return const_cast<uint8_t*>(static_cast<const TBitmap&>(*this).ScanLine(Row));
}

const uint8_t* TBitmap::ScanLine(int32_t Row) const {
  if (Row < 0 || Row >= FHeight) throw Exception("Scan line index out of range");
  return FPixels.data() + static_cast<size_t>(Row) * static_cast<size_t>(FStride);
}

}  // namespace Rtl
