#include "Platform/ZiVovarivo/FileGuards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

TScopedDelete::~TScopedDelete() {
  if (!FFileName.empty()) ::unlink(FFileName.c_str());
}

}  // namespace ZiVovarivo
