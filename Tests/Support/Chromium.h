// Headless chromium driven over its DevTools pipe, for tests that look at pages in a real browser.
// Every wait is on an event of the browser (a page's load, a script's promise) bounded by a wall-clock
// limit, never on the browser's virtual time: a first start on a fresh machine or a loaded one is slow.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace TestSupport {

class THeadlessChromium {
 public:
  // The chromium executable on PATH, or empty text.
  static std::string Executable();

  // A script for Evaluate: a promise that settles once every image and every video poster of the page
  // has loaded (or failed) and the page has been painted since.
  static const char* const PicturesShown;

  // Starts chromium with its profile in ProfileDir (created); Limit bounds every wait that follows.
  // Throws std::runtime_error when chromium cannot be started.
  explicit THeadlessChromium(const std::string& ProfileDir,
                             std::chrono::seconds Limit = std::chrono::seconds(180));
  // Closes the browser; one that does not end in time is killed.
  ~THeadlessChromium();
  THeadlessChromium(const THeadlessChromium&) = delete;
  THeadlessChromium& operator=(const THeadlessChromium&) = delete;

  // Opens Url in a new page shown at Width x Height and waits for the page's load event. Throws
  // std::runtime_error when the page cannot be opened or does not load within the limit.
  void Open(const std::string& Url, int Width = 1024, int Height = 768);
  // The value of Expression evaluated in the opened page; a promise is awaited. Throws
  // std::runtime_error when the script throws or does not settle within the limit.
  nlohmann::json Evaluate(const std::string& Expression);
  // A key pressed and let go as a user does it on the keyboard: Key is its value (" " for Space, "f"),
  // typed as text where it is printable; the page's default actions (Space scrolls) follow.
  void PressKey(const std::string& Key);
  // The mouse pointer moved to X, Y of the page's window, in CSS pixels.
  void MoveMouse(double X, double Y);
  // The left mouse button pressed and let go at X, Y of the page's window (CSS pixels), as a user
  // clicks: the page sees a trusted click, which lets it go full screen or start playing.
  void Click(double X, double Y);
  // Writes a PNG picture of the opened page as it is shown now.
  void Screenshot(const std::string& PngFile);
  // Opens Url as Open does, waits until its pictures are shown (PicturesShown), and writes a PNG picture
  // of it.
  void Picture(const std::string& Url, int Width, int Height, const std::string& PngFile);

 private:
  // Sends one command (to the opened page when InPage is set) and waits for its answer's result.
  nlohmann::json Call(const std::string& Method, const nlohmann::json& Params, bool InPage = true);
  // Reads the browser's messages until one satisfies Wanted; false when the deadline passed first.
  template <typename TPredicate>
  bool ReadUntil(TPredicate Wanted, std::chrono::steady_clock::time_point Deadline);
  void Send(const std::string& Message);
  std::string Describe(const std::string& What) const;

  const std::chrono::seconds Limit;
  std::string LogFile;  // chromium's own output
  pid_t Child = -1;
  int ToBrowser = -1;
  int FromBrowser = -1;
  std::string Pending;  // bytes read after the last complete message
  std::vector<nlohmann::json> Events;
  int LastId = 0;
  std::string SessionId;
};

}  // namespace TestSupport
