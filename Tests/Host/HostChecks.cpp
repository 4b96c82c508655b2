#include "HostChecks.h"

#include <sstream>

namespace HostTest {

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) Result.push_back(Line);
  return Result;
}

std::vector<int> ProgressSteps(const std::string& Err, const std::string& Stage) {
  std::vector<int> Steps;
  const std::string Prefix = Stage + " \u2014 ";
  for (const std::string& Line : Lines(Err)) {
    if (Line.rfind(Prefix, 0) != 0 || Line.size() < 2 || Line.substr(Line.size() - 2) != " %") continue;
    Steps.push_back(std::stoi(Line.substr(Prefix.size())));
  }
  return Steps;
}

void ExpectSuccess(const THostResult& Result, const std::vector<std::string>& FinishLines) {
  ASSERT_TRUE(Result.Exited) << "ended by signal " << Result.Status;
  EXPECT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_EQ(Lines(Result.Out), FinishLines) << Result.Out;
  EXPECT_EQ(Result.Err.find("error"), std::string::npos) << Result.Err;
}

TestSupport::TStreamFacts StreamOf(const std::string& File, const std::string& Kind) {
  const TestSupport::TMediaFacts Facts = TestSupport::ProbeMedia(File);
  EXPECT_EQ(Facts.Count(Kind), 1) << File << ": " << Kind;
  const TestSupport::TStreamFacts* Stream = Facts.First(Kind);
  return Stream ? *Stream : TestSupport::TStreamFacts();
}

}  // namespace HostTest
