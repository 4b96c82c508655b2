// Whole files as bytes, for tests that look at what a job wrote or prepare what it reads.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// The bytes of the file at Path ("" when it cannot be read).
std::string ReadFile(const std::string& Path);
// Makes Bytes the whole content of the file at Path.
void WriteFile(const std::string& Path, const std::string& Bytes);

// The types of the top-level boxes of an MP4 file, in file order.
std::vector<std::string> Mp4Boxes(const std::string& Path);

}  // namespace TestSupport
