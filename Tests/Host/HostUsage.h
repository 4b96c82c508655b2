// Bad usage and bad input: a clear one-line error naming what is wrong, exit status 2 for a bad
// argument and 1 for a file or folder that cannot be used, and never a crash.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

namespace HostTest {

struct TBadCase {
  std::vector<std::string> Args;
  int Status;
  std::string Message;  // a part of the one line on standard error
};

// Runs Case in Folder and expects it refused: its status, one line "vadirozev: ..." holding its
// message, nothing on standard output.
void ExpectRefused(const TBadCase& Case, const std::string& Folder);

// The media and job files the cases refer to, in the test's folder (also the working folder).
class HostUsage : public testing::Test {
 protected:
  void SetUp() override;
  // Every case refused, and nothing written beside the inputs.
  void ExpectAllRefused(const std::vector<TBadCase>& Cases);

  TTempFolder Folder;
};

}  // namespace HostTest
