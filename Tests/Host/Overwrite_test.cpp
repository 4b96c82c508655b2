// Existing outputs, as the ffmpeg tool treats them: -y replaces, -n refuses, and without either the host
// asks on a terminal and refuses elsewhere; a refused run writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;

TEST(HostOverwrite, AnExistingMixIsReplacedOnlyWhenAllowed) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "tone.wav", 0.5);
  const std::string Out = Folder / "m.mp3";
  ExpectSuccess(RunHost({"mix", "-o", "m.mp3", "--length", "1", "tone.wav@0"}, Folder.Path().string()),
                {"Mixed: " + Out});
  const std::string First = ReadFile(Out);
  // A second mix of another length: its file differs from the first.
  const std::vector<std::string> Again = {"mix", "-o", "m.mp3", "--length", "2", "tone.wav@0"};
  auto With = [&](std::vector<std::string> Extra) {
    std::vector<std::string> Args = Again;
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    return Args;
  };
  const std::string Exists = "vadirozev: \"" + Out + "\" already exists";

  struct TRefusal {
    std::string Name;
    THostResult Result;
    std::string Message;
  };
  const std::vector<TRefusal> Refusals = {
      {"no terminal", RunHost(Again, Folder.Path().string()),
       Exists + "; give -y to overwrite, or -n to keep existing files without asking\n"},
      {"-n", RunHost(With({"-n"}), Folder.Path().string()), Exists + "; not overwritten (-n)\n"},
      {"--no-overwrite", RunHost(With({"--no-overwrite"}), Folder.Path().string()),
       Exists + "; not overwritten (-n)\n"},
  };
  for (const TRefusal& Refusal : Refusals) {
    SCOPED_TRACE(Refusal.Name);
    EXPECT_EQ(Refusal.Result.Status, 1);
    EXPECT_EQ(Refusal.Result.Err, Refusal.Message);
    EXPECT_TRUE(Refusal.Result.Out.empty()) << Refusal.Result.Out;
    EXPECT_EQ(ReadFile(Out), First);
  }

  // On a terminal the host asks; anything but yes keeps the file.
  const THostResult No = RunHostOnTerminal(Again, Folder.Path().string(), "n\n");
  EXPECT_EQ(No.Status, 1) << No.Out;
  EXPECT_NE(No.Out.find(Exists + ". Overwrite? [y/N] "), std::string::npos) << No.Out;
  EXPECT_NE(No.Out.find("vadirozev: not overwriting \"" + Out + "\""), std::string::npos) << No.Out;
  EXPECT_EQ(ReadFile(Out), First);

  const THostResult Yes = RunHostOnTerminal(Again, Folder.Path().string(), "y\n");
  EXPECT_EQ(Yes.Status, 0) << Yes.Out;
  EXPECT_NE(Yes.Out.find("Mixed: " + Out), std::string::npos) << Yes.Out;
  EXPECT_NEAR(StreamOf(Out, "audio").DecodedDuration, 2.0, 0.1);

  ExpectSuccess(RunHost({"mix", "-o", "m.mp3", "--length", "1", "tone.wav@0", "-y"}, Folder.Path().string()),
                {"Mixed: " + Out});
  EXPECT_NEAR(StreamOf(Out, "audio").DecodedDuration, 1.0, 0.1);
}

TEST(HostOverwrite, APublicationAndAJobFileKeepAnEarlierPage) {
  TTempFolder Folder;
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 0.5;
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
  const std::string Page = Folder / "p.html";
  ExpectSuccess(RunHost({"publish", "clip.mkv", "--html", "p.html", "--webm"}, Folder.Path().string()),
                {"Published: " + Page});
  const std::string Html = ReadFile(Page);
  const std::string WebM = ReadFile(Folder / "p.files/clip.webm");
  std::ofstream(Folder / "job.json") << R"({"InputFile": "clip.mkv", "HtmlFile": "p.html", "WebM": true,
                                           "Title": "Another"})";
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"publish", "clip.mkv", "--html", "p.html", "--webm", "--title", "Another"},
        std::vector<std::string>{"publish", "--job", "job.json"}}) {
    const THostResult Result = RunHost(Args, Folder.Path().string());
    EXPECT_EQ(Result.Status, 1) << Args.back();
    EXPECT_EQ(Result.Err, "vadirozev: \"" + Page +
                              "\" already exists (and 5 more of the files to write); give -y to overwrite, "
                              "or -n to keep existing files without asking\n");
    EXPECT_EQ(ReadFile(Page), Html);
    EXPECT_EQ(ReadFile(Folder / "p.files/clip.webm"), WebM);
  }
  ExpectSuccess(RunHost({"publish", "--job", "job.json", "-y"}, Folder.Path().string()),
                {"Published: " + Page});
  EXPECT_NE(ReadFile(Page).find("<title>Another</title>"), std::string::npos);
}
