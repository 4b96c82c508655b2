// The page and the support files of a publication, made by a worker whose fields are set directly
// (no encoding involved).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Html5/Html5Host.h"
#include "Platform/Rtl/SysUtils.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
namespace fs = std::filesystem;

const std::string DefaultResDir = VADIROZEV_SOURCE_DIR "/Resources/Html5/";

// The worked example: the page intro.html of a 640x360 source, media clip, MP4, WebM and Flash, with
// controls and autoplay.
THtml5Config WorkedExample(const TTempFolder& Folder, const std::string& ResDir) {
  THtml5Config Config;
  Config.ResPath = Rtl::Utf8ToWide(ResDir);
  Config.HtmlFile = Rtl::Utf8ToWide(Folder / "intro.html");
  Config.MediaName = u"clip";
  Config.Title = u"Intro";
  Config.MP4 = Config.WebM = Config.Flash = true;
  Config.Controls = Config.AutoPlay = true;
  return Config;
}

// Runs MakeHtmlFile as the driver would for a 640x360 source; returns the page.
std::string MakePage(const THtml5Config& Config, ZiVovarivo::TLog* Log = nullptr) {
  THtml5Converter Worker;
  Worker.Config = Config;
  Worker.Config.Log = Log;
  Worker.VideoWidth = 640;
  Worker.VideoHeight = 360;
  Worker.MakeHtmlFile("intro.files/", Rtl::WideToUtf8(Config.MediaName));
  return ReadFile(Rtl::WideToUtf8(Config.HtmlFile));
}

TEST(Html5Page, WorkedExampleWithTheDefaultTemplates) {
  TTempFolder Folder;
  const std::string Page = MakePage(WorkedExample(Folder, DefaultResDir));
  const std::string Flash =
      "<object type=\"application/x-shockwave-flash\" data=\"intro.files/flashfox.swf\" width=\"640\" "
      "height=\"360\">\n"
      "<param name=\"movie\" value=\"intro.files/flashfox.swf\" />\n"
      "<param name=\"allowFullScreen\" value=\"true\" />\n"
      "<param name=\"wmode\" value=\"transparent\" />\n"
      "<param name=\"flashVars\" "
      "value=\"autoplay=true&amp;controls=true&amp;loop=false&amp;poster=intro.files/"
      "clip.jpg&amp;src=clip.mp4\" />\n"
      "<a class=\"html5-fallback\" href=\"intro.files/clip.mp4\" title=\"Play the video\" "
      "style=\"display:inline-block;width:640px;height:360px\" "
      "data-autoplay=\"true\" data-controls=\"true\" data-loop=\"false\" "
      "data-poster=\"intro.files/clip.jpg\" "
      "data-src=\"clip.mp4\"><img alt=\"Intro\" src=\"intro.files/clip.jpg\" width=\"640\" height=\"360\" "
      "/></a>\n"
      "</object>";
  const std::string Video =
      "<video width=\"640\" height=\"360\" controls=\"controls\" autoplay=\"autoplay\" "
      "poster=\"intro.files/clip.jpg\" preload=\"metadata\" playsinline "
      "style=\"width:min(640px,100%,100vh*640/360);width:min(640px,100%,100dvh*640/360);height:auto;"
      "aspect-ratio:640/360\">\r\n"
      "<source src=\"intro.files/clip.mp4\" type=\"video/mp4\" />\r\n"
      "<source src=\"intro.files/clip.webm\" type=\"video/webm\" />\r\n" +
      Flash + "\n</video>";
  const std::string Expected =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "<meta charset=\"utf-8\" />\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
      "<title>Intro</title>\n"
      "<style>\n"
      "html, body { margin: 0; padding: 0; background: #fff; }\n"
      ".html5-stage { display: flex; align-items: center; justify-content: center; min-height: 100vh; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<div class=\"html5-stage\">\n" +
      Video +
      "\n"
      "</div>\n"
      "<script src=\"intro.files/html5ext.js\" type=\"text/javascript\"></script>\n"
      "\n"
      "</body>\n"
      "</html>\n";
  EXPECT_EQ(Page, Expected);
}

