// The test media every suite builds on: what MakeMedia writes is what its recipe says, checked by an
// independent decode and by ffprobe.
#include <gtest/gtest.h>

#include <filesystem>

#include "Support/TempFolder.h"
#include "Support/TestMedia.h"

using namespace TestSupport;

TEST(TestMedia, VideoWithSoundCarriesFrameNumbersAndTone) {
  TTempFolder Temp;
  const std::string Path = Temp / "clip.mp4";
  TMediaRecipe Recipe;
  Recipe.Audio = true;
  MakeMedia(Path, Recipe);

  const TMediaFacts Facts = ProbeMedia(Path);
  EXPECT_EQ(Facts.Count("video"), 1);
  EXPECT_EQ(Facts.Count("audio"), 1);
  const TStreamFacts* Video = Facts.First("video");
  ASSERT_NE(Video, nullptr);
  EXPECT_EQ(Video->Codec, "h264");
  EXPECT_EQ(Video->Width, 160);
  EXPECT_EQ(Video->Height, 120);
  EXPECT_EQ(Video->FrameRateNum, 25);
  EXPECT_EQ(Video->FrameRateDen, 1);
  EXPECT_EQ(Video->FrameCount, 25);
  const TStreamFacts* Audio = Facts.First("audio");
  ASSERT_NE(Audio, nullptr);
  EXPECT_EQ(Audio->Codec, "aac");
  EXPECT_EQ(Audio->SampleRate, 44100);
  EXPECT_EQ(Audio->Channels, 2);
  EXPECT_NEAR(Audio->DecodedDuration, 1.0, 0.05);

  const auto Frames = DecodeVideoFrames(Path);
  ASSERT_EQ(Frames.size(), 25u);
  for (size_t I = 0; I < Frames.size(); ++I) {
    EXPECT_EQ(Frames[I].Number, static_cast<int>(I));
    EXPECT_NEAR(Frames[I].Time, I / 25.0, 0.001);
  }
  const auto Pcm = DecodeAudio(Path);
  EXPECT_NEAR(Pcm.size() / 2 / 44100.0, 1.0, 0.05);
  EXPECT_NEAR(ToneLevel(Pcm, 2, 0, 44100, 440, 0.2, 0.5), 0.5, 0.05);
  EXPECT_NEAR(ToneLevel(Pcm, 2, 1, 44100, 440, 0.2, 0.5), 0.5, 0.05);
  EXPECT_LT(ToneLevel(Pcm, 2, 0, 44100, 880, 0.2, 0.5), 0.01);
  EXPECT_NEAR(RmsLevel(Pcm, 2, 0, 44100, 0.2, 0.5), 0.5 / std::sqrt(2.0), 0.03);
}

TEST(TestMedia, ContainersAndCodecs) {
  const struct {
    const char* File;
    const char* Video;
    const char* Audio;
  } Cases[] = {
      {"a.webm", "vp8", "vorbis"},    {"a.ogv", "theora", "vorbis"}, {"a.mkv", "h264", "aac"},
      {"a.mpg", "mpeg2video", "mp2"}, {"a.avi", "mpeg4", "mp3"},
  };
  TTempFolder Temp;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    TMediaRecipe Recipe;
    Recipe.Audio = true;
    Recipe.Duration = 0.6;
    if (std::string(Case.File) == "a.ogv") Recipe.Format = "ogg";
    MakeMedia(Temp / Case.File, Recipe);
    const TMediaFacts Facts = ProbeMedia(Temp / Case.File);
    ASSERT_NE(Facts.First("video"), nullptr);
    ASSERT_NE(Facts.First("audio"), nullptr);
    EXPECT_EQ(Facts.First("video")->Codec, Case.Video);
    EXPECT_EQ(Facts.First("audio")->Codec, Case.Audio);
    const auto Frames = DecodeVideoFrames(Temp / Case.File);
    ASSERT_EQ(Frames.size(), 15u);
    for (size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Frames[I].Number, static_cast<int>(I));
  }
}

TEST(TestMedia, SizeRateOrderAndKeyFrames) {
  TTempFolder Temp;
  TMediaRecipe Recipe;
  Recipe.Width = 322;
  Recipe.Height = 240;
  Recipe.FrameRateNum = 30000;
  Recipe.FrameRateDen = 1001;
  Recipe.Duration = 2;
  Recipe.GopSize = 0;
  Recipe.Audio = true;
  Recipe.AudioFirst = true;
  MakeMedia(Temp / "b.mp4", Recipe);
  const auto Probe = FFprobe(Temp / "b.mp4");
  ASSERT_EQ(Probe["streams"].size(), 2u);
  EXPECT_EQ(Probe["streams"][0]["codec_type"], "audio");
  EXPECT_EQ(Probe["streams"][1]["codec_type"], "video");
  EXPECT_EQ(Probe["streams"][1]["width"], 322);
  EXPECT_EQ(Probe["streams"][1]["r_frame_rate"], "30000/1001");
  const auto Frames = DecodeVideoFrames(Temp / "b.mp4");
  ASSERT_EQ(Frames.size(), 60u);
  int KeyFrames = 0;
  for (size_t I = 0; I < Frames.size(); ++I) {
    EXPECT_EQ(Frames[I].Number, static_cast<int>(I));
    EXPECT_EQ(Frames[I].Width, 322);
    KeyFrames += Frames[I].KeyFrame;
  }
  EXPECT_EQ(KeyFrames, 1);
  EXPECT_TRUE(Frames[0].KeyFrame);
}

