#include "Chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "Support/FileBytes.h"

extern char** environ;

namespace TestSupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The file descriptors on which chromium reads commands and writes answers with --remote-debugging-pipe.
constexpr int BrowserReads = 3, BrowserWrites = 4;

// A copy of Fd numbered above the ones the child is given, closed on exec.
int HighCopy(int Fd) {
  const int Copy = ::fcntl(Fd, F_DUPFD_CLOEXEC, 10);
  ::close(Fd);
  return Copy;
}

std::string DecodeBase64(const std::string& Text) {
  static constexpr std::string_view Alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Bytes;
  uint32_t Bits = 0;
  int Count = 0;
  for (const char C : Text) {
    const size_t Value = Alphabet.find(C);
    if (Value == std::string_view::npos) continue;  // padding
    Bits = (Bits << 6) | static_cast<uint32_t>(Value);
    Count += 6;
    if (Count >= 8) {
      Count -= 8;
      Bytes.push_back(static_cast<char>((Bits >> Count) & 0xff));
    }
  }
  return Bytes;
}

}  // namespace

const char* const THeadlessChromium::PicturesShown = R"((async () => {
  const sources = [...document.images].map(i => i.src)
      .concat([...document.querySelectorAll('video[poster]')].map(v => v.poster));
  await Promise.all(sources.map(src => new Promise(settle => {
    const image = new Image();
    image.onload = image.onerror = settle;
    image.src = src;
  })));
  for (let frame = 0; frame < 2; frame++) await new Promise(requestAnimationFrame);
  return true;
})())";

std::string THeadlessChromium::Executable() {
  const char* Path = std::getenv("PATH");
  const std::string Dirs = Path ? Path : "/usr/bin:/bin";
  for (size_t At = 0; At <= Dirs.size();) {
    const size_t End = std::min(Dirs.find(':', At), Dirs.size());
    const std::string Candidate = Dirs.substr(At, End - At) + "/chromium";
    if (::access(Candidate.c_str(), X_OK) == 0) return Candidate;
    At = End + 1;
  }
  return "";
}

THeadlessChromium::THeadlessChromium(const std::string& ProfileDir, std::chrono::seconds Limit)
    : Limit(Limit), LogFile(ProfileDir + "/chromium.log") {
  const std::string Chromium = Executable();
  if (Chromium.empty()) throw std::runtime_error("chromium is not on PATH");
  fs::create_directories(ProfileDir);
  std::vector<std::string> Args = {
      Chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--hide-scrollbars", "--mute-audio", "--autoplay-policy=no-user-gesture-required",
      // pages of the test folder may read their own videos' pixels
      "--allow-file-access-from-files", "--user-data-dir=" + ProfileDir, "--remote-debugging-pipe"};
  if (::geteuid() == 0) Args.push_back("--no-sandbox");  // chromium refuses to run its sandbox as root
  Args.push_back("about:blank");
  std::vector<char*> Argv;
  for (std::string& Arg : Args) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);

  int Commands[2], Answers[2];
  if (::pipe2(Commands, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for chromium");
  if (::pipe2(Answers, O_CLOEXEC) != 0) {
    ::close(Commands[0]);
    ::close(Commands[1]);
    throw std::runtime_error("cannot make a pipe for chromium");
  }
  for (int* Fd : {&Commands[0], &Commands[1], &Answers[0], &Answers[1]}) *Fd = HighCopy(*Fd);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Commands[0], BrowserReads);
  posix_spawn_file_actions_adddup2(&Actions, Answers[1], BrowserWrites);
  const int Spawned = posix_spawn(&Child, Chromium.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Commands[0]);
  ::close(Answers[1]);
  ToBrowser = Commands[1];
  FromBrowser = Answers[0];
  if (Spawned != 0) {
    Child = -1;
    ::close(ToBrowser);
    ::close(FromBrowser);
    throw std::runtime_error("cannot start " + Chromium + ": " + std::strerror(Spawned));
  }
}

