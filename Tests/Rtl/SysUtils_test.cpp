#include "Platform/Rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"

namespace {

using namespace Rtl;

TEST(Utf, RoundTripsEveryPlane) {
  const WideString Wide = u"a\u00e9\u20ac\U0001F600z";
  const AnsiString Narrow = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(WideToUtf8(Wide), Narrow);
  EXPECT_EQ(Utf8ToWide(Narrow), Wide);
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(WideToUtf8(u""), "");
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
  // A stray continuation byte, a truncated sequence, an overlong form and an encoded surrogate.
  EXPECT_EQ(Utf8ToWide("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToWide("a\xE2\x82"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80!"), u"\uFFFD!");
  // Unpaired surrogates.
  EXPECT_EQ(WideToUtf8(std::u16string{u'x', char16_t(0xD800)}), "x\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::u16string{char16_t(0xDC00), u'y'}), "\xEF\xBF\xBDy");
}

TEST(FileNames, SplitAtTheLastDelimiter) {
  struct {
    const char* Name;
    const char* Path;
    const char* File;
    const char* Ext;
  } const Cases[] = {
      {"/web/intro.html", "/web/", "intro.html", ".html"},
      {"intro.html", "", "intro.html", ".html"},
      {"/web.d/intro", "/web.d/", "intro", ""},
      {"/a/b/", "/a/b/", "", ""},
      {"/a/clip.tar.gz", "/a/", "clip.tar.gz", ".gz"},
      {"", "", "", ""},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(ExtractFilePath(Case.Name), Case.Path) << Case.Name;
    EXPECT_EQ(ExtractFileName(Case.Name), Case.File) << Case.Name;
    EXPECT_EQ(ExtractFileExt(Case.Name), Case.Ext) << Case.Name;
  }
}

TEST(FileNames, ChangeFileExtReplacesOrAppends) {
  EXPECT_EQ(ChangeFileExt("/web/intro.html", ".files"), "/web/intro.files");
  EXPECT_EQ(ChangeFileExt("/web/intro", ".files"), "/web/intro.files");
  EXPECT_EQ(ChangeFileExt("/web.d/intro", ".mp4"), "/web.d/intro.mp4");
  EXPECT_EQ(ChangeFileExt("clip.tar.gz", ""), "clip.tar");
  EXPECT_EQ(ChangeFileExt("clip.mp4", ""), "clip");
}

TEST(Files, ForceDirectoriesFileExistsDeleteFile) {
  TTempFolder Temp;
  const AnsiString Deep = Temp / "a/b/c";
  EXPECT_FALSE(DirectoryExists(Deep));
  EXPECT_TRUE(ForceDirectories(Deep + "/"));
  EXPECT_TRUE(DirectoryExists(Deep));
  EXPECT_TRUE(ForceDirectories(Deep));  // already there
  EXPECT_FALSE(FileExists(Deep));       // a folder is not a file

  const AnsiString File = Deep + "/f.txt";
  EXPECT_FALSE(FileExists(File));
  std::ofstream(File) << "x";
  EXPECT_TRUE(FileExists(File));
  EXPECT_FALSE(ForceDirectories(File + "/sub"));  // a file stands in the way
  EXPECT_TRUE(DeleteFile(File));
  EXPECT_FALSE(FileExists(File));
  EXPECT_FALSE(DeleteFile(File));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST(Text, TrimRemovesCodesUpTo32AtBothEnds) {
  const AnsiString Controls(std::string("\0\t\r\n \x1F", 6));
  EXPECT_EQ(Trim(Controls + "a b" + Controls), "a b");
  EXPECT_EQ(Trim(Controls), "");
  EXPECT_EQ(Trim(""), "");
  // "!" (33), DEL (127) and UTF-8 bytes stay.
  EXPECT_EQ(Trim(" !x! "), "!x!");
  EXPECT_EQ(Trim("\x7F"
                 "a\x7F"),
            "\x7F"
            "a\x7F");
  EXPECT_EQ(Trim("\xC3\xA9 "), "\xC3\xA9");
}

TEST(Text, SameTextIgnoresTheCaseOfAToZOnly) {
  EXPECT_TRUE(SameText("Chrome", "cHROME"));
  EXPECT_TRUE(SameText("", ""));
  EXPECT_TRUE(SameText("MP4;ogg", "mp4;OGG"));
  EXPECT_FALSE(SameText("Chrome", "Chrome "));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // é and É
  EXPECT_FALSE(SameText("[", "{"));                // differ by 32 but are not letters
  EXPECT_FALSE(SameText("@", "`"));
}

TEST(Text, BoolToStr) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
}

TEST(Exceptions, CarryTheirTextAndKind) {
  try {
    throw EConvertError("bad");
  } catch (const Exception& Error) {
    EXPECT_STREQ(Error.what(), "bad");
    EXPECT_EQ(Error.Message(), "bad");
  }
  EXPECT_THROW(throw EAssertionFailed("x"), Exception);
  EXPECT_THROW(throw Exception("x"), std::exception);
}

}  // namespace
