#include "NewFiles.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace Host {

namespace {

// Not there at all; a dangling link is there (and stays).
bool Missing(const fs::path& Path) {
  std::error_code Error;
  return !fs::exists(fs::symlink_status(Path, Error));
}

}  // namespace

TNewFiles::TNewFiles(const std::vector<std::string>& AllFiles) {
  for (const std::string& File : AllFiles) {
    if (!Missing(File)) continue;
    FFiles.push_back(File);
    for (fs::path Folder = fs::path(File).parent_path(); !Folder.empty() && Missing(Folder);
         Folder = Folder.parent_path()) {
      if (std::find(FFolders.begin(), FFolders.end(), Folder.string()) == FFolders.end())
        FFolders.push_back(Folder.string());
    }
  }
  std::sort(FFolders.begin(), FFolders.end(),
            [](const std::string& A, const std::string& B) { return A.size() > B.size(); });
}

void TNewFiles::Remove() const {
  std::error_code Ignored;
  // An output folder that was not there before (a streaming ladder) goes with what it holds.
  for (const std::string& File : FFiles)
    if (fs::is_directory(fs::symlink_status(File, Ignored))) {
      fs::remove_all(File, Ignored);
    } else {
      fs::remove(File, Ignored);
    }
  for (const std::string& Folder : FFolders) fs::remove(Folder, Ignored);  // only when empty
}

}  // namespace Host
