// TFFDecoder: probing, frame decoding and location, bitmaps, and audio converted for the mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/ZaZorivOD/FFDecoder.h"
#include "Platform/ZaZorivOD/LocateVideoPTS.h"
#include "Support/TempFolder.h"
#include "Support/TestMedia.h"

using namespace ZaZorivOD;
using namespace TestSupport;

namespace {

constexpr int64_t Second = 1000000;

TMediaRecipe VideoRecipe(double Duration = 1, int Width = 160, int Height = 120) {
  TMediaRecipe Recipe;
  Recipe.Duration = Duration;
  Recipe.Width = Width;
  Recipe.Height = Height;
  return Recipe;
}

TMediaRecipe AudioRecipe(double Duration, int Rate, int Channels, std::vector<TTone> Tones = {TTone()}) {
  TMediaRecipe Recipe;
  Recipe.Video = false;
  Recipe.Audio = true;
  Recipe.Duration = Duration;
  Recipe.SampleRate = Rate;
  Recipe.Channels = Channels;
  Recipe.Tones = std::move(Tones);
  return Recipe;
}

// The decoder, libraries loaded, with Path open.
void Open(TFFDecoder& Decoder, const std::string& Path) {
  ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg();
  ASSERT_TRUE(Decoder.LoadFile(Path)) << Decoder.LastErrMsg();
}

// Frame time in microseconds, rounded as the decoder rounds it.
int64_t FrameTime(int Frame, int Num, int Den) {
  return static_cast<int64_t>(std::llround(Frame * 1e6 * Den / Num));
}

// The number the decoder's current frame shows, through a bitmap.
int CurrentNumber(TFFDecoder& Decoder, int Bits = 24) {
  Rtl::TBitmap Bitmap;
  Decoder.SetBitmapBitsPixel(Bits);
  if (!Decoder.CopyToBitmap(Bitmap)) return -2;
  return ReadFrameNumber(Bitmap);
}

// Reads all audio as the mixer does: peek, then read exactly the peeked amount, in blocks of Block.
std::vector<int16_t> ReadAllAudio(TFFDecoder& Decoder, int32_t Block) {
  std::vector<int16_t> Pcm;
  std::vector<uint8_t> Buffer(Block);
  for (;;) {
    const int32_t Peeked = Decoder.ReadAudio(nullptr, Block, -1);
    EXPECT_LE(Peeked, Block);
    EXPECT_EQ(Peeked % 4, 0) << "whole stereo s16 sample frames";
    EXPECT_EQ(Decoder.ReadAudio(nullptr, Block, -1), Peeked) << "a peek consumes nothing";
    if (Peeked <= 0) {
      EXPECT_EQ(Peeked, 0) << Decoder.LastErrMsg();
      EXPECT_EQ(Decoder.ReadAudio(Buffer.data(), Block, -1), 0);
      return Pcm;
    }
    const int32_t Read = Decoder.ReadAudio(Buffer.data(), Peeked, -1);
    EXPECT_EQ(Read, Peeked);
    if (Read != Peeked) return Pcm;
    const size_t Old = Pcm.size();
    Pcm.resize(Old + Read / 2);
    std::memcpy(Pcm.data() + Old, Buffer.data(), Read);
  }
}

void DesireMixFormat(TFFDecoder& Decoder) {
  Decoder.SetDesireAudioChannels(2);
  Decoder.SetDesireAudioSampleRate(44100);
  Decoder.SetDesireAudioSampleFormat(sfS16);
}

}  // namespace

