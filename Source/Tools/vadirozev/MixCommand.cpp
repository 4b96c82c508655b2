// vadirozev mix: audio clips, each placed at its own time and taken from its own part of its source,
// mixed into one MP3 file.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "Commands.h"
#include "JobFiles.h"
#include "MediaProbe.h"
#include "Paths.h"

namespace Host {

namespace {

// A time of the mix to a tenth of a second.
std::string ShowMixTime(int64_t Microseconds) {
  return ShowTime(Microseconds) + "." + std::to_string(std::max<int64_t>(Microseconds, 0) / 100'000 % 10);
}

// The warning of a mix that held samples at full scale: where, and the clips that sounded there.
void WarnOfSaturation(const TAudioMixThread& Thread, const TAudioMixConfig& Config, TReporter& Reporter) {
  if (Thread.SaturatedSamples == 0) return;
  constexpr size_t Shown = 5;
  std::string Text = WideToUtf8(Config.OutputFile) + ": " + std::to_string(Thread.SaturatedSamples) +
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
  Reporter.Warning(Text);
}

// Files the host and the mix's encoder keep open besides the clips: standard streams, output, probes
// (six when measured), with room for a log file and a cut's files.
constexpr size_t FilesBesideTheClips = 16;

// The mix keeps every clip's file open while it runs; beyond the open-file limit it would fail midway,
// blaming the output.
void CheckOpenFileLimit(size_t Clips, const std::string& Prefix) {
  rlimit Limit = {};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return;
  if (Clips + FilesBesideTheClips <= Limit.rlim_cur) return;
  const size_t Most = Limit.rlim_cur > FilesBesideTheClips ? Limit.rlim_cur - FilesBesideTheClips : 0;
  throw TInputError(Prefix + "mix: " + std::to_string(Clips) +
                    " clips are too many at once: the mix keeps each clip's file open, and this system "
                    "lets a program open " +
                    std::to_string(Limit.rlim_cur) + " files (ulimit -n), enough for " +
                    std::to_string(Most) + " clips; mix fewer clips at a time, or raise the limit");
}

// One mix of the command, with the names its clips have in messages.
struct TMix {
  TAudioMixConfig Config;
  std::string Where;                   // the job record; empty on the command line
  std::vector<std::string> ClipNames;  // CLIP "bell.oga@0+50", or the clip's record
  bool LengthGiven = false;            // else the mix lasts to the end of its last clip
};

// Where the last clip ends on the timeline: the length of a mix that none was given.
int64_t EndOfLastClip(const TAudioMixConfig& Config, const std::vector<TMediaFacts>& Sources) {
  int64_t End = 0;
  for (size_t I = 0; I < Config.Audios.size(); ++I) {
    const TAudio& Clip = Config.Audios[I];
    const int64_t Length =
        Clip.ClipLength > 0
            ? Clip.ClipLength
            : std::max<int64_t>(Sources[I].SoundLength - std::max<int64_t>(Clip.ClipStart, 0), 0);
    End = std::max(End, Clip.Position + Length);
  }
  return End;
}

// A header that gives another length than the sound holds is damaged: the mix goes by the sound.
constexpr int64_t HeaderLengthTolerance = 1'000'000;

// A clip against its source: an error where the clip cannot sound at all, a warning where its file
// misstates its length.
void CheckClipSource(const TAudio& Clip, const std::string& Name, const TMediaFacts& Source,
                     TReporter& Reporter) {
  const std::string File = std::filesystem::path(WideToUtf8(Clip.FileName)).filename().string();
  const bool Misstated =
      Source.Duration > 0 && std::abs(Source.Duration - Source.SoundLength) > HeaderLengthTolerance;
  if (Misstated)
    Reporter.Warning(Name + ": the header of " + File + " gives its length as " +
                     ShowSeconds(Source.Duration) + ", but its sound ends at " +
                     ShowSeconds(Source.SoundLength) +
                     " (the header may be damaged); the mix goes by the sound");
  if (Clip.ClipStart > 0 && Clip.ClipStart >= Source.SoundLength) {
    const std::string Text = Name + ": the start " + ShowSeconds(Clip.ClipStart) + " lies past the end of " +
                             File + " (" + ShowSeconds(Source.SoundLength) + ")";
    // Within the length its header gives, or in a file without sound, the file is at fault, not the clip.
    if (Clip.ClipStart < Source.Duration)
      throw TInputError(Text + ", though its header gives " + ShowSeconds(Source.Duration) +
                        ": the file is cut short or damaged");
    if (Source.SoundLength <= 0) throw TInputError(Text);
    throw TUsageError(Text);
  }
  if (Source.SoundLength <= 0) Reporter.Warning(Name + ": " + File + " holds no sound; it is not heard");
}

// A clip's times against the mix: a warning where it sounds otherwise than written.
void CheckClipTimes(const TAudio& Clip, const std::string& Name, int64_t MixLength, TReporter& Reporter) {
  if (Clip.Position >= MixLength)
    Reporter.Warning(Name + ": it starts at " + ShowSeconds(Clip.Position) + ", when the mix (" +
                     ShowSeconds(MixLength) + ") has ended; it is not heard");
  if (Clip.Loop && Clip.ClipLength <= 0)
    Reporter.Warning(Name + ": a loop needs a length (FILE@POSITION:LENGTH,loop); the clip plays once");
}

// Checks the mix and, when it was given none, sets its length to the end of its last clip.
void CheckConfig(TMix& Mix, bool DryRun, TReporter& Reporter) {
  TAudioMixConfig& Config = Mix.Config;
  const std::string Prefix = Mix.Where.empty() ? "" : Mix.Where + ": ";
  const std::string Output = WideToUtf8(Config.OutputFile);
  if (Mix.LengthGiven && Config.MixLength <= 0)
    throw TUsageError(Prefix + "--length: the mix must last longer than 0");
  if (Config.Audios.empty()) throw TUsageError(Prefix + "mix: no CLIP given");
  if (!Rtl::SameText(Rtl::ExtractFileExt(Output), ".mp3"))
    throw TUsageError(Prefix + "-o: \"" + Output + "\": the mix is an MP3 file; name it .mp3");
  std::vector<TMediaFacts> Sources;
  std::vector<std::string> Clips;
  for (size_t I = 0; I < Config.Audios.size(); ++I) {
    const TAudio& Clip = Config.Audios[I];
    Sources.push_back(ProbeSound(WideToUtf8(Clip.FileName), WideToUtf8(Config.LibPath), Prefix + "CLIP"));
    CheckClipSource(Clip, Mix.ClipNames[I], Sources.back(), Reporter);
    Clips.push_back(WideToUtf8(Clip.FileName));
  }
  if (!Mix.LengthGiven) Config.MixLength = EndOfLastClip(Config, Sources);
  if (Config.MixLength <= 0) {
    std::string Files;
    for (const std::string& Clip : Clips) Files += (Files.empty() ? "\"" : ", \"") + Clip + "\"";
    throw TInputError(Prefix + "mix: none of the clips holds any sound (" + Files +
                      "); give --length for a silent mix");
  }
  for (size_t I = 0; I < Config.Audios.size(); ++I)
    CheckClipTimes(Config.Audios[I], Mix.ClipNames[I], Config.MixLength, Reporter);
  CheckOutputsAreNotInputs({Output}, Clips, Prefix + "-o");
  CheckWritableFolderOf(Output, Prefix + "-o");
  CheckWritableFolder(WideToUtf8(Config.TempPath), Prefix + "--temp", !DryRun);
  CheckOpenFileLimit(Config.Audios.size(), Prefix);
}

// What a mix reads and writes, for the checks of a batch as a whole.
TJobFiles FilesOf(const TMix& Mix) {
  TJobFiles Files{Mix.Where, {}, {WideToUtf8(Mix.Config.OutputFile)}, ""};
  for (const TAudio& Clip : Mix.Config.Audios) Files.Inputs.push_back(WideToUtf8(Clip.FileName));
  return Files;
}

// What the stopping line says while a cut that cannot be interrupted runs: the job cuts every clip that
// starts inside its source, one step each in clip order, then mixes; a clip that starts past three
// minutes into its source is cut in one go and the job stops only once that cut is done.
std::function<std::string(int)> QuickCutNote(const TAudioMixConfig& Config) {
  std::vector<const TAudio*> Cuts;
  for (const TAudio& Clip : Config.Audios)
    if (Clip.ClipStart > 0) Cuts.push_back(&Clip);
  return [Cuts](int Percent) -> std::string {
    const int Steps = static_cast<int>(Cuts.size()) + 1;
    const int Step = std::min(Steps - 1, Percent * Steps / 100);
    if (Step >= static_cast<int>(Cuts.size()) || Cuts[Step]->ClipStart <= TAudioMixer::QuickClipThreshold)
      return "";
    return "finishing the cut of \"" + WideToUtf8(Cuts[Step]->FileName) + "\" from " +
           ShowTime(Cuts[Step]->ClipStart) +
           " first (a clip that starts past 3:00 in its file is cut in one piece, which cannot be "
           "interrupted); nothing of it is kept";
  };
}

// "failed to load: " names the file the mix could not open; for a clip that was cut first, that is the
// cut's temporary file: the job names the clip it belongs to. A cut whose own text names a file of the
// temporary folder rather than the clip (a full disk) is put down to that folder.
std::string ExplainMixError(const std::string& Text, const Rtl::TThread& Thread) {
  const auto& Mix = dynamic_cast<const TAudioMixThread&>(Thread);
  const TMixFailedClip& Failed = Mix.FailedClip;
  if (Failed.Index < 0) return Text;
  const std::string Clip = WideToUtf8(Mix.Config.Audios.at(Failed.Index).FileName);
  const std::string Temp = WideToUtf8(Mix.Config.TempPath);
  if (Failed.Cut && Failed.CutError.find("\"" + Temp) != std::string::npos &&
      Failed.CutError.find("\"" + Clip + "\"") == std::string::npos)
    return "--temp: the part cut from CLIP \"" + Clip + "\" cannot be written in \"" + Temp +
           "\"; free some space there or give another folder (" + Failed.CutError + ")";
  if (!Text.starts_with("failed to load: ")) return Text;
  if (Failed.Cut)
    return "CLIP \"" + Clip +
           "\": the part cut from it cannot be read; its sound may be damaged there or end before the "
           "clip's start (" +
           Text + ")";
  return "CLIP \"" + Clip + "\" cannot be read as audio (" + Text + ")";
}

// The mix as the user asked it, clip by clip.
void PlanMix(const TAudioMixConfig& Config, TReporter& Reporter) {
  Reporter.Plan("mix " + WideToUtf8(Config.OutputFile) + " (MP3, " + ShowSeconds(Config.MixLength) + "):");
  for (const TAudio& Clip : Config.Audios) {
    std::string Line = "  " + WideToUtf8(Clip.FileName) + " at " + ShowSeconds(Clip.Position);
    if (Clip.ClipStart > 0) Line += ", from " + ShowSeconds(Clip.ClipStart) + " of the file";
    if (Clip.ClipLength > 0) Line += ", for " + ShowSeconds(Clip.ClipLength);
    if (Clip.Loop) Line += ", looped";
    if (Clip.Gain != 0) {
      char Gain[32];
      std::snprintf(Gain, sizeof Gain, ", gain %+g dB", Clip.Gain);
      Line += Gain;
    }
    if (Clip.FadeIn > 0) Line += ", fading in over " + ShowSeconds(Clip.FadeIn);
    if (Clip.FadeOut > 0) Line += ", fading out over " + ShowSeconds(Clip.FadeOut);
    if (Clip.Duck != 0) {
      char Duck[32];
      std::snprintf(Duck, sizeof Duck, ", ducked %g dB", Clip.Duck);
      Line += Duck + std::string(" under the others (") + ShowSeconds(Clip.DuckAttack) + " down, " +
              ShowSeconds(Clip.DuckRelease) + " back)";
    }
    Reporter.Plan(Line);
  }
  if (Config.NormaliseLoudness) Reporter.Plan("  " + ShowLoudnessTarget(Config.LoudnessTarget));
}

class TMixCommand final : public TCommand {
 public:
  explicit TMixCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("mix", "Mix audio clips placed on a timeline into one MP3 file");
    App->add_option("CLIP", FClips,
                    "FILE@POSITION[+START][:LENGTH][,OPTION...]: FILE plays from POSITION on the "
                    "timeline, from START in the file, for LENGTH (default: to its end); options: "
                    "loop (repeat it), gain=DB (-6: half as loud), fade=TIME (fade in and out), "
                    "fadein=TIME, fadeout=TIME, duck=DB[:ATTACK[:RELEASE]] (lowered by DB while another "
                    "clip sounds, ramped over ATTACK and RELEASE seconds, default 0.2 and 0.5)");
    App->add_option("-o,--output", FOutput, "The MP3 file to write")->type_name("OUT.mp3");
    App->add_option("--length", FLength, "Length of the mix (default: to the end of the last clip)")
        ->type_name("TIME");
    App->add_option("--temp", FTempPath, "Folder for the temporary clip files (default: the system's)")
        ->type_name("DIR");
    AddLoudnessOptions(*App, FLoudness);
    App->add_option("--job", FJobs,
                    "Run the records of a job file (JSON, a record or an array of records), "
                    "one after another; repeatable")
        ->type_name("FILE");
    App->footer(
        "Times are seconds (12.5) or [hh:]mm:ss[.fff]; inside a CLIP write seconds or hh:mm:ss[.fff],\n"
        "since a lone colon there introduces LENGTH. Example: voice.wav@2.5+1:3,loop,gain=-6,fade=0.5\n"
        "A podcast: voice.wav@0 bed.mp3@0:10:00,loop,duck=-12 jingle.mp3@9:50 --loudness -16");
    AddCommonOptions(*this, FCommon);
  }

  TExitStatus Run(TReporter& Reporter) override {
    if (!FJobs.empty() && (!FClips.empty() || !FOutput.empty() || !FLength.empty()))
      throw TUsageError("mix: give either -o OUT.mp3 --length TIME CLIP... or --job FILE");
    std::vector<TMix> Mixes;
    if (FJobs.empty()) {
      Mixes.push_back(FromCommandLine());
    } else {
      for (const TJobRecord& Record : ReadJobs(FJobs, FCommon, Reporter))
        Mixes.push_back(FromJobRecord(Record));
    }
    std::vector<TAudioMixConfig> Configs;
    std::vector<TJobFiles> Files;
    for (TMix& Mix : Mixes) {
      CheckConfig(Mix, Reporter.DryRun(), Reporter);
      Configs.push_back(Mix.Config);
      Files.push_back(FilesOf(Mix));
    }
    CheckRunFiles(Files, {FJobs, FCommon.LogFile});
    std::vector<TJobItem> Items =
        SingleOutputItems(Configs, &TAudioMixConfig::OutputFile, "Mixed: ", FCommon.SkipDone, Reporter);
    for (size_t I = 0; I < Items.size(); ++I) {
      Items[I].StopNote = QuickCutNote(Configs[I]);
      Items[I].ExplainError = ExplainMixError;
    }
    for (const TAudioMixConfig& Config : Configs) PlanMix(Config, Reporter);
    if (Reporter.DryRun()) return ExitSuccess;
    CheckOverwrite(OutputsOf(Items, FCommon.LogFile), FCommon.Overwrite);
    TJobRunner Runner(Reporter, FCommon.LogFile);
    return Runner.RunEach<TAudioMixThread, TAudioMixConfig>(
        Configs, &TAudioMixThread::Config, Items,
        [&Reporter](const TAudioMixThread& Thread, const TAudioMixConfig& Config) {
          WarnOfSaturation(Thread, Config, Reporter);
          if (Config.NormaliseLoudness)
            WarnOfLoudness(Thread.Config.Log, Config.OutputFile, Config.LoudnessTarget, Reporter);
        });
  }

  bool RunsRecord(const TJobRecord& Record) const override {
    return Record.Value.contains("Audios") || Record.Value.contains("MixLength");
  }
  TJobFiles CheckRecord(const TJobRecord& Record) const override {
    TReporter Reporter{TReportSettings()};
    TMix Mix = FromJobRecord(Record);
    CheckConfig(Mix, true, Reporter);
    return FilesOf(Mix);
  }

 private:
  TAudioMixConfig Defaults() const {
    TAudioMixConfig Config;
    Config.LibPath =
        Utf8ToWide(FCommon.LibPath.empty() ? "" : WithTrailingDelim(AbsolutePath(FCommon.LibPath)));
    Config.TempPath =
        Utf8ToWide(FTempPath.empty() ? DefaultTempFolder() : WithTrailingDelim(AbsolutePath(FTempPath)));
    return Config;
  }

  TMix FromCommandLine() const {
    if (FOutput.empty()) throw TUsageError("mix: -o OUT.mp3 is missing");
    TMix Mix;
    TAudioMixConfig& Config = Mix.Config = Defaults();
    Config.OutputFile = Utf8ToWide(AbsolutePath(FOutput));
    Mix.LengthGiven = !FLength.empty();
    if (Mix.LengthGiven) Config.MixLength = ParseTime(FLength, "--length");
    for (const std::string& Text : FClips) {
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
      Clip.Duck = Recipe.Duck;
      Clip.DuckAttack = Recipe.DuckAttack;
      Clip.DuckRelease = Recipe.DuckRelease;
      Config.Audios.push_back(Clip);
      Mix.ClipNames.push_back("CLIP \"" + Text + "\"");
    }
    FLoudness.Apply(Config.NormaliseLoudness, Config.LoudnessTarget);
    return Mix;
  }

  TMix FromJobRecord(const TJobRecord& Record) const {
    TMix Mix;
    Mix.Where = Record.Where;
    TAudioMixConfig& Config = Mix.Config = Defaults();
    TRecordReader Reader(Record);
    Reader.Folder("LibPath", Config.LibPath);
    Reader.Folder("TempPath", Config.TempPath);
    Reader.Path("OutputFile", Config.OutputFile);
    Mix.LengthGiven = Reader.Has("MixLength");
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
      ClipReader.Gain("Duck", Clip.Duck);
      Clip.Duck = -std::fabs(Clip.Duck);  // lowered by so much, whichever sign the record gives
      ClipReader.Time("DuckAttack", Clip.DuckAttack);
      ClipReader.Time("DuckRelease", Clip.DuckRelease);
      ClipReader.Done();
      if (Clip.FileName.empty())
        throw TUsageError("--job: " + ClipRecord.Where + ": \"FileName\" is missing");
      Config.Audios.push_back(Clip);
      Mix.ClipNames.push_back("--job: " + ClipRecord.Where);
    }
    ReadLoudness(Reader, Config.NormaliseLoudness, Config.LoudnessTarget);
    Reader.Done();
    if (Config.OutputFile.empty())
      throw TUsageError("--job: " + Record.Where + ": \"OutputFile\" is missing");
    return Mix;
  }

  TCommonOptions FCommon;
  TLoudnessOptions FLoudness;
  std::string FOutput, FLength, FTempPath;
  std::vector<std::string> FClips, FJobs;
};

}  // namespace

std::unique_ptr<TCommand> AddMixCommand(CLI::App& Parent) {
  return std::make_unique<TMixCommand>(Parent);
}

}  // namespace Host
