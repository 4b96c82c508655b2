// vadirozev merge: the sound of one or more audio files replaces the sound of a video.
#include <algorithm>
#include <filesystem>

#include "Commands.h"
#include "JobFiles.h"
#include "MediaProbe.h"
#include "Paths.h"

namespace Host {

namespace {

// Fills what the user left out from the format's defaults and the video's own size and rate.
// The sound a web format carries where players play it, by display name; empty: the format's muxer
// decides what it takes.
std::vector<std::string> WebSoundCodecs(TVideoFormat Format) {
  switch (Format) {
    case vfMP4:
      return {"AAC", "MP3"};
    case vfWebM:
      return {"Vorbis", "Opus"};
    case vfOGV:
      return {"Vorbis", "Opus", "FLAC"};
    default:
      return {};
  }
}

// A sound encoder the web format does not carry is refused, naming what it does carry.
void CheckSoundCodec(const TVideoOutputInfo& Info, const std::string& Encoder, const std::string& Prefix) {
  const std::vector<std::string> Taken = WebSoundCodecs(Info.VideoFormat);
  if (Taken.empty()) return;
  const std::string Code = ZaZorivOD::AudioEncoderCode(Encoder);
  std::string Names;
  for (const std::string& Name : Taken) {
    if (ZaZorivOD::AudioEncoderCode(Name) == Code) return;
    Names += (Names.empty() ? "" : Name == Taken.back() ? " or " : ", ") + Name;
  }
  throw TUsageError(Prefix + "--acodec: " + Info.FormatName() + " carries " + Names + " sound, not \"" +
                    Encoder + "\"");
}

void CompleteOutputConfig(TAVMergeOption& Option, const TMediaFacts& Video, const std::string& Where) {
  const std::string Prefix = Where.empty() ? "" : Where + ": ";
  TVideoOutputConfig& Config = Option.OutputConfig;
  TVideoOutputInfo Info;
  Info.VideoFormat = Config.VideoFormat;
  if (Info.AudioOnly())
    throw TUsageError(Prefix + "--format: " + Info.FormatName() +
                      " holds no picture; a merge writes a video");
  if (Config.Width == 0 && Config.Height == 0) {
    Config.Width = Video.Width;
    Config.Height = Video.Height;
  }
  const TSize Frame = KeepShape({Config.Width, Config.Height}, Video);
  Config.Width = Frame.Width;
  Config.Height = Frame.Height;
  if (Config.VideoEncoder.empty()) Config.VideoEncoder = Info.DefVideoEncoder();
  if (Config.AudioEncoder.empty()) Config.AudioEncoder = Info.DefAudioEncoder();
  CheckSoundCodec(Info, Config.AudioEncoder, Prefix);
  // Below this no audio encoder makes a sound worth hearing, and some refuse with a text of their own.
  constexpr int32_t LowestAudioBitrate = 8000;
  if (Config.AudioBitrate != 0 && Config.AudioBitrate < LowestAudioBitrate)
    throw TUsageError(Prefix + "--abitrate: " + std::to_string(Config.AudioBitrate) + " bit/s" +
                      " is too low for sound; give 8k or more (128k is usual)");
  if (Config.Channels == 0) Config.Channels = Info.DefChannelCount();
  if (Config.SampleRate == 0) Config.SampleRate = Info.DefAudioSampleRate();
  if (Config.AudioBitrate == 0) Config.AudioBitrate = Info.DefAudioBitrate();
  if (Config.VideoBitrate == 0) {
    const int32_t Rate = Config.FrameRate > 0 ? Config.FrameRate : Video.FrameRate;
    Config.VideoBitrate =
        Info.VBitrate(Config.Width, Config.Height, Rate, static_cast<TVQuality>(Config.Quality));
  }
}

// Whether the record asks for the picture to be copied as it is.
bool CopiesPicture(const TAVMergeOption& Option) {
  return Rtl::SameText(Option.OutputConfig.VideoEncoder, "copy");
}

// The sound of the audio files, joined, against the picture: a sound that ends more than a second
// before the picture leaves the end of the video silent.
void WarnOfShortSound(const TAVMergeOption& Option, const TMediaFacts& Video,
                      const std::vector<TMediaFacts>& Audios, const std::string& Prefix,
                      TReporter* Reporter) {
  if (!Reporter || Option.LoopAudio || Video.Duration <= 0) return;
  int64_t Sound = 0;
  for (const TMediaFacts& Audio : Audios) {
    if (Audio.SoundLength <= 0) return;
    Sound += Audio.SoundLength;  // what the stream holds: a damaged header may claim an hour
  }
  if (Video.Duration - Sound > 1'000'000)
    Reporter->Warning(Prefix + "the sound (" + ShowSeconds(Sound) + ") ends " +
                      ShowSeconds(Video.Duration - Sound) + " before the picture (" +
                      ShowSeconds(Video.Duration) +
                      "): the rest of the video is silent; --loop-audio repeats the sound to the end");
}

// The checks that give a bad record a clear one-line error, then the defaults that need the files.
// Reporter hears the warnings (nullptr: the record is only checked).
void CheckAndComplete(TAVMergeOption& Option, bool FormatGiven, const std::string& Where, bool DryRun,
                      TReporter* Reporter) {
  const std::string Prefix = Where.empty() ? "" : Where + ": ";
  const std::string Output = WideToUtf8(Option.OutputFile);
  TVideoFormat Named = vfMP4;
  const bool ExtensionNamesOne = VideoFormatOfFile(Output, Named);
  if (!FormatGiven && !ExtensionNamesOne)
    throw TUsageError(Prefix + "-o: \"" + Output +
                      "\" names no known format by its extension; give --format");
  if (!FormatGiven) Option.OutputConfig.VideoFormat = Named;
  TVideoOutputInfo Info;
  Info.VideoFormat = Option.OutputConfig.VideoFormat;
  if (FormatGiven && ExtensionNamesOne && !Info.AudioOnly() &&
      !Rtl::SameText(Rtl::ExtractFileExt(Output), Info.FileExt()))
    throw TUsageError(Prefix + "-o: the extension of \"" + Output + "\" and the format " + Info.FormatName() +
                      " (" + Info.FileExt() + ") disagree; name the file " + Info.FileExt() +
                      " or give the format its extension names");
  if (Option.AudioFiles.empty()) throw TUsageError(Prefix + "merge: no AUDIO file given");
  const std::string LibPath = WideToUtf8(Option.LibPath);
  const TMediaFacts Video = ProbeMedia(WideToUtf8(Option.VideoFile), LibPath, Prefix + "VIDEO", true, false);
  std::vector<TMediaFacts> Audios;
  for (const WideString& Audio : Option.AudioFiles) {
    const TMediaFacts& Facts = Audios.emplace_back(ProbeSound(WideToUtf8(Audio), LibPath, Prefix + "AUDIO"));
    // Each file fades in over the crossfade and out over it again.
    if (Option.Crossfade > 0 && Facts.Duration > 0 && Option.Crossfade > Facts.Duration / 2)
      throw TUsageError(Prefix + "--crossfade: " + ShowSeconds(Option.Crossfade) +
                        " is longer than half of " +
                        std::filesystem::path(WideToUtf8(Audio)).filename().string() + " (" +
                        ShowSeconds(Facts.Duration) + "); give at most " + ShowSeconds(Facts.Duration / 2));
  }
  if (CopiesPicture(Option) && Option.OutputConfig.Width != 0 &&
      (Option.OutputConfig.Width != Video.Width || Option.OutputConfig.Height != Video.Height))
    throw TUsageError(Prefix + "--size: a copied picture keeps its own size (" + std::to_string(Video.Width) +
                      "x" + std::to_string(Video.Height) +
                      "); leave out --size or name an encoder with --vcodec");
  std::vector<std::string> Inputs{WideToUtf8(Option.VideoFile)};
  for (const WideString& Audio : Option.AudioFiles) Inputs.push_back(WideToUtf8(Audio));
  CheckOutputsAreNotInputs({Output}, Inputs, Prefix + "-o");
  CheckWritableFolderOf(Output, Prefix + "-o");
  CheckWritableFolder(WideToUtf8(Option.TempPath), Prefix + "--temp", !DryRun);
  CompleteOutputConfig(Option, Video, Where);
  if (Reporter) {
    const std::string Stretched =
        StretchWarning({Option.OutputConfig.Width, Option.OutputConfig.Height}, Video, Prefix + "--size");
    if (!Stretched.empty()) Reporter->Warning(Stretched);
  }
  WarnOfShortSound(Option, Video, Audios, Prefix, Reporter);
}

// What a merge reads and writes, for the checks of a batch as a whole.
TJobFiles FilesOf(const TAVMergeOption& Option, const std::string& Where) {
  TJobFiles Files{Where, {WideToUtf8(Option.VideoFile)}, {WideToUtf8(Option.OutputFile)}, ""};
  for (const WideString& Audio : Option.AudioFiles) Files.Inputs.push_back(WideToUtf8(Audio));
  return Files;
}

// What the merge writes: the output's format, picture and sound settings, and its sources.
void PlanMerge(const TAVMergeOption& Option, TReporter& Reporter) {
  const TVideoOutputConfig& Config = Option.OutputConfig;
  TVideoOutputInfo Info;
  Info.VideoFormat = Config.VideoFormat;
  const std::string Picture =
      CopiesPicture(Option)
          ? " copied as it is (" + std::to_string(Config.Width) + "x" + std::to_string(Config.Height) + ")"
          : " as " + Config.VideoEncoder + " " + std::to_string(Config.Width) + "x" +
                std::to_string(Config.Height) + " at " + ShowBitRate(Config.VideoBitrate);
  Reporter.Plan("merge " + WideToUtf8(Option.OutputFile) + " (" + Info.FormatName() + "): picture of " +
                WideToUtf8(Option.VideoFile) + Picture + ", sound " + Config.AudioEncoder + " " +
                std::to_string(Config.Channels) + " ch " + std::to_string(Config.SampleRate) + " Hz at " +
                ShowBitRate(Config.AudioBitrate) + (Option.LoopAudio ? ", repeated to the end" : "") +
                (Option.Crossfade > 0 ? ", crossfaded over " + ShowSeconds(Option.Crossfade) : ""));
  const TMediaFacts Video = ProbeMedia(WideToUtf8(Option.VideoFile), WideToUtf8(Option.LibPath), "VIDEO");
  if (const std::string Treatment = PictureTreatment(Video); !Treatment.empty())
    Reporter.Plan("  picture: " + Treatment);
  for (const WideString& Audio : Option.AudioFiles) Reporter.Plan("  sound: " + WideToUtf8(Audio));
  if (Option.NormaliseLoudness) Reporter.Plan("  " + ShowLoudnessTarget(Option.LoudnessTarget));
}

class TMergeCommand final : public TCommand {
 public:
  explicit TMergeCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("merge", "Put the sound of audio files under the picture of a video");
    App->add_option("VIDEO", FVideo, "The video whose picture the output keeps");
    App->add_option("AUDIO", FAudios, "The audio files, played one after another");
    App->add_option("-o,--output", FOutput, "The file to write")->type_name("OUT");
    App->add_flag("--loop-audio", FLoopAudio, "Repeat the audio until the video's end");
    App->add_option("--crossfade", FCrossfade,
                    "Overlap each joined audio file (and each loop's seam) with the one before by this long, "
                    "faded at equal power; at most half the shortest file")
        ->type_name("TIME");
    App->add_option("--format", FFormat, "Output format, number or name (default: from OUT's extension)")
        ->type_name("N|NAME");
    App->add_option("--size", FSize,
                    "Frame size; 640x or x360 keeps the picture's shape (default: the video's)")
        ->type_name("WxH");
    App->add_option("--vbitrate", FVideoBitrate, "Video bit rate (default: from the format and size)")
        ->type_name("RATE");
    App->add_option("--abitrate", FAudioBitrate, "Audio bit rate (default: the format's)")->type_name("RATE");
    App->add_option("--rate", FSampleRate, "Audio sample rate in Hz (default: the format's)")
        ->type_name("HZ");
    App->add_option("--channels", FChannels, "Audio channel count (default: the format's)")->type_name("N");
    App->add_option("--vcodec", FVideoCodec,
                    "Video encoder, e.g. H.264, VP8 or libx264, or copy to keep the picture as it is "
                    "(default: the format's)")
        ->type_name("NAME");
    App->add_option("--acodec", FAudioCodec,
                    "Audio encoder, e.g. AAC, MP3 or libvorbis (default: the format's)")
        ->type_name("NAME");
    App->add_option("--temp", FTempPath, "Folder for the temporary audio file (default: the system's)")
        ->type_name("DIR");
    AddLoudnessOptions(*App, FLoudness);
    App->add_option("--job", FJobs,
                    "Run the records of a job file (JSON, a record or an array of records), "
                    "one after another; repeatable")
        ->type_name("FILE");
    App->footer("Bit rates are bits per second, or with k or M (128k, 1.5M).");
    AddCommonOptions(*this, FCommon);
  }

