// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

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

 private:
  std::filesystem::path FPath;
};
