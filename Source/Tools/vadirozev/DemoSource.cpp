#include "DemoSource.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <vector>

#include <VaDirozEv.h>

#include "Interrupt.h"
#include "Platform/ZaZorivOD/WaveInput.h"
#include "Values.h"

namespace Host {

namespace {

using Rtl::TBitmap;

struct TColor {
  uint8_t B, G, R;
};

void FillRect(TBitmap& Bitmap, int Left, int Top, int Width, int Height, TColor Color) {
  const int Right = std::min(Left + Width, Bitmap.Width());
  const int Bottom = std::min(Top + Height, Bitmap.Height());
  for (int Y = std::max(Top, 0); Y < Bottom; ++Y) {
    uint8_t* Row = Bitmap.ScanLine(Y);
    for (int X = std::max(Left, 0); X < Right; ++X) {
      Row[X * 3] = Color.B;
      Row[X * 3 + 1] = Color.G;
      Row[X * 3 + 2] = Color.R;
    }
  }
}

// The base picture: a diagonal colour gradient under a dark band for the counter, at the top, where the
// player's controls do not cover it.
void PaintBase(TBitmap& Bitmap) {
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.ScanLine(Y);
    for (int X = 0; X < Bitmap.Width(); ++X) {
      Row[X * 3] = static_cast<uint8_t>(96 + 128 * Y / Bitmap.Height());
      Row[X * 3 + 1] = static_cast<uint8_t>(48 + 64 * (X + Y) / (Bitmap.Width() + Bitmap.Height()));
      Row[X * 3 + 2] = static_cast<uint8_t>(160 * X / Bitmap.Width());
    }
  }
  FillRect(Bitmap, 0, 0, Bitmap.Width(), Bitmap.Height() / 4, {32, 24, 24});
}

// One digit in seven segments, Size pixels high.
void DrawDigit(TBitmap& Bitmap, int Left, int Top, int Size, int Digit, TColor Color) {
  static constexpr uint8_t Segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  const int W = Size / 2, T = std::max(Size / 10, 2), H = Size / 2;
  const struct {
    int X, Y, Width, Height;
  } Place[7] = {{0, 0, W, T}, {W - T, 0, T, H}, {W - T, H, T, H},    {0, 2 * H - T, W, T},
                {0, H, T, H}, {0, 0, T, H},     {0, H - T / 2, W, T}};
  for (int S = 0; S < 7; ++S)
    if (Segments[Digit] & (1 << S))
      FillRect(Bitmap, Left + Place[S].X, Top + Place[S].Y, Place[S].Width, Place[S].Height, Color);
}

// The moving parts at time Pts: a square bouncing below the counter band, a bar along the band's lower
// edge that grows with the time, and the time in seconds and tenths.
void DrawFrame(TBitmap& Bitmap, int64_t Pts, int64_t Duration) {
  const int Width = Bitmap.Width(), Height = Bitmap.Height(), Band = Height / 4;
  const double Seconds = static_cast<double>(Pts) / 1e6;
  const int Side = Height / 5;
  const double Phase = std::fmod(Seconds / 4, 1.0);  // across and back in 4 s
  const int X = static_cast<int>((Width - Side) * (Phase < 0.5 ? 2 * Phase : 2 - 2 * Phase));
  const int Y =
      Band + static_cast<int>((Height - Band - Side) * (0.5 + 0.5 * std::sin(Seconds * std::numbers::pi)));
  FillRect(Bitmap, X, Y, Side, Side, {40, 200, 250});
  const double Done = static_cast<double>(std::min(Pts, Duration)) / Duration;
  FillRect(Bitmap, 0, Band - Height / 40, static_cast<int>(Width * Done), Height / 40, {80, 220, 80});
  const int Tenths = static_cast<int>(Pts / 100000);
  const int Size = Band * 2 / 3, Left = Width / 2 - Size, Top = (Band - Size) / 2 - Height / 80;
  const TColor White = {255, 255, 255};
  DrawDigit(Bitmap, Left, Top, Size, Tenths / 100 % 10, White);
  DrawDigit(Bitmap, Left + Size * 2 / 3, Top, Size, Tenths / 10 % 10, White);
  FillRect(Bitmap, Left + Size * 4 / 3, Top + Size - Size / 10, Size / 10, Size / 10, White);
  DrawDigit(Bitmap, Left + Size * 3 / 2, Top, Size, Tenths % 10, White);
}

// Writes Bitmap as a binary PPM picture (RGB) into a new file in Folder; its name, or empty on failure.
std::string WriteBasePicture(const TBitmap& Bitmap, const std::string& Folder) {
  std::string Name = Folder + "vadirozev-demo-XXXXXX.ppm";
  const int Fd = mkstemps(Name.data(), 4);
  if (Fd < 0) return "";
  std::FILE* File = fdopen(Fd, "wb");
  if (File == nullptr) {
    close(Fd);
    std::filesystem::remove(Name);
    return "";
  }
  std::fprintf(File, "P6\n%d %d\n255\n", Bitmap.Width(), Bitmap.Height());
  std::vector<uint8_t> Row(static_cast<size_t>(Bitmap.Width()) * 3);
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    const uint8_t* Pixels = Bitmap.ScanLine(Y);
    for (int X = 0; X < Bitmap.Width(); ++X) {
      Row[X * 3] = Pixels[X * 3 + 2];
      Row[X * 3 + 1] = Pixels[X * 3 + 1];
      Row[X * 3 + 2] = Pixels[X * 3];
    }
    std::fwrite(Row.data(), 1, Row.size(), File);
  }
  if (std::fclose(File) != 0) {
    std::filesystem::remove(Name);
    return "";
  }
  return Name;
}

