// vadirozev mix: audio clips, each placed at its own time and taken from its own part of its source,
// mixed into one MP3 file.
#include <algorithm>
#include <filesystem>

#include "Commands.h"
#include "JobFiles.h"
#include "MediaProbe.h"
#include "Paths.h"

namespace Host {

namespace {

void CheckConfig(const TAudioMixConfig& Config, const std::string& Where) {
  const std::string Prefix = Where.empty() ? "" : Where + ": ";
  const std::string Output = WideToUtf8(Config.OutputFile);
  if (Config.MixLength <= 0) throw TUsageError(Prefix + "--length: the mix must last longer than 0");
  if (Config.Audios.empty()) throw TUsageError(Prefix + "mix: no CLIP given");
  if (!Rtl::SameText(Rtl::ExtractFileExt(Output), ".mp3"))
    throw TUsageError(Prefix + "-o: \"" + Output + "\": the mix is an MP3 file; name it .mp3");
  for (const TAudio& Clip : Config.Audios) {
    ProbeMedia(WideToUtf8(Clip.FileName), WideToUtf8(Config.LibPath), Prefix + "CLIP", false, true);
    if (Clip.FileName == Config.OutputFile)
      throw TUsageError(Prefix + "-o: \"" + Output + "\" is one of the clips");
  }
  CheckWritableFolderOf(Output, Prefix + "-o");
  CheckWritableFolder(WideToUtf8(Config.TempPath), Prefix + "--temp");
}

class TMixCommand final : public TCommand {
 public:
  explicit TMixCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("mix", "Mix audio clips placed on a timeline into one MP3 file");
    App->add_option("CLIP", Clips,
                    "FILE@POSITION[+START][:LENGTH][,loop]: FILE plays from POSITION on the "
                    "timeline, from START in the file, for LENGTH (default: to its end), "
                    "repeated when loop is set");
    App->add_option("-o,--output", Output, "The MP3 file to write")->type_name("OUT.mp3");
    App->add_option("--length", Length, "Length of the mix")->type_name("TIME");
    App->add_option("--temp", TempPath, "Folder for the temporary clip files (default: the system's)")
        ->type_name("DIR");
    App->add_option("--job", Jobs,
                    "Run the records of a job file (JSON, a record or an array of records), "
                    "one after another; repeatable")
        ->type_name("FILE");
    App->footer(
        "Times are seconds (12.5) or [hh:]mm:ss[.fff]; inside a CLIP write seconds or hh:mm:ss[.fff],\n"
        "since a lone colon there introduces LENGTH. Example: voice.wav@2.5+1:3,loop");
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
    return Runner.RunEach(Configs, &TAudioMixThread::Config, Items);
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
    if (Length.empty()) throw TUsageError("mix: --length TIME is missing");
    TAudioMixConfig Config = Defaults();
    Config.OutputFile = Utf8ToWide(AbsolutePath(Output));
    Config.MixLength = ParseTime(Length, "--length");
    for (const std::string& Text : Clips) {
      const TClipRecipe Recipe = ParseClip(Text, "CLIP");
      TAudio Clip;
      Clip.FileName = Utf8ToWide(AbsolutePath(Recipe.FileName));
      Clip.Position = Recipe.Position;
      Clip.ClipStart = Recipe.ClipStart;
      Clip.ClipLength = Recipe.ClipLength;
      Clip.Loop = Recipe.Loop;
      Config.Audios.push_back(Clip);
    }
    return Config;
  }

  TAudioMixConfig FromJobRecord(const TJobRecord& Record) const {
    TAudioMixConfig Config = Defaults();
    TRecordReader Reader(Record);
    Reader.Folder("LibPath", Config.LibPath);
    Reader.Folder("TempPath", Config.TempPath);
    Reader.Path("OutputFile", Config.OutputFile);
    Reader.Time("MixLength", Config.MixLength);
    for (const TJobRecord& ClipRecord : Reader.Records("Audios")) {
      TRecordReader ClipReader(ClipRecord);
      TAudio Clip;
      ClipReader.Path("FileName", Clip.FileName);
      ClipReader.Time("Position", Clip.Position);
      ClipReader.Time("ClipStart", Clip.ClipStart);
      ClipReader.Time("ClipLength", Clip.ClipLength);
      ClipReader.Flag("Loop", Clip.Loop);
      ClipReader.Done();
      if (Clip.FileName.empty())
        throw TUsageError("--job: " + ClipRecord.Where + ": \"FileName\" is missing");
      Config.Audios.push_back(Clip);
    }
    Reader.Done();
    if (Config.OutputFile.empty())
      throw TUsageError("--job: " + Record.Where + ": \"OutputFile\" is missing");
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
