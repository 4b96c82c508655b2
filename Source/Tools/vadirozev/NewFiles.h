// What a job may create, recorded before it starts, so that a job that fails or is cancelled leaves
// nothing behind: what it created is removed again, what existed before is never touched.
#pragma once

#include <string>
#include <vector>

namespace Host {

class TNewFiles {
 public:
  TNewFiles() = default;
  // Records which of Files, and which folders above them, do not exist now.
  explicit TNewFiles(const std::vector<std::string>& Files);

  // Removes those of them that exist now: the files, then the folders that are left empty, deepest first.
  void Remove() const;

 private:
  std::vector<std::string> FFiles;
  std::vector<std::string> FFolders;  // deepest first
};

}  // namespace Host
