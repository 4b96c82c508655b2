#include "Platform/ZiVovarivo/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "Platform/ZiVovarivo/FileGuards.h"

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

[[noreturn]] void CannotCreate(const AnsiString& Path, const AnsiString& Reason) {
  throw Rtl::Exception("Cannot create file \"" + Path + "\". " + Reason);
}

// Writes what Fill produces (a reason, "" when all went well) to a new version of Path that replaces it
// only when complete. Rtl::Exception ("Cannot create file ...") when it fails; Path stays as it was.
template <class TFill>
void ReplaceFile(const AnsiString& Path, TFill Fill) {
  TAtomicFile File(Path);
  TFd Out(::open(File.TempName().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!Out.Valid()) CannotCreate(Path, ErrorText(errno));
  AnsiString Error = Fill(Out.Get());
  if (!Out.Close() && Error.empty()) Error = ErrorText(errno);
  if (!Error.empty()) CannotCreate(Path, Error);
  File.Commit();
}

}  // namespace

bool CopyFileEx(const AnsiString& Source, const AnsiString& Destination,
                const std::function<bool()>& Stopped) {
  TFd In(::open(Source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!In.Valid()) return false;
  try {
    ReplaceFile(Destination, [&](int Out) -> AnsiString {
      char Buffer[1 << 16];
      for (;;) {
        if (Stopped && Stopped()) return AnsiString("stopped");
        const ssize_t Read = ::read(In.Get(), Buffer, sizeof(Buffer));
        if (Read < 0 && errno == EINTR) continue;
        if (Read < 0) return ErrorText(errno);
        if (Read == 0) return {};
        if (!WriteAll(Out, std::string_view(Buffer, static_cast<size_t>(Read)))) return ErrorText(errno);
      }
    });
  } catch (const Rtl::Exception&) {
    return false;
  }
  return true;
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
  ReplaceFile(Path,
              [&](int Out) -> AnsiString { return WriteAll(Out, Text) ? AnsiString() : ErrorText(errno); });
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
