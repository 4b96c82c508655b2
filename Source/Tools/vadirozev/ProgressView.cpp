#include "ProgressView.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Values.h"

namespace Host {

namespace {

constexpr int BarWidth = 30;

int64_t MicrosecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start)
      .count();
}

}  // namespace

TProgressView::TProgressView() : Terminal(::isatty(STDERR_FILENO) == 1) {}

void TProgressView::Begin(const std::string& NewLabel) {
  EndLine();
  Label = NewLabel;
  Stage.clear();
  StagePercent = WholePercent = PrintedDecile = -1;
  Started = std::chrono::steady_clock::now();
}

std::string TProgressView::Text(int Percent) const {
  return Label + (Stage.empty() ? "" : ": " + Stage) + " \u2014 " + std::to_string(Percent) + " %";
}

void TProgressView::Show(const std::string& NewStage, int NewStagePercent, int NewWholePercent) {
  NewStagePercent = std::clamp(NewStagePercent, 0, 100);
  NewWholePercent = std::clamp(NewWholePercent, 0, 100);
  if (NewStage == Stage && NewStagePercent == StagePercent && NewWholePercent == WholePercent) return;
  if (NewStage != Stage) PrintedDecile = -1;
  Stage = NewStage;
  StagePercent = NewStagePercent;
  WholePercent = NewWholePercent;
  if (Terminal) {
    Draw();
  } else if (StagePercent / 10 > PrintedDecile) {
    PrintedDecile = StagePercent / 10;
    std::fprintf(stderr, "%s\n", Text(PrintedDecile * 10).c_str());
  }
}

void TProgressView::Draw() {
  const int64_t Elapsed = MicrosecondsSince(Started);
  std::string Left = "--:--";
  if (WholePercent > 0) Left = ShowTime(Elapsed * (100 - WholePercent) / WholePercent);
  const int Filled = WholePercent * BarWidth / 100;
  const std::string Bar = std::string(Filled, '#') + std::string(BarWidth - Filled, '.');
  // \r and "erase to the end of the line" redraw the bar in place.
  std::fprintf(stderr, "\r%s [%s] %s elapsed, %s left\x1b[K", Text(StagePercent).c_str(), Bar.c_str(),
               ShowTime(Elapsed).c_str(), Left.c_str());
  std::fflush(stderr);
  BarShown = true;
}

void TProgressView::EndLine() {
  if (!BarShown) return;
  std::fputc('\n', stderr);
  BarShown = false;
}

void TProgressView::Line(const std::string& Text) {
  if (BarShown) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "%s\n", Text.c_str());
  if (BarShown) Draw();
}

}  // namespace Host
