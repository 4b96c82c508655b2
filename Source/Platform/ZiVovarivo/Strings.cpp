#include "Platform/ZiVovarivo/Strings.h"

#include <algorithm>
#include <random>
#include <string_view>

namespace ZiVovarivo {

void DivStrToList(const AnsiString& Text, const AnsiString& Delim, TStringList& List, bool ClearList) {
  if (ClearList) List.clear();
  if (Text.empty()) return;
  if (Delim.empty()) {
    List.push_back(Text);
    return;
  }
  size_t Start = 0;
  for (size_t Found; (Found = Text.find(Delim, Start)) != AnsiString::npos; Start = Found + Delim.size()) {
    List.push_back(Text.substr(Start, Found - Start));
  }
  List.push_back(Text.substr(Start));
}

void DeleteEnd(AnsiString& Text, int Count) {
  if (Count <= 0) return;
  Text.resize(Text.size() - std::min(Text.size(), static_cast<size_t>(Count)));
}

namespace {

// The digits a version part starts with, without leading zeros.
std::string_view PartNumber(std::string_view Part) {
  const size_t End = std::min(Part.find_first_not_of("0123456789"), Part.size());
  const size_t Begin = std::min(Part.find_first_not_of('0'), End);
  return Part.substr(Begin, End - Begin);
}

// The next dot-separated part of Version from Pos on ("" past the end).
std::string_view NextPart(std::string_view Version, size_t& Pos) {
  if (Pos >= Version.size()) return {};
  const size_t Dot = std::min(Version.find('.', Pos), Version.size());
  const std::string_view Part = Version.substr(Pos, Dot - Pos);
  Pos = Dot + 1;
  return Part;
}

}  // namespace

int CompareVersion(const AnsiString& A, const AnsiString& B) {
  size_t PosA = 0;
  size_t PosB = 0;
  while (PosA < A.size() || PosB < B.size()) {
    const std::string_view NumberA = PartNumber(NextPart(A, PosA));
    const std::string_view NumberB = PartNumber(NextPart(B, PosB));
    // Without leading zeros, the longer digit string is the larger number.
    if (NumberA.size() != NumberB.size()) return NumberA.size() < NumberB.size() ? -1 : 1;
    if (const int Order = NumberA.compare(NumberB); Order != 0) return Order < 0 ? -1 : 1;
  }
  return 0;
}

AnsiString CreateNewGUID() {
  thread_local std::mt19937_64 Generator{[] {
    std::random_device Device;
    std::seed_seq Seed{Device(), Device(), Device(), Device(), Device(), Device(), Device(), Device()};
    return std::mt19937_64(Seed);
  }()};
  uint8_t Bytes[16];
  for (int I = 0; I < 16; I += 8) {
    const uint64_t Random = Generator();
    for (int J = 0; J < 8; ++J) Bytes[I + J] = static_cast<uint8_t>(Random >> (8 * J));
  }
  Bytes[6] = static_cast<uint8_t>((Bytes[6] & 0x0F) | 0x40);  // version 4: random
  Bytes[8] = static_cast<uint8_t>((Bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char Hex[] = "0123456789abcdef";
  AnsiString Text;
  for (int I = 0; I < 16; ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) Text += '-';
    Text += Hex[Bytes[I] >> 4];
    Text += Hex[Bytes[I] & 0x0F];
  }
  return Text;
}

}  // namespace ZiVovarivo