  TExitStatus Run(TReporter& Reporter) override {
    if (FJobs.empty() == FVideo.empty())
      throw TUsageError("merge: give either VIDEO AUDIO... -o OUT or --job FILE");
    std::vector<TAVMergeOption> Options;
    std::vector<TJobFiles> Files;
    if (FJobs.empty()) {
      Options.push_back(FromCommandLine(Reporter));
      Files.push_back(FilesOf(Options.back(), ""));
    } else {
      for (const TJobRecord& Record : ReadJobs(FJobs, FCommon, Reporter)) {
        Options.push_back(FromJobRecord(Record, &Reporter));
        Files.push_back(FilesOf(Options.back(), Record.Where));
      }
    }
    CheckRunFiles(Files, {FJobs, FCommon.LogFile});
    const std::vector<TJobItem> Items =
        SingleOutputItems(Options, &TAVMergeOption::OutputFile, "Merged: ", FCommon.SkipDone, Reporter);
    for (const TAVMergeOption& Option : Options) PlanMerge(Option, Reporter);
    if (Reporter.DryRun()) return ExitSuccess;
    CheckOverwrite(OutputsOf(Items, FCommon.LogFile), FCommon.Overwrite);
    TJobRunner Runner(Reporter, FCommon.LogFile);
    return Runner.RunEach<TAudioVideoMergeThread, TAVMergeOption>(
        Options, &TAudioVideoMergeThread::Option, Items,
        [&Reporter](const TAudioVideoMergeThread& Thread, const TAVMergeOption& Option) {
          if (Option.NormaliseLoudness)
            WarnOfLoudness(Thread.Option.Log, Option.OutputFile, Option.LoudnessTarget, Reporter);
        });
  }