// The tone as signed 16-bit interleaved PCM, from sample frame First on.
void FillTone(int16_t* Samples, int64_t First, int Count, const TDemoSourceRecipe& Recipe) {
  for (int I = 0; I < Count; ++I) {
    const int64_t Frame = First + I;
    const double Time = static_cast<double>(Frame) / Recipe.SampleRate;
    const bool Beep = std::fmod(Time, 1.0) < 0.1;
    const double Frequency = Beep ? 2 * Recipe.ToneFrequency : Recipe.ToneFrequency;
    const auto Value = static_cast<int16_t>(0.3 * 32767 * std::sin(2 * std::numbers::pi * Frequency * Time));
    for (int C = 0; C < Recipe.Channels; ++C) Samples[I * Recipe.Channels + C] = Value;
  }
}

}  // namespace

void MakeDemoSource(const std::string& FileName, const TDemoSourceRecipe& Recipe, const std::string& LibPath,
                    const std::string& TempFolder, TReporter& Reporter) {
  ZaZorivOD::TFFEncoder Encoder;
  if (!Encoder.LoadAVLib(LibPath))
    throw TInputError("--lib: cannot load the media libraries: " + Encoder.LastErrMsg());
  ZaZorivOD::register_waveinput();

  TBitmap Base;
  Base.SetSize(Recipe.Width, Recipe.Height, 24);
  PaintBase(Base);
  const std::string BaseFile = WriteBasePicture(Base, TempFolder);
  if (BaseFile.empty()) throw TInputError("demo: cannot write a picture in \"" + TempFolder + "\"");
  const TScopedDelete BaseGuard(BaseFile);

  const int64_t TotalFrames = Recipe.Duration * Recipe.SampleRate / 1000000;
  int64_t Delivered = 0;
  ZaZorivOD::TWaveInputAdapter Tone;
  Tone.OnReadWaveData = [&](Rtl::TObject*, void* Buffer, ZaZorivOD::TInputWaveInfo* Info) -> int32_t {
    const int FrameBytes = 2 * Recipe.Channels;
    const int Count =
        static_cast<int>(std::min<int64_t>(Info->BufferSize / FrameBytes, TotalFrames - Delivered));
    if (Count <= 0) return ZaZorivOD::WAVE_INPUT_END;
    FillTone(static_cast<int16_t*>(Buffer), Delivered, Count, Recipe);
    Delivered += Count;
    return Count * FrameBytes;
  };

  ZaZorivOD::TInputOptions Picture;
  ZaZorivOD::InitInputOptions(Picture);
  Picture.FileFormat = "image2";
  Picture.ExtOptions = "loop=1\nframerate=" + std::to_string(Recipe.FrameRate);
  ZaZorivOD::TInputOptions Sound;
  ZaZorivOD::InitInputOptions(Sound);
  Sound.FileFormat = "waveinput";
  const std::string SoundName = "a=" + std::to_string(Tone.Id()) + ";r=" + std::to_string(Recipe.SampleRate) +
                                ";c=" + std::to_string(Recipe.Channels) + ";f=16";
  ZaZorivOD::TOutputOptions Output;
  ZaZorivOD::InitOutputOptions(Output);
  Output.TimeLength = Recipe.Duration;
  Output.HookEnabled = true;

  {
    ZaZorivOD::TFFLockGuard Lock;
    const int32_t Task = Encoder.AddTask(BaseFile, Picture);
    if (Task < 0 || !Encoder.AddInputFile(Task, SoundName, Sound) ||
        !Encoder.SetOutputFile(Task, FileName, Output))
      throw TInputError("demo: cannot set up the source video: " + Encoder.LastErrMsg());
  }

  std::string RunError;
  Encoder.OnVideoHook = [&](Rtl::TObject*, ZaZorivOD::TVideoHookInfo& Info) {
    DrawFrame(*Info.Bitmap, Info.PTS, Recipe.Duration);
    Info.Update = true;
  };
  Encoder.OnProgress = [&](Rtl::TObject*, ZaZorivOD::TProgressInfo& Info) {
    Reporter.Progress(static_cast<int>(Info.CurrentDuration * 100 / Recipe.Duration));
    if (InterruptRequested()) throw TCancelled();
  };
  Encoder.OnTerminate = [&](Rtl::TObject*, const ZaZorivOD::TTerminateInfo& Info) {
    if (Info.HasError) RunError = Info.ErrorText;
  };
  Encoder.Start(0);
  if (!RunError.empty()) throw TInputError("demo: the source video failed: " + RunError);
}

}  // namespace Host
