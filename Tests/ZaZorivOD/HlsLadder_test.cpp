// The streaming ladder: its rungs, the master playlist's attributes against what ffprobe reads from each
// rendition, every rendition decoded by the ffmpeg tool through the master playlist to its exact length,
// key frames at the same times everywhere, clips, and a stopped or failed run leaving the folder as it was.
#include "Platform/ZaZorivOD/HlsLadder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Support/TempFolder.h"
#include "Support/TestMedia.h"
#include "Support/Tools.h"

using namespace ZaZorivOD;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const TAVLib& Lib() {
  std::string Error;
  const TAVLib* Loaded = LoadAVLibrary("", Error);
  if (!Loaded) throw std::runtime_error(Error);
  return *Loaded;
}

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// One variant of a master playlist: its attributes and its playlist.
struct TVariant {
  std::map<std::string, std::string> Attributes;
  std::string Playlist;
};

std::vector<TVariant> ReadMaster(const std::string& Path) {
  std::vector<TVariant> Variants;
  std::istringstream In(ReadText(Path));
  const std::regex Attribute(R"(([A-Z-]+)=("[^"]*"|[^,]*))");
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("#EXT-X-STREAM-INF:", 0) == 0) {
      TVariant Variant;
      const std::string List = Line.substr(18);
      for (std::sregex_iterator It(List.begin(), List.end(), Attribute), End; It != End; ++It) {
        std::string Value = (*It)[2];
        if (!Value.empty() && Value.front() == '"') Value = Value.substr(1, Value.size() - 2);
        Variant.Attributes[(*It)[1]] = Value;
      }
      std::getline(In, Variant.Playlist);
      Variants.push_back(Variant);
    }
  }
  return Variants;
}

THlsLadderJob LadderOf(const std::string& Source, int Width, int Height, const std::string& Folder) {
  THlsLadderJob Job;
  Job.Source = Source;
  Job.Rungs = HlsRungSizes(Width, Height);
  for (THlsRung& Rung : Job.Rungs) Rung.VideoBitrate = Rung.Width * Rung.Height * 2;
  Job.Folder = Folder;
  return Job;
}

// The avc1 text a stream's profile and level make, as ffprobe names them.
std::string AvcProfileIdc(const std::string& Profile) {
  if (Profile == "High") return "64";
  if (Profile == "Main") return "4d";
  return "42";
}

TMediaRecipe Numbered(int Width, int Height, double Seconds) {
  TMediaRecipe Recipe;
  Recipe.Width = Width;
  Recipe.Height = Height;
  Recipe.Duration = Seconds;
  Recipe.Audio = true;
  return Recipe;
}

}  // namespace

TEST(HlsLadder, RungsStayAtOrBelowTheSourceWithEvenSidesAtItsAspect) {
  struct TCase {
    int Width, Height;
    std::vector<std::pair<int, int>> Rungs;
  };
  const TCase Cases[] = {
      {1920, 1080, {{1920, 1080}, {1280, 720}, {854, 480}, {640, 360}}},
      {1280, 720, {{1280, 720}, {854, 480}, {640, 360}}},
      {1000, 563, {{852, 480}, {640, 360}}},  // an odd display aspect keeps even sides
      {1440, 1080, {{1440, 1080}, {960, 720}, {640, 480}, {480, 360}}},
      {320, 240, {{320, 240}}},  // below every rung: one rendition at its own size
      {321, 181, {{322, 182}}},
  };
  for (const TCase& Case : Cases) {
    std::vector<std::pair<int, int>> Got;
    for (const THlsRung& Rung : HlsRungSizes(Case.Width, Case.Height))
      Got.emplace_back(Rung.Width, Rung.Height);
    EXPECT_EQ(Got, Case.Rungs) << Case.Width << "x" << Case.Height;
  }
}

