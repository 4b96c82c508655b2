// What the HTML5 tests share: a job record for a test folder, and looks at the files a publication wrote;
// the host window and the file and line helpers of every suite, by their names here.
#pragma once

#include <string>
#include <vector>

#include "Modules/VideoEx/Html5Classes.h"
#include "Platform/Rtl/Graphics.h"
#include "Platform/WinApi/Messages.h"
#include "Support/FileBytes.h"
#include "Support/MessageWindow.h"
#include "Support/TempFolder.h"
#include "Support/TextLines.h"

namespace VaDirozEv::Html5Test {

using TestSupport::InOrder;
using TestSupport::kCancel;
using TestSupport::kError;
using TestSupport::kFinish;
using TestSupport::kProgress;
using TestSupport::LogLines;
using TestSupport::Mp4Boxes;
using TestSupport::ReadFile;
using TestSupport::ReadOnItsThread;
using TestSupport::THostWindow;
using TestSupport::WriteFile;
using THostMessage = TestSupport::TPostedMessage;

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

// The messages of one kind.
std::vector<THostMessage> OfKind(const std::vector<THostMessage>& Messages, int32_t Msg);

}  // namespace VaDirozEv::Html5Test
