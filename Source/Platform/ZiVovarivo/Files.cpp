#include "Platform/ZiVovarivo/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "Platform/ZiVovarivo/Strings.h"

namespace ZiVovarivo {

namespace {

class TFd {
 public:
  explicit TFd(int Fd) : FFd(Fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Close(); }
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // False when closing reports an error (a delayed write failure).
  bool Close() {
    const int Fd = std::exchange(FFd, -1);
    return Fd < 0 || ::close(Fd) == 0;
  }

 private:
  int FFd;
};

bool WriteAll(int Fd, std::string_view Data) {
  while (!Data.empty()) {
    const ssize_t Written = ::write(Fd, Data.data(), Data.size());
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Data.remove_prefix(static_cast<size_t>(Written));
  }
  return true;
}

AnsiString ErrorText(int Error) {
  return std::strerror(Error);
}

// Writes what Fill produces to a new file beside Path and renames it into place, so Path is either the
// complete new file or what it was before. "" on success, else the reason.
template <class TFill>
AnsiString ReplaceFile(const AnsiString& Path, TFill Fill) {
  const AnsiString Temp =
      Rtl::ExtractFilePath(Path) + "." + Rtl::ExtractFileName(Path) + "." + CreateNewGUID() + ".tmp";
  TFd Out(::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!Out.Valid()) return ErrorText(errno);
  AnsiString Error = Fill(Out.Get());
  if (Error.empty() && ::fsync(Out.Get()) != 0) Error = ErrorText(errno);
  if (!Out.Close() && Error.empty()) Error = ErrorText(errno);
  if (Error.empty() && ::rename(Temp.c_str(), Path.c_str()) != 0) Error = ErrorText(errno);
  if (!Error.empty()) ::unlink(Temp.c_str());
  return Error;
}

}  // namespace

bool CopyFileEx(const AnsiString& Source, const AnsiString& Destination) {
  TFd In(::open(Source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!In.Valid()) return false;
  const AnsiString Error = ReplaceFile(Destination, [&](int Out) -> AnsiString {
    char Buffer[1 << 16];
    for (;;) {
      const ssize_t Read = ::read(In.Get(), Buffer, sizeof(Buffer));
      if (Read < 0 && errno == EINTR) continue;
      if (Read < 0) return ErrorText(errno);
      if (Read == 0) return {};
      if (!WriteAll(Out, std::string_view(Buffer, static_cast<size_t>(Read)))) return ErrorText(errno);
    }
  });
  return Error.empty();
}

AnsiString GetFileText(const AnsiString& Path) {
  TFd In(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!In.Valid()) throw Rtl::Exception("Cannot open file \"" + Path + "\". " + ErrorText(errno));
  AnsiString Text;
  char Buffer[1 << 16];
  for (;;) {
    const ssize_t Read = ::read(In.Get(), Buffer, sizeof(Buffer));
    if (Read < 0 && errno == EINTR) continue;
    if (Read < 0) throw Rtl::Exception("Cannot read file \"" + Path + "\". " + ErrorText(errno));
    if (Read == 0) return Text;
    Text.append(Buffer, static_cast<size_t>(Read));
  }
}

void SaveTextFile(const AnsiString& Text, const AnsiString& Path) {
  const AnsiString Error = ReplaceFile(
      Path, [&](int Out) -> AnsiString { return WriteAll(Out, Text) ? AnsiString() : ErrorText(errno); });
  if (!Error.empty()) throw Rtl::Exception("Cannot create file \"" + Path + "\". " + Error);
}

AnsiString PureFileName(const AnsiString& Path) {
  return Rtl::ChangeFileExt(Rtl::ExtractFileName(Path), "");
}

void DelAndFreeTempFiles(std::unique_ptr<TStringList>& List) {
  if (!List) return;
  for (const AnsiString& File : *List) Rtl::DeleteFile(File);
  List.reset();
}

}  // namespace ZiVovarivo