TEST(HlsLadder, MasterPlaylistIsTrueToEveryRenditionAndEachDecodesToItsLength) {
  TTempFolder Folder;
  const std::string Source = Folder / "talk.mp4";
  MakeMedia(Source, Numbered(854, 480, 9.0));
  const std::string Ladder = Folder / "talk.hls";
  MakeHlsLadder(Lib(), LadderOf(Source, 854, 480, Ladder));

  const std::vector<TVariant> Variants = ReadMaster(Ladder + "/master.m3u8");
  ASSERT_EQ(Variants.size(), 2u);
  std::vector<std::vector<double>> KeyTimes;
  for (const TVariant& Variant : Variants) {
    SCOPED_TRACE(Variant.Playlist);
    const std::string Playlist = Ladder + "/" + Variant.Playlist;
    const std::string Media = ReadText(Playlist);
    EXPECT_NE(Media.find("#EXT-X-PLAYLIST-TYPE:VOD"), std::string::npos);
    EXPECT_NE(Media.find("#EXT-X-ENDLIST"), std::string::npos);
    EXPECT_NE(Media.find("#EXT-X-MAP:URI="), std::string::npos);

    const nlohmann::json Probe = FFprobe(Playlist);
    const nlohmann::json* Video = nullptr;
    bool HasAudio = false;
    for (const nlohmann::json& Stream : Probe["streams"]) {
      if (Stream["codec_type"] == "video") Video = &Stream;
      if (Stream["codec_type"] == "audio") HasAudio = Stream["codec_name"] == "aac";
    }
    ASSERT_NE(Video, nullptr);
    EXPECT_TRUE(HasAudio);
    const nlohmann::json& V = *Video;
    EXPECT_EQ(Variant.Attributes.at("RESOLUTION"),
              std::to_string(V["width"].get<int>()) + "x" + std::to_string(V["height"].get<int>()));
    char Level[8];
    std::snprintf(Level, sizeof Level, "%02x", V["level"].get<int>());
    const std::string Codecs = Variant.Attributes.at("CODECS");
    EXPECT_EQ(Codecs.substr(0, 7), "avc1." + AvcProfileIdc(V["profile"]));
    EXPECT_EQ(Codecs.substr(9, 2), Level);
    EXPECT_EQ(Codecs.substr(11), ",mp4a.40.2");
    const std::string Rate = V["r_frame_rate"];
    EXPECT_EQ(Variant.Attributes.at("FRAME-RATE"), "25.000") << Rate;
    EXPECT_EQ(Rate, "25/1");

    // The bit rates against the segments' sizes over the length ffprobe reads.
    double Bytes = 0;
    std::istringstream Lines(Media);
    for (std::string Line; std::getline(Lines, Line);)
      if (!Line.empty() && Line[0] != '#') Bytes += static_cast<double>(fs::file_size(Ladder + "/" + Line));
    const double Seconds = std::stod(Probe["format"]["duration"].get<std::string>());
    const double Average = std::stod(Variant.Attributes.at("AVERAGE-BANDWIDTH"));
    EXPECT_NEAR(Average, Bytes * 8 / Seconds, Bytes * 8 / Seconds * 0.02);
    EXPECT_GE(std::stod(Variant.Attributes.at("BANDWIDTH")), Average);

    // Every picture once, in order, to the exact length; key frames at the segments' starts.
    const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Playlist);
    ASSERT_EQ(Frames.size(), 225u);
    if (V["height"] == 480) {
      for (size_t I = 0; I < Frames.size(); ++I) ASSERT_EQ(Frames[I].Number, static_cast<int>(I));
    }
    std::vector<double> Keys;
    for (const TDecodedFrame& Frame : Frames)
      if (Frame.KeyFrame) Keys.push_back(std::round((Frame.Time - Frames.front().Time) * 1000) / 1000);
    KeyTimes.push_back(Keys);
    const TMediaFacts Facts = ProbeMedia(Playlist);
    // The sound ends within its encoder's last frames (AAC frames of 1024 samples).
    EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 9.0, 2048.0 / 44100);
    EXPECT_NEAR(Facts.First("video")->DecodedDuration, 9.0, 0.001);
  }
  EXPECT_EQ(KeyTimes[0], (std::vector<double>{0, 4, 8}));
  EXPECT_EQ(KeyTimes[0], KeyTimes[1]);

  const TToolRun Run =
      RunTool("ffmpeg -nostdin -v error -i " + ShellQuoted(Ladder + "/master.m3u8") + " -map 0 -f null -");
  EXPECT_EQ(Run.Status, 0);
  EXPECT_EQ(Run.Output, "");
}

