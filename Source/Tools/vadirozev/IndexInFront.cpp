#include "IndexInFront.h"

#include <stdexcept>

#include <VaDirozEv.h>

#include "Interrupt.h"
#include "Values.h"

namespace Host {

namespace {

// Thrown by the progress handler to stop the run; the engine leaves the output unwritten.
struct TStopped {};

}  // namespace

bool RewriteIndexInFront(const std::string& Source, const std::string& Target, const std::string& LibPath) {
  ZaZorivOD::TFFEncoder Encoder;
  const auto Failed = [&](const std::string& What) {
    return TInputError("cannot rewrite \"" + Source + "\" with its index in front (" + What +
                       "): " + Encoder.LastErrMsg());
  };
  if (!Encoder.LoadAVLib(LibPath)) throw Failed("the media libraries");
  ZaZorivOD::TInputOptions Input;
  ZaZorivOD::InitInputOptions(Input);
  const int32_t Task = Encoder.AddTask(Source, Input);
  if (Task < 0) throw Failed("reading it");
  ZaZorivOD::TOutputOptions Output;
  ZaZorivOD::InitOutputOptions(Output);
  Output.FileFormat = "mp4";  // the engine writes MP4 with its index in front
  Output.VideoCodec = "copy";
  Output.AudioCodec = "copy";
  if (!Encoder.SetOutputFile(Task, Target, Output)) throw Failed("writing \"" + Target + "\"");
  std::string Error;
  Encoder.OnProgress = [](Rtl::TObject*, ZaZorivOD::TProgressInfo&) {
    if (InterruptRequested()) throw TStopped();
  };
  Encoder.OnTerminate = [&](Rtl::TObject*, const ZaZorivOD::TTerminateInfo& Info) {
    if (Info.HasError) Error = Info.ErrorText;
  };
  try {
    Encoder.Start(0);
  } catch (const TStopped&) {
    return false;
  }
  if (!Error.empty())
    throw TInputError("cannot rewrite \"" + Source + "\" with its index in front: " + Error);
  return true;
}

}  // namespace Host
