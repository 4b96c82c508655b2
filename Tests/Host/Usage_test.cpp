// The command line itself: a missing or unknown command, an unknown option, a stray argument.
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