TEST(Decoder, ProbesStreamsSizesRatesAndDurations) {
  TTempFolder Temp;
  struct TCase {
    const char* File;
    TMediaRecipe Recipe;
    int VideoCount, AudioCount, VideoIndex, AudioIndex;
  };
  TMediaRecipe WithSound = VideoRecipe(1.2);
  WithSound.Audio = true;
  TMediaRecipe AudioFirst = VideoRecipe(1, 322, 240);
  AudioFirst.FrameRateNum = 30000;
  AudioFirst.FrameRateDen = 1001;
  AudioFirst.Audio = true;
  AudioFirst.AudioFirst = true;
  TMediaRecipe Webm = VideoRecipe(0.8);
  Webm.Audio = true;
  TMediaRecipe Ogv = VideoRecipe(0.8);
  Ogv.Format = "ogg";
  const TCase Cases[] = {
      {"sound.mp4", WithSound, 1, 1, 0, 1},
      {"audiofirst.mp4", AudioFirst, 1, 1, 1, 0},
      {"silent.mp4", VideoRecipe(0.6), 1, 0, 0, -1},
      {"clip.webm", Webm, 1, 1, 0, 1},
      {"clip.ogv", Ogv, 1, 0, 0, -1},
      {"tone.mp3", AudioRecipe(1.5, 44100, 2), 0, 1, -1, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.File);
    MakeMedia(Temp / Case.File, Case.Recipe);
    TFFDecoder Decoder;
    Open(Decoder, Temp / Case.File);
    EXPECT_TRUE(Decoder.FileLoaded());
    EXPECT_EQ(Decoder.VideoStreamCount(), Case.VideoCount);
    EXPECT_EQ(Decoder.AudioStreamCount(), Case.AudioCount);
    EXPECT_EQ(Decoder.VideoStreamIndex(), Case.VideoIndex);
    EXPECT_EQ(Decoder.AudioStreamIndex(), Case.AudioIndex);
    TFileStreamInfo File;
    ASSERT_TRUE(Decoder.GetFileStreamInfo(File));
    EXPECT_EQ(File.FileName, Temp / Case.File);
    EXPECT_EQ(File.StreamCount, Case.VideoCount + Case.AudioCount);
    const int64_t Expected = static_cast<int64_t>(Case.Recipe.Duration * Second);
    const int64_t OneFrame =
        Case.Recipe.Video ? Second * Case.Recipe.FrameRateDen / Case.Recipe.FrameRateNum : 30000;
    EXPECT_NEAR(File.Duration, Expected, OneFrame + (Case.Recipe.Audio ? 30000 : 0));
    if (Case.VideoIndex >= 0) {
      TVideoStreamInfo Video;
      ASSERT_TRUE(Decoder.GetVideoStreamInfos(Decoder.VideoStreamIndex(), Video));
      EXPECT_EQ(Video.StreamIndex, Case.VideoIndex);
      EXPECT_EQ(Video.Width, Case.Recipe.Width);
      EXPECT_EQ(Video.Height, Case.Recipe.Height);
      EXPECT_EQ(Video.FrameRateNum, Case.Recipe.FrameRateNum);
      EXPECT_EQ(Video.FrameRateDen, Case.Recipe.FrameRateDen);
      EXPECT_NEAR(Video.Duration, Expected, OneFrame);
      EXPECT_EQ(Decoder.FrameDuration(), FrameTime(1, Case.Recipe.FrameRateNum, Case.Recipe.FrameRateDen));
    } else {
      TVideoStreamInfo Video;
      EXPECT_FALSE(Decoder.GetVideoStreamInfos(-1, Video));
      EXPECT_FALSE(Decoder.Decode(-1));
    }
    if (Case.AudioIndex >= 0) {
      TAudioStreamInfo Audio;
      ASSERT_TRUE(Decoder.GetAudioStreamInfos(Decoder.AudioStreamIndex(), Audio));
      EXPECT_EQ(Audio.SampleRate, Case.Recipe.SampleRate);
      EXPECT_EQ(Audio.Channels, Case.Recipe.Channels);
    } else {
      EXPECT_LT(Decoder.ReadAudio(nullptr, 4096), 1);
      EXPECT_FALSE(Decoder.LastErrMsg().empty());
    }
  }
}

