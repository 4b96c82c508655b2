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

// "" when a new file can be made in Folder, else the reason. A real file tells what access() cannot:
// root passes its permission checks on any folder.
std::string ProbeFolder(const fs::path& Folder) {
  std::string Probe = (Folder / ".vadirozev-XXXXXX").string();
  const int Handle = ::mkstemp(Probe.data());
  if (Handle < 0) return Reason(errno);
  ::close(Handle);
  ::unlink(Probe.c_str());
  return "";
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

void CheckOutputsAreNotInputs(const std::vector<std::string>& Outputs, const std::vector<std::string>& Inputs,
                              std::string_view What) {
  for (const std::string& Output : Outputs)
    for (const std::string& Input : Inputs)
      if (SameFile(Output, Input))
        throw TUsageError(std::string(What) + ": \"" + Output +
                          "\" is one of the inputs: the same file as \"" + Input + "\"");
}

void CheckReadableFile(const std::string& FileName, std::string_view What) {
  std::error_code Error;
  if (fs::is_directory(FileName, Error))
    throw TInputError(std::string(What) + ": \"" + FileName + "\" is a folder, not a file");
  std::ifstream File(FileName, std::ios::binary);
  if (!File) throw TInputError(std::string(What) + ": cannot read \"" + FileName + "\": " + Reason(errno));
}

namespace {

// Folder may still be missing: the nearest folder that exists must be able to take it.
void CheckFolderCanBeMade(const fs::path& Folder, std::string_view What) {
  fs::path Existing = Folder;
  std::error_code Error;
  while (!fs::exists(fs::symlink_status(Existing, Error)) && Existing.has_relative_path())
    Existing = Existing.parent_path();
  if (Existing.empty()) Existing = ".";
  const std::string Cannot = std::string(What) + ": cannot create the folder \"" + Folder.string() + "\": ";
  if (!fs::is_directory(Existing, Error)) throw TInputError(Cannot + Reason(ENOTDIR));
  if (const std::string Why = ProbeFolder(Existing); !Why.empty()) {
    if (Existing == Folder)
      throw TInputError(std::string(What) + ": cannot write into the folder \"" + Folder.string() +
                        "\": " + Why);
    throw TInputError(Cannot + Why);
  }
}

}  // namespace

void CheckWritableFolder(const std::string& Folder, std::string_view What, bool Create) {
  std::error_code Error;
  const fs::path Path = Folder.empty() ? fs::path(".") : fs::path(Folder);
  if (!Create) return CheckFolderCanBeMade(Path, What);
  if (!fs::is_directory(Path, Error)) {
    fs::create_directories(Path, Error);
    if (Error)
      throw TInputError(std::string(What) + ": cannot create the folder \"" + Path.string() +
                        "\": " + Error.message());
  }
  if (const std::string Why = ProbeFolder(Path); !Why.empty())
    throw TInputError(std::string(What) + ": cannot write into the folder \"" + Path.string() + "\": " + Why);
}

void CheckWritableFolderOf(const std::string& FileName, std::string_view What) {
  // The folders still missing are made just before the job starts (MakeFoldersOf).
  const fs::path Parent = fs::path(FileName).parent_path();
  CheckFolderCanBeMade(Parent.empty() ? fs::path(".") : Parent, What);
}

void MakeFoldersOf(const std::vector<std::string>& Files) {
  std::error_code Ignored;  // a folder that cannot be made fails the job with its own text
  for (const std::string& File : Files) fs::create_directories(fs::path(File).parent_path(), Ignored);
}

}  // namespace Host
