// Test media made at test time, and independent ways to look at what a test produced.
//
// Everything here calls the FFmpeg libraries directly (this support library links them; the library
// under test never does), so a check made with these helpers does not depend on the pack's decoder.
//
// Videos show their own frame number: the picture is a grid of 5 x 4 cells, each black or white, the
// first 16 cells holding the number in binary and the last 4 a check value; ReadFrameNumber reads it
// back from a bitmap (BGR or BGRA) or a luma plane, and answers -1 for a picture that does not carry a
// valid number (a damaged or half-decoded frame). Audio holds sine tones, each over its own stretch of
// time, so a test can tell which part of a source ended up where (ToneLevel, a Goertzel filter).
//
// Typical use:
//   TestSupport::TMediaRecipe Recipe;                // 1 s of 160x120 at 25 fps, H.264 in MP4, no audio
//   Recipe.Audio = true;                           // plus a 440 Hz tone, AAC 44100 Hz stereo
//   TestSupport::MakeMedia(Folder / "clip.mp4", Recipe);
//   auto Facts = TestSupport::ProbeMedia(Folder / "clip.mp4");
//   auto Pcm = TestSupport::DecodeAudio(Folder / "clip.mp4");   // s16 stereo 44100
//   double Level = TestSupport::ToneLevel(Pcm, 2, 0, 44100, 440, 0.2, 0.5);
// Every function throws std::runtime_error with FFmpeg's text when something fails.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Rtl/Graphics.h"

namespace TestSupport {

// A sine tone heard from Start for Length seconds (Length < 0: to the end).
struct TTone {
  double Frequency = 440;
  double Start = 0;
  double Length = -1;
  double Amplitude = 0.5;  // of full scale
  int Channel = -1;        // -1: every channel; otherwise that channel only
};

struct TMediaRecipe {
  // Muxer short name ("mp4", "webm", "ogg", "matroska", "mpeg", "dvd", "avi", "mp3", "wav", "flac",
  // "ipod" for .m4a...); empty: chosen from the file's extension.
  std::string Format;
  double Duration = 1.0;  // seconds

  bool Video = true;
  int Width = 160;  // even; need not be a multiple of 4 (e.g. 854, 322)
  int Height = 120;
  int FrameRateNum = 25;
  int FrameRateDen = 1;  // 30000/1001 gives 29.97
  // The shape of a pixel, width to height, written into the stream; 0/1: not written (square).
  int SampleAspectNum = 0;
  int SampleAspectDen = 1;
  // Encoder name; empty: the container's usual one (libx264 for mp4/mkv/mov, libvpx for webm, libtheora
  // for ogg, mpeg2video for mpeg/dvd, mpeg4 for avi), with fast settings (x264 ultrafast).
  std::string VideoCodec;
  int GopSize = 12;          // frames from one key frame to the next; 0: a single key frame at the start
  int FirstFrameNumber = 0;  // the number drawn on the first frame
  std::map<std::string, std::string> VideoOptions;  // extra encoder options, by FFmpeg name
  // How the stored picture is to be shown, written as the stream's display matrix (as phones record
  // portrait video): turned clockwise by Rotation degrees (0, 90, 180, 270), then mirrored left to right.
  // Width and Height are the stored picture's; the frame number is drawn upright as shown, so it reads
  // back only from a picture turned as the matrix says.
  int Rotation = 0;
  bool Mirrored = false;

