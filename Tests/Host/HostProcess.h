// Runs the built vadirozev as a child process, as a user or a script would, and collects what it
// writes and how it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace HostTest {

// The vadirozev executable of this build.
std::string HostBinary();

struct THostResult {
  bool Exited = false;  // false: ended by a signal
  int Status = -1;      // exit status, or the signal number when !Exited
  std::string Out;
  std::string Err;
};

class THostProcess {
 public:
  // Starts vadirozev with Args in the working folder Folder ("" = this process's), as from a terminal:
  // the stop signals (SIGINT, SIGTERM, SIGHUP) at their default, except Ignored, which it starts with
  // ignored (as nohup does).
  explicit THostProcess(const std::vector<std::string>& Args, const std::string& Folder = "",
                        const std::vector<int>& Ignored = {});
  ~THostProcess();
  THostProcess(const THostProcess&) = delete;
  THostProcess& operator=(const THostProcess&) = delete;

  // Reads output until the standard error holds Text; false when the process ended first.
  bool WaitForErr(const std::string& Text);
  void Signal(int Number);
  // Reads the rest of the output and waits for the end.
  THostResult Finish();

 private:
  bool ReadSome(int TimeoutMs);

  pid_t Pid = -1;
  int OutPipe = -1;
  int ErrPipe = -1;
  THostResult Result;
  bool Done = false;
};

// Runs vadirozev to its end.
THostResult RunHost(const std::vector<std::string>& Args, const std::string& Folder = "");

// Runs vadirozev to its end with a terminal (a pseudo-terminal) as its standard input, output and error;
// Input is typed on it at the start, and what it wrote there (with the typed echo) is in Out.
THostResult RunHostOnTerminal(const std::vector<std::string>& Args, const std::string& Folder,
                              const std::string& Input = "");

// Runs a shell command to its end (tools such as cmake or ffprobe); its output and exit status.
THostResult RunCommand(const std::string& Command);

}  // namespace HostTest
