// The default resource folder: templates that take their arguments as the job passes them, and support
// files that are what their names say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Platform/Rtl/Format.h"
#include "Platform/Rtl/SysUtils.h"
#include "Support/FileBytes.h"

#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

const std::string ResDir = VADIROZEV_SOURCE_DIR "/Resources/Html5/";

// The bytes of the resource file Name, which must be there.
std::string ReadResource(const std::string& Name) {
  EXPECT_TRUE(std::filesystem::is_regular_file(ResDir + Name)) << Name;
  return TestSupport::ReadFile(ResDir + Name);
}

// 'd' integer, 's' text: the kinds of a template's arguments in the order the job passes them.
struct TTemplate {
  std::string Name;
  std::string Kinds;
  bool Trimmed;
  std::vector<size_t> LeftOut;  // arguments the template does not show
};

const std::vector<TTemplate> Templates = {
    {"video.txt", "ddssssddsssss", true, {}},
    {"flash.txt", "sddsssssssddsssssssdd", true, {}},
    // The page folder (6, 7) is the publisher's own path on their machine, nothing for the web.
    {"html-guide.txt", "sdsssssssss", false, {6, 7}},
    {"html.txt", "ssss", false, {}},
};

// Every argument, given a value of its own, shows up in the filled template, and one it leaves out does
// not.
TEST(Html5Resources, EachTemplateUsesEveryArgumentWithItsKind) {
  for (const TTemplate& Template : Templates) {
    std::vector<Rtl::TFormatArg> Args;
    std::vector<std::string> Marks;
    for (size_t I = 0; I < Template.Kinds.size(); ++I) {
      if (Template.Kinds[I] == 'd') {
        Args.emplace_back(static_cast<int32_t>(70000 + I));
        Marks.push_back(std::to_string(70000 + I));
      } else {
        Marks.push_back("[arg" + std::to_string(I) + "]");
        Args.emplace_back(Marks.back());
      }
    }
    std::string Text = ReadResource(Template.Name);
    if (Template.Trimmed) Text = Rtl::Trim(Text);
    std::string Filled;
    ASSERT_NO_THROW(Filled = Rtl::Format(Text, Args)) << Template.Name;
    for (size_t I = 0; I < Marks.size(); ++I) {
      const bool Shown =
          std::find(Template.LeftOut.begin(), Template.LeftOut.end(), I) == Template.LeftOut.end();
      EXPECT_EQ(Filled.find(Marks[I]) != std::string::npos, Shown)
          << Template.Name << (Shown ? " does not use" : " shows") << " argument " << I;
    }
  }
}

// One argument fewer than the job passes makes filling fail: the templates do not read past the table.
TEST(Html5Resources, ATemplateTakesNoArgumentBeyondItsTable) {
  for (const TTemplate& Template : Templates) {
    std::vector<Rtl::TFormatArg> Args;
    for (size_t I = 0; I + 1 < Template.Kinds.size(); ++I) {
      if (Template.Kinds[I] == 'd') {
        Args.emplace_back(1);
      } else {
        Args.emplace_back("x");
      }
    }
    std::string Text = ReadResource(Template.Name);
    EXPECT_THROW(Rtl::Format(Text, Args), Rtl::EConvertError) << Template.Name;
  }
}

TEST(Html5Resources, PageTemplatesAreUtf8Html5) {
  for (const std::string Name : {"html.txt", "html-guide.txt"}) {
    const std::string Text = ReadResource(Name);
    EXPECT_EQ(Text.rfind("<!DOCTYPE html>", 0), 0u) << Name;
    EXPECT_NE(Text.find("<meta charset=\"utf-8\" />"), std::string::npos) << Name;
    EXPECT_NE(Text.find("<title>%s</title>"), std::string::npos) << Name;
    EXPECT_NE(Text.find("</html>"), std::string::npos) << Name;
  }
  // The guide shows the code to paste as text: a textarea shows markup as it is.
  const std::string Guide = ReadResource("html-guide.txt");
  const size_t Area = Guide.find("<textarea");
  ASSERT_NE(Area, std::string::npos);
  EXPECT_LT(Guide.find("%s", Area), Guide.find("</textarea>", Area));
}

TEST(Html5Resources, HtaccessNamesTheThreeVideoTypes) {
  const std::string Text = ReadResource(".htaccess");
  EXPECT_NE(Text.find("AddType video/mp4 .mp4\n"), std::string::npos);
  EXPECT_NE(Text.find("AddType video/ogg .ogv\n"), std::string::npos);
  EXPECT_NE(Text.find("AddType video/webm .webm\n"), std::string::npos);
}

