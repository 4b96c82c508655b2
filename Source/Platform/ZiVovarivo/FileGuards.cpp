#include "Platform/ZiVovarivo/FileGuards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Platform/ZiVovarivo/FileIdentity.h"
#include "Platform/ZiVovarivo/Strings.h"

namespace ZiVovarivo {

namespace {

// "name.~tmp1a2b3c4d.ext" beside Path: short enough for long names, random enough for jobs at once.
AnsiString TempNameBeside(const AnsiString& Path) {
  const AnsiString Ext = Rtl::ExtractFileExt(Path);
  const AnsiString Stem = Path.substr(0, Path.size() - Ext.size());
  return Stem + ".~tmp" + CreateNewGUID().substr(0, 8) + Ext;
}

// Data reaches the disk before the name does, so a crash cannot leave an empty file in place.
int SyncFile(const AnsiString& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno;
  const int Error = ::fsync(Fd) == 0 ? 0 : errno;
  ::close(Fd);
  return Error;
}

}  // namespace

TAtomicFile::TAtomicFile(const AnsiString& Target)
    : FTarget(Target), FFinalName(ResolveLinks(Target)), FTempName(TempNameBeside(FFinalName)) {}

TAtomicFile::~TAtomicFile() {
  if (!FCommitted) ::unlink(FTempName.c_str());
}

void TAtomicFile::Commit() {
  int Error = SyncFile(FTempName);
  struct stat Old {};
  if (Error == 0 && ::stat(FFinalName.c_str(), &Old) == 0 &&
      ::chmod(FTempName.c_str(), Old.st_mode & 07777) != 0)
    Error = errno;
  if (Error == 0 && ::rename(FTempName.c_str(), FFinalName.c_str()) != 0) Error = errno;
  if (Error != 0) throw Rtl::Exception("Cannot create file \"" + FTarget + "\". " + std::strerror(Error));
  FCommitted = true;
}

TAtomicFolder::TAtomicFolder(const AnsiString& Target) : FTarget(Target) {
  while (!FTarget.empty() && FTarget.back() == Rtl::PathDelim) FTarget.pop_back();
  FTempName = TempNameBeside(FTarget);
  if (::mkdir(FTempName.c_str(), 0777) != 0)
    throw Rtl::Exception("Cannot create folder \"" + FTarget + "\". " + std::strerror(errno));
}

TAtomicFolder::~TAtomicFolder() {
  std::error_code Ignored;
  if (!FCommitted) std::filesystem::remove_all(FTempName, Ignored);
}

void TAtomicFolder::Commit() {
  namespace fs = std::filesystem;
  int Error = 0;
  std::error_code Listing;
  for (const fs::directory_entry& Entry : fs::directory_iterator(FTempName, Listing))
    if (Error == 0) Error = SyncFile(Entry.path().string());
  if (Error == 0 && Listing) Error = Listing.value();
  // An older version is first moved aside, so the name never leads to a half of either.
  const AnsiString Old = TempNameBeside(FTarget);
  bool HadOld = false;
  if (Error == 0) {
    HadOld = ::rename(FTarget.c_str(), Old.c_str()) == 0;
    if (!HadOld && errno != ENOENT) Error = errno;
  }
  if (Error == 0 && ::rename(FTempName.c_str(), FTarget.c_str()) != 0) {
    Error = errno;
    if (HadOld) ::rename(Old.c_str(), FTarget.c_str());
  }
  if (Error != 0) throw Rtl::Exception("Cannot create folder \"" + FTarget + "\". " + std::strerror(Error));
  FCommitted = true;
  std::error_code Ignored;
  if (HadOld) fs::remove_all(Old, Ignored);
}

TScopedDelete::~TScopedDelete() {
  if (!FFileName.empty()) ::unlink(FFileName.c_str());
}

}  // namespace ZiVovarivo
