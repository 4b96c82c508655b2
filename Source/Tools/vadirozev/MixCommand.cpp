// vadirozev mix: audio clips, each placed at its own time and taken from its own part of its source,
// mixed into one MP3 file.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Commands.h"
#include "JobFiles.h"
#include "MediaProbe.h"
#include "Paths.h"

namespace Host {

namespace {

// Where the last clip ends on the timeline: the length of a mix that none was given.
int64_t EndOfLastClip(const TAudioMixConfig& Config, const std::string& Where) {
  int64_t End = 0;
  for (const TAudio& Clip : Config.Audios) {
    int64_t Length = Clip.ClipLength;
    if (Length <= 0) {
      const TMediaFacts Facts =
          ProbeMedia(WideToUtf8(Clip.FileName), WideToUtf8(Config.LibPath), Where + "CLIP", false, true);
      Length = std::max<int64_t>(Facts.Duration - std::max<int64_t>(Clip.ClipStart, 0), 0);
    }
    End = std::max(End, Clip.Position + Length);
  }
  return End;
}

// A time of the mix to a tenth of a second.
std::string ShowMixTime(int64_t Microseconds) {
  return ShowTime(Microseconds) + "." + std::to_string(std::max<int64_t>(Microseconds, 0) / 100'000 % 10);
}

// The warning of a mix that held samples at full scale: where, and the clips that sounded there.
void WarnOfSaturation(const TAudioMixThread& Thread, const TAudioMixConfig& Config) {
  if (Thread.SaturatedSamples == 0) return;
  constexpr size_t Shown = 5;
  std::string Text = "vadirozev: warning: " + WideToUtf8(Config.OutputFile) + ": " +
                     std::to_string(Thread.SaturatedSamples) +
                     " samples went past full scale and were clipped; lower the gain of these clips "
                     "(FILE@POSITION,gain=-6):";
  for (size_t I = 0; I < std::min(Shown, Thread.Saturations.size()); ++I) {
    const TMixSaturation& Stretch = Thread.Saturations[I];
    Text += "\n  " + ShowMixTime(Stretch.Start) + " to " + ShowMixTime(Stretch.End) + ":";
    for (const int32_t Clip : Stretch.Clips) {
      const std::string Name = std::filesystem::path(WideToUtf8(Config.Audios[Clip].FileName)).filename();
      Text += (Clip == Stretch.Clips.front() ? " " : ", ") + Name + "@" +
              ShowMixTime(Config.Audios[Clip].Position);
    }
  }
  if (Thread.Saturations.size() > Shown)
    Text += "\n  and " + std::to_string(Thread.Saturations.size() - Shown) + " more stretches";
  std::fprintf(stderr, "%s\n", Text.c_str());
}

void CheckConfig(const TAudioMixConfig& Config, const std::string& Where) {
  const std::string Prefix = Where.empty() ? "" : Where + ": ";
  const std::string Output = WideToUtf8(Config.OutputFile);
  if (Config.MixLength <= 0) throw TUsageError(Prefix + "--length: the mix must last longer than 0");
  if (Config.Audios.empty()) throw TUsageError(Prefix + "mix: no CLIP given");
  if (!Rtl::SameText(Rtl::ExtractFileExt(Output), ".mp3"))
    throw TUsageError(Prefix + "-o: \"" + Output + "\": the mix is an MP3 file; name it .mp3");
  std::vector<std::string> Clips;
  for (const TAudio& Clip : Config.Audios) {
    ProbeMedia(WideToUtf8(Clip.FileName), WideToUtf8(Config.LibPath), Prefix + "CLIP", false, true);
    Clips.push_back(WideToUtf8(Clip.FileName));
  }
  CheckOutputsAreNotInputs({Output}, Clips, Prefix + "-o");
  CheckWritableFolderOf(Output, Prefix + "-o");
  CheckWritableFolder(WideToUtf8(Config.TempPath), Prefix + "--temp");
}

class TMixCommand final : public TCommand {
 public:
  explicit TMixCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("mix", "Mix audio clips placed on a timeline into one MP3 file");
    App->add_option("CLIP", Clips,
                    "FILE@POSITION[+START][:LENGTH][,OPTION...]: FILE plays from POSITION on the "
                    "timeline, from START in the file, for LENGTH (default: to its end); options: "
                    "loop (repeat it), gain=DB (-6: half as loud), fade=TIME (fade in and out), "
                    "fadein=TIME, fadeout=TIME");
    App->add_option("-o,--output", Output, "The MP3 file to write")->type_name("OUT.mp3");
    App->add_option("--length", Length, "Length of the mix (default: to the end of the last clip)")
        ->type_name("TIME");
    App->add_option("--temp", TempPath, "Folder for the temporary clip files (default: the system's)")
        ->type_name("DIR");
    App->add_option("--job", Jobs,
                    "Run the records of a job file (JSON, a record or an array of records), "
                    "one after another; repeatable")
        ->type_name("FILE");
    App->footer(
        "Times are seconds (12.5) or [hh:]mm:ss[.fff]; inside a CLIP write seconds or hh:mm:ss[.fff],\n"
        "since a lone colon there introduces LENGTH. Example: voice.wav@2.5+1:3,loop,gain=-6,fade=0.5");
    AddCommonOptions(*App, Common);
  }

  TExitStatus Run() override {
    if (!Jobs.empty() && (!Clips.empty() || !Output.empty() || !Length.empty()))
      throw TUsageError("mix: give either -o OUT.mp3 --length TIME CLIP... or --job FILE");
    std::vector<TAudioMixConfig> Configs;
    if (Jobs.empty()) {
      Configs.push_back(FromCommandLine());
      CheckConfig(Configs.back(), "");
    } else {
      for (const TJobRecord& Record : ReadJobFiles(Jobs, Common.Item)) {
        Configs.push_back(FromJobRecord(Record));
        CheckConfig(Configs.back(), Record.Where);
      }
    }
    const std::vector<TJobItem> Items =
        SingleOutputItems(Configs, &TAudioMixConfig::OutputFile, "Mixed: ", Common.SkipDone);
    TJobRunner Runner(Common.Run);
    return Runner.RunEach<TAudioMixThread, TAudioMixConfig>(Configs, &TAudioMixThread::Config, Items,
                                                            WarnOfSaturation);
  }

  bool RunsRecord(const TJobRecord& Record) const override {
    return Record.Value.contains("Audios") || Record.Value.contains("MixLength");
  }
  void CheckRecord(const TJobRecord& Record) const override {
    CheckConfig(FromJobRecord(Record), Record.Where);
  }

 private:
  TAudioMixConfig Defaults() const {
    TAudioMixConfig Config;
    Config.LibPath =
        Utf8ToWide(Common.LibPath.empty() ? "" : WithTrailingDelim(AbsolutePath(Common.LibPath)));
    Config.TempPath =
        Utf8ToWide(TempPath.empty() ? DefaultTempFolder() : WithTrailingDelim(AbsolutePath(TempPath)));
    return Config;
  }

  TAudioMixConfig FromCommandLine() const {
    if (Output.empty()) throw TUsageError("mix: -o OUT.mp3 is missing");
    TAudioMixConfig Config = Defaults();
    Config.OutputFile = Utf8ToWide(AbsolutePath(Output));
    if (!Length.empty()) Config.MixLength = ParseTime(Length, "--length");
    for (const std::string& Text : Clips) {
      const TClipRecipe Recipe = ParseClip(Text, "CLIP");
      TAudio Clip;
      Clip.FileName = Utf8ToWide(AbsolutePath(Recipe.FileName));
      Clip.Position = Recipe.Position;
      Clip.ClipStart = Recipe.ClipStart;
      Clip.ClipLength = Recipe.ClipLength;
      Clip.Loop = Recipe.Loop;
      Clip.Gain = Recipe.Gain;
      Clip.FadeIn = Recipe.FadeIn;
      Clip.FadeOut = Recipe.FadeOut;
      Config.Audios.push_back(Clip);
    }
    if (Length.empty()) Config.MixLength = EndOfLastClip(Config, "");
    return Config;
  }

  TAudioMixConfig FromJobRecord(const TJobRecord& Record) const {
    TAudioMixConfig Config = Defaults();
    TRecordReader Reader(Record);
    Reader.Folder("LibPath", Config.LibPath);
    Reader.Folder("TempPath", Config.TempPath);
    Reader.Path("OutputFile", Config.OutputFile);
    const bool LengthGiven = Reader.Has("MixLength");
    Reader.Time("MixLength", Config.MixLength);
    for (const TJobRecord& ClipRecord : Reader.Records("Audios")) {
      TRecordReader ClipReader(ClipRecord);
      TAudio Clip;
      ClipReader.Path("FileName", Clip.FileName);
      ClipReader.Time("Position", Clip.Position);
      ClipReader.Time("ClipStart", Clip.ClipStart);
      ClipReader.Time("ClipLength", Clip.ClipLength);
      ClipReader.Flag("Loop", Clip.Loop);
      ClipReader.Gain("Gain", Clip.Gain);
      ClipReader.Time("FadeIn", Clip.FadeIn);
      ClipReader.Time("FadeOut", Clip.FadeOut);
      ClipReader.Done();
      if (Clip.FileName.empty())
        throw TUsageError("--job: " + ClipRecord.Where + ": \"FileName\" is missing");
      Config.Audios.push_back(Clip);
    }
    Reader.Done();
    if (Config.OutputFile.empty())
      throw TUsageError("--job: " + Record.Where + ": \"OutputFile\" is missing");
    if (!LengthGiven) Config.MixLength = EndOfLastClip(Config, Record.Where + ": ");
    return Config;
  }

  TCommonOptions Common;
  std::string Output, Length, TempPath;
  std::vector<std::string> Clips, Jobs;
};

}  // namespace

std::unique_ptr<TCommand> AddMixCommand(CLI::App& Parent) {
  return std::make_unique<TMixCommand>(Parent);
}

}  // namespace Host