TEST(Html5Resources, FullscreenIconIsASmallTransparentPng) {
  const std::string Bytes = ReadResource("fullscreen.png");
  int Width = 0, Height = 0, Channels = 0;
  stbi_uc* Pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(Bytes.data()),
                                          static_cast<int>(Bytes.size()), &Width, &Height, &Channels, 4);
  ASSERT_NE(Pixels, nullptr) << stbi_failure_reason();
  EXPECT_EQ(Width, 16);
  EXPECT_EQ(Height, 16);
  EXPECT_EQ(Channels, 4);
  int Opaque = 0, Clear = 0;
  for (int I = 0; I < Width * Height; ++I) {
    const stbi_uc Alpha = Pixels[4 * I + 3];
    if (Alpha == 255) ++Opaque;
    if (Alpha == 0) ++Clear;
  }
  stbi_image_free(Pixels);
  EXPECT_GT(Opaque, 16);  // the four corner marks
  EXPECT_GT(Clear, 128);  // on a transparent ground
}

// Reads Count bits, most significant first, from Bytes at bit position Pos.
uint32_t Bits(const std::string& Bytes, size_t& Pos, int Count) {
  uint32_t Value = 0;
  for (int I = 0; I < Count; ++I, ++Pos) {
    const auto Byte = static_cast<uint8_t>(Bytes.at(Pos / 8));
    Value = (Value << 1) | ((Byte >> (7 - Pos % 8)) & 1u);
  }
  return Value;
}

uint16_t Le16(const std::string& Bytes, size_t At) {
  return static_cast<uint16_t>(static_cast<uint8_t>(Bytes.at(At)) | static_cast<uint8_t>(Bytes.at(At + 1))
                                                                        << 8);
}

TEST(Html5Resources, FlashMovieIsAWellFormedSwf) {
  const std::string Swf = ReadResource("flashfox.swf");
  ASSERT_GE(Swf.size(), 21u);
  EXPECT_EQ(Swf.substr(0, 3), "FWS");  // uncompressed
  EXPECT_GE(static_cast<uint8_t>(Swf[3]), 8);
  const uint32_t Length = static_cast<uint32_t>(Le16(Swf, 4)) | static_cast<uint32_t>(Le16(Swf, 6)) << 16;
  EXPECT_EQ(Length, Swf.size());
  size_t Pos = 8 * 8;
  const int NBits = static_cast<int>(Bits(Swf, Pos, 5));
  const uint32_t XMin = Bits(Swf, Pos, NBits), XMax = Bits(Swf, Pos, NBits);
  const uint32_t YMin = Bits(Swf, Pos, NBits), YMax = Bits(Swf, Pos, NBits);
  EXPECT_EQ(XMin, 0u);
  EXPECT_EQ(YMin, 0u);
  EXPECT_EQ(XMax, 320u * 20);  // twips
  EXPECT_EQ(YMax, 240u * 20);
  size_t At = (Pos + 7) / 8;
  EXPECT_GT(Le16(Swf, At), 0);      // frame rate, 8.8 fixed point
  EXPECT_GE(Le16(Swf, At + 2), 1);  // frame count
  At += 4;
  // The tags run to the End tag, which closes the file.
  std::vector<int> Codes;
  while (At + 2 <= Swf.size()) {
    const uint16_t Header = Le16(Swf, At);
    At += 2;
    size_t Size = Header & 0x3F;
    if (Size == 0x3F) {
      Size = Le16(Swf, At) | static_cast<size_t>(Le16(Swf, At + 2)) << 16;
      At += 4;
    }
    Codes.push_back(Header >> 6);
    At += Size;
    if (Codes.back() == 0) break;
  }
  EXPECT_EQ(At, Swf.size());
  ASSERT_FALSE(Codes.empty());
  EXPECT_EQ(Codes.front(), 69);  // FileAttributes leads an SWF 8+ movie
  EXPECT_EQ(Codes.back(), 0);
  EXPECT_NE(std::find(Codes.begin(), Codes.end(), 1), Codes.end());  // ShowFrame
}

TEST(Html5Resources, PlayerScriptIsSelfContained) {
  const std::string Script = ReadResource("html5ext.txt");
  EXPECT_NE(Script.find("fullscreen.png"), std::string::npos);
  EXPECT_NE(Script.find("requestFullscreen"), std::string::npos);
  EXPECT_NE(Script.find("keydown"), std::string::npos);
  EXPECT_EQ(Script.find("http"), std::string::npos);  // loads nothing from elsewhere
  // No module nor import(); CSS's "!important" is not one.
  EXPECT_FALSE(std::regex_search(Script, std::regex("\\bimport\\b")));
}

}  // namespace
