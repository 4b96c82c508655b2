// The progress of a job on standard error: a bar redrawn in place on a terminal, otherwise a plain line
// per 10 %.
#pragma once

#include <chrono>
#include <string>

namespace Host {

class TProgressView {
 public:
  TProgressView();

  // A new piece of work (a job, or an item of a batch) named Label.
  void Begin(const std::string& Label);
  // The whole-job percentage of the piece under way.
  void Show(int Percent);
  // Ends the bar's line, so that other output starts on a line of its own.
  void EndLine();
  // Prints a line on standard error without tearing the bar.
  void Line(const std::string& Text);

 private:
  void Draw();

  bool Terminal;
  std::string Label;
  int Percent = -1;
  int PrintedDecile = -1;
  bool BarShown = false;
  std::chrono::steady_clock::time_point Started;
};

}  // namespace Host
