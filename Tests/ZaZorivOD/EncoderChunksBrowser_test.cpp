// A WebM encoded in chunks plays to its end in headless chromium: the page's promise settles on the
// video element's "ended" (or "error") event.
#include <fstream>
#include <nlohmann/json.hpp>

#include "EncoderTestKit.h"
#include "Support/Chromium.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

const char* const PlayPage = R"(<!DOCTYPE html>
<html><body><video id="v" muted autoplay src="chunked.webm"></video>
<script>
var v = document.getElementById('v');
window.played = new Promise(function (resolve) {
  function report(ended) {
    var q = v.getVideoPlaybackQuality();
    resolve({ ended: ended, error: v.error ? v.error.code : 0, duration: v.duration, width: v.videoWidth,
              frames: q.totalVideoFrames });
  }
  v.addEventListener('ended', function () { report(true); });
  v.addEventListener('error', function () { report(false); });
});
</script></body></html>
)";

using EncoderChunksBrowser = TEncoderTest;

TEST_F(EncoderChunksBrowser, AChunkedWebMPlaysToItsEndInChromium) {
  if (THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";
  // Three cores, whatever the machine has, for this test only.
  struct TBudget {
    TBudget() { FF_SetCoreBudget(3); }
    ~TBudget() { FF_SetCoreBudget(0); }
  } Budget;
  TMediaRecipe Recipe;
  Recipe.Duration = 4.0;
  Recipe.Audio = true;
  const std::string Source = Media("source.mp4", Recipe);
  TOutputOptions Options = FastOutput("libvpx", "libvorbis");
  Options.ExtOptions = "chunk_length=1";
  Transcode(Source, Folder / "chunked.webm", Options);
  std::ofstream(Folder / "play.html") << PlayPage;

  THeadlessChromium Browser(Folder / "profile");
  Browser.Open("file://" + Folder / "play.html");
  const nlohmann::json Result = Browser.Evaluate("window.played");
  ASSERT_TRUE(Result.is_object()) << Result.dump();
  SCOPED_TRACE(Result.dump());
  EXPECT_TRUE(Result["ended"].get<bool>());
  EXPECT_EQ(Result["error"], 0);
  EXPECT_NEAR(Result["duration"].get<double>(), 4.0, 0.1);
  EXPECT_EQ(Result["width"], 160);
  EXPECT_EQ(Result["frames"], 100);
}

}  // namespace
