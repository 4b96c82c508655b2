// What the HTML5 tests share: a host window that reads its messages as they come, a job record for a
// test folder, and looks at the files a publication wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Modules/VideoEx/Html5Classes.h"
#include "Platform/Rtl/Graphics.h"
#include "Platform/WinApi/Messages.h"
#include "Support/MessageWindow.h"
#include "Support/TempFolder.h"

namespace VaDirozEv::Html5Test {

constexpr int32_t kProgress = 1001, kFinish = 1002, kError = 1003, kCancel = 1004;

using THostMessage = TestSupport::TPostedMessage;

// The HTML5 tests' host window: read on a thread of its own from its creation, as a host's message loop
// reads it, the texts of error and cancel messages copied. OnMessage, when set, runs there per message.
class THostWindow : public TestSupport::TMessageWindow {
 public:
  explicit THostWindow(std::function<void(const THostMessage&)> OnMessage = nullptr)
      : TMessageWindow({kError, kCancel}) {
    ReadOnThread(std::move(OnMessage));
  }
};

// A job record for Folder: a QuickTime source, the page Folder/intro.html, media clip, the default
// resources, the system's libraries, messages to Window (0: none) under the numbers above.
THtml5Config JobConfig(const TTempFolder& Folder, const std::string& InputFile, WinApi::HWND Window);

// A source of Seconds at Width x Height, 25 fps, with sound (AAC), H.264 in QuickTime, in Folder.
std::string MakeSource(const TTempFolder& Folder, const std::string& Name = "source.mov", int Width = 320,
                       int Height = 240, double Seconds = 1.0);

// The media folder of the record's page, with its trailing separator.
std::string MediaFolder(const TTempFolder& Folder);

// The JPEG at Path as a BGR bitmap (empty when it cannot be read).
Rtl::TBitmap ReadJpeg(const std::string& Path);

// Names of the files in Dir, sorted.
std::vector<std::string> FileNames(const std::string& Dir);

std::string ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const std::string& Text);

// Top-level box types of an MP4 file, in file order.
std::vector<std::string> Mp4Boxes(const std::string& Path);

// The messages of one kind.
std::vector<THostMessage> OfKind(const std::vector<THostMessage>& Messages, int32_t Msg);

// The log's lines as narrow text.
std::vector<std::string> LogLines(const ZiVovarivo::TLog& Log);
// True when Wanted occur in Lines in this order (other lines may come between).
bool InOrder(const std::vector<std::string>& Lines, const std::vector<std::string>& Wanted);

}  // namespace VaDirozEv::Html5Test
