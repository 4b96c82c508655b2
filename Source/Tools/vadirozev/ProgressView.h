// The progress of a job on standard error: a bar redrawn in place on a terminal, otherwise a plain line
// per 10 % of each stage.
#pragma once

#include <chrono>
#include <string>

namespace Host {

class TProgressView {
 public:
  TProgressView();

  // A new piece of work (a job, or an item of a batch) named Label.
  void Begin(const std::string& Label);
  // Where the piece stands: the stage under way ("MP4 1/2"; empty when the piece has no stages to
  // name), its percentage, and the whole piece's.
  void Show(const std::string& Stage, int StagePercent, int WholePercent);
  // Ends the bar's line, so that other output starts on a line of its own.
  void EndLine();
  // Prints a line on standard error without tearing the bar.
  void Line(const std::string& Text);

 private:
  std::string Text(int Percent) const;  // "page.html: MP4 1/2 — 37 %"
  void Draw();

  bool FTerminal;
  std::string FLabel;
  std::string FStage;
  int FStagePercent = -1;
  int FWholePercent = -1;
  int FPrintedDecile = -1;
  bool FBarShown = false;
  std::chrono::steady_clock::time_point FStarted;
};

}  // namespace Host