  bool RunsRecord(const TJobRecord& Record) const override { return Record.Value.contains("VideoFile"); }
  TJobFiles CheckRecord(const TJobRecord& Record) const override {
    return FilesOf(FromJobRecord(Record, nullptr), Record.Where);
  }

 private:
  TAVMergeOption Defaults() const {
    TAVMergeOption Option;
    Option.LibPath =
        Utf8ToWide(FCommon.LibPath.empty() ? "" : WithTrailingDelim(AbsolutePath(FCommon.LibPath)));
    Option.TempPath =
        Utf8ToWide(FTempPath.empty() ? DefaultTempFolder() : WithTrailingDelim(AbsolutePath(FTempPath)));
    Option.OutputConfig.Quality = vqNormal;
    return Option;
  }

  TAVMergeOption FromCommandLine(TReporter& Reporter) const {
    if (FAudios.empty()) throw TUsageError("merge: no AUDIO file given");
    if (FOutput.empty()) throw TUsageError("merge: -o OUT is missing");
    TAVMergeOption Option = Defaults();
    Option.VideoFile = Utf8ToWide(AbsolutePath(FVideo));
    for (const std::string& Audio : FAudios) Option.AudioFiles.push_back(Utf8ToWide(AbsolutePath(Audio)));
    Option.OutputFile = Utf8ToWide(AbsolutePath(FOutput));
    Option.LoopAudio = FLoopAudio;
    if (!FCrossfade.empty()) Option.Crossfade = ParseTime(FCrossfade, "--crossfade");
    TVideoOutputConfig& Config = Option.OutputConfig;
    if (!FFormat.empty()) Config.VideoFormat = ParseVideoFormat(FFormat, "--format");
    if (!FSize.empty()) {
      const TSize Frame = ParseSize(FSize, "--size");
      Config.Width = Frame.Width;
      Config.Height = Frame.Height;
    }
    if (!FVideoBitrate.empty()) Config.VideoBitrate = ParseBitrate(FVideoBitrate, "--vbitrate");
    if (!FAudioBitrate.empty()) Config.AudioBitrate = ParseBitrate(FAudioBitrate, "--abitrate");
    if (!FSampleRate.empty()) Config.SampleRate = ParseInteger(FSampleRate, "--rate", 8000, 192000);
    if (!FChannels.empty()) Config.Channels = ParseInteger(FChannels, "--channels", 1, 8);
    Config.VideoEncoder = FVideoCodec;
    Config.AudioEncoder = FAudioCodec;
    FLoudness.Apply(Option.NormaliseLoudness, Option.LoudnessTarget);
    CheckAndComplete(Option, !FFormat.empty(), "", FCommon.Report.DryRun, &Reporter);
    return Option;
  }

