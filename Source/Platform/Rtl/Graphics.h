// Device-independent bitmap of the runtime library.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"

namespace Rtl {

// Rows top-down, each padded to a multiple of 4 bytes; pixels in B, G, R (, A) byte order.
class VADIROZEV_API TBitmap : public TObject {
 public:
  // Width, Height >= 0 and BitsPerPixel 24 or 32, else Exception. The pixels start black (all zero).
  void SetSize(int32_t Width, int32_t Height, int32_t BitsPerPixel = 24);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t BitsPerPixel() const { return FBitsPerPixel; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // Bytes from one row to the next.
  int32_t Stride() const { return FStride; }
  // The first byte of row Row (0 is the top row); Exception when Row is outside 0..Height-1.
  uint8_t* ScanLine(int32_t Row);
  const uint8_t* ScanLine(int32_t Row) const;

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FBitsPerPixel = 24;
  int32_t FStride = 0;
  std::vector<uint8_t> FPixels;
};

}  // namespace Rtl
