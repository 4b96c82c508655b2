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
  Percent = -1;
  PrintedDecile = -1;
  Started = std::chrono::steady_clock::now();
}

void TProgressView::Show(int NewPercent) {
  NewPercent = std::clamp(NewPercent, 0, 100);
  if (NewPercent == Percent) return;
  Percent = NewPercent;
  if (Terminal) {
    Draw();
  } else if (Percent / 10 > PrintedDecile) {
    PrintedDecile = Percent / 10;
    std::fprintf(stderr, "%s: %d%%\n", Label.c_str(), PrintedDecile * 10);
  }
}

void TProgressView::Draw() {
  const int64_t Elapsed = MicrosecondsSince(Started);
  std::string Left = "--:--";
  if (Percent > 0) Left = ShowTime(Elapsed * (100 - Percent) / Percent);
  const int Filled = Percent * BarWidth / 100;
  const std::string Bar = std::string(Filled, '#') + std::string(BarWidth - Filled, '.');
  // \r and "erase to the end of the line" redraw the bar in place.
  std::fprintf(stderr, "\r%s %3d%% [%s] %s elapsed, %s left\x1b[K", Label.c_str(), Percent, Bar.c_str(),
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
