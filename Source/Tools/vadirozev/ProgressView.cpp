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

TProgressView::TProgressView() : FTerminal(::isatty(STDERR_FILENO) == 1) {}

void TProgressView::Begin(const std::string& NewLabel) {
  EndLine();
  FLabel = NewLabel;
  FStage.clear();
  FStagePercent = FWholePercent = FPrintedDecile = -1;
  FStarted = std::chrono::steady_clock::now();
}

std::string TProgressView::Text(int Percent) const {
  return FLabel + (FStage.empty() ? "" : ": " + FStage) + " \u2014 " + std::to_string(Percent) + " %";
}

void TProgressView::Show(const std::string& NewStage, int NewStagePercent, int NewWholePercent) {
  NewStagePercent = std::clamp(NewStagePercent, 0, 100);
  NewWholePercent = std::clamp(NewWholePercent, 0, 100);
  if (NewStage == FStage && NewStagePercent == FStagePercent && NewWholePercent == FWholePercent) return;
  if (NewStage != FStage) FPrintedDecile = -1;
  FStage = NewStage;
  FStagePercent = NewStagePercent;
  FWholePercent = NewWholePercent;
  if (FTerminal) {
    Draw();
  } else if (FStagePercent / 10 > FPrintedDecile) {
    FPrintedDecile = FStagePercent / 10;
    std::fprintf(stderr, "%s\n", Text(FPrintedDecile * 10).c_str());
  }
}

void TProgressView::Draw() {
  const int64_t Elapsed = MicrosecondsSince(FStarted);
  std::string Left = "--:--";
  if (FWholePercent > 0) Left = ShowTime(Elapsed * (100 - FWholePercent) / FWholePercent);
  const int Filled = FWholePercent * BarWidth / 100;
  const std::string Bar = std::string(Filled, '#') + std::string(BarWidth - Filled, '.');
  // \r and "erase to the end of the line" redraw the bar in place.
  std::fprintf(stderr, "\r%s [%s] %s elapsed, %s left\x1b[K", Text(FStagePercent).c_str(), Bar.c_str(),
               ShowTime(Elapsed).c_str(), Left.c_str());
  std::fflush(stderr);
  FBarShown = true;
}

void TProgressView::EndLine() {
  if (!FBarShown) return;
  std::fputc('\n', stderr);
  FBarShown = false;
}

void TProgressView::Line(const std::string& Text) {
  if (FBarShown) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "%s\n", Text.c_str());
  if (FBarShown) Draw();
}

}  // namespace Host
