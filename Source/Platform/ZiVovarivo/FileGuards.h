// Scoped guards of files: a file that replaces its target only once it is complete, and a file that is
// removed when the scope ends.
#pragma once

#include <utility>

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZiVovarivo {

using Rtl::AnsiString;

// A new version of Target, written under a temporary name beside it and renamed into place by Commit,
// so that Target is either complete or as it was. Until Commit, the writer writes to TempName(); when
// the guard ends without Commit, whatever is there is removed. When Target is a link, the file it
// leads to is replaced (the temporary goes beside that file), and the link stays.
//
// The temporary name keeps Target's extension last ("clip.~tmp1a2b3c4d.mp4"), so that tools that pick a
// format by the extension pick the same one. Nothing is created on disk until the writer creates it.
class VADIROZEV_API TAtomicFile {
 public:
  explicit TAtomicFile(const AnsiString& Target);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // The name the caller gave.
  const AnsiString& Target() const { return FTarget; }
  // Where to write until Commit.
  const AnsiString& TempName() const { return FTempName; }

  // Flushes the temporary to disk and renames it into place; a file it replaces passes on its access
  // mode. Rtl::Exception ("Cannot create file "<Target>". <reason>") when it fails; the temporary is
  // then removed when the guard ends.
  void Commit();

 private:
  AnsiString FTarget;
  AnsiString FFinalName;  // Target with its links followed
  AnsiString FTempName;
  bool FCommitted = false;
};

// A new version of the folder Target, filled under a temporary name beside it and put in place by
// Commit as a whole, so that Target holds either every file of the new version or the old ones. The
// temporary folder is created at once; when the guard ends without Commit it is removed with its files.
class VADIROZEV_API TAtomicFolder {
 public:
  explicit TAtomicFolder(const AnsiString& Target);
  ~TAtomicFolder();
  TAtomicFolder(const TAtomicFolder&) = delete;
  TAtomicFolder& operator=(const TAtomicFolder&) = delete;

  // Where to write until Commit, with a trailing separator.
  AnsiString TempPath() const { return FTempName + Rtl::PathDelim; }

  // Syncs the files, swaps the folder into place and removes the version it replaces.
  // Rtl::Exception ("Cannot create folder "<Target>". <reason>") when it fails.
  void Commit();

 private:
  AnsiString FTarget;
  AnsiString FTempName;
  bool FCommitted = false;
};

// Removes a file when the scope ends, however it ends, unless Release was called. The name may be
// given later, once the file exists.
class VADIROZEV_API TScopedDelete {
 public:
  explicit TScopedDelete(AnsiString FileName = "") : FFileName(std::move(FileName)) {}
  ~TScopedDelete();
  TScopedDelete(const TScopedDelete&) = delete;
  TScopedDelete& operator=(const TScopedDelete&) = delete;

  // The file to remove from now on (an earlier name is forgotten, not removed).
  void Reset(AnsiString FileName) { FFileName = std::move(FileName); }
  // The file stays.
  void Release() { FFileName.clear(); }

 private:
  AnsiString FFileName;
};

}  // namespace ZiVovarivo