TEST(HlsLadder, SmallSourceGetsOneRungAndAClipIsCut) {
  TTempFolder Folder;
  const std::string Source = Folder / "small.mp4";
  MakeMedia(Source, Numbered(320, 240, 6.0));
  THlsLadderJob Job = LadderOf(Source, 320, 240, Folder / "small.hls");
  Job.Start = 2'000'000;
  Job.Length = 3'000'000;
  MakeHlsLadder(Lib(), Job);
  const std::vector<TVariant> Variants = ReadMaster(Folder / "small.hls/master.m3u8");
  ASSERT_EQ(Variants.size(), 1u);
  EXPECT_EQ(Variants[0].Attributes.at("RESOLUTION"), "320x240");
  const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Folder / ("small.hls/" + Variants[0].Playlist));
  ASSERT_EQ(Frames.size(), 75u);
  EXPECT_EQ(Frames.front().Number, 50);
  EXPECT_EQ(Frames.back().Number, 124);
}

TEST(HlsLadder, APictureStoredTurnedIsShownUpright) {
  TTempFolder Folder;
  TMediaRecipe Recipe = Numbered(320, 240, 2.0);
  Recipe.Rotation = 90;  // a phone's portrait clip: shown 240x320
  MakeMedia(Folder / "phone.mp4", Recipe);
  MakeHlsLadder(Lib(), LadderOf(Folder / "phone.mp4", 240, 320, Folder / "phone.hls"));
  const std::vector<TVariant> Variants = ReadMaster(Folder / "phone.hls/master.m3u8");
  ASSERT_EQ(Variants.size(), 1u);
  EXPECT_EQ(Variants[0].Attributes.at("RESOLUTION"), "240x320");
  const std::vector<TDecodedFrame> Frames = DecodeVideoFrames(Folder / ("phone.hls/" + Variants[0].Playlist));
  ASSERT_EQ(Frames.size(), 50u);
  for (size_t I = 0; I < Frames.size(); ++I) {
    EXPECT_EQ(Frames[I].Width, 240);
    EXPECT_EQ(Frames[I].Number, static_cast<int>(I));  // the numbers read only upright
  }
}

TEST(HlsLadder, StoppedOrFailedRunLeavesTheFolderAsItWas) {
  TTempFolder Folder;
  const std::string Source = Folder / "talk.mp4";
  MakeMedia(Source, Numbered(640, 360, 4.0));
  const std::string Ladder = Folder / "talk.hls";
  fs::create_directories(Ladder);
  std::ofstream(Ladder + "/master.m3u8") << "earlier";
  const auto Before = Folder.Snapshot();

  THlsLadderJob Job = LadderOf(Source, 640, 360, Ladder);
  int Calls = 0;
  Job.Progress = [&Calls](int64_t Done, int64_t Total) {
    EXPECT_EQ(Total, 4'000'000);
    EXPECT_LE(Done, Total);
    if (++Calls == 2) throw std::runtime_error("stop");
  };
  EXPECT_THROW(MakeHlsLadder(Lib(), Job), std::runtime_error);
  EXPECT_EQ(Folder.Snapshot(), Before);

  const std::string Silent = Folder / "silent.wav";
  MakeAudio(Silent, 1.0);
  EXPECT_THROW(
      {
        try {
          MakeHlsLadder(Lib(), LadderOf(Silent, 640, 360, Ladder));
        } catch (const Engine::EEngineError& Error) {
          EXPECT_STREQ(Error.what(), "No video stream");
          throw;
        }
      },
      Engine::EEngineError);
  fs::remove(Silent);
  EXPECT_EQ(Folder.Snapshot(), Before);

  // Run to its end, the ladder replaces the earlier folder as a whole.
  MakeHlsLadder(Lib(), LadderOf(Source, 640, 360, Ladder));
  EXPECT_EQ(ReadMaster(Ladder + "/master.m3u8").size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder.Path()), fs::directory_iterator()), 2);
}
