#include "Platform/ZiVovarivo/FileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace ZiVovarivo {

namespace {

// Linux gives up on more links than this (ELOOP).
constexpr int MaxLinks = 40;

// A file by device and inode, or a name still missing in an existing folder, as Rest below Folder.
struct TIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  AnsiString Rest;
  bool operator==(const TIdentity&) const = default;
};

std::optional<AnsiString> ReadLink(const AnsiString& Path) {
  std::vector<char> Buffer(256);
  for (;;) {
    const ssize_t Length = ::readlink(Path.c_str(), Buffer.data(), Buffer.size());
    if (Length < 0) return std::nullopt;
    if (static_cast<size_t>(Length) < Buffer.size())
      return AnsiString(Buffer.data(), static_cast<size_t>(Length));
    Buffer.resize(Buffer.size() * 2);
  }
}

// The identity of Path: the file it leads to, or the nearest existing folder above it and the rest.
TIdentity IdentityOf(const AnsiString& Path) {
  const AnsiString Resolved = ResolveLinks(Path);
  struct stat Info {};
  if (::stat(Resolved.c_str(), &Info) == 0) return {Info.st_dev, Info.st_ino, ""};
  AnsiString Folder = Rtl::ExtractFilePath(Resolved);
  const AnsiString Name = Rtl::ExtractFileName(Resolved);
  while (Folder.size() > 1 && Folder.back() == Rtl::PathDelim) Folder.pop_back();
  const AnsiString Parent = Folder.empty() ? AnsiString(".") : Folder;
  if (Parent == Resolved) return {0, 0, Resolved};  // nothing above it exists, not even the root
  TIdentity Above = IdentityOf(Parent);
  Above.Rest += Rtl::PathDelim + Name;
  return Above;
}

}  // namespace

AnsiString ResolveLinks(const AnsiString& Path) {
  AnsiString Current = Path;
  for (int I = 0; I < MaxLinks; ++I) {
    const std::optional<AnsiString> Target = ReadLink(Current);
    if (!Target) return Current;  // no link (or nothing there)
    Current = Target->starts_with(Rtl::PathDelim) ? *Target : Rtl::ExtractFilePath(Current) + *Target;
  }
  return Current;
}

bool SameFile(const AnsiString& A, const AnsiString& B) {
  return IdentityOf(A) == IdentityOf(B);
}

AnsiString FileIdentity(const AnsiString& Path) {
  const TIdentity Identity = IdentityOf(Path);
  return std::to_string(Identity.Device) + ":" + std::to_string(Identity.Inode) + ":" + Identity.Rest;
}

}  // namespace ZiVovarivo