TEST(Html5Page, GuidePageWithTheDefaultTemplatesShowsTheCodeAsText) {
  TTempFolder Folder;
  THtml5Config Config = WorkedExample(Folder, DefaultResDir);
  Config.GuidePage = true;
  Config.ShowLink = true;
  Config.LinkURL = "https://example.org/";
  Config.LinkText = "Made here";
  const std::string Page = MakePage(Config);
  const std::string PageFolder = Folder.Path().string() + "/";
  const std::string Link = "<a style=\"display:none\" href=\"https://example.org/\">Made here</a>";
  const std::string Script = "<script src=\"intro.files/html5ext.js\" type=\"text/javascript\"></script>";

  EXPECT_EQ(Page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(Page.find("<title>Intro</title>"), std::string::npos);
  EXPECT_NE(Page.find(".html5-guide { box-sizing: border-box; width: 640px; min-width: min(44em, 100%); "
                      "max-width: 100%;"),
            std::string::npos);
  EXPECT_NE(
      Page.find("<li>Copy the folder <code>intro.files/</code> that lies beside this page into the folder "
                "of your page.</li>"),
      std::string::npos);
  // The page goes to the web: the publisher's own folders stay out of it.
  EXPECT_EQ(Page.find(PageFolder), std::string::npos);
  // The player, then the same code once more inside the textarea, where the browser shows it as text.
  const size_t Area =
      Page.find("<textarea readonly=\"readonly\" spellcheck=\"false\" aria-label=\"Code to paste\">\n");
  ASSERT_NE(Area, std::string::npos);
  const size_t Player = Page.find("<div class=\"html5-stage\">\n<video width=\"640\" height=\"360\"");
  ASSERT_NE(Player, std::string::npos);
  EXPECT_LT(Player, Area);
  EXPECT_NE(Page.find("</video>\n</div>\n" + Script + "\n" + Link + "\n<div class=\"html5-guide\">"),
            std::string::npos);
  const size_t Code = Area + Page.substr(Area).find(">\n") + 2;
  const size_t CodeEnd = Page.find("</textarea>", Code);
  ASSERT_NE(CodeEnd, std::string::npos);
  const std::string Shown = Page.substr(Code, CodeEnd - Code);
  EXPECT_EQ(Shown.rfind("<video width=\"640\" height=\"360\" controls=\"controls\"", 0), 0u);
  EXPECT_NE(Shown.find("\n</video>\n" + Script + "\n" + Link), std::string::npos);
  EXPECT_EQ(Shown.find("</textarea"), std::string::npos);  // nothing in the code ends the textarea early
  // A textarea decodes character references, so the code as it stands in the page follows in a comment,
  // which the page's script gives to the box.
  const std::string Comment = "</textarea>\n<!--\n" + Shown + "-->\n<script>\n";
  EXPECT_NE(Page.find(Comment, CodeEnd), std::string::npos);
  EXPECT_EQ(Page.substr(Page.size() - 16), "</body>\n</html>\n");
}

// Probe templates that show every argument they receive, with blanks and line breaks around them
// that trimming must remove (from the two fragment templates only).
void WriteProbeTemplates(const TTempFolder& Folder) {
  WriteFile(Folder / "video.txt", "\r\n  V(%d,%d,[%s],[%s],[%s],[%s],%d,%d,[%s],[%s],[%s],[%s],[%s])\t\r\n");
  WriteFile(Folder / "flash.txt", " F(%s,%d,%d,%s,%s,%s,%s,%s,%s,%s,%d,%d,%s,%s,%s,%s,%s,%s,%s,%d,%d)\n");
  WriteFile(Folder / "html.txt", "\tP([%s],[%s],[%s],[%s])\r\n");
  WriteFile(Folder / "html-guide.txt", "G([%s],%d,[%s],[%s],[%s],[%s],[%s],[%s],[%s],[%s],[%s])\r\n");
}

const std::string Poster = "intro.files/clip.jpg";
const std::string Mp4Line = "\r\n<source src=\"intro.files/clip.mp4\" type=\"video/mp4\" />";
const std::string WebmLine = "\r\n<source src=\"intro.files/clip.webm\" type=\"video/webm\" />";
const std::string OgvLine = "\r\n<source src=\"intro.files/clip.ogv\" type=\"video/ogg\" />";
const std::string ControlsAttr = " controls=\"controls\"";
const std::string AutoPlayAttr = " autoplay=\"autoplay\"";
const std::string LoopAttr = " loop=\"loop\" onended=\"var v=this;setTimeout(function(){v.play()},300)\"";
const std::string ScriptLine = "<script src=\"intro.files/html5ext.js\" type=\"text/javascript\"></script>";

std::string FlashProbe(const std::string& Words, const std::string& Size = "640,360",
                       const std::string& Title = "T") {
  return "F(intro.files/," + Size + ",intro.files/," + Words + "," + Poster + ",clip,intro.files/," + Size +
         "," + Words + "," + Poster + ",clip," + Title + "," + Poster + "," + Size + ")";
}

struct TPageCase {
  std::string Name;
  std::function<void(THtml5Config&)> Setup;
  std::string Page;
  std::vector<std::string> TemplatesRead;
};

TEST(Html5Page, FragmentsAndArgumentsForEachCombinationOfChoices) {
  const std::vector<TPageCase> Cases = {
      {"worked example",
       [](THtml5Config& C) { C.MP4 = C.WebM = C.Flash = C.Controls = C.AutoPlay = true; },
       "\tP([T],[V(640,360,[],[" + ControlsAttr + "],[" + AutoPlayAttr + "],[" + Poster + "],640,360,[],[" +
           Mp4Line + "],[" + WebmLine + "],[],[\r\n" + FlashProbe("true,true,false") + "])],[" + ScriptLine +
           "],[])\r\n",
       {"flash.txt", "video.txt", "html.txt"}},
      {"Flash alone: no video template, no line break in front",
       [](THtml5Config& C) { C.Flash = true; },
       "\tP([T],[" + FlashProbe("false,false,false") + "],[],[])\r\n",
       {"flash.txt", "html.txt"}},
      {"no format at all", [](THtml5Config&) {}, "\tP([T],[],[],[])\r\n", {"html.txt"}},
      {"Ogg alone",
       [](THtml5Config& C) { C.OGV = true; },
       "\tP([T],[V(640,360,[],[],[],[" + Poster + "],640,360,[],[],[],[" + OgvLine + "],[])],[],[])\r\n",
       {"video.txt", "html.txt"}},
      {"all three formats follow in the order MP4, WebM, Ogg",
       [](THtml5Config& C) { C.OGV = C.WebM = C.MP4 = true; },
       "\tP([T],[V(640,360,[],[],[],[" + Poster + "],640,360,[],[" + Mp4Line + "],[" + WebmLine + "],[" +
           OgvLine + "],[])],[],[])\r\n",
       {"video.txt", "html.txt"}},
      {"loop and muted",
       [](THtml5Config& C) { C.MP4 = C.Loop = C.Muted = true; },
       "\tP([T],[V(640,360,[ muted],[],[],[" + Poster + "],640,360,[" + LoopAttr + "],[" + Mp4Line +
           "],[],[],[])],[],[])\r\n",
       {"video.txt", "html.txt"}},
      {"loop word of the Flash fallback",
       [](THtml5Config& C) { C.Flash = C.Loop = true; },
       "\tP([T],[" + FlashProbe("false,false,true") + "],[],[])\r\n",
       {"flash.txt", "html.txt"}},
      {"link",
       [](THtml5Config& C) {
         C.ShowLink = true;
         C.LinkURL = "https://example.org/a?b=1&c=2";
         C.LinkText = "Our site";
       },
       "\tP([T],[],[],[<a style=\"display:none\" href=\"https://example.org/a?b=1&amp;c=2\">Our "
       "site</a>])\r\n",
       {"html.txt"}},
      {"link with empty texts",
       [](THtml5Config& C) { C.ShowLink = true; },
       "\tP([T],[],[],[<a style=\"display:none\" href=\"\"></a>])\r\n",
       {"html.txt"}},
      {"no link without ShowLink",
       [](THtml5Config& C) {
         C.LinkURL = "https://example.org/";
         C.LinkText = "Our site";
       },
       "\tP([T],[],[],[])\r\n",
       {"html.txt"}},
      {"custom size",
       [](THtml5Config& C) {
         C.WebM = C.Flash = true;
         C.CustomSize = true;
         C.Width = 320;
         C.Height = 180;
       },
       "\tP([T],[V(320,180,[],[],[],[" + Poster + "],320,180,[],[],[" + WebmLine + "],[],[\r\n" +
           FlashProbe("false,false,false", "320,180") + "])],[],[])\r\n",
       {"flash.txt", "video.txt", "html.txt"}},
      {"a size without CustomSize is ignored",
       [](THtml5Config& C) {
         C.MP4 = true;
         C.Width = 320;
         C.Height = 180;
       },
       "\tP([T],[V(640,360,[],[],[],[" + Poster + "],640,360,[],[" + Mp4Line + "],[],[],[])],[],[])\r\n",
       {"video.txt", "html.txt"}},
      {"controls bring the script line",
       [](THtml5Config& C) { C.MP4 = C.Controls = true; },
       "\tP([T],[V(640,360,[],[" + ControlsAttr + "],[],[" + Poster + "],640,360,[],[" + Mp4Line +
           "],[],[],[])],[" + ScriptLine + "],[])\r\n",
       {"video.txt", "html.txt"}},
  };
  for (const TPageCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    WriteProbeTemplates(Folder);
    THtml5Config Config;
    Config.ResPath = Rtl::Utf8ToWide(Folder.Path().string() + "/");
    Config.HtmlFile = Rtl::Utf8ToWide(Folder / "intro.html");
    Config.MediaName = u"clip";
    Config.Title = u"T";
    Case.Setup(Config);
    ZiVovarivo::TLog Log;
    EXPECT_EQ(MakePage(Config, &Log), Case.Page);

    std::vector<std::string> Expected = {"Make Html File"};
    for (const std::string& Name : Case.TemplatesRead) Expected.push_back("GetFileText " + Name);
    Expected.push_back("Save html file...");
    Expected.push_back("Save html file...end");
    Expected.push_back("THtml5Converter.Destroy");
    Expected.push_back("THtml5Converter.Destroy end");
    EXPECT_EQ(LogLines(Log), Expected);
  }
}

TEST(Html5Page, GuideTemplateArguments) {
  TTempFolder Folder;
  WriteProbeTemplates(Folder);
  THtml5Config Config;
  Config.ResPath = Rtl::Utf8ToWide(Folder.Path().string() + "/");
  Config.HtmlFile = Rtl::Utf8ToWide(Folder / "intro.html");
  Config.MediaName = u"clip";
  Config.Title = u"T";
  Config.GuidePage = Config.OGV = Config.Controls = Config.ShowLink = true;
  Config.LinkText = "L";
  ZiVovarivo::TLog Log;
  const std::string Video =
      "V(640,360,[],[" + ControlsAttr + "],[],[" + Poster + "],640,360,[],[],[],[" + OgvLine + "],[])";
  const std::string Link = "<a style=\"display:none\" href=\"\">L</a>";
  const std::string PageFolder = Folder.Path().string() + "/";
  EXPECT_EQ(MakePage(Config, &Log), "G([T],640,[" + Video + "],[" + ScriptLine + "],[" + Link +
                                        "],[intro.files/],[" + PageFolder + "],[" + PageFolder + "],[" +
                                        Video + "],[" + ScriptLine + "],[" + Link + "])\r\n");
  const std::vector<std::string> Expected = {
      "Make Html File",       "GetFileText video.txt",   "GetFileText html-guide.txt", "Save html file...",
      "Save html file...end", "THtml5Converter.Destroy", "THtml5Converter.Destroy end"};
  EXPECT_EQ(LogLines(Log), Expected);
}

TEST(Html5Page, TextsAreNeverReadAsFormatsAndTheTitleKeepsEveryCharacter) {
  TTempFolder Folder;
  WriteProbeTemplates(Folder);
  THtml5Config Config;
  Config.ResPath = Rtl::Utf8ToWide(Folder.Path().string() + "/");
  Config.HtmlFile = Rtl::Utf8ToWide(Folder / "intro.html");
  Config.MediaName = u"a%db%s";  // never read as a format
  Config.Title = u"\u00dcber T\u00f6ne \u6771\u4eac \U0001F3AC 100%";
  Config.Flash = true;
  const std::string Title =
      "\xc3\x9c"
      "ber T\xc3\xb6"
      "ne \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xac 100%";
  const std::string Media = "a%25db%25s";  // in URLs, where a percent sign must be encoded
  const std::string PosterUrl = "intro.files/" + Media + ".jpg";
  THtml5Converter Worker;
  Worker.Config = Config;
  Worker.VideoWidth = 640;
  Worker.VideoHeight = 360;
  Worker.MakeHtmlFile("intro.files/", "a%db%s");
  EXPECT_EQ(ReadFile(Folder / "intro.html"),
            "\tP([" + Title + "],[F(intro.files/,640,360,intro.files/,false,false,false," + PosterUrl + "," +
                Media + ",intro.files/,640,360,false,false,false," + PosterUrl + "," + Media + "," + Title +
                "," + PosterUrl + ",640,360)],[],[])\r\n");
}

TEST(Html5Page, AFailingTemplateLeavesNoPageAndAnEarlierPageStays) {
  struct TCase {
    std::string Template, Text;
  };
  const std::vector<TCase> Cases = {
      {"html.txt", "%s %d %s %s"},                          // the video fragment is text
      {"html.txt", "%s %s %s %s %s"},                       // past the last argument
      {"video.txt", "%13:s"},         {"video.txt", "%s"},  // argument 0 is the width
      {"flash.txt", "%0:d"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Template + ": " + Case.Text);
    TTempFolder Folder;
    WriteProbeTemplates(Folder);
    WriteFile(Folder / Case.Template, Case.Text);
    THtml5Config Config = WorkedExample(Folder, Folder.Path().string() + "/");
    EXPECT_THROW(MakePage(Config), Rtl::EConvertError);
    EXPECT_FALSE(fs::exists(Folder / "intro.html"));

    WriteFile(Folder / "intro.html", "earlier page");
    EXPECT_THROW(MakePage(Config), Rtl::EConvertError);
    EXPECT_EQ(ReadFile(Folder / "intro.html"), "earlier page");
  }
}

TEST(Html5Page, AMissingTemplateIsAnError) {
  TTempFolder Folder;
  THtml5Config Config = WorkedExample(Folder, Folder.Path().string() + "/");
  EXPECT_THROW(MakePage(Config), Rtl::Exception);
  EXPECT_FALSE(fs::exists(Folder / "intro.html"));
}

// ---- what users give ----

// The values of every Attribute="..." in Page, in order.
std::vector<std::string> AttributeValues(const std::string& Page, const std::string& Attribute) {
  std::vector<std::string> Values;
  const std::string Start = " " + Attribute + "=\"";
  for (size_t At = Page.find(Start); At != std::string::npos; At = Page.find(Start, At + 1)) {
    const size_t From = At + Start.size();
    Values.push_back(Page.substr(From, Page.find('"', From) - From));
  }
  return Values;
}

// What a server makes of a URL's path: %XX back to its byte.
std::string PercentDecoded(const std::string& Url) {
  std::string Text;
  for (size_t I = 0; I < Url.size(); ++I) {
    if (Url[I] == '%' && I + 2 < Url.size()) {
      Text += static_cast<char>(std::stoi(Url.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Text += Url[I];
    }
  }
  return Text;
}

// Text that tries to close an element or an attribute lands as text; nothing of it becomes markup.
TEST(Html5Page, TitleNameAndLinkTextLandAsText) {
  TTempFolder Folder;
  THtml5Config Config = WorkedExample(Folder, DefaultResDir);
  Config.Title = u"</title><script>alert(1)</script>";
  Config.MediaName = u"x\" onerror=\"alert(2)";
  Config.ShowLink = true;
  Config.LinkURL = "https://example.org/?a=1&b=\"2\"";
  Config.LinkText = "<b>more</b>";
  const std::string Page = MakePage(Config);
  EXPECT_EQ(Page.find("<script>"), std::string::npos) << Page;
  EXPECT_EQ(Page.find("\" onerror"), std::string::npos) << Page;
  EXPECT_NE(Page.find("<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>"),
            std::string::npos);
  EXPECT_NE(Page.find("<img alt=\"&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
  EXPECT_NE(Page.find("<source src=\"intro.files/x%22%20onerror=%22alert(2).mp4\" type=\"video/mp4\" />"),
            std::string::npos);
  EXPECT_NE(Page.find("<a style=\"display:none\" href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\">"
                      "&lt;b&gt;more&lt;/b&gt;</a>"),
            std::string::npos);
}

// Names that would end a URL's path (# ? %), blanks, and accented names: every link of the page leads
// to the file of that name, and UTF-8 letters stay as they are.
TEST(Html5Page, EveryLinkLeadsToItsFileWhateverTheNames) {
  struct TCase {
    std::string Page, Media, EncodedSource;
  };
  const std::vector<TCase> Cases = {
      {"intro", "a#b?c%d", "intro.files/a%23b%3Fc%25d.mp4"},
      {"my page", "Caf\u00e9 & cr\u00e8me", "my%20page.files/Caf\u00e9%20%26%20cr\u00e8me.mp4"},
      {"javascript:alert(1)", "clip", "javascript%3Aalert(1).files/clip.mp4"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Media);
    TTempFolder Folder;
    THtml5Config Config = WorkedExample(Folder, DefaultResDir);
    Config.HtmlFile = Rtl::Utf8ToWide(Folder / (Case.Page + ".html"));
    Config.MediaName = Rtl::Utf8ToWide(Case.Media);
    THtml5Converter Worker;
    Worker.Config = Config;
    Worker.VideoWidth = 640;
    Worker.VideoHeight = 360;
    Worker.MakeHtmlFile(Case.Page + ".files/", Case.Media);
    const std::string Page = ReadFile(Folder / (Case.Page + ".html"));
    EXPECT_NE(Page.find("<source src=\"" + Case.EncodedSource + "\" type=\"video/mp4\" />"),
              std::string::npos)
        << Page;
    const std::string Files = Case.Page + ".files/";
    const std::set<std::string> Expected = {Files + Case.Media + ".mp4", Files + Case.Media + ".webm",
                                            Files + Case.Media + ".jpg", Files + "flashfox.swf",
                                            Files + "html5ext.js"};
    std::set<std::string> Linked;
    for (const char* Attribute : {"src", "poster", "href", "data"})
      for (const std::string& Url : AttributeValues(Page, Attribute)) {
        EXPECT_EQ(Url.find_first_of(" \"'<>#?"), std::string::npos) << Url;
        Linked.insert(PercentDecoded(Url));
      }
    EXPECT_EQ(Linked, Expected);
  }
}

// A link that would run script or open something other than a web or mail address is refused before
// anything is written.
TEST(Html5Page, LinksOtherThanWebMailOrRelativeAreRefused) {
  for (const std::string Url :
       {"javascript:alert(3)", " JavaScript:alert(3)", "java\tscript:alert(3)",
        "data:text/html,<script>alert(3)</script>", "vbscript:msgbox(3)", "file:///etc/passwd"}) {
    SCOPED_TRACE(Url);
    TTempFolder Folder;
    THtml5Converter Worker;
    Worker.Config = JobConfig(Folder, Folder / "missing.mov", 0);
    Worker.Config.ShowLink = true;
    Worker.Config.LinkURL = Url;
    Worker.StartConvert();
    EXPECT_EQ(Rtl::WideToUtf8(Worker.ErrMsg),
              "The link \"" + Url + "\" is refused: only http, https, mailto and relative links are allowed");
    EXPECT_TRUE(fs::is_empty(Folder.Path())) << "nothing written";
  }
  TTempFolder Folder;
  const std::string Source = MakeSource(Folder, "source.mov", 160, 120, 0.2);
  for (const std::string Url : {"https://example.org/", "HTTP://example.org/", "mailto:me@example.org",
                                "other.html", "/top.html", "#end", "?page=2", "//example.org/", "a b:c"}) {
    SCOPED_TRACE(Url);
    THtml5Converter Worker;
    Worker.Config = JobConfig(Folder, Source, 0);
    Worker.Config.ShowLink = true;
    Worker.Config.LinkURL = Url;
    Worker.StartConvert();
    EXPECT_EQ(Rtl::WideToUtf8(Worker.ErrMsg), "");
    EXPECT_NE(ReadFile(Folder / "intro.html").find("href=\"" + Url + "\""), std::string::npos);
  }
}

// Share cards carry absolute addresses: a base URL that is not an absolute http or https address is
// refused before anything is written.
TEST(Html5Page, ABaseUrlOtherThanAnAbsoluteWebAddressIsRefused) {
  for (const std::string Url : {"ftp://example.org/", "javascript:alert(3)", "example.org/talks/", "https://",
                                "/talks/", "https:/example.org/"}) {
    SCOPED_TRACE(Url);
    TTempFolder Folder;
    THtml5Converter Worker;
    Worker.Config = JobConfig(Folder, Folder / "missing.mov", 0);
    Worker.Config.BaseURL = Url;
    Worker.StartConvert();
    EXPECT_EQ(Rtl::WideToUtf8(Worker.ErrMsg),
              "The base URL \"" + Url + "\" is refused: share cards need an absolute http or https address");
    EXPECT_TRUE(fs::is_empty(Folder.Path())) << "nothing written";
  }
}

// A base URL naming the page itself or its folder gives the same addresses.
TEST(Html5Page, ShareCardsNameThePageAndItsFilesUnderTheBaseUrl) {
  std::string First;
  for (const std::string Url :
       {"https://example.org/v/", "https://example.org/v", "https://example.org/v/intro.html"}) {
    SCOPED_TRACE(Url);
    TTempFolder Folder;
    THtml5Config Config = WorkedExample(Folder, DefaultResDir);
    Config.BaseURL = Url;
    const std::string Page = MakePage(Config);
    const size_t From = Page.find("<meta property=\"og:type\"");
    ASSERT_NE(From, std::string::npos) << Page;
    const std::string Tags = Page.substr(From, Page.find("</head>") - From);
    EXPECT_NE(Tags.find("<meta property=\"og:url\" content=\"https://example.org/v/intro.html\" />"),
              std::string::npos)
        << Tags;
    EXPECT_NE(
        Tags.find("<meta property=\"og:video\" content=\"https://example.org/v/intro.files/clip.mp4\" />"),
        std::string::npos)
        << Tags;
    if (First.empty()) First = Tags;
    EXPECT_EQ(Tags, First);
    // The rest of the page is the page without share cards.
    THtml5Config Plain = WorkedExample(Folder, DefaultResDir);
    std::string Without = Page;
    Without.erase(From, Tags.size());
    EXPECT_EQ(Without, MakePage(Plain));
  }
}

// A page made without the job's run (no media libraries loaded) still lists a modern file first, typed by
// its container alone.
TEST(Html5Page, AModernFileWithoutTheJobsRunIsTypedByItsContainer) {
  TTempFolder Folder;
  THtml5Config Config = WorkedExample(Folder, DefaultResDir);
  Config.Flash = false;
  Config.AV1 = Config.VP9 = true;
  const std::string Page = MakePage(Config);
  EXPECT_NE(Page.find("<source src=\"intro.files/clip.av1.mp4\" type='video/mp4' />\r\n"
                      "<source src=\"intro.files/clip.vp9.webm\" type='video/webm' />\r\n"
                      "<source src=\"intro.files/clip.mp4\" type='video/mp4' />\r\n"
                      "<source src=\"intro.files/clip.webm\" type=\"video/webm\" />"),
            std::string::npos)
      << Page;
}

// ---- support files ----

TEST(Html5SupportFiles, CopiedAsTheChoicesAskFor) {
  struct TCase {
    bool Controls, Flash;
    std::vector<std::string> Files;
  };
  const std::vector<TCase> Cases = {
      {false, false, {".htaccess"}},
      {true, false, {".htaccess", "fullscreen.png", "html5ext.js"}},
      {false, true, {".htaccess", "flashfox.swf"}},
      {true, true, {".htaccess", "flashfox.swf", "fullscreen.png", "html5ext.js"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string("Controls ") + (Case.Controls ? "on" : "off") + ", Flash " +
                 (Case.Flash ? "on" : "off"));
    TTempFolder Folder;
    fs::create_directories(Folder.Path() / "intro.files");
    ZiVovarivo::TLog Log;
    THtml5Converter Worker;
    Worker.Config.ResPath = Rtl::Utf8ToWide(DefaultResDir);
    Worker.Config.Controls = Case.Controls;
    Worker.Config.Flash = Case.Flash;
    Worker.Config.MP4 = Worker.Config.OGV = Worker.Config.WebM = true;  // no bearing here
    Worker.Config.Log = &Log;
    Worker.CopyResourceFiles(Folder / "intro.files/");
    EXPECT_EQ(FileNames(Folder / "intro.files"), Case.Files);
    for (const std::string& Name : Case.Files) {
      const std::string Source = Name == "html5ext.js" ? "html5ext.txt" : Name;
      EXPECT_EQ(ReadFile(Folder / ("intro.files/" + Name)), ReadFile(DefaultResDir + Source)) << Name;
    }
    ASSERT_FALSE(Log.Lines().empty());
    EXPECT_EQ(Log.Lines().front(), u"Copy Resource Files");
  }
}

TEST(Html5SupportFiles, PathsArePlainConcatenations) {
  TTempFolder Folder;
  WriteFile(Folder / "res.htaccess", "AddType video/mp4 .mp4\n");
  fs::create_directories(Folder.Path() / "media");
  THtml5Converter Worker;
  Worker.Config.ResPath = Rtl::Utf8ToWide(Folder / "res");  // no trailing separator
  Worker.CopyResourceFiles(Folder / "media/");
  EXPECT_EQ(ReadFile(Folder / "media/.htaccess"), "AddType video/mp4 .mp4\n");
}

}  // namespace
}  // namespace VaDirozEv
