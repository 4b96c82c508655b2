#include "Platform/ZiVovarivo/Strings.h"

#include <gtest/gtest.h>

#include <set>

#include "Platform/ZiVovarivo/Progress.h"

namespace {

using namespace ZiVovarivo;

TEST(TotalProgress, PlacesTheStepInTheWholeJob) {
  struct {
    int Percent;
    int32_t Step;
    int32_t StepCount;
    int Expected;
  } const Cases[] = {
      {0, 0, 1, 0},     {50, 0, 1, 50},   {100, 0, 1, 100},  // one step: the step's own value
      {0, 0, 3, 0},     {100, 0, 3, 33},  {0, 1, 3, 33},
      {50, 1, 3, 50},   {0, 2, 3, 66},    {100, 2, 3, 100},  // last step of three ends at 100
      {100, 1, 2, 100}, {0, 1, 2, 50},    {99, 1, 2, 99},
      {255, 0, 1, 100}, {200, 2, 3, 100},  // above 100 % is clamped
      {40, 0, 0, 40},   {40, 0, -5, 40},   // no step count: one step
      {40, 5, 3, 80},   {40, -1, 3, 13},   // steps outside the job are clamped
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(int{TotalProgress(static_cast<uint8_t>(Case.Percent), Case.Step, Case.StepCount)},
              Case.Expected)
        << Case.Percent << "% of step " << Case.Step << " of " << Case.StepCount;
  }
  // Never decreases as a job advances.
  int Last = 0;
  for (int32_t Step = 0; Step < 7; ++Step) {
    for (int Percent = 0; Percent <= 100; ++Percent) {
      const int Now = TotalProgress(static_cast<uint8_t>(Percent), Step, 7);
      EXPECT_GE(Now, Last);
      Last = Now;
    }
  }
  EXPECT_EQ(Last, 100);
}

TEST(DivStrToList, SplitsInOrderAndAppends) {
  struct {
    const char* Text;
    const char* Delim;
    TStringList Expected;
  } const Cases[] = {
      {"MP4;OGG", ";", {"MP4", "OGG"}},   {"MP4", ";", {"MP4"}},       {"", ";", {}},
      {"a;;b", ";", {"a", "", "b"}},      {";a;", ";", {"", "a", ""}}, {" a ; b ", ";", {" a ", " b "}},
      {"a::b::c", "::", {"a", "b", "c"}}, {"a;b", "", {"a;b"}},
  };
  for (const auto& Case : Cases) {
    TStringList List;
    DivStrToList(Case.Text, Case.Delim, List, false);
    EXPECT_EQ(List, Case.Expected) << Case.Text;
  }
  TStringList List{"kept"};
  DivStrToList("x;y", ";", List, false);
  EXPECT_EQ(List, (TStringList{"kept", "x", "y"}));
  DivStrToList("z", ";", List, true);
  EXPECT_EQ(List, TStringList{"z"});
}

TEST(DeleteEnd, RemovesTheLastCharacters) {
  struct {
    const char* Text;
    int Count;
    const char* Expected;
  } const Cases[] = {{"a\r\nb\r\n", 2, "a\r\nb"},
                     {"ab", 2, ""},
                     {"ab", 5, ""},
                     {"ab", 0, "ab"},
                     {"ab", -1, "ab"},
                     {"", 2, ""}};
  for (const auto& Case : Cases) {
    AnsiString Text = Case.Text;
    DeleteEnd(Text, Case.Count);
    EXPECT_EQ(Text, Case.Expected) << Case.Text << " - " << Case.Count;
  }
}

TEST(CompareVersion, OrdersDottedNumbersNumerically) {
  struct {
    const char* A;
    const char* B;
    int Sign;
  } const Cases[] = {
      {"10.60", "10.50", 1},
      {"10.50", "3.1", 1},
      {"3.1", "10.50", -1},
      {"3.5", "4.0", -1},
      {"4.0", "3.5", 1},
      {"3.0", "6.0", -1},
      {"9.0", "10.0", -1},
      {"10.5", "10.50", -1},
      {"3.1", "3.1", 0},
      {"3.1", "3.1.0", 0},
      {"3", "3.0", 0},
      {"3.1.1", "3.1", 1},
      {"03.01", "3.1", 0},
      {"", "0", 0},
      {"", "1.0", -1},
      {"1.0", "", 1},
      {"99999999999999999999.1", "99999999999999999998.9", 1},
  };
  const auto Sign = [](int Value) { return (Value > 0) - (Value < 0); };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Sign(CompareVersion(Case.A, Case.B)), Case.Sign) << Case.A << " vs " << Case.B;
  }
}

// "x" stands for a lower-case hexadecimal digit, "v" for one of 8 9 a b; other characters for themselves.
bool HasShape(const AnsiString& Text, const std::string& Shape) {
  if (Text.size() != Shape.size()) return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    const bool Hex = (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f');
    if (Shape[I] == 'x'   ? !Hex
        : Shape[I] == 'v' ? std::string("89ab").find(C) == std::string::npos
                          : C != Shape[I]) {
      return false;
    }
  }
  return true;
}

TEST(CreateNewGUID, UniqueAndFitForAFileName) {
  std::set<AnsiString> Seen;
  for (int I = 0; I < 2000; ++I) {
    const AnsiString Guid = CreateNewGUID();
    ASSERT_TRUE(HasShape(Guid, "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx")) << Guid;
    ASSERT_TRUE(Seen.insert(Guid).second) << "repeated " << Guid;
  }
}

}  // namespace
