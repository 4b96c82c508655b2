// When an input counts as cut short: when the demuxer says so (a read error that is not the end of the
// file, or the container's own index reaching past the file's end), never because a stream header's
// frame count is not met, which AVI keeps loosely. Real AVIs are read to their ends.
#include <filesystem>

#include "EncoderTestKit.h"
#include "Support/Tools.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

class EncoderRealAvi : public TEncoderTest {
 protected:
  // Transcodes Source; the output's picture and sound last as long as the source's.
  void ExpectReadToItsEnd(const std::string& Source, const std::string& Output) {
    SCOPED_TRACE(Source);
    const TMediaFacts In = ProbeMedia(Source);
    Ends.clear();
    ASSERT_NO_FATAL_FAILURE(Transcode(Source, Output, FastOutput()));
    EXPECT_FALSE(Logged(llFatal, ""));
    const TMediaFacts Out = ProbeMedia(Output);
    ASSERT_NE(In.First("video"), nullptr);
    for (const char* Kind : {"video", "audio"}) {
      if (!In.First(Kind)) continue;
      ASSERT_NE(Out.First(Kind), nullptr) << Kind;
      EXPECT_NEAR(Out.First(Kind)->DecodedDuration, In.First(Kind)->DecodedDuration, 0.1) << Kind;
    }
    EXPECT_EQ(FFmpegDecodeErrors(Output), "");
  }
};

TEST_F(EncoderRealAvi, OfTheFFmpegToolIsReadToItsEndWithAWarningAtMost) {
  // Its header counts one video frame more than the file holds.
  const std::string Source = Folder / "tool.avi";
  RunFFmpeg(
      "-f lavfi -i testsrc=size=160x120:duration=2:rate=25 -f lavfi -i sine=duration=2 -c:v mpeg4 "
      "-c:a libmp3lame " +
      ShellQuoted(Source));
  ExpectReadToItsEnd(Source, Folder / "out.mp4");
  EXPECT_TRUE(Logged(llWarning, "ends after 50 of the 51 packets its header gives for stream 0"));
  EXPECT_NEAR(ProbeMedia(Folder / "out.mp4").First("video")->DecodedDuration, 2.0, 0.05);
}

TEST_F(EncoderRealAvi, DebianSamplesAreReadToTheirEnds) {
  // Megamind.avi's sound header counts 270,270 packets where the file holds 352; tree.avi's picture
  // header counts 444 frames where the file holds 68, each shown longer.
  const std::string Data = "usr/share/doc/opencv-doc/examples/data/";
  std::string Why;
  const std::string Samples = DebianSamples("opencv-doc", {Data + "Megamind.avi", Data + "tree.avi"}, Why);
  if (Samples.empty()) GTEST_SKIP() << Why;
  ExpectReadToItsEnd(Samples + "/" + Data + "Megamind.avi", Folder / "Megamind.mp4");
  ExpectReadToItsEnd(Samples + "/" + Data + "tree.avi", Folder / "tree.mp4");
}

using EncoderCutShort = TEncoderTest;

TEST_F(EncoderCutShort, AnMp4WhoseIndexReachesPastItsEndFailsAlsoWhenReadFromWithin) {
  TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  Recipe.Audio = true;
  const std::string Whole = Folder / "whole.mp4";
  Transcode(Media("source.mp4", Recipe), Whole, FastOutput());  // index in front
  TruncateFile(Whole, 0.5);
  Ends.clear();
  TInputOptions FromWithin;
  FromWithin.StartTime = 500000;
  ASSERT_TRUE(Build(Whole, Folder / "out.mp4", FastOutput(), FromWithin)) << Encoder.LastErrMsg();
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_TRUE(Ends[0].HasError);
  EXPECT_NE(Ends[0].ErrorText.find("\"" + Whole + "\" ends "), std::string::npos) << Ends[0].ErrorText;
  EXPECT_NE(Ends[0].ErrorText.find("short of what its index lists"), std::string::npos) << Ends[0].ErrorText;
}

}  // namespace
