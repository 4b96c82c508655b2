// Checks shared by the host's tests: what a run printed, and what a produced media file holds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileBytes.h"
#include "HostProcess.h"
#include "TestMedia.h"

namespace HostTest {

using TestSupport::ReadFile;

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& Text);

// The percentages of the plain progress lines "Stage — N %" in Err, in order; Stage is the job's label
// and the stage under way ("page.html: MP4 1/2"), or the label alone for a job of one stage.
std::vector<int> ProgressSteps(const std::string& Err, const std::string& Stage);

// Expects a finished run: exit status 0, the finish lines on standard output, no error line.
void ExpectSuccess(const THostResult& Result, const std::vector<std::string>& FinishLines);

// The single stream of a kind in a produced file, by an independent decoder.
TestSupport::TStreamFacts StreamOf(const std::string& File, const std::string& Kind);

}  // namespace HostTest
