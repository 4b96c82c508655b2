// Writing bitmaps as JPEG pictures, and scaling bitmaps.
#pragma once

#include "Platform/Rtl/Graphics.h"

namespace ZiVovarivo {

using Rtl::AnsiString;

// Writes Bitmap as a baseline JPEG (4:2:0) of the given quality (1..100) to Path; false on failure
// (an empty bitmap, a bad quality, an encoder or file error). An earlier file at Path stays on failure.
bool GPBmp2Jpg(const Rtl::TBitmap& Bitmap, const AnsiString& Path, int Quality);
// The same, scaled to Width x Height (both > 0) with a filtered resize.
bool GPBmp2Jpg(const Rtl::TBitmap& Bitmap, const AnsiString& Path, int32_t Width, int32_t Height,
               int Quality);

// How a picture is filtered when it is scaled: in linear light (sRGB-aware, as a still picture is best
// shrunk), or on the coded values as video players and the media libraries scale video.
enum class TScaleLight { Linear, AsVideo };

// Bitmap scaled to Width x Height (both > 0) with a filtered resize, into To (same bits per pixel);
// false for an empty bitmap.
bool ScaleBitmap(const Rtl::TBitmap& Bitmap, Rtl::TBitmap& To, int32_t Width, int32_t Height,
                 TScaleLight Light = TScaleLight::Linear);

}  // namespace ZiVovarivo
