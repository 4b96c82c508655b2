#include "Support/FileBytes.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace TestSupport {

std::string ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::vector<std::string> Mp4Boxes(const std::string& Path) {
  const std::string Bytes = ReadFile(Path);
  std::vector<std::string> Boxes;
  size_t At = 0;
  while (At + 8 <= Bytes.size()) {
    uint64_t Size = 0;
    for (int I = 0; I < 4; ++I) Size = Size << 8 | static_cast<uint8_t>(Bytes[At + I]);
    const std::string Type = Bytes.substr(At + 4, 4);
    if (Size == 1 && At + 16 <= Bytes.size()) {  // a 64-bit size follows the type
      Size = 0;
      for (int I = 8; I < 16; ++I) Size = Size << 8 | static_cast<uint8_t>(Bytes[At + I]);
    } else if (Size == 0) {  // the box runs to the end of the file
      Size = Bytes.size() - At;
    }
    if (Size < 8) break;
    Boxes.push_back(Type);
    At += Size;
  }
  return Boxes;
}

}  // namespace TestSupport
