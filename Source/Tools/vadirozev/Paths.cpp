#include "Paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Values.h"

namespace fs = std::filesystem;

namespace Host {

namespace {

bool HasTemplates(const fs::path& Folder) {
  std::error_code Error;
  return fs::is_regular_file(Folder / "html.txt", Error);
}

std::string Reason(int Code) {
  return std::strerror(Code);
}

}  // namespace

std::string DefaultResourceFolder() {
  std::error_code Error;
  const fs::path Executable = fs::read_symlink("/proc/self/exe", Error);
  if (!Error) {
    const fs::path Installed = Executable.parent_path().parent_path() / "share" / "VaDirozEv" / "Html5";
    if (HasTemplates(Installed)) return WithTrailingDelim(Installed.lexically_normal().string());
  }
  return WithTrailingDelim(VADIROZEV_RESOURCE_DIR);
}

std::string DefaultTempFolder() {
  std::error_code Error;
  const fs::path Temp = fs::temp_directory_path(Error);
  return WithTrailingDelim(Error ? std::string("/tmp") : Temp.string());
}

std::string AbsolutePath(const std::string& Path, const std::string& Base) {
  if (Path.empty()) return Path;
  const fs::path Given(Path);
  if (Given.is_absolute()) return Given.lexically_normal().string();
  const fs::path Root = Base.empty() ? fs::current_path() : fs::path(Base);
  return (Root / Given).lexically_normal().string();
}

std::string WithTrailingDelim(const std::string& Folder) {
  std::string Result = Folder;
  while (Result.size() > 1 && Result.back() == '/') Result.pop_back();
  if (Result != "/") Result += '/';
  return Result;
}

void CheckReadableFile(const std::string& FileName, std::string_view What) {
  std::error_code Error;
  if (fs::is_directory(FileName, Error))
    throw TInputError(std::string(What) + ": \"" + FileName + "\" is a folder, not a file");
  std::ifstream File(FileName, std::ios::binary);
  if (!File) throw TInputError(std::string(What) + ": cannot read \"" + FileName + "\": " + Reason(errno));
}

void CheckWritableFolder(const std::string& Folder, std::string_view What) {
  std::error_code Error;
  const fs::path Path = Folder.empty() ? fs::path(".") : fs::path(Folder);
  if (!fs::is_directory(Path, Error)) {
    fs::create_directories(Path, Error);
    if (Error)
      throw TInputError(std::string(What) + ": cannot create the folder \"" + Path.string() +
                        "\": " + Error.message());
  }
  // A real file tells what access() cannot: root passes its permission checks on any folder.
  std::string Probe = (Path / ".vadirozev-XXXXXX").string();
  const int Handle = ::mkstemp(Probe.data());
  if (Handle < 0)
    throw TInputError(std::string(What) + ": cannot write into the folder \"" + Path.string() +
                      "\": " + Reason(errno));
  ::close(Handle);
  ::unlink(Probe.c_str());
}

void CheckWritableFolderOf(const std::string& FileName, std::string_view What) {
  CheckWritableFolder(fs::path(FileName).parent_path().string(), What);
}

}  // namespace Host