TEST(Decoder, LoadFailuresLeaveNoStreams) {
  TTempFolder Temp;
  MakeMedia(Temp / "good.mp4", VideoRecipe(0.4));
  TFFDecoder Decoder;
  EXPECT_FALSE(Decoder.LoadFile(Temp / "good.mp4"));  // no libraries yet
  EXPECT_FALSE(Decoder.LastErrMsg().empty());
  Open(Decoder, Temp / "good.mp4");
  EXPECT_EQ(Decoder.VideoStreamIndex(), 0);
  for (const std::string& Bad : {Temp / "missing.mp4", Temp.Path().string()}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(Decoder.LoadFile(Bad));
    EXPECT_NE(Decoder.LastErrMsg().find(Bad), std::string::npos) << Decoder.LastErrMsg();
    EXPECT_FALSE(Decoder.FileLoaded());
    EXPECT_LT(Decoder.VideoStreamIndex(), 0);
    EXPECT_LT(Decoder.AudioStreamIndex(), 0);
    EXPECT_EQ(Decoder.VideoStreamCount(), 0);
    TFileStreamInfo Info;
    EXPECT_FALSE(Decoder.GetFileStreamInfo(Info));
    EXPECT_FALSE(Decoder.Decode(-1));
  }
}

// Where the sound really ends, read from the stream: a FLAC header that claims an hour or a second does
// not move it; a file without sound measures 0, one that cannot be read fails naming it; the open file
// is not disturbed.
TEST(Decoder, MeasuresWhereTheSoundEndsWhateverTheHeaderClaims) {
  TTempFolder Temp;
  MakeAudio(Temp / "s.flac", 4.0, 44100, 2, {TTone()}, "flac");
  MakeMedia(Temp / "silent.mp4", VideoRecipe(0.4));
  TFFDecoder Decoder;
  Open(Decoder, Temp / "silent.mp4");
  for (const uint64_t Claimed : {uint64_t{151'170'390}, uint64_t{44'100}, uint64_t{4 * 44'100}}) {
    SCOPED_TRACE(Claimed);
    SetFlacTotalSamples(Temp / "s.flac", Claimed);
    EXPECT_NEAR(static_cast<double>(Decoder.MeasureSoundEnd(Temp / "s.flac")) / Second, 4.0, 0.01);
  }
  EXPECT_EQ(Decoder.MeasureSoundEnd(Temp / "silent.mp4"), 0);
  EXPECT_LT(Decoder.MeasureSoundEnd(Temp / "missing.flac"), 0);
  EXPECT_NE(Decoder.LastErrMsg().find(Temp / "missing.flac"), std::string::npos) << Decoder.LastErrMsg();
  EXPECT_TRUE(Decoder.FileLoaded());
  EXPECT_TRUE(Decoder.Decode(-1));
}

// The demuxer options follow the rule of the encoder's option lines: blanks and empty lines are
// ignored, a line that is not name=value fails the load.
TEST(Decoder, DemuxerOptionLinesAreReadAsTheEncoderReadsThem) {
  TTempFolder Temp;
  const std::string Path = Temp / "good.mp4";
  MakeMedia(Path, VideoRecipe(0.4));
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib("")) << Decoder.LastErrMsg();
  EXPECT_TRUE(Decoder.LoadFile(Path, " probesize = 5000000 \r\n\nanalyzeduration=1000000"))
      << Decoder.LastErrMsg();
  EXPECT_TRUE(Decoder.Decode(-1)) << Decoder.LastErrMsg();
  EXPECT_FALSE(Decoder.LoadFile(Path, "probesize=5000000\n=1"));
  EXPECT_NE(Decoder.LastErrMsg().find(Path), std::string::npos) << Decoder.LastErrMsg();
  EXPECT_NE(Decoder.LastErrMsg().find("option line \"=1\" is not name=value"), std::string::npos)
      << Decoder.LastErrMsg();
  EXPECT_FALSE(Decoder.FileLoaded());
}

