#include "Platform/ZiVovarivo/Jpeg.h"

#include <turbojpeg.h>

#include <memory>
#include <string_view>
#include <vector>

#include "Platform/ZiVovarivo/Files.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace ZiVovarivo {

namespace {

struct TTjDestroyer {
  void operator()(void* Handle) const { tjDestroy(Handle); }
};
struct TTjFreer {
  void operator()(unsigned char* Buffer) const { tjFree(Buffer); }
};

// Compresses a top-down BGR or BGRA picture and writes it through SaveTextFile, which replaces the file
// only when the whole picture was written.
bool WriteJpeg(const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Stride, int32_t BitsPerPixel,
               const AnsiString& Path, int Quality) {
  if (Width <= 0 || Height <= 0 || Quality < 1 || Quality > 100) return false;
  const std::unique_ptr<void, TTjDestroyer> Compressor(tjInitCompress());
  if (!Compressor) return false;
  unsigned char* Raw = nullptr;
  unsigned long Size = 0;
  const int Result =
      tjCompress2(Compressor.get(), Pixels, Width, Stride, Height, BitsPerPixel == 32 ? TJPF_BGRX : TJPF_BGR,
                  &Raw, &Size, TJSAMP_420, Quality, TJFLAG_ACCURATEDCT);
  const std::unique_ptr<unsigned char, TTjFreer> Jpeg(Raw);
  if (Result != 0 || !Jpeg) return false;
  try {
    SaveTextFile(AnsiString(reinterpret_cast<const char*>(Jpeg.get()), Size), Path);
  } catch (const Rtl::Exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool GPBmp2Jpg(const Rtl::TBitmap& Bitmap, const AnsiString& Path, int Quality) {
  if (Bitmap.Empty()) return false;
  return WriteJpeg(Bitmap.ScanLine(0), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(),
                   Bitmap.BitsPerPixel(), Path, Quality);
}

bool GPBmp2Jpg(const Rtl::TBitmap& Bitmap, const AnsiString& Path, int32_t Width, int32_t Height,
               int Quality) {
  Rtl::TBitmap Scaled;
  return ScaleBitmap(Bitmap, Scaled, Width, Height) &&
         WriteJpeg(Scaled.ScanLine(0), Width, Height, Scaled.Stride(), Scaled.BitsPerPixel(), Path, Quality);
}

bool ScaleBitmap(const Rtl::TBitmap& Bitmap, Rtl::TBitmap& To, int32_t Width, int32_t Height,
                 TScaleLight Light) {
  if (Bitmap.Empty() || Width <= 0 || Height <= 0) return false;
  To.SetSize(Width, Height, Bitmap.BitsPerPixel());
  // Mitchell down, Catmull-Rom up; the fourth byte of 32-bit pixels is not treated as alpha, since JPEG
  // drops it and a zero alpha would darken the colours.
  return stbir_resize_uint8_generic(
             Bitmap.ScanLine(0), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(), To.ScanLine(0), Width,
             Height, To.Stride(), Bitmap.BitsPerPixel() / 8, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
             STBIR_FILTER_DEFAULT,
             Light == TScaleLight::Linear ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}

}  // namespace ZiVovarivo
