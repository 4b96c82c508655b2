#include "Platform/Rtl/Graphics.h"

#include <gtest/gtest.h>

namespace {

TEST(TBitmap, RowsArePaddedToFourBytes) {
  struct {
    int32_t Width;
    int32_t BitsPerPixel;
    int32_t Stride;
  } const Cases[] = {{1, 24, 4}, {2, 24, 8},  {3, 24, 12},    {4, 24, 12}, {5, 24, 16},
                     {1, 32, 4}, {3, 32, 12}, {160, 24, 480}, {0, 24, 0}};
  for (const auto& Case : Cases) {
    Rtl::TBitmap Bitmap;
    Bitmap.SetSize(Case.Width, 3, Case.BitsPerPixel);
    EXPECT_EQ(Bitmap.Stride(), Case.Stride) << Case.Width << "x" << Case.BitsPerPixel;
    EXPECT_EQ(Bitmap.Width(), Case.Width);
    EXPECT_EQ(Bitmap.Height(), 3);
    EXPECT_EQ(Bitmap.BitsPerPixel(), Case.BitsPerPixel);
  }
}

TEST(TBitmap, ScanLinesAreTopDownAndStartBlack) {
  Rtl::TBitmap Bitmap;
  Bitmap.SetSize(5, 4, 24);
  for (int32_t Row = 0; Row < 4; ++Row) {
    const uint8_t* Line = Bitmap.ScanLine(Row);
    for (int32_t I = 0; I < Bitmap.Stride(); ++I) ASSERT_EQ(Line[I], 0);
    if (Row > 0) {
      EXPECT_EQ(Line - Bitmap.ScanLine(Row - 1), Bitmap.Stride());
    }
  }
  Bitmap.ScanLine(3)[14] = 0xAB;  // last byte of the last pixel
  const Rtl::TBitmap Copy = Bitmap;
  EXPECT_EQ(Copy.ScanLine(3)[14], 0xAB);
  EXPECT_THROW(Bitmap.ScanLine(4), Rtl::Exception);
  EXPECT_THROW(Bitmap.ScanLine(-1), Rtl::Exception);
}

TEST(TBitmap, RejectsOtherPixelFormatsAndSizes) {
  Rtl::TBitmap Bitmap;
  EXPECT_TRUE(Bitmap.Empty());
  EXPECT_THROW(Bitmap.SetSize(2, 2, 16), Rtl::Exception);
  EXPECT_THROW(Bitmap.SetSize(-1, 2, 24), Rtl::Exception);
  Bitmap.SetSize(2, 2, 32);
  EXPECT_FALSE(Bitmap.Empty());
  Bitmap.SetSize(0, 0, 24);
  EXPECT_TRUE(Bitmap.Empty());
  EXPECT_THROW(Bitmap.ScanLine(0), Rtl::Exception);
}

}  // namespace
