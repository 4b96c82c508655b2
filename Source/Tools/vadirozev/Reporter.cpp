#include "Reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace Host {

TReporter::TReporter(const TReportSettings& ReportSettings) : FSettings(ReportSettings) {}

void TReporter::JsonLine(nlohmann::json Object) {
  if (FRecord >= 0) Object["item"] = FRecord;
  std::printf("%s\n", Object.dump().c_str());
  std::fflush(stdout);
}

void TReporter::Message(const char* Type, const std::string& Text, const std::string& Shown, int Status) {
  if (!FSettings.Json) {
    FView.Line(Shown);
    return;
  }
  nlohmann::json Object = {{"type", Type}, {"message", Text}};
  if (Status >= 0) Object["status"] = Status;
  if (FItem) Object["job"] = FLabel;
  JsonLine(Object);
}

void TReporter::Error(const std::string& Text, int Status) {
  Message("error", Text, "vadirozev: " + Text, Status);
}

void TReporter::Warning(const std::string& Text) {
  if (!FSettings.Quiet) Message("warning", Text, "vadirozev: warning: " + Text);
}

void TReporter::Notice(const std::string& Text) {
  if (!FSettings.Quiet) Message("notice", Text, "vadirozev: " + Text);
}

void TReporter::Info(const std::string& Text) {
  if (Verbose()) Notice(Text);
}

void TReporter::Trace(const std::string& Line) {
  // In a batch a line names its job, as the progress does; lines after a job's result (its teardown)
  // are still that job's.
  if (Tracing()) Message("log", Line, FInBatch && !FLabel.empty() ? FLabel + ": " + Line : Line);
}

void TReporter::Plan(const std::string& Text) {
  if (!FSettings.DryRun) {
    Info(Text);
  } else if (FSettings.Json) {
    Message("plan", Text, Text);
  } else {
    std::printf("%s\n", Text.c_str());
    std::fflush(stdout);
  }
}

void TReporter::Begin(const TJobItem& NewItem, int Position, int Count) {
  FItem = &NewItem;
  FLabel = Count > 0 ? "[" + std::to_string(Position + 1) + "/" + std::to_string(Count) + "] " + NewItem.Label
                     : NewItem.Label;
  FStage = -1;
  FInBatch = Count > 0;
  if (!FSettings.Json && !FSettings.Quiet) FView.Begin(FLabel);
}

void TReporter::Progress(int Percent) {
  if (!FItem) return;
  // The job spreads its percentage evenly over its runs: run S of N covers S*100/N to (S+1)*100/N.
  const int Steps = static_cast<int>(FItem->Stages.size());
  Percent = std::clamp(Percent, 0, 100);
  int NewStage = -1;
  int StagePercent = Percent;
  std::string StageText;
  if (Steps > 0) {
    NewStage = std::min(Percent * Steps / 100, Steps - 1);
    StagePercent = Percent * Steps - NewStage * 100;
    StageText = FItem->Stages[NewStage] + " " + std::to_string(NewStage + 1) + "/" + std::to_string(Steps);
  }
  if (NewStage != FStage) {
    FStage = NewStage;
    if (!StageText.empty()) Info(FLabel + ": " + StageText + " begins");
  }
  if (FSettings.Quiet) return;
  if (FSettings.Json) {
    nlohmann::json Object = {
        {"type", "progress"}, {"job", FLabel}, {"percent", StagePercent}, {"total", Percent}};
    if (Steps > 0) {
      Object["stage"] = FItem->Stages[NewStage];
      Object["step"] = NewStage + 1;
      Object["steps"] = Steps;
    }
    JsonLine(Object);
    return;
  }
  FView.Show(StageText, StagePercent, Percent);
}

namespace {

// Those of Files that exist.
nlohmann::json ExistingFiles(const std::vector<std::string>& Files) {
  nlohmann::json Existing = nlohmann::json::array();
  std::error_code Error;
  for (const std::string& File : Files)
    if (std::filesystem::exists(File, Error)) Existing.push_back(File);
  return Existing;
}

// The loudness the job logged for each of Outputs that has sound: the last line of each, as an
// earlier job of the same log may have written the same file.
std::vector<std::pair<std::string, TLoudness>> OutputLoudness(const std::vector<std::string>& Outputs,
                                                              const std::vector<TLogLine>& Log) {
  std::vector<std::pair<std::string, TLoudness>> Found;
  for (const std::string& Output : Outputs) {
    for (auto Line = Log.rbegin(); Line != Log.rend(); ++Line) {
      std::string File;
      TLoudness Loudness;
      if (ReadLoudnessLogLine(WideToUtf8(Line->Text), File, Loudness) && File == Output) {
        Found.emplace_back(Output, Loudness);
        break;
      }
    }
  }
  return Found;
}

std::string ShowLoudness(const std::string& File, const TLoudness& Loudness) {
  char Figures[160];
  std::snprintf(Figures, sizeof Figures, ": integrated %.1f LUFS, range %.1f LU, true peak %.1f dBTP",
                Loudness.Integrated, Loudness.Range, Loudness.TruePeak);
  std::string Text = std::filesystem::path(File).filename().string() + Figures;
  if (Loudness.Gain != 0) {
    std::snprintf(Figures, sizeof Figures, " (gain %+.1f dB)", Loudness.Gain);
    Text += Figures;
  }
  return Text;
}

}  // namespace

void TReporter::Finished(const std::vector<TLogLine>& Log) {
  if (!FItem) return;
  FView.EndLine();
  const auto Loudness = OutputLoudness(FItem->Outputs, Log);
  if (FSettings.Json) {
    nlohmann::json Result = {{"type", "result"}, {"job", FLabel}, {"files", ExistingFiles(FItem->Outputs)}};
    if (!Loudness.empty()) {
      // Silence has no loudness and no peak: those figures are null.
      const auto Figure = [](double Value) {
        return std::isfinite(Value) ? nlohmann::json(Value) : nlohmann::json();
      };
      nlohmann::json Figures = nlohmann::json::object();
      for (const auto& [File, Measured] : Loudness)
        Figures[File] = {{"integrated", Figure(Measured.Integrated)},
                         {"range", Measured.Range},
                         {"true_peak", Figure(Measured.TruePeak)},
                         {"gain", Measured.Gain}};
      Result["loudness"] = Figures;
    }
    JsonLine(Result);
  } else if (!FSettings.Quiet) {
    for (const auto& [File, Measured] : Loudness) Info(ShowLoudness(File, Measured));
    std::printf("%s\n", FItem->FinishLine.c_str());
    std::fflush(stdout);
  }
  FItem = nullptr;
}

void TReporter::Skipped(const std::string& JobLabel, const std::vector<std::string>& Outputs) {
  if (FSettings.Json) {
    JsonLine({{"type", "result"}, {"job", JobLabel}, {"skipped", true}, {"files", ExistingFiles(Outputs)}});
    return;
  }
  std::string Names;
  for (const std::string& Output : Outputs) Names += (Names.empty() ? "" : ", ") + Output;
  if (!FSettings.Quiet) FView.Line("vadirozev: " + JobLabel + ": skipped, its outputs exist (" + Names + ")");
}

void TReporter::EndLine() {
  FView.EndLine();
}

}  // namespace Host