TEST(Decoder, DecodesEveryFrameInOrderWithItsTime) {
  TTempFolder Temp;
  TMediaRecipe Recipe = VideoRecipe(1);
  Recipe.FrameRateNum = 30000;
  Recipe.FrameRateDen = 1001;
  Recipe.VideoOptions["x264-params"] = "bframes=2";  // reordered frames
  MakeMedia(Temp / "v.mp4", Recipe);
  TFFDecoder Decoder;
  Open(Decoder, Temp / "v.mp4");
  EXPECT_EQ(Decoder.FramePTS(), -1);
  int Count = 0;
  while (Decoder.Decode(-1)) {
    EXPECT_EQ(CurrentNumber(Decoder), Count);
    EXPECT_NEAR(Decoder.FramePTS(), FrameTime(Count, 30000, 1001), 1);
    ++Count;
  }
  EXPECT_EQ(Count, 30);
  // Loading the open file again starts from its beginning.
  ASSERT_TRUE(Decoder.LoadFile(Temp / "v.mp4"));
  ASSERT_TRUE(Decoder.Decode(-1));
  EXPECT_EQ(CurrentNumber(Decoder), 0);
  EXPECT_EQ(Decoder.FramePTS(), 0);
}

TEST(Decoder, LocatesTheFrameAtATime) {
  TTempFolder Temp;
  struct TFile {
    const char* Name;
    TMediaRecipe Recipe;
  };
  TMediaRecipe OneKey = VideoRecipe(7, 96, 64);  // one key frame, then 7 s of others
  OneKey.GopSize = 0;
  TMediaRecipe Ntsc = VideoRecipe(3);
  Ntsc.FrameRateNum = 30000;
  Ntsc.FrameRateDen = 1001;
  Ntsc.VideoOptions["x264-params"] = "bframes=2";
  TMediaRecipe Webm = VideoRecipe(3);
  TMediaRecipe Ogv = VideoRecipe(3);
  Ogv.Format = "ogg";
  TMediaRecipe Mpeg = VideoRecipe(3);
  const TFile Files[] = {{"onekey.mp4", OneKey}, {"ntsc.mp4", Ntsc}, {"clip.webm", Webm},
                         {"clip.ogv", Ogv},      {"clip.mpg", Mpeg}, {"clip.mkv", VideoRecipe(3)}};
  for (const TFile& File : Files) {
    SCOPED_TRACE(File.Name);
    MakeMedia(Temp / File.Name, File.Recipe);
    TFFDecoder Decoder;
    Open(Decoder, Temp / File.Name);
    // Frame times as an independent decoder sees them (some containers start a little after 0).
    std::vector<int64_t> Times;
    for (const TDecodedFrame& Frame : DecodeVideoFrames(Temp / File.Name)) {
      ASSERT_EQ(Frame.Number, static_cast<int>(Times.size()));
      Times.push_back(std::llround(Frame.Time * 1e6));
    }
    const int Last = static_cast<int>(Times.size()) - 1;
    ASSERT_EQ(Last + 1,
              std::llround(File.Recipe.Duration * File.Recipe.FrameRateNum / File.Recipe.FrameRateDen));
    // Forward, backward, between frames (the next frame), the very start and the last frame.
    const std::vector<std::pair<int64_t, int>> Targets = {
        {Times[40], 40}, {Times[13], 13},     {Times[20] + 5, 21},
        {0, 0},          {Times[Last], Last}, {Times[Last - 30] - 1, Last - 30},
    };
    for (const auto& [Time, Frame] : Targets) {
      SCOPED_TRACE(Time);
      ASSERT_TRUE(LocateVideoPTS(Decoder, Time)) << Decoder.LastErrMsg();
      EXPECT_EQ(CurrentNumber(Decoder), Frame);
      EXPECT_NEAR(Decoder.FramePTS(), Times[Frame], 1);
      // Decoding goes on from the located frame.
      if (Frame < Last) {
        ASSERT_TRUE(Decoder.Decode(-1));
        EXPECT_EQ(CurrentNumber(Decoder), Frame + 1);
      }
    }
  }
}

