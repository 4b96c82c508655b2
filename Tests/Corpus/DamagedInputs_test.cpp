// The damaged-input corpus: small sources made here, each cut short and with bytes flipped at fixed
// places, run through the three jobs of the command-line host. For every variant the run ends; it either
// succeeds with outputs that the ffmpeg tool decodes without an error, or fails with a text that names
// the damaged file; and it leaves no partial output and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Support/TempFolder.h"
#include "Support/TestMedia.h"
#include "Support/Tools.h"

namespace {

namespace fs = std::filesystem;
using namespace TestSupport;

// How a variant is damaged: cut to a fraction of its size (none left: an empty file), ten bytes flipped
// between two fractions, or a header that claims what the stream does not hold.
struct TDamage {
  std::string Name;
  std::function<void(const std::string&)> Apply;
  std::string Extension;  // the only kind of file it applies to; empty: every kind
};

const std::vector<TDamage>& Damages() {
  static const std::vector<TDamage> List = [] {
    std::vector<TDamage> Damages;
    for (const double Fraction : {0.0, 0.05, 0.25, 0.5, 0.75, 0.95})
      Damages.push_back({"cut to " + std::to_string(static_cast<int>(Fraction * 100)) + "%",
                         [Fraction](const std::string& Path) { TruncateFile(Path, Fraction); }, ""});
    for (const auto& [From, To] :
         std::vector<std::pair<double, double>>{{0.01, 0.04}, {0.3, 0.5}, {0.6, 0.9}})
      Damages.push_back({"10 bytes flipped from " + std::to_string(static_cast<int>(From * 100)) + "% to " +
                             std::to_string(static_cast<int>(To * 100)) + "%",
                         [From, To](const std::string& Path) { FlipBytes(Path, From, To, 10); }, ""});
    // Made again wider first, so that its header's width field has room for 65535.
    Damages.push_back({"a header that claims a 65535x255 picture",
                       [](const std::string& Path) {
                         TMediaRecipe Wide;
                         Wide.Audio = true;
                         Wide.Width = 320;
                         Wide.Height = 240;
                         MakeMedia(Path, Wide);
                         SetWebMPictureSize(Path, 65535, 255);
                       },
                       ".webm"});
    Damages.push_back({"a header that claims an hour",
                       [](const std::string& Path) { SetFlacTotalSamples(Path, 3600 * 44100); }, ".flac"});
    Damages.push_back({"a header that no frame decodes by", DamageFlacHeader, ".flac"});
    return Damages;
  }();
  return List;
}

// One second of picture and sound (or two of sound alone) in the format that Name's extension names;
// an MP4 with its index in front, where a cut leaves an index that lists what is gone.
void MakeSource(const std::string& Path) {
  if (Path.ends_with(".mp3")) return MakeAudio(Path, 2.0);
  if (Path.ends_with(".flac")) return MakeAudio(Path, 2.0, 44100, 2, {TTone()}, "flac");
  TMediaRecipe Recipe;
  Recipe.Audio = true;
  if (!Path.ends_with(".mp4")) return MakeMedia(Path, Recipe);
  const std::string Plain = Path + ".plain.mp4";
  MakeMedia(Plain, Recipe);
  RunFFmpeg("-i " + ShellQuoted(Plain) + " -c copy -movflags +faststart " + ShellQuoted(Path));
  fs::remove(Plain);
}

// Every file below Folder, by its path relative to Folder.
std::vector<std::string> FilesBelow(const fs::path& Folder) {
  std::vector<std::string> Files;
  for (const auto& Entry : fs::recursive_directory_iterator(Folder))
    if (!Entry.is_directory()) Files.push_back(fs::relative(Entry.path(), Folder).string());
  return Files;
}

// One job of the host over one damaged file: its arguments, given the damaged file, a clean companion
// (of the other kind, for a merge) and the run's output folder.
struct TJob {
  std::string Name;
  std::string Source;     // the file that is damaged
  std::string Companion;  // a clean file the job also reads; empty: none
  std::function<std::vector<std::string>(const std::string& Damaged, const std::string& Companion,
                                         const std::string& Out)>
      Arguments;
};

void PrintTo(const TJob& Job, std::ostream* Out) {
  *Out << Job.Name;
}

class DamagedInputs : public testing::TestWithParam<TJob> {};

// A run gets this long before it counts as hung: far beyond what a second of media takes.
constexpr int GuardSeconds = 120;

TEST_P(DamagedInputs, EveryVariantEndsCleanlyOrFailsNamingItsFileAndLeavesNothingPartial) {
  const TJob& Job = GetParam();
  TTempFolder Folder;
  const std::string Clean = Folder / Job.Source;
  MakeSource(Clean);
  const std::string Companion = Job.Companion.empty() ? "" : Folder / Job.Companion;
  if (!Companion.empty()) MakeSource(Companion);
  // No damage makes the sound last longer: a mix ends by the clip that plays the whole clean file.
  const TStreamFacts* CleanSound = ProbeMedia(Clean).First("audio");
  ASSERT_NE(CleanSound, nullptr);
  const double LongestMix = std::max(CleanSound->DecodedDuration, 1.0) + 0.25;

  int Run = 0;
  for (const TDamage& Damage : Damages()) {
    if (!Damage.Extension.empty() && fs::path(Job.Source).extension() != Damage.Extension) continue;
    SCOPED_TRACE(Damage.Name);
    const fs::path Out = Folder.Path() / ("run" + std::to_string(++Run));
    fs::create_directories(Out / "tmp");
    const std::string Damaged =
        (Out.parent_path() / ("damaged-" + std::to_string(Run) + "-" + Job.Source)).string();
    fs::copy_file(Clean, Damaged);
    Damage.Apply(Damaged);

    // Run from within the run's folder, with its tmp/ as the system's temporary folder too, so that
    // whatever the run leaves anywhere it writes by default is seen below.
    std::string Command = "cd " + ShellQuoted(Out.string()) +
                          " && TMPDIR=" + ShellQuoted((Out / "tmp").string()) + " timeout -k 5 " +
                          std::to_string(GuardSeconds) + " " +
                          ShellQuoted(std::string(VADIROZEV_BINARY_DIR) + "/vadirozev");
    for (const std::string& Argument : Job.Arguments(Damaged, Companion, Out.string()))
      Command += " " + ShellQuoted(Argument);
    const TToolRun Result = RunTool(Command + " </dev/null");
    SCOPED_TRACE(Result.Output);
    ASSERT_NE(Result.Status, 124) << "the run did not end within " << GuardSeconds << " s";
    ASSERT_TRUE(Result.Status == 0 || Result.Status == 1) << "exit status " << Result.Status;

    EXPECT_TRUE(fs::is_empty(Out / "tmp")) << "temporary files are left";
    const std::vector<std::string> Left = FilesBelow(Out);
    if (Result.Status == 0) {
      EXPECT_FALSE(Left.empty());
      for (const std::string& File : Left) {
        EXPECT_EQ(File.find("~tmp"), std::string::npos) << File;
        const std::string Extension = fs::path(File).extension().string();
        if (Extension == ".mp4" || Extension == ".webm" || Extension == ".ogv" || Extension == ".mp3" ||
            Extension == ".jpg") {
          EXPECT_EQ(FFmpegDecodeErrors((Out / File).string()), "") << File;
        }
      }
      // What a damage could falsify without a decode error: a merge without sound, a mix of a length
      // that only a damaged header claims.
      if (fs::exists(Out / "merged.mp4")) {
        EXPECT_EQ(ProbeMedia((Out / "merged.mp4").string()).Count("audio"), 1) << "a merge gives sound";
      }
      if (fs::exists(Out / "mix.mp3")) {
        EXPECT_LE(ProbeMedia((Out / "mix.mp3").string()).Duration, LongestMix);
      }
    } else {
      EXPECT_NE(Result.Output.find(fs::path(Damaged).filename().string()), std::string::npos)
          << "the error names the damaged file";
      EXPECT_EQ(Left, std::vector<std::string>{}) << "a failed run leaves nothing";
    }
  }
}

// A source in a format asked for is offered as it is (--copy), so that a damaged MP4 or WebM meets the
// job's own check of what it may copy, whatever the host would choose by itself.
std::vector<std::string> Publish(const std::string& Damaged, const std::string&, const std::string& Out) {
  return {"publish", Damaged, "--html", Out + "/page.html", "--mp4", "--webm", "--copy"};
}

std::vector<std::string> MergeUnder(const std::string& Video, const std::string& Audio,
                                    const std::string& Out) {
  return {"merge", Video, Audio, "--loop-audio", "-o", Out + "/merged.mp4", "--temp", Out + "/tmp"};
}

std::vector<std::string> MergeOver(const std::string& Audio, const std::string& Video,
                                   const std::string& Out) {
  return MergeUnder(Video, Audio, Out);
}

// Two clips of the file: one from its start, one cut from within it (the job's temporary clip files).
std::vector<std::string> Mix(const std::string& Damaged, const std::string&, const std::string& Out) {
  return {"mix", Damaged + "@0", Damaged + "@0.5+0.4:0.5", "-o", Out + "/mix.mp3", "--temp", Out + "/tmp"};
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedInputs,
                         testing::Values(TJob{"PublishMp4", "source.mp4", "", Publish},
                                         TJob{"PublishWebm", "source.webm", "", Publish},
                                         TJob{"PublishAvi", "source.avi", "", Publish},
                                         TJob{"MergeMp4Video", "source.mp4", "sound.mp3", MergeUnder},
                                         TJob{"MergeAviVideo", "source.avi", "sound.mp3", MergeUnder},
                                         TJob{"MergeMp3Sound", "sound.mp3", "source.webm", MergeOver},
                                         TJob{"MergeFlacSound", "sound.flac", "source.webm", MergeOver},
                                         TJob{"MergeWebmSound", "source.webm", "source.mp4", MergeOver},
                                         TJob{"MixFlac", "sound.flac", "", Mix},
                                         TJob{"MixWebm", "source.webm", "", Mix},
                                         TJob{"MixMp3", "sound.mp3", "", Mix},
                                         TJob{"MixMp4Sound", "source.mp4", "", Mix}),
                         [](const auto& Info) { return Info.param.Name; });

}  // namespace
