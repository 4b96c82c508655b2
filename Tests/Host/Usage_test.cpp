// The command line itself: a missing or unknown command, an unknown option, a stray argument, the core count.
#include "HostUsage.h"

using namespace HostTest;

TEST_F(HostUsage, CommandLineMistakes) {
  ExpectAllRefused({
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, "frobnicate"},
      {{"formats", "--bogus"}, 2, "--bogus"},
      {{"formats", "MP4", "WebM"}, 2, "WebM"},
  });
}

// The core count is the process's: it stands before or after the command, its value apart or after "=",
// and a count that is no number of cores is refused wherever it comes from.
TEST_F(HostUsage, TheCoreCountGoesBeforeOrAfterTheCommand) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"--threads", "2", "formats"}, {"--threads=2", "formats"}, {"formats", "--threads", "2"}}) {
    const THostResult Result = RunHost(Args, Folder.Path().string());
    EXPECT_EQ(Result.Status, 0) << Args[0] << " " << Args[1] << ": " << Result.Err;
    EXPECT_NE(Result.Out.find("WebM (--webm): VP8 video"), std::string::npos) << Result.Out;
  }
  ExpectAllRefused({
      {{"--threads", "0", "formats"},
       2,
       "--threads: \"0\" is not a number of cores; give a whole number from 1"},
      {{"--threads", "many", "formats"}, 2, "--threads"},
  });
  const THostResult FromEnvironment = RunCommand("VADIROZEV_THREADS=many '" + HostBinary() + "' formats");
  EXPECT_EQ(FromEnvironment.Status, 2);
  EXPECT_NE(FromEnvironment.Out.find("VADIROZEV_THREADS=many is not a number of cores"), std::string::npos)
      << FromEnvironment.Out;
}