TEST(Decoder, LocatesFramesFarAfterTheLastKeyFrame) {
  TTempFolder Temp;
  TMediaRecipe Recipe = VideoRecipe(7, 96, 64);
  Recipe.GopSize = 0;
  MakeMedia(Temp / "onekey.mp4", Recipe);
  ASSERT_EQ(DecodeVideoFrames(Temp / "onekey.mp4")[150].KeyFrame, false);
  TFFDecoder Decoder;
  Open(Decoder, Temp / "onekey.mp4");
  ASSERT_TRUE(LocateVideoPTS(Decoder, 6 * Second));
  EXPECT_EQ(CurrentNumber(Decoder), 150);
  ASSERT_TRUE(LocateVideoPTS(Decoder, 5 * Second + 500000));
  EXPECT_EQ(CurrentNumber(Decoder), 138);  // 5.5 s lies between frames 137 and 138
  // At the duration the last frame is still shown; after it there is none.
  ASSERT_TRUE(LocateVideoPTS(Decoder, 7 * Second));
  EXPECT_EQ(CurrentNumber(Decoder), 174);
  EXPECT_FALSE(LocateVideoPTS(Decoder, 8 * Second));
}

TEST(Decoder, SeekLandsOnTheKeyFrameBefore) {
  TTempFolder Temp;
  TMediaRecipe Recipe = VideoRecipe(2);
  Recipe.GopSize = 10;
  MakeMedia(Temp / "v.mp4", Recipe);
  TFFDecoder Decoder;
  Open(Decoder, Temp / "v.mp4");
  ASSERT_TRUE(Decoder.Seek(FrameTime(27, 25, 1)));
  ASSERT_TRUE(Decoder.Decode(-1));
  EXPECT_EQ(CurrentNumber(Decoder), 20);
  EXPECT_EQ(Decoder.FramePTS(), FrameTime(20, 25, 1));
}

TEST(Decoder, CopiesFramesIntoBitmapsOfAnyWidth) {
  TTempFolder Temp;
  for (const auto& [Width, Height] : {std::pair{322, 240}, std::pair{854, 480}, std::pair{160, 120}}) {
    const std::string Path = Temp / ("v" + std::to_string(Width) + ".mp4");
    MakeMedia(Path, VideoRecipe(0.2, Width, Height));
    TFFDecoder Decoder;
    Open(Decoder, Path);
    Rtl::TBitmap Bitmap;
    EXPECT_FALSE(Decoder.CopyToBitmap(Bitmap)) << "no frame decoded yet";
    ASSERT_TRUE(Decoder.Decode(-1));
    ASSERT_TRUE(Decoder.Decode(-1));
    for (int Bits : {24, 32}) {
      SCOPED_TRACE(std::to_string(Width) + " at " + std::to_string(Bits));
      Decoder.SetBitmapBitsPixel(Bits);
      ASSERT_TRUE(Decoder.CopyToBitmap(Bitmap)) << Decoder.LastErrMsg();
      EXPECT_EQ(Bitmap.Width(), Width);
      EXPECT_EQ(Bitmap.Height(), Height);
      EXPECT_EQ(Bitmap.BitsPerPixel(), Bits);
      EXPECT_EQ(ReadFrameNumber(Bitmap), 1);
      // Frame 1 has its first cell white and its second black; grey pixels, opaque at 32 bits.
      const int Bytes = Bits / 8;
      const uint8_t* White = Bitmap.ScanLine(Height / 8) + (Width / 10) * Bytes;
      const uint8_t* Black = Bitmap.ScanLine(Height / 8) + (3 * Width / 10) * Bytes;
      for (int C = 0; C < 3; ++C) {
        EXPECT_GT(White[C], 235);
        EXPECT_LT(Black[C], 20);
      }
      if (Bits == 32) {
        EXPECT_EQ(White[3], 255);
      }
      // The last pixel of every row is the picture's, not padding.
      const uint8_t* RowEnd = Bitmap.ScanLine(Height - 1) + (Width - 1) * Bytes;
      EXPECT_LT(std::abs(RowEnd[0] - RowEnd[2]), 8);
    }
  }
}

