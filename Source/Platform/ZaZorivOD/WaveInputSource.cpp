// A wave-input adapter as an input of a task: the input name "a=<Id>;r=<rate>;c=<channels>;f=16" names
// the adapter and the PCM format; the run pulls the samples through the adapter's read event until it
// reports the end (any value of 0 or less, WAVE_INPUT_END by convention).
#include <algorithm>
#include <cstdlib>

#include "Platform/ZaZorivOD/EncoderInput.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/WaveInput.h"

namespace ZaZorivOD::Engine {

namespace {

constexpr int SamplesPerRead = 4096;

// A whole decimal number of the input name; false when the text is not one.
bool ParseNumber(const std::string& Text, long long& Value) {
  if (Text.empty()) return false;
  char* End = nullptr;
  Value = std::strtoll(Text.c_str(), &End, 10);
  return *End == '\0';
}

class TWaveInput final : public TEncoderInput {
 public:
  TWaveInput(const TAVLib& Lib, const std::string& Name, const TInputOptions& Options)
      : TEncoderInput(Lib, Name, Options) {}

  void Open() {
    if (!WaveInputRegistered())
      Fail("the input format \"waveinput\" is not registered (call register_waveinput first)");
    long long Id = 0, Rate = 0, Channels = 0, Bits = 16;
    bool HaveId = false;
    size_t Start = 0;
    while (Start < FName.size()) {
      size_t End = FName.find(';', Start);
      if (End == std::string::npos) End = FName.size();
      const std::string Part = FName.substr(Start, End - Start);
      const size_t Eq = Part.find('=');
      const std::string Key = Part.substr(0, Eq);
      long long Value = 0;
      if (Eq == std::string::npos || !ParseNumber(Part.substr(Eq + 1), Value))
        Fail("wave input name \"" + FName + "\": \"" + Part + "\" is not key=number");
      if (Key == "a") {
        Id = Value;
        HaveId = true;
      } else if (Key == "r") {
        Rate = Value;
      } else if (Key == "c") {
        Channels = Value;
      } else if (Key == "f") {
        Bits = Value;
      } else {
        Fail("wave input name \"" + FName + "\": unknown key \"" + Key + "\"");
      }
      Start = End + 1;
    }
    if (!HaveId) Fail("wave input name \"" + FName + "\" names no adapter (a=<Id>)");
    if (Rate <= 0 || Rate > 768000) Fail("wave input name \"" + FName + "\": bad sample rate");
    if (Channels <= 0 || Channels > 8) Fail("wave input name \"" + FName + "\": bad channel count");
    if (Bits != 16) Fail("wave input name \"" + FName + "\": only 16-bit samples (f=16) are read");
    FAdapterId = static_cast<int32_t>(Id);
    if (!FindWaveInputAdapter(FAdapterId))
      Fail("no wave input adapter with the id " + std::to_string(FAdapterId));
    TSourceStream S;
    S.Index = 0;
    S.Type = AVMEDIA_TYPE_AUDIO;
    S.CodecId = AV_CODEC_ID_PCM_S16LE;
    S.SampleRate = static_cast<int>(Rate);
    S.Channels = static_cast<int>(Channels);
    S.SampleFormat = AV_SAMPLE_FMT_S16;
    FStreams.push_back(S);
    FIgnoreVideo = true;
  }

  bool CanReadAhead() const override { return false; }
  bool CanDecode(int, std::string&) const override { return true; }

  void Begin(const std::vector<int>&, int TaskIndex) override {
    FTask = TaskIndex;
    FDelivered = 0;
    FEnded = false;
    FFrame = NewFrame(FLib);
  }

  bool Step(TFrameSink& Sink) override {
    if (FEnded) return false;
    // Looked up for every read: the adapter may be gone, and a stale address must never be called.
    TWaveInputAdapter* Adapter = FindWaveInputAdapter(FAdapterId);
    if (!Adapter) Fail("the wave input adapter " + std::to_string(FAdapterId) + " is gone");
    const TSourceStream& S = FStreams[0];
    const int FrameBytes = 2 * S.Channels;
    FLib.av_frame_unref(FFrame.get());
    FFrame->format = AV_SAMPLE_FMT_S16;
    FFrame->sample_rate = S.SampleRate;
    FLib.av_channel_layout_default(&FFrame->ch_layout, S.Channels);
    FFrame->nb_samples = SamplesPerRead;
    Check(FLib, FLib.av_frame_get_buffer(FFrame.get(), 0), "wave input buffer");
    TInputWaveInfo Info;
    // Rounded down: a reader that stops "at or after" a time never stops a sample early.
    Info.Timestamp = FLib.av_rescale_rnd(FDelivered, AV_TIME_BASE, S.SampleRate, AV_ROUND_DOWN);
    Info.TaskIndex = FTask;
    Info.BufferSize = SamplesPerRead * FrameBytes;
    Info.SampleRate = S.SampleRate;
    Info.Channels = S.Channels;
    Info.BitsPerSample = 16;
    const int32_t Bytes = Adapter->ReadWaveData(FFrame->data[0], &Info);
    if (Bytes <= 0) {
      FEnded = true;
      return false;
    }
    const int Samples = std::min(Bytes, Info.BufferSize) / FrameBytes;
    if (Samples == 0) return true;
    FFrame->nb_samples = Samples;
    FPosition = Info.Timestamp;
    const int64_t Time = Info.Timestamp;
    FDelivered += Samples;
    if (!Deliver(Sink, 0, FFrame.get(), Time)) {
      FEnded = true;  // past the input's TimeLength
      return false;
    }
    return true;
  }

  void End() override { FFrame.reset(); }

 private:
  int32_t FAdapterId = 0;
  int FTask = 0;
  int64_t FDelivered = 0;  // sample frames read so far
  bool FEnded = false;
  TAVPtr<AVFrame> FFrame;
};

}  // namespace

std::unique_ptr<TEncoderInput> OpenWaveInput(const TAVLib& Lib, const std::string& Name,
                                             const TInputOptions& Options) {
  auto Input = std::make_unique<TWaveInput>(Lib, Name, Options);
  Input->Open();
  return Input;
}

}  // namespace ZaZorivOD::Engine