  bool Audio = false;
  // Encoder name; empty: the container's usual one (aac for mp4/mkv/mov/m4a, libvorbis for webm and
  // ogg, mp2 for mpeg/dvd, libmp3lame for avi/mp3, pcm_s16le for wav, flac for flac).
  std::string AudioCodec;
  int SampleRate = 44100;
  int Channels = 2;
  // FFmpeg sample format name the encoder is fed ("s16", "fltp", "s32p"...); empty: the encoder's
  // first. For WAV the codec decides it (pcm_s16le, pcm_f32le, pcm_u8...).
  std::string SampleFormat;
  int AudioBitrate = 0;  // 0: the encoder's default
  std::vector<TTone> Tones = {TTone()};
  bool AudioFirst = false;  // the audio stream is stream 0 and the video stream 1
};

// Writes a file as Recipe describes. Frames carry their numbers; audio carries Recipe.Tones.
void MakeMedia(const std::string& Path, const TMediaRecipe& Recipe);

// Shortcut: an audio-only file of Duration seconds holding Tones.
void MakeAudio(const std::string& Path, double Duration, int SampleRate = 44100, int Channels = 2,
               const std::vector<TTone>& Tones = {TTone()}, const std::string& AudioCodec = "");

// Music of a kind a loudness meter sees: WAV (44100 Hz stereo) of chords, two seconds each, whose
// level changes from phrase to phrase over 16 dB.
void MakeMusic(const std::string& Path, double Duration);

// Overwrites the bytes between fractions From and To of the file's size with garbage (fixed seed).
void DamageFile(const std::string& Path, double From = 0.4, double To = 0.6);
// Inverts every bit of Count bytes spread evenly from fraction From to fraction To of the file's size.
void FlipBytes(const std::string& Path, double From, double To, int Count);
// Cuts the file to Fraction of its size.
void TruncateFile(const std::string& Path, double Fraction);
// A FLAC file's header (STREAMINFO): the total of samples it claims, set to Samples, so that the header
// gives another length than the stream holds.
void SetFlacTotalSamples(const std::string& Path, uint64_t Samples);
// A FLAC file's header with every byte of its stream description inverted: the file opens, but not one
// frame decodes.
void DamageFlacHeader(const std::string& Path);

// A WebM file's header (its video track's pixel width and height) set to claim Width x Height, the
// stream left as it is; each value must fit the bytes its field already has.
void SetWebMPictureSize(const std::string& Path, uint32_t Width, uint32_t Height);

// The number a frame made by MakeMedia shows, or -1 when the picture carries no valid number.
int ReadFrameNumber(const Rtl::TBitmap& Bitmap);
int ReadFrameNumber(const uint8_t* Luma, int Linesize, int Width, int Height);

struct TStreamFacts {
  std::string Kind;  // "video", "audio", "subtitle", "data", ...
  std::string Codec;
  int Width = 0, Height = 0;
  int FrameRateNum = 0, FrameRateDen = 1;
  int SampleRate = 0, Channels = 0;
  double Duration = 0;         // seconds, from the container (0 when unknown)
  int64_t FrameCount = 0;      // decoded frames (video) or decoded sample frames (audio)
  double DecodedDuration = 0;  // seconds: first to last decoded frame's end
};

struct TMediaFacts {
  std::string Format;   // demuxer name
  double Duration = 0;  // seconds
  std::vector<TStreamFacts> Streams;
  int Count(const std::string& Kind) const;
  const TStreamFacts* First(const std::string& Kind) const;  // nullptr when none
};

// Opens and fully decodes Path.
TMediaFacts ProbeMedia(const std::string& Path);

struct TDecodedFrame {
  double Time = 0;  // seconds from the file's start
  int Number = -1;  // ReadFrameNumber of the picture
  int Width = 0, Height = 0;
  bool KeyFrame = false;
};
// Every frame of the best video stream, in presentation order.
std::vector<TDecodedFrame> DecodeVideoFrames(const std::string& Path);

// The best audio stream as interleaved signed 16-bit PCM (swresample's default channel mixing).
std::vector<int16_t> DecodeAudio(const std::string& Path, int SampleRate = 44100, int Channels = 2);

// Amplitude (fraction of full scale) of Frequency in Channel of interleaved PCM, over Length seconds
// from Start (Goertzel). A pure tone of amplitude A measures about A; an absent one near 0.
double ToneLevel(const std::vector<int16_t>& Pcm, int Channels, int Channel, int SampleRate, double Frequency,
                 double Start, double Length);
// Root mean square (fraction of full scale) of Channel over the same kind of stretch.
double RmsLevel(const std::vector<int16_t>& Pcm, int Channels, int Channel, int SampleRate, double Start,
                double Length);

// ffprobe's JSON (-show_format -show_streams) for Path; throws when ffprobe fails.
nlohmann::json FFprobe(const std::string& Path);

}  // namespace TestSupport