// A display matrix (how phones store portrait video) is reported with the stream; bitmaps asked for as
// shown come turned upright, others as stored.
TEST(Decoder, ReportsTheDisplayTurnAndGivesBitmapsAsShown) {
  TTempFolder Temp;
  struct TCase {
    int Rotation;
    bool Mirrored;
  };
  for (const TCase Case : {TCase{0, false}, TCase{90, false}, TCase{180, false}, TCase{270, false},
                           TCase{0, true}, TCase{90, true}}) {
    SCOPED_TRACE(std::to_string(Case.Rotation) + (Case.Mirrored ? " mirrored" : ""));
    const std::string Path =
        Temp / ("r" + std::to_string(Case.Rotation) + std::to_string(Case.Mirrored) + ".mp4");
    TMediaRecipe Recipe = VideoRecipe(0.2, 160, 96);
    Recipe.Rotation = Case.Rotation;
    Recipe.Mirrored = Case.Mirrored;
    MakeMedia(Path, Recipe);
    TFFDecoder Decoder;
    Open(Decoder, Path);
    TVideoStreamInfo Info;
    ASSERT_TRUE(Decoder.GetVideoStreamInfos(Decoder.VideoStreamIndex(), Info));
    EXPECT_EQ(Info.Rotation, Case.Rotation);
    EXPECT_EQ(Info.Mirrored, Case.Mirrored);
    EXPECT_EQ(Info.Width, 160);
    EXPECT_EQ(Info.Height, 96);
    EXPECT_EQ(Info.FieldOrder, foProgressive);
    // Frame 1: frame 0's pattern reads the same mirrored.
    ASSERT_TRUE(Decoder.Decode(-1));
    ASSERT_TRUE(Decoder.Decode(-1));
    Rtl::TBitmap Bitmap;
    ASSERT_TRUE(Decoder.CopyToBitmap(Bitmap)) << Decoder.LastErrMsg();
    EXPECT_EQ(Bitmap.Width(), 160);
    if (Case.Rotation != 0 || Case.Mirrored) {
      EXPECT_EQ(ReadFrameNumber(Bitmap), -1) << "the stored picture is not upright";
    }
    Decoder.SetBitmapAsShown(true);
    ASSERT_TRUE(Decoder.CopyToBitmap(Bitmap)) << Decoder.LastErrMsg();
    const bool Sideways = Case.Rotation == 90 || Case.Rotation == 270;
    EXPECT_EQ(Bitmap.Width(), Sideways ? 96 : 160);
    EXPECT_EQ(Bitmap.Height(), Sideways ? 160 : 96);
    EXPECT_EQ(ReadFrameNumber(Bitmap), 1);
  }
}

