#include "Platform/ZiVovarivo/Jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "FileBytes.h"
#include "TempFolder.h"

namespace {

using ZiVovarivo::GPBmp2Jpg;

struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bgr;  // tightly packed
};

// An independent decode of the written file.
TPicture Decode(const std::string& Path) {
  const std::string Jpeg = TestSupport::ReadFile(Path);
  TPicture Picture;
  const std::unique_ptr<void, int (*)(tjhandle)> Decoder(tjInitDecompress(), tjDestroy);
  int Subsampling = 0;
  int Colorspace = 0;
  const auto* Bytes = reinterpret_cast<const unsigned char*>(Jpeg.data());
  if (Jpeg.empty() || tjDecompressHeader3(Decoder.get(), Bytes, Jpeg.size(), &Picture.Width, &Picture.Height,
                                          &Subsampling, &Colorspace) != 0) {
    return {};
  }
  Picture.Bgr.resize(static_cast<size_t>(Picture.Width) * Picture.Height * 3);
  if (tjDecompress2(Decoder.get(), Bytes, Jpeg.size(), Picture.Bgr.data(), Picture.Width, 0, Picture.Height,
                    TJPF_BGR, 0) != 0) {
    return {};
  }
  return Picture;
}

// Smooth colour gradients with a bright block: content that survives JPEG and resizing recognisably.
uint8_t Channel(double X, double Y, int C) {
  if (X > 0.25 && X < 0.5 && Y > 0.25 && Y < 0.5) return C == 2 ? 240 : 40;  // red block
  const double Value = C == 0 ? X * 255 : C == 1 ? Y * 255 : (1 - X) * 128 + 64;
  return static_cast<uint8_t>(std::lround(Value));
}

Rtl::TBitmap MakeBitmap(int Width, int Height, int Bits) {
  Rtl::TBitmap Bitmap;
  Bitmap.SetSize(Width, Height, Bits);
  for (int Row = 0; Row < Height; ++Row) {
    uint8_t* Line = Bitmap.ScanLine(Row);
    for (int Col = 0; Col < Width; ++Col) {
      for (int C = 0; C < 3; ++C)
        Line[Col * (Bits / 8) + C] = Channel((Col + 0.5) / Width, (Row + 0.5) / Height, C);
      if (Bits == 32) Line[Col * 4 + 3] = 0;  // an unset alpha must not matter
    }
  }
  return Bitmap;
}

// Mean absolute difference per channel between the decoded picture and the pattern at its size.
double MeanError(const TPicture& Picture) {
  double Sum = 0;
  for (int Row = 0; Row < Picture.Height; ++Row) {
    for (int Col = 0; Col < Picture.Width; ++Col) {
      for (int C = 0; C < 3; ++C) {
        const uint8_t Expected = Channel((Col + 0.5) / Picture.Width, (Row + 0.5) / Picture.Height, C);
        Sum += std::abs(Picture.Bgr[(static_cast<size_t>(Row) * Picture.Width + Col) * 3 + C] - Expected);
      }
    }
  }
  return Sum / (static_cast<double>(Picture.Width) * Picture.Height * 3);
}

TEST(GPBmp2Jpg, QualityNinetyDecodesBackToThePicture) {
  TTempFolder Temp;
  for (int Bits : {24, 32}) {
    for (int Width : {160, 161}) {  // 161: rows with padding
      const std::string Path =
          Temp / ("poster" + std::to_string(Bits) + "-" + std::to_string(Width) + ".jpg");
      ASSERT_TRUE(GPBmp2Jpg(MakeBitmap(Width, 120, Bits), Path, 90));
      const TPicture Picture = Decode(Path);
      ASSERT_EQ(Picture.Width, Width);
      ASSERT_EQ(Picture.Height, 120);
      EXPECT_LT(MeanError(Picture), 3.0) << Bits << " bits, width " << Width;
    }
  }
}

TEST(GPBmp2Jpg, ScaledFormResizesToTheAskedSize) {
  TTempFolder Temp;
  struct {
    int Width;
    int Height;
  } const Sizes[] = {{80, 60}, {320, 240}, {100, 30}, {1, 1}};
  for (int Bits : {24, 32}) {
    for (const auto& Size : Sizes) {
      const std::string Path = Temp / "scaled.jpg";
      ASSERT_TRUE(GPBmp2Jpg(MakeBitmap(160, 120, Bits), Path, Size.Width, Size.Height, 90));
      const TPicture Picture = Decode(Path);
      ASSERT_EQ(Picture.Width, Size.Width);
      ASSERT_EQ(Picture.Height, Size.Height);
      if (Size.Width >= 80) {
        EXPECT_LT(MeanError(Picture), 6.0) << Bits << " bits, " << Size.Width << "x" << Size.Height;
      }
    }
  }
}

TEST(GPBmp2Jpg, ReportsFailureAndKeepsAnEarlierFile) {
  TTempFolder Temp;
  const std::string Path = Temp / "poster.jpg";
  ASSERT_TRUE(GPBmp2Jpg(MakeBitmap(16, 16, 24), Path, 90));
  const TPicture Before = Decode(Path);
  const Rtl::TBitmap Empty;
  EXPECT_FALSE(GPBmp2Jpg(Empty, Path, 90));
  EXPECT_FALSE(GPBmp2Jpg(Empty, Path, 8, 8, 90));
  EXPECT_FALSE(GPBmp2Jpg(MakeBitmap(16, 16, 24), Path, 0, 8, 90));
  EXPECT_FALSE(GPBmp2Jpg(MakeBitmap(16, 16, 24), Path, 0));
  EXPECT_FALSE(GPBmp2Jpg(MakeBitmap(16, 16, 24), Path, 101));
  EXPECT_FALSE(GPBmp2Jpg(MakeBitmap(16, 16, 24), Temp / "no/folder/poster.jpg", 90));
  EXPECT_EQ(Decode(Path).Bgr, Before.Bgr);
}

}  // namespace
