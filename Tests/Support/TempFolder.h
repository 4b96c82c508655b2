// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Support/FileBytes.h"

class TTempFolder {
 public:
  TTempFolder() {
    const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = "vadirozev-";
    if (Test) Name += std::string(Test->test_suite_name()) + "-" + Test->name() + "-";
    for (char& C : Name) {
      if (C == '/') C = '_';
    }
    Name += std::to_string(::getpid()) + "-" + std::to_string(std::random_device()());
    FPath = std::filesystem::temp_directory_path() / Name;
    std::filesystem::create_directories(FPath);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  ~TTempFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }

  const std::filesystem::path& Path() const { return FPath; }
  // Path of Name inside the folder, as narrow text.
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
  // Every entry below the folder by its relative path, with what it holds: a regular file's bytes, a
  // link's target ("-> target"), "(folder)"; for tests that a job left a folder exactly as it was.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> Held;
    for (const std::string& Name : Entries()) {
      const std::filesystem::path Path = FPath / Name;
      if (std::filesystem::is_symlink(Path)) {
        Held[Name] = "-> " + std::filesystem::read_symlink(Path).string();
      } else if (std::filesystem::is_regular_file(Path)) {
        Held[Name] = TestSupport::ReadFile(Path.string());
      } else {
        Held[Name] = "(folder)";
      }
    }
    return Held;
  }
  // Every entry below the folder (files, folders, links), as paths relative to it, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(FPath))
      Names.push_back(Entry.path().lexically_relative(FPath).string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

 private:
  std::filesystem::path FPath;
};