TEST(Decoder, ConvertsAudioToStereo44100S16) {
  TTempFolder Temp;
  const std::vector<TTone> Changing = {{440, 0, 1, 0.5}, {880, 1, 1, 0.5}};
  struct TCase {
    const char* File;
    TMediaRecipe Recipe;
  };
  TMediaRecipe MonoFloat = AudioRecipe(2, 22050, 1, Changing);
  MonoFloat.AudioCodec = "pcm_f32le";
  TMediaRecipe Surround = AudioRecipe(2, 48000, 6, Changing);
  TMediaRecipe Mp3 = AudioRecipe(2, 44100, 2, Changing);
  TMediaRecipe Vorbis = AudioRecipe(2, 48000, 2, Changing);
  TMediaRecipe InVideo = VideoRecipe(2);
  InVideo.Audio = true;
  InVideo.Tones = Changing;
  // Already stereo 44100 Hz S16: taken as it is, without a resampler.
  TMediaRecipe AsWanted = AudioRecipe(2, 44100, 2, Changing);
  const TCase Cases[] = {{"mono.wav", MonoFloat}, {"surround.wav", Surround}, {"stereo.wav", AsWanted},
                         {"tone.mp3", Mp3},       {"tone.ogg", Vorbis},       {"video.mp4", InVideo}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.File);
    MakeMedia(Temp / Case.File, Case.Recipe);
    TFFDecoder Decoder;
    DesireMixFormat(Decoder);
    Open(Decoder, Temp / Case.File);
    TFileStreamInfo Info;
    ASSERT_TRUE(Decoder.GetFileStreamInfo(Info));
    for (int32_t Block : {4096, 1001, 44100 * 4}) {
      SCOPED_TRACE(Block);
      ASSERT_TRUE(Decoder.LoadFile(Temp / Case.File));
      const std::vector<int16_t> Pcm = ReadAllAudio(Decoder, Block);
      // 176400 bytes a second, within one frame of video (40 ms).
      EXPECT_NEAR(Pcm.size() * 2.0, Info.Duration / 1e6 * 176400, 0.04 * 176400);
      for (int Channel : {0, 1}) {
        EXPECT_GT(ToneLevel(Pcm, 2, Channel, 44100, 440, 0.2, 0.6), 0.15);
        EXPECT_LT(ToneLevel(Pcm, 2, Channel, 44100, 880, 0.2, 0.6), 0.02);
        EXPECT_GT(ToneLevel(Pcm, 2, Channel, 44100, 880, 1.2, 0.6), 0.15);
        EXPECT_LT(ToneLevel(Pcm, 2, Channel, 44100, 440, 1.2, 0.6), 0.02);
      }
    }
  }
}

TEST(Decoder, MonoPlaysAtFullLevelOnBothSides) {
  TTempFolder Temp;
  for (const char* Codec : {"pcm_s16le", "libmp3lame"}) {
    SCOPED_TRACE(Codec);
    const std::string Path = Temp / (std::string("mono.") + (Codec[0] == 'p' ? "wav" : "mp3"));
    TMediaRecipe Recipe = AudioRecipe(1, 22050, 1, {{440, 0, -1, 0.5}});
    Recipe.AudioCodec = Codec;
    MakeMedia(Path, Recipe);
    TFFDecoder Decoder;
    DesireMixFormat(Decoder);
    Open(Decoder, Path);
    const std::vector<int16_t> Pcm = ReadAllAudio(Decoder, 8192);
    // 0.5 as in the source (MP3 loses a little); a -3 dB pan law would give 0.35.
    const double Tolerance = Codec[0] == 'p' ? 0.01 : 0.04;
    EXPECT_NEAR(ToneLevel(Pcm, 2, 0, 44100, 440, 0.2, 0.6), 0.5, Tolerance);
    EXPECT_NEAR(ToneLevel(Pcm, 2, 1, 44100, 440, 0.2, 0.6), 0.5, Tolerance);
  }
}

TEST(Decoder, SurroundChannelsLandOnTheirSides) {
  TTempFolder Temp;
  MakeMedia(Temp / "s.wav", AudioRecipe(1, 48000, 6, {{440, 0, -1, 0.5, 0}, {660, 0, -1, 0.5, 1}}));
  TFFDecoder Decoder;
  DesireMixFormat(Decoder);
  Open(Decoder, Temp / "s.wav");
  const std::vector<int16_t> Pcm = ReadAllAudio(Decoder, 4096);
  EXPECT_GT(ToneLevel(Pcm, 2, 0, 44100, 440, 0.2, 0.6), 0.15);
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 660, 0.2, 0.6), 0.01);
  EXPECT_GT(ToneLevel(Pcm, 2, 1, 44100, 660, 0.2, 0.6), 0.15);
  EXPECT_LT(ToneLevel(Pcm, 2, 1, 44100, 440, 0.2, 0.6), 0.01);
}