THeadlessChromium::~THeadlessChromium() {
  try {
    Send(nlohmann::json{{"id", ++LastId}, {"method", "Browser.close"}}.dump());
  } catch (const std::exception&) {
    // A browser that is gone already is waited for below.
  }
  ::close(ToBrowser);
  const Clock::time_point Deadline = Clock::now() + std::chrono::seconds(30);
  int Status = 0;
  bool Drained = false;
  while (::waitpid(Child, &Status, WNOHANG) == 0) {
    if (Clock::now() > Deadline) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
      break;
    }
    // Drains the answers, so a browser writing as it closes never blocks on a full pipe.
    pollfd Poll{Drained ? -1 : FromBrowser, POLLIN, 0};
    char Buffer[4096];
    if (::poll(&Poll, 1, 50) > 0 && ::read(FromBrowser, Buffer, sizeof(Buffer)) <= 0) Drained = true;
  }
  ::close(FromBrowser);
}

void THeadlessChromium::Send(const std::string& Message) {
  // A browser that has gone would raise SIGPIPE: block it for this thread and take any that is pending.
  sigset_t Pipe, Previous;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Previous);
  const std::string Framed = Message + '\0';
  bool Broken = false;
  for (size_t Sent = 0; Sent < Framed.size();) {
    const ssize_t Done = ::write(ToBrowser, Framed.data() + Sent, Framed.size() - Sent);
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) {
      Broken = true;
      break;
    }
    Sent += static_cast<size_t>(Done);
  }
  if (Broken) {
    const timespec Now{0, 0};
    sigtimedwait(&Pipe, nullptr, &Now);
  }
  pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
  if (Broken) throw std::runtime_error(Describe("chromium does not take commands any more"));
}

template <typename TPredicate>
bool THeadlessChromium::ReadUntil(TPredicate Wanted, Clock::time_point Deadline) {
  for (;;) {
    for (size_t End; (End = Pending.find('\0')) != std::string::npos;) {
      nlohmann::json Message = nlohmann::json::parse(Pending.substr(0, End), nullptr, false);
      Pending.erase(0, End + 1);
      if (Wanted(Message)) return true;
      if (Message.contains("method")) Events.push_back(std::move(Message));
    }
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0) return false;
    pollfd Poll{FromBrowser, POLLIN, 0};
    const int Ready = ::poll(&Poll, 1, static_cast<int>(std::min<long long>(Left, 1000)));
    if (Ready < 0 && errno != EINTR) throw std::runtime_error(Describe("cannot wait for chromium"));
    if (Ready <= 0) continue;
    char Buffer[65536];
    const ssize_t Got = ::read(FromBrowser, Buffer, sizeof(Buffer));
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) throw std::runtime_error(Describe("chromium ended"));
    Pending.append(Buffer, static_cast<size_t>(Got));
  }
}

nlohmann::json THeadlessChromium::Call(const std::string& Method, const nlohmann::json& Params, bool InPage) {
  const int Id = ++LastId;
  nlohmann::json Command{{"id", Id}, {"method", Method}, {"params", Params}};
  if (InPage) Command["sessionId"] = SessionId;
  Send(Command.dump());
  nlohmann::json Answer;
  const bool Answered = ReadUntil(
      [&](nlohmann::json& Message) {
        if (!Message.contains("id") || Message["id"] != Id) return false;
        Answer = std::move(Message);
        return true;
      },
      Clock::now() + Limit);
  if (!Answered) {
    throw std::runtime_error(
        Describe(Method + " got no answer within " + std::to_string(Limit.count()) + " s"));
  }
  if (Answer.contains("error")) throw std::runtime_error(Describe(Method + ": " + Answer["error"].dump()));
  return Answer["result"];
}