  // Without a Reporter the record is only checked: a missing folder is not made, nothing is warned of.
  TAVMergeOption FromJobRecord(const TJobRecord& Record, TReporter* Reporter) const {
    TAVMergeOption Option = Defaults();
    TRecordReader Reader(Record);
    Reader.Folder("LibPath", Option.LibPath);
    Reader.Folder("TempPath", Option.TempPath);
    Reader.Path("VideoFile", Option.VideoFile);
    Reader.PathList("AudioFiles", Option.AudioFiles);
    Reader.Path("OutputFile", Option.OutputFile);
    const TJobRecord ConfigRecord = Reader.Record("OutputConfig");
    Reader.Flag("LoopAudio", Option.LoopAudio);
    Reader.Time("Crossfade", Option.Crossfade);
    ReadLoudness(Reader, Option.NormaliseLoudness, Option.LoudnessTarget);
    Reader.Done();

    TRecordReader ConfigReader(ConfigRecord);
    TVideoOutputConfig& Config = Option.OutputConfig;
    const bool FormatGiven = ConfigReader.Has("VideoFormat");
    ConfigReader.Format("VideoFormat", Config.VideoFormat);
    ConfigReader.Integer("Width", Config.Width, 1, 16384);
    ConfigReader.Integer("Height", Config.Height, 1, 16384);
    ConfigReader.Integer("FrameRate", Config.FrameRate, 1, 240);
    ConfigReader.Bitrate("VideoBitrate", Config.VideoBitrate);
    TVQuality Quality = static_cast<TVQuality>(Config.Quality);
    ConfigReader.Quality("Quality", Quality);
    Config.Quality = Quality;
    ConfigReader.Text("VideoEncoder", Config.VideoEncoder);
    ConfigReader.Bitrate("AudioBitrate", Config.AudioBitrate);
    ConfigReader.Integer("SampleRate", Config.SampleRate, 8000, 192000);
    ConfigReader.Integer("Channels", Config.Channels, 1, 8);
    ConfigReader.Text("AudioEncoder", Config.AudioEncoder);
    ConfigReader.Done();

    for (const char* Key : {"VideoFile", "OutputFile"})
      if (!Reader.Has(Key)) throw TUsageError("--job: " + Record.Where + ": \"" + Key + "\" is missing");
    CheckAndComplete(Option, FormatGiven, Record.Where, !Reporter || FCommon.Report.DryRun, Reporter);
    return Option;
  }

  TCommonOptions FCommon;
  TLoudnessOptions FLoudness;
  std::string FVideo, FOutput, FFormat, FSize, FVideoBitrate, FAudioBitrate, FSampleRate, FChannels,
      FVideoCodec, FAudioCodec, FTempPath, FCrossfade;
  std::vector<std::string> FAudios, FJobs;
  bool FLoopAudio = false;
};

}  // namespace

std::unique_ptr<TCommand> AddMergeCommand(CLI::App& Parent) {
  return std::make_unique<TMergeCommand>(Parent);
}

}  // namespace Host
