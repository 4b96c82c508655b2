// Which file a name stands for: links followed, and names of files that do not exist yet.
#pragma once

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZiVovarivo {

using Rtl::AnsiString;

// The name that Path leads to once every link in its last part is followed: the file that writing to
// Path would create or change. Path itself when it is no link; a dangling link gives the missing name it
// points at.
VADIROZEV_API AnsiString ResolveLinks(const AnsiString& Path);

// True when A and B name the same file (device and inode), links followed. A name that does not exist
// yet is the same as another when both lead to the same folder under the same name.
VADIROZEV_API bool SameFile(const AnsiString& A, const AnsiString& B);

// A text that two names share exactly when SameFile holds for them: to find the same file among many
// names without comparing each with each.
VADIROZEV_API AnsiString FileIdentity(const AnsiString& Path);

}  // namespace ZiVovarivo