void THeadlessChromium::Open(const std::string& Url, int Width, int Height) {
  const nlohmann::json Target = Call("Target.createTarget", {{"url", "about:blank"}}, false);
  SessionId = Call("Target.attachToTarget", {{"targetId", Target["targetId"]}, {"flatten", true}},
                   false)["sessionId"];
  Call("Page.enable", nlohmann::json::object());
  Call("Emulation.setDeviceMetricsOverride",
       {{"width", Width}, {"height", Height}, {"deviceScaleFactor", 1}, {"mobile", false}});
  Events.clear();
  const nlohmann::json Navigation = Call("Page.navigate", {{"url", Url}});
  if (Navigation.contains("errorText")) {
    throw std::runtime_error(Describe(Url + " cannot be opened: " + Navigation["errorText"].dump()));
  }
  auto Loaded = [&](const nlohmann::json& Message) {
    return Message.value("method", "") == "Page.loadEventFired" &&
           Message.value("sessionId", "") == SessionId;
  };
  if (std::any_of(Events.begin(), Events.end(), Loaded)) return;
  if (!ReadUntil(Loaded, Clock::now() + Limit)) {
    throw std::runtime_error(Describe(Url + " did not load within " + std::to_string(Limit.count()) + " s"));
  }
}

nlohmann::json THeadlessChromium::Evaluate(const std::string& Expression) {
  const nlohmann::json Result =
      Call("Runtime.evaluate", {{"expression", Expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (Result.contains("exceptionDetails")) {
    throw std::runtime_error(Describe("the script failed: " + Result["exceptionDetails"].dump()));
  }
  return Result["result"].value("value", nlohmann::json());
}

void THeadlessChromium::PressKey(const std::string& Key) {
  // The code and virtual key of a letter are its capital's; Space's is 32 as well.
  const std::string Code =
      Key == " " ? "Space" : "Key" + std::string(1, static_cast<char>(std::toupper(Key[0])));
  const int VirtualKey = Key == " " ? 32 : std::toupper(Key[0]);
  nlohmann::json Event{{"key", Key}, {"code", Code}, {"windowsVirtualKeyCode", VirtualKey}, {"text", Key}};
  Event["type"] = "keyDown";
  Call("Input.dispatchKeyEvent", Event);
  Event.erase("text");
  Event["type"] = "keyUp";
  Call("Input.dispatchKeyEvent", Event);
}

void THeadlessChromium::MoveMouse(double X, double Y) {
  Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", X}, {"y", Y}});
}

void THeadlessChromium::Click(double X, double Y) {
  MoveMouse(X, Y);
  // The buttons held after each event: the left one while pressed, none once let go.
  for (const auto& [Type, Held] : {std::pair{"mousePressed", 1}, std::pair{"mouseReleased", 0}})
    Call("Input.dispatchMouseEvent",
         {{"type", Type}, {"x", X}, {"y", Y}, {"button", "left"}, {"buttons", Held}, {"clickCount", 1}});
}

void THeadlessChromium::Screenshot(const std::string& PngFile) {
  const nlohmann::json Shot = Call("Page.captureScreenshot", {{"format", "png"}});
  const std::string Png = DecodeBase64(Shot["data"].get<std::string>());
  std::ofstream File(PngFile, std::ios::binary | std::ios::trunc);
  File.write(Png.data(), static_cast<std::streamsize>(Png.size()));
  if (!File.flush()) throw std::runtime_error("cannot write " + PngFile);
}

void THeadlessChromium::Picture(const std::string& Url, int Width, int Height, const std::string& PngFile) {
  Open(Url, Width, Height);
  Evaluate(PicturesShown);
  Screenshot(PngFile);
}

std::string THeadlessChromium::Describe(const std::string& What) const {
  std::string Text = ReadFile(LogFile);
  if (Text.size() > 4000) Text = "..." + Text.substr(Text.size() - 4000);
  return What + (Text.empty() ? "" : "\nchromium's output (" + LogFile + "):\n" + Text);
}

}  // namespace TestSupport
