#include "Platform/Rtl/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

using Rtl::AnsiString;
using Rtl::EConvertError;
using Rtl::Format;
using Rtl::TFormatArg;

struct TCase {
  const char* Fmt;
  std::vector<TFormatArg> Args;
  const char* Expected;
};

TEST(Format, FillsTheDirectives) {
  const TCase Cases[] = {
      // Positions: without an index the next argument; an index moves the position, also backwards.
      TCase{"%s-%s", {"a", "b"}, "a-b"}, TCase{"%1:s %0:s %s", {"a", "b"}, "b a b"},
      TCase{"%2:s%0:s%s%s", {"x", "y", "z"}, "zxyz"}, TCase{"%1:d %d", {1, 2, 3}, "2 3"},
      TCase{"%0:s%0:s", {"r"}, "rr"}, TCase{"only %s", {"one", "unused", 7}, "only one"},
      TCase{"no directives", {}, "no directives"}, TCase{"", {}, ""},
      // Widths, left alignment and precision.
      TCase{"[%5s]", {"ab"}, "[   ab]"}, TCase{"[%-5s]", {"ab"}, "[ab   ]"}, TCase{"[%1s]", {"abc"}, "[abc]"},
      TCase{"[%.2s]", {"abc"}, "[ab]"}, TCase{"[%-6.2s]", {"abc"}, "[ab    ]"},
      TCase{"[%0:-4s|%0:4s]", {"x"}, "[x   |   x]"}, TCase{"[%.3d]", {5}, "[005]"},
      TCase{"[%.3d]", {-5}, "[-005]"}, TCase{"[%6.3d]", {42}, "[   042]"}, TCase{"[%-6d]", {42}, "[42    ]"},
      TCase{"[%.1d]", {1234}, "[1234]"}, TCase{"[%*d]", {4, 7}, "[   7]"}, TCase{"[%-*d]", {4, 7}, "[7   ]"},
      TCase{"[%.*s]", {1, "xyz"}, "[x]"}, TCase{"[%*.*d]", {5, 3, 7}, "[  007]"},
      TCase{"[%*:s]", {1, "a", "b"}, "[a]"},
      // Percent signs and texts that look like directives.
      TCase{"100%%", {}, "100%"}, TCase{"%d%%", {50}, "50%"}, TCase{"%%s%s", {"x"}, "%sx"},
      TCase{"<%s>", {"%d %s %%"}, "<%d %s %%>"},
      // Integer kinds.
      TCase{"%d", {INT64_MIN}, "-9223372036854775808"}, TCase{"%d", {UINT64_MAX}, "18446744073709551615"},
      TCase{"%u", {-1}, "4294967295"}, TCase{"%u", {int64_t{-1}}, "18446744073709551615"},
      TCase{"%x", {255}, "FF"}, TCase{"%.4x", {255}, "00FF"}, TCase{"%x", {-1}, "FFFFFFFF"},
      TCase{"%D %X", {3, 171}, "3 AB"},
      // Floating-point kinds.
      TCase{"%f", {3.14159}, "3.14"}, TCase{"%.0f", {2.5}, "2"}, TCase{"%.3f", {-0.5}, "-0.500"},
      TCase{"%8.2f", {3.14159}, "    3.14"}, TCase{"%e", {1234.5}, "1.23450000000000E+003"},
      TCase{"%.3e", {-0.000123}, "-1.23E-004"}, TCase{"%g", {0.5}, "0.5"}, TCase{"%g", {100.0}, "100"},
      TCase{"%g", {1e20}, "1E+020"}, TCase{"%g", {0.000001}, "1E-006"}, TCase{"%.3g", {1234.0}, "1.23E+003"},
      TCase{"%n", {1234567.891}, "1,234,567.89"}, TCase{"%.0n", {-999.0}, "-999"},
      TCase{"%n", {12.0}, "12.00"}, TCase{"%m", {1234.5}, "$1,234.50"}, TCase{"%m", {-3.0}, "-$3.00"},
      // Texts of every kind, counted in characters.
      TCase{"%s|%s|%s", {AnsiString("a"), u"\u00e9t\u00e9", 'c'}, "a|\u00e9t\u00e9|c"},
      TCase{"[%4s]", {u"\u00e9"}, "[   \u00e9]"}, TCase{"[%.1s]", {"\u00e9\u00e8"}, "[\u00e9]"},
      TCase{"%s", {std::u16string(u"\U0001F600")}, "\U0001F600"}};
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Format(Case.Fmt, Case.Args), Case.Expected) << "format: " << Case.Fmt;
  }
}

struct TErrorCase {
  const char* Fmt;
  std::vector<TFormatArg> Args;
};

TEST(Format, UnfitDirectivesRaiseEConvertError) {
  const TErrorCase Cases[] = {
      // Past the last argument, also after an index or a "*".
      TErrorCase{"%s", {}}, TErrorCase{"%s %s", {"a"}}, TErrorCase{"%1:s", {"a"}},
      TErrorCase{"%0:s%s", {"a"}}, TErrorCase{"%*d", {3}},
      // Type letters that do not fit their argument.
      TErrorCase{"%d", {"12"}}, TErrorCase{"%s", {12}}, TErrorCase{"%d", {1.5}}, TErrorCase{"%f", {1}},
      TErrorCase{"%x", {"a"}}, TErrorCase{"%p", {1}}, TErrorCase{"%*d", {"3", 1}},
      // Malformed directives.
      TErrorCase{"%", {1}}, TErrorCase{"abc %", {}}, TErrorCase{"%z", {1}}, TErrorCase{"%5-d", {1}},
      TErrorCase{"%:d", {1}}};
  for (const TErrorCase& Case : Cases) {
    EXPECT_THROW(Format(Case.Fmt, Case.Args), EConvertError) << "format: " << Case.Fmt;
  }
}

TEST(Format, ErrorTextNamesTheDirective) {
  try {
    Format("a %d b", {"x"});
    FAIL() << "no error";
  } catch (const EConvertError& Error) {
    EXPECT_STREQ(Error.what(), "Format '%d' invalid or incompatible with argument");
  }
  try {
    Format("%s %5s", {"x"});
    FAIL() << "no error";
  } catch (const EConvertError& Error) {
    EXPECT_STREQ(Error.what(), "No argument for format '%5s'");
  }
}

TEST(Format, PointerIsSixteenHexDigits) {
  int Target = 0;
  const AnsiString Text = Format("%p", {static_cast<const void*>(&Target)});
  ASSERT_EQ(Text.size(), 16u);
  EXPECT_EQ(std::stoull(Text, nullptr, 16), reinterpret_cast<uintptr_t>(&Target));
}

}  // namespace
