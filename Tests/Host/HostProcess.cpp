#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace HostTest {

std::string HostBinary() {
  return std::string(VADIROZEV_BINARY_DIR) + "/vadirozev";
}

THostProcess::THostProcess(const std::vector<std::string>& Args, const std::string& Folder,
                           const std::vector<int>& Ignored) {
  int Out[2], Err[2];
  if (::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> Argv = {HostBinary()};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> Pointers;
  for (std::string& Arg : Argv) Pointers.push_back(Arg.data());
  Pointers.push_back(nullptr);
  Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    // Only async-signal-safe calls between fork and exec. A test run in the background inherits SIGINT
    // ignored, which the host would keep.
    for (const int Number : {SIGINT, SIGTERM, SIGHUP}) ::signal(Number, SIG_DFL);
    for (const int Number : Ignored) ::signal(Number, SIG_IGN);
    ::dup2(Out[1], STDOUT_FILENO);
    ::dup2(Err[1], STDERR_FILENO);
    if (!Folder.empty() && ::chdir(Folder.c_str()) != 0) ::_exit(127);
    ::execv(Pointers[0], Pointers.data());
    ::_exit(127);
  }
  ::close(Out[1]);
  ::close(Err[1]);
  OutPipe = Out[0];
  ErrPipe = Err[0];
}

THostProcess::~THostProcess() {
  if (!Done && Pid > 0) {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
  }
  if (OutPipe >= 0) ::close(OutPipe);
  if (ErrPipe >= 0) ::close(ErrPipe);
}

bool THostProcess::ReadSome(int TimeoutMs) {
  pollfd Fds[2] = {{OutPipe, POLLIN, 0}, {ErrPipe, POLLIN, 0}};
  int Open = 0;
  for (pollfd& Fd : Fds) {
    if (Fd.fd >= 0) ++Open;
  }
  if (Open == 0) return false;
  if (::poll(Fds, 2, TimeoutMs) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  std::string* Targets[2] = {&Result.Out, &Result.Err};
  int* Pipes[2] = {&OutPipe, &ErrPipe};
  for (int I = 0; I < 2; ++I) {
    if (Fds[I].fd < 0 || !(Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char Buffer[4096];
    const ssize_t Got = ::read(Fds[I].fd, Buffer, sizeof Buffer);
    if (Got > 0) {
      Targets[I]->append(Buffer, static_cast<size_t>(Got));
    } else {
      ::close(*Pipes[I]);
      *Pipes[I] = -1;
    }
  }
  return true;
}

bool THostProcess::WaitForErr(const std::string& Text) {
  while (Result.Err.find(Text) == std::string::npos) {
    if (!ReadSome(1000)) return false;
  }
  return true;
}

void THostProcess::Signal(int Number) {
  ::kill(Pid, Number);
}

THostResult THostProcess::Finish() {
  while (ReadSome(1000)) {
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  Done = true;
  Result.Exited = WIFEXITED(Status);
  Result.Status = Result.Exited ? WEXITSTATUS(Status) : WTERMSIG(Status);
  return Result;
}

THostResult RunHost(const std::vector<std::string>& Args, const std::string& Folder) {
  THostProcess Process(Args, Folder);
  return Process.Finish();
}

THostResult RunHostOnTerminal(const std::vector<std::string>& Args, const std::string& Folder,
                              const std::string& Input) {
  std::vector<std::string> Argv = {HostBinary()};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> Pointers;
  for (std::string& Arg : Argv) Pointers.push_back(Arg.data());
  Pointers.push_back(nullptr);
  int Terminal = -1;
  const pid_t Pid = ::forkpty(&Terminal, nullptr, nullptr, nullptr);
  if (Pid < 0) throw std::runtime_error("forkpty failed");
  if (Pid == 0) {
    if (::chdir(Folder.c_str()) != 0) ::_exit(127);
    ::execv(Pointers[0], Pointers.data());
    ::_exit(127);
  }
  // The terminal keeps typed text until the child reads it.
  if (!Input.empty() && ::write(Terminal, Input.data(), Input.size()) != static_cast<ssize_t>(Input.size()))
    throw std::runtime_error("cannot type on the terminal");
  THostResult Result;
  char Buffer[4096];
  for (;;) {  // the terminal reports EIO once the child has closed its side
    const ssize_t Got = ::read(Terminal, Buffer, sizeof Buffer);
    if (Got > 0) {
      Result.Out.append(Buffer, static_cast<size_t>(Got));
    } else if (Got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(Terminal);
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  Result.Exited = WIFEXITED(Status);
  Result.Status = Result.Exited ? WEXITSTATUS(Status) : WTERMSIG(Status);
  return Result;
}

THostResult RunCommand(const std::string& Command) {
  THostResult Result;
  FILE* Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (!Pipe) throw std::runtime_error("popen failed: " + Command);
  char Buffer[4096];
  size_t Got = 0;
  while ((Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Result.Out.append(Buffer, Got);
  const int Status = ::pclose(Pipe);
  Result.Exited = WIFEXITED(Status);
  Result.Status = Result.Exited ? WEXITSTATUS(Status) : WTERMSIG(Status);
  return Result;
}

}  // namespace HostTest