TEST(TestMedia, AudioFilesWithTonesChangingAtKnownTimes) {
  TTempFolder Temp;
  const std::vector<TTone> Tones = {{440, 0, 1, 0.5}, {880, 1, 1, 0.5}};
  const struct {
    const char* File;
    const char* Codec;
    int Rate, Channels;
    const char* SampleFormat;
  } Cases[] = {
      {"a.mp3", "mp3", 44100, 2, ""},       {"b.mp3", "mp3", 22050, 1, "s16p"},
      {"c.wav", "pcm_s16le", 48000, 6, ""}, {"d.wav", "pcm_f32le", 22050, 1, ""},
      {"e.ogg", "vorbis", 44100, 2, ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    TMediaRecipe Recipe;
    Recipe.Video = false;
    Recipe.Audio = true;
    Recipe.Duration = 2;
    Recipe.SampleRate = Case.Rate;
    Recipe.Channels = Case.Channels;
    Recipe.Tones = Tones;
    Recipe.SampleFormat = Case.SampleFormat;
    if (std::string(Case.Codec) == "pcm_f32le") Recipe.AudioCodec = "pcm_f32le";
    MakeMedia(Temp / Case.File, Recipe);
    const TMediaFacts Facts = ProbeMedia(Temp / Case.File);
    ASSERT_EQ(Facts.Count("audio"), 1);
    EXPECT_EQ(Facts.Count("video"), 0);
    EXPECT_EQ(Facts.First("audio")->Codec, Case.Codec);
    EXPECT_EQ(Facts.First("audio")->SampleRate, Case.Rate);
    EXPECT_EQ(Facts.First("audio")->Channels, Case.Channels);
    EXPECT_NEAR(Facts.Duration, 2.0, 0.1);  // MP3 headers count the encoder's padding
    // Decoded to one channel, so every source channel counts at its own level.
    const auto Pcm = DecodeAudio(Temp / Case.File, 44100, 1);
    EXPECT_NEAR(Pcm.size() / 44100.0, 2.0, 0.06);
    EXPECT_GT(ToneLevel(Pcm, 1, 0, 44100, 440, 0.2, 0.6), 0.2);
    EXPECT_LT(ToneLevel(Pcm, 1, 0, 44100, 880, 0.2, 0.6), 0.02);
    EXPECT_GT(ToneLevel(Pcm, 1, 0, 44100, 880, 1.2, 0.6), 0.2);
    EXPECT_LT(ToneLevel(Pcm, 1, 0, 44100, 440, 1.2, 0.6), 0.02);
  }
}

TEST(TestMedia, DamagedAndTruncatedFiles) {
  TTempFolder Temp;
  TMediaRecipe Recipe;
  Recipe.Duration = 2;
  Recipe.Audio = true;
  MakeMedia(Temp / "good.mkv", Recipe);
  std::filesystem::copy_file(Temp / "good.mkv", Temp / "bad.mkv");
  DamageFile(Temp / "bad.mkv", 0.4, 0.6);
  int Intact = 0;
  for (const auto& Frame : DecodeVideoFrames(Temp / "bad.mkv")) Intact += Frame.Number >= 0;
  EXPECT_LT(Intact, 50);
  EXPECT_GT(Intact, 0);
  std::filesystem::copy_file(Temp / "good.mkv", Temp / "short.mkv");
  TruncateFile(Temp / "short.mkv", 0.5);
  EXPECT_LT(std::filesystem::file_size(Temp / "short.mkv"), std::filesystem::file_size(Temp / "good.mkv"));
  EXPECT_LT(DecodeVideoFrames(Temp / "short.mkv").size(), 50u);
}

TEST(TestMedia, FrameNumbersReadFromBitmapsAndRejectedWhenUnclean) {
  Rtl::TBitmap Bitmap;
  Bitmap.SetSize(100, 80, 24);
  EXPECT_EQ(ReadFrameNumber(Bitmap), -1);  // all black is no valid number
  for (int Y = 0; Y < 80; ++Y) std::fill_n(Bitmap.ScanLine(Y), 300, 128);
  EXPECT_EQ(ReadFrameNumber(Bitmap), -1);  // grey: neither black nor white
}
