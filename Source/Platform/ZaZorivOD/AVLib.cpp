#include "Platform/ZaZorivOD/AVLib.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "Platform/ZaZorivOD/FFLogRouting.h"

namespace ZaZorivOD {

namespace {

struct TLibraryFile {
  const char* Name;  // as in AVLibFunctions.inc
  unsigned Major;    // of the headers the pack is built with
};

constexpr TLibraryFile LibraryFiles[] = {
    // In dependency order: each library finds the ones it needs already loaded.
    {"avutil", LIBAVUTIL_VERSION_MAJOR},     {"swresample", LIBSWRESAMPLE_VERSION_MAJOR},
    {"swscale", LIBSWSCALE_VERSION_MAJOR},   {"avcodec", LIBAVCODEC_VERSION_MAJOR},
    {"avformat", LIBAVFORMAT_VERSION_MAJOR}, {"avfilter", LIBAVFILTER_VERSION_MAJOR},
};
constexpr size_t LibraryCount = sizeof(LibraryFiles) / sizeof(LibraryFiles[0]);

AnsiString FileNameOf(const TLibraryFile& File) {
  return "lib" + AnsiString(File.Name) + ".so." + std::to_string(File.Major);
}

AnsiString FolderText(const AnsiString& Folder) {
  return Folder.empty() ? AnsiString("the system's library search path") : "folder " + Folder;
}

// Trailing separators do not make another folder.
AnsiString NormalFolder(const AnsiString& LibPath) {
  AnsiString Folder = LibPath;
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  return Folder;
}

// Opens the libraries of Folder and resolves every function; nullptr with ErrMsg on failure.
// The handles stay open for the life of the process, as the tables that point into them do.
std::unique_ptr<TAVLib> OpenLibraries(const AnsiString& Folder, AnsiString& ErrMsg) {
  void* Handles[LibraryCount] = {};
  for (size_t I = 0; I < LibraryCount; ++I) {
    const AnsiString File = FileNameOf(LibraryFiles[I]);
    const AnsiString Path = Folder.empty() ? File : Folder + "/" + File;
    Handles[I] = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handles[I]) {
      const char* Reason = dlerror();
      ErrMsg =
          "Cannot load " + File + " from " + FolderText(Folder) + ": " + (Reason ? Reason : "unknown reason");
      return nullptr;
    }
    // The version first: a library of another major version may lack functions for that reason.
    const AnsiString VersionFunc = AnsiString(LibraryFiles[I].Name) + "_version";
    auto Version = reinterpret_cast<unsigned (*)()>(dlsym(Handles[I], VersionFunc.c_str()));
    const unsigned Major = Version ? Version() >> 16 : 0;
    if (Major != LibraryFiles[I].Major) {
      ErrMsg = File + " from " + FolderText(Folder) + " has major version " + std::to_string(Major) +
               ", expected " + std::to_string(LibraryFiles[I].Major);
      return nullptr;
    }
  }
  auto HandleOf = [&](const char* Name) {
    for (size_t I = 0; I < LibraryCount; ++I)
      if (AnsiString(LibraryFiles[I].Name) == Name) return Handles[I];
    return static_cast<void*>(nullptr);
  };
  auto Lib = std::make_unique<TAVLib>();
  Lib->Folder = Folder;
  AnsiString Missing;
  const char* MissingLib = nullptr;
#define AVLIB_FUNC(lib, name)                                                      \
  Lib->name = reinterpret_cast<decltype(Lib->name)>(dlsym(HandleOf(#lib), #name)); \
  if (!Lib->name && Missing.empty()) {                                             \
    Missing = #name;                                                               \
    MissingLib = #lib;                                                             \
  }
#include "Platform/ZaZorivOD/AVLibFunctions.inc"
#undef AVLIB_FUNC
  if (!Missing.empty()) {
    for (const auto& File : LibraryFiles)
      if (AnsiString(File.Name) == MissingLib)
        ErrMsg = FileNameOf(File) + " from " + FolderText(Folder) + " lacks the function " + Missing;
    return nullptr;
  }
  return Lib;
}

}  // namespace

const TAVLib* LoadAVLibrary(const AnsiString& LibPath, AnsiString& ErrMsg) {
  static std::mutex Mutex;
  static std::map<AnsiString, std::unique_ptr<TAVLib>> Loaded;
  const AnsiString Folder = NormalFolder(LibPath);
  std::lock_guard<std::mutex> Lock(Mutex);
  auto It = Loaded.find(Folder);
  if (It != Loaded.end()) return It->second.get();
  auto Lib = OpenLibraries(Folder, ErrMsg);
  if (!Lib) return nullptr;
  InstallLogCallback(*Lib);
  return Loaded.emplace(Folder, std::move(Lib)).first->second.get();
}

AnsiString AVErrorText(const TAVLib& Lib, int ErrorCode) {
  char Text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (Lib.av_strerror(ErrorCode, Text, sizeof(Text)) < 0) return "error " + std::to_string(ErrorCode);
  return Text;
}

}  // namespace ZaZorivOD
