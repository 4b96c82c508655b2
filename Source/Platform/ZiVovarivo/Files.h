// File helpers of the utility library.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Rtl/Classes.h"

namespace ZiVovarivo {

using Rtl::AnsiString;
using Rtl::TStringList;

// Copies Source over Destination (replacing it). The copy is written beside Destination and renamed into
// place, so Destination is either the complete copy or as it was. False on failure; never throws.
// Stopped, when set, is asked between blocks: true abandons the copy (false, Destination as it was).
bool CopyFileEx(const AnsiString& Source, const AnsiString& Destination,
                const std::function<bool()>& Stopped = nullptr);
// The whole file as it is stored; Rtl::Exception ("Cannot open file ...") when it cannot be read.
AnsiString GetFileText(const AnsiString& Path);
// Makes Text the whole content of Path, through a temporary file beside it renamed into place, so a
// failure leaves no partial file and an earlier file stays; Rtl::Exception when it fails.
void SaveTextFile(const AnsiString& Text, const AnsiString& Path);
// The file name without folder and extension.
AnsiString PureFileName(const AnsiString& Path);
// Deletes every file named in List (missing ones are passed over) and frees the list; a null List is fine.
void DelAndFreeTempFiles(std::unique_ptr<TStringList>& List);

}  // namespace ZiVovarivo
