#include "HostUsage.h"

#include <algorithm>

namespace HostTest {

void ExpectRefused(const TBadCase& Case, const std::string& Folder) {
  std::string Shown;
  for (const std::string& Arg : Case.Args) Shown += " " + Arg;
  const THostResult Result = RunHost(Case.Args, Folder);
  ASSERT_TRUE(Result.Exited) << Shown << ": ended by signal " << Result.Status;
  EXPECT_EQ(Result.Status, Case.Status) << Shown << "\n" << Result.Err;
  EXPECT_NE(Result.Err.find(Case.Message), std::string::npos)
      << Shown << ": no \"" << Case.Message << "\" in\n"
      << Result.Err;
  EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Shown << "\n" << Result.Err;
  EXPECT_EQ(Result.Err.rfind("vadirozev: ", 0), 0u) << Shown << "\n" << Result.Err;
  EXPECT_TRUE(Result.Out.empty()) << Shown << "\n" << Result.Out;
}

void HostUsage::SetUp() {
  TestSupport::TMediaRecipe Video;
  Video.Duration = 0.5;
  Video.Audio = true;
  TestSupport::MakeMedia(Folder / "clip.mp4", Video);
  TestSupport::MakeAudio(Folder / "tone.wav", 0.5);
  std::ofstream(Folder / "notes.mp4") << "not a video\n";
  std::ofstream(Folder / "plain") << "a file, not a folder\n";
  std::ofstream(Folder / "bad.json") << "{ \"InputFile\": ";
  std::ofstream(Folder / "unknown.json") << R"({"InputFile": "clip.mp4", "HtmlFile": "p.html", "Colour": 1})";
  std::ofstream(Folder / "badtype.json")
      << R"([{"InputFile": "clip.mp4", "HtmlFile": "p.html", "MP4": "yes"}])";
  std::ofstream(Folder / "badtime.json")
      << R"({"InputFile": "clip.mp4", "HtmlFile": "p.html", "ClipEnd": "1:99"})";
  std::ofstream(Folder / "nofile.json") << R"([{"HtmlFile": "p.html"}])";
  std::ofstream(Folder / "notrecord.json") << R"([{"InputFile": "clip.mp4", "HtmlFile": "p.html"}, 3])";
  std::ofstream(Folder / "mixjob.json") << R"({"OutputFile": "m.mp3", "MixLength": 1,
                                                 "Audios": [{"FileName": "tone.wav", "Loop": 1}]})";
}

void HostUsage::ExpectAllRefused(const std::vector<TBadCase>& Cases) {
  for (const TBadCase& Case : Cases) ExpectRefused(Case, Folder.Path().string());
  // Nothing was written beside the inputs.
  for (const char* Name : {"p.html", "p.files", "out.mp4", "m.mp3"})
    EXPECT_FALSE(std::filesystem::exists(Folder / Name)) << Name;
}

}  // namespace HostTest