TEST(Decoder, PeekReturnsAtMostTheSizeAskedInWholeFrames) {
  TTempFolder Temp;
  MakeMedia(Temp / "t.mp3", AudioRecipe(1, 44100, 2));
  TFFDecoder Decoder;
  DesireMixFormat(Decoder);
  Open(Decoder, Temp / "t.mp3");
  EXPECT_EQ(Decoder.ReadAudio(nullptr, 3), 0);  // less than one sample frame
  EXPECT_EQ(Decoder.ReadAudio(nullptr, 10), 8);
  EXPECT_EQ(Decoder.ReadAudio(nullptr, 100003), 100000);
  std::vector<uint8_t> Buffer(100000);
  EXPECT_EQ(Decoder.ReadAudio(Buffer.data(), 100000), 100000);
}

TEST(Decoder, ReloadingRestartsTheAudio) {
  TTempFolder Temp;
  MakeMedia(Temp / "t.ogg", AudioRecipe(1, 44100, 2, {{440, 0, 0.5}, {880, 0.5, 0.5}}));
  TFFDecoder Decoder;
  DesireMixFormat(Decoder);
  Open(Decoder, Temp / "t.ogg");
  std::vector<uint8_t> First(8000), Again(8000);
  ASSERT_EQ(Decoder.ReadAudio(First.data(), 8000), 8000);
  std::vector<uint8_t> Skip(44100 * 2);
  ASSERT_GT(Decoder.ReadAudio(Skip.data(), int32_t(Skip.size())), 0);
  ASSERT_TRUE(Decoder.LoadFile(Temp / "t.ogg"));
  ASSERT_EQ(Decoder.ReadAudio(Again.data(), 8000), 8000);
  EXPECT_EQ(First, Again);
}

TEST(Decoder, VideoAndAudioOfOneFileReadAtTheirOwnPace) {
  TTempFolder Temp;
  TMediaRecipe Recipe = VideoRecipe(1);
  Recipe.Audio = true;
  MakeMedia(Temp / "av.mkv", Recipe);
  TFFDecoder Decoder;
  DesireMixFormat(Decoder);
  Open(Decoder, Temp / "av.mkv");
  TFileStreamInfo Info;
  ASSERT_TRUE(Decoder.GetFileStreamInfo(Info));
  std::vector<uint8_t> Buffer(4096);
  int64_t AudioBytes = 0;
  int Frames = 0;
  bool VideoDone = false, AudioDone = false;
  while (!VideoDone || !AudioDone) {
    if (!VideoDone) {
      VideoDone = !Decoder.Decode(-1);
      if (!VideoDone) {
        EXPECT_EQ(CurrentNumber(Decoder), Frames++);
      }
    }
    // Two audio blocks per frame: the audio runs ahead of the video and then on alone.
    for (int I = 0; I < 2 && !AudioDone; ++I) {
      const int32_t Got = Decoder.ReadAudio(Buffer.data(), 4096);
      AudioDone = Got <= 0;
      AudioBytes += std::max(Got, 0);
    }
  }
  EXPECT_EQ(Frames, 25);
  EXPECT_NEAR(AudioBytes, Info.Duration / 1e6 * 176400, 0.04 * 176400);
}

TEST(Decoder, DamagedFilesDecodeWithoutFailing) {
  TTempFolder Temp;
  TMediaRecipe Recipe = VideoRecipe(2);
  Recipe.Audio = true;
  MakeMedia(Temp / "bad.mp4", Recipe);
  DamageFile(Temp / "bad.mp4", 0.3, 0.5);
  TFFDecoder Decoder;
  DesireMixFormat(Decoder);
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(Temp / "bad.mp4")) << Decoder.LastErrMsg();  // the index is at the end
  int Frames = 0;
  while (Decoder.Decode(-1)) ++Frames;
  EXPECT_GT(Frames, 0);
  std::vector<uint8_t> Buffer(4096);
  while (Decoder.ReadAudio(Buffer.data(), 4096) > 0) {
  }
  EXPECT_EQ(Decoder.ReadAudio(nullptr, 4096), 0);
}
