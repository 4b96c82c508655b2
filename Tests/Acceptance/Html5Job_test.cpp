// HTML5 publishing as a host drives it: a thread per job or batch, or the worker on a thread of the
// host's own; messages, error texts, the media folder, the page and the videos in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Acceptance/Host.h"

namespace Acceptance {
namespace {

using TestSupport::TMediaRecipe;

constexpr int64_t kSecond = 1000000;

// A source of Seconds at 160x120, 25 fps, with a tone, in the container the name's extension gives.
std::string MakeSource(const TTempFolder& Folder, const std::string& Name, double Seconds = 1.0) {
  TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / Name, Recipe);
  return Folder / Name;
}

// A job publishing Input as Folder/<Page>.html with its media named "clip", reporting to Window.
THtml5Config JobConfig(const TTempFolder& Folder, const std::string& Input, TVideoFormat InputFormat,
                       const std::string& Page, const THostWindow& Window, TLog* Log = nullptr) {
  THtml5Config Config;
  Config.ResPath = ResourceFolder();
  Config.InputFile = W(Input);
  Config.InputFormat = InputFormat;
  Config.HtmlFile = W(Folder / (Page + ".html"));
  Config.Title = u"A clip";
  Config.MediaName = u"clip";
  Config.MsgHandle = Window.Handle;
  Config.FinishMsgID = kFinish;
  Config.ProgressMsgID = kProgress;
  Config.ErrorMsgID = kError;
  Config.CancelMsgID = kCancel;
  Config.Log = Log;
  return Config;
}

std::string MediaFolder(const TTempFolder& Folder, const std::string& Page) {
  return Folder / (Page + ".files");
}

// The frame number and size of the poster JPEG.
TestSupport::TDecodedFrame Poster(const std::string& Path) {
  const auto Frames = TestSupport::DecodeVideoFrames(Path);
  EXPECT_EQ(Frames.size(), 1u) << Path;
  return Frames.empty() ? TestSupport::TDecodedFrame() : Frames.front();
}

TEST(Html5Job, SingleJobPublishesEveryFormat) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string Source = MakeSource(Folder, "source.mkv");
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfMKV, "page", Window, &Log);
  Thread.Config.MP4 = Thread.Config.OGV = Thread.Config.WebM = true;
  Thread.Config.Flash = Thread.Config.Controls = true;

  const auto All = RunThread(Window, Thread);

  // Progress first (0, with LParam 0), rising over the three runs, then one finish (0, 0) last.
  ASSERT_FALSE(All.empty());
  EXPECT_EQ(All.front().Msg, kProgress);
  EXPECT_EQ(All.front().WParam, 0u);
  for (const auto& Posted : Only(All, kProgress)) EXPECT_EQ(Posted.LParam, 0);
  const auto Values = Percentages(All);
  ExpectRisingPercentages(Values);
  EXPECT_GE(Values.size(), 3u);
  EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
  EXPECT_EQ(All.back().Msg, kFinish);
  EXPECT_FALSE(Thread.BatchMode());
  EXPECT_EQ(Thread.Index, 0);
  EXPECT_EQ(Thread.Count, 0);
  EXPECT_TRUE(Thread.ErrMsg.empty());

  // The media folder holds the poster, the three videos and the support files for controls and Flash.
  const std::string Media = MediaFolder(Folder, "page");
  EXPECT_EQ(Names(Media), (std::set<std::string>{".htaccess", "clip.jpg", "clip.mp4", "clip.ogv", "clip.webm",
                                                 "flashfox.swf", "fullscreen.png", "html5ext.js"}));
  const std::string Res = SourceDir() + "/Resources/Html5/";
  EXPECT_EQ(ReadFile(Media + "/html5ext.js"), ReadFile(Res + "html5ext.txt"));
  EXPECT_EQ(ReadFile(Media + "/.htaccess"), ReadFile(Res + ".htaccess"));
  EXPECT_EQ(ReadFile(Media + "/flashfox.swf"), ReadFile(Res + "flashfox.swf"));
  EXPECT_EQ(ReadFile(Media + "/fullscreen.png"), ReadFile(Res + "fullscreen.png"));

  struct TVideo {
    std::string Name, VideoCodec, AudioCodec;
  };
  for (const TVideo& Video : {TVideo{"clip.mp4", "h264", "aac"}, TVideo{"clip.ogv", "theora", "vorbis"},
                              TVideo{"clip.webm", "vp8", "vorbis"}}) {
    SCOPED_TRACE(Video.Name);
    const auto Facts = TestSupport::ProbeMedia(Media + "/" + Video.Name);
    ASSERT_EQ(Facts.Count("video"), 1);
    ASSERT_EQ(Facts.Count("audio"), 1);
    EXPECT_EQ(Facts.First("video")->Codec, Video.VideoCodec);
    EXPECT_EQ(Facts.First("audio")->Codec, Video.AudioCodec);
    EXPECT_EQ(Facts.First("video")->Width, 160);
    EXPECT_EQ(Facts.First("video")->Height, 120);
    EXPECT_NEAR(Facts.First("video")->DecodedDuration, 1.0, 0.1);
    const auto Frames = TestSupport::DecodeVideoFrames(Media + "/" + Video.Name);
    ASSERT_FALSE(Frames.empty());
    EXPECT_EQ(Frames.front().Number, 0);
    EXPECT_EQ(Frames.back().Number, 24);
    const auto Pcm = TestSupport::DecodeAudio(Media + "/" + Video.Name);
    EXPECT_GT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 440, 0.2, 0.6), 0.3);
  }
  const auto Picture = Poster(Media + "/clip.jpg");
  EXPECT_EQ(Picture.Number, 0);
  EXPECT_EQ(Picture.Width, 160);
  EXPECT_EQ(Picture.Height, 120);

  // The page names each video once, MP4 then WebM then Ogg, with the poster, controls and the script.
  const std::string Page = ReadFile(Folder / "page.html");
  const auto Mp4 = Page.find("<source src=\"page.files/clip.mp4\" type=\"video/mp4\" />");
  const auto WebM = Page.find("<source src=\"page.files/clip.webm\" type=\"video/webm\" />");
  const auto Ogg = Page.find("<source src=\"page.files/clip.ogv\" type=\"video/ogg\" />");
  ASSERT_NE(Mp4, std::string::npos) << Page;
  ASSERT_NE(WebM, std::string::npos) << Page;
  ASSERT_NE(Ogg, std::string::npos) << Page;
  EXPECT_LT(Mp4, WebM);
  EXPECT_LT(WebM, Ogg);
  EXPECT_NE(Page.find(" controls=\"controls\""), std::string::npos);
  EXPECT_NE(Page.find("<script src=\"page.files/html5ext.js\" type=\"text/javascript\"></script>"),
            std::string::npos);
  EXPECT_NE(Page.find("page.files/clip.jpg"), std::string::npos);
  EXPECT_NE(Page.find("page.files/flashfox.swf"), std::string::npos);
  EXPECT_NE(Page.find("A clip"), std::string::npos);
  EXPECT_EQ(Page.find(" muted"), std::string::npos);
  EXPECT_EQ(Page.find("autoplay=\"autoplay\""), std::string::npos);
  EXPECT_EQ(Page.find("loop=\"loop\""), std::string::npos);
  EXPECT_EQ(Page.find("display:none"), std::string::npos);

  // The job's milestones reach the host's log in their order.
  const auto Lines = Texts(Log);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.front(), "THtml5ConvertThread.SafeExecute...");
  EXPECT_EQ(Lines.back(), "THtml5ConvertThread.SafeExecute...end");
  EXPECT_TRUE(InOrder(Lines, {"THtml5ConvertThread.StartConvert", "Convert to mp4...", "Convert to ogv...",
                              "Convert to webm...", "Copy Resource Files", "Make Html File",
                              "THtml5Converter.Destroy", "THtml5Converter.Destroy end"}));
}

TEST(Html5Job, PageFollowsThePlayerChoices) {
  struct TCase {
    bool GuidePage;
  };
  for (const TCase Case : {TCase{false}, TCase{true}}) {
    SCOPED_TRACE(Case.GuidePage ? "guide page" : "plain page");
    TTempFolder Folder;
    THostWindow Window;
    const std::string Source = MakeSource(Folder, "source.webm");
    THtml5ConvertThread Thread;
    Thread.Config = JobConfig(Folder, Source, vfWebM, "page", Window);
    Thread.Config.WebM = true;  // a WebM source with no clip is copied
    Thread.Config.AutoPlay = Thread.Config.Loop = Thread.Config.Muted = true;
    Thread.Config.ShowLink = true;
    Thread.Config.LinkText = "More videos";
    Thread.Config.LinkURL = "https://example.org/videos";
    Thread.Config.Title = u"Caf\u00e9 \u6771\u4eac";
    Thread.Config.GuidePage = Case.GuidePage;

    const auto All = RunThread(Window, Thread);
    EXPECT_EQ(Sequence(All), (std::vector<std::string>{"progress:0:0", "finish:0:0"}));

    const std::string Media = MediaFolder(Folder, "page");
    EXPECT_EQ(Names(Media), (std::set<std::string>{".htaccess", "clip.jpg", "clip.webm"}));
    EXPECT_EQ(ReadFile(Media + "/clip.webm"), ReadFile(Source));

    const std::string Page = ReadFile(Folder / "page.html");
    EXPECT_NE(Page.find(" muted"), std::string::npos) << Page;
    EXPECT_NE(Page.find(" autoplay=\"autoplay\""), std::string::npos);
    EXPECT_NE(Page.find(" loop=\"loop\" onended=\"var v=this;setTimeout(function(){v.play()},300)\""),
              std::string::npos);
    EXPECT_NE(Page.find("<source src=\"page.files/clip.webm\" type=\"video/webm\" />"), std::string::npos);
    EXPECT_EQ(Page.find("clip.mp4"), std::string::npos);
    EXPECT_EQ(Page.find("clip.ogv"), std::string::npos);
    EXPECT_EQ(Page.find("controls=\"controls\""), std::string::npos);
    EXPECT_EQ(Page.find("html5ext.js"), std::string::npos);
    EXPECT_NE(Page.find("<a style=\"display:none\" href=\"https://example.org/videos\">More videos</a>"),
              std::string::npos);
    EXPECT_NE(Page.find("Caf\u00e9 \u6771\u4eac"), std::string::npos) << "the title, as UTF-8";
    // Neither page names the publisher's own folders; the guide names the media folder.
    EXPECT_EQ(Page.find(Folder.Path().string()), std::string::npos);
    EXPECT_EQ(Page.find("Copy the folder <code>page.files/</code>") != std::string::npos, Case.GuidePage);
  }
}

TEST(Html5Job, NoFormatStillWritesPosterAndPage) {
  struct TCase {
    const char* Name;
    int32_t FinishMsgID, ProgressMsgID;
    std::vector<std::string> Messages;
  };
  const std::vector<TCase> Cases = {
      {"every message", kFinish, kProgress, {"progress:0:0", "finish:0:0"}},
      {"no finish number", 0, kProgress, {"progress:0:0"}},
      {"negative progress number", kFinish, -1, {"finish:0:0"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    THostWindow Window;
    const std::string Source = MakeSource(Folder, "source.mp4");
    THtml5ConvertThread Thread;
    Thread.Config = JobConfig(Folder, Source, vfMP4, "page", Window);
    Thread.Config.FinishMsgID = Case.FinishMsgID;
    Thread.Config.ProgressMsgID = Case.ProgressMsgID;
    Thread.Config.DeleteInput = true;
    bool SourceAtFinish = true, PageAtFinish = false;
    const auto All = RunThread(Window, Thread, [&](const TPosted& Posted) {
      if (Posted.Msg != kFinish) return;
      SourceAtFinish = Exists(Source);
      PageAtFinish = Exists(Folder / "page.html");
    });

    EXPECT_EQ(Sequence(All), Case.Messages);
    if (!Only(All, kFinish).empty()) {
      EXPECT_FALSE(SourceAtFinish) << "deleted before the finish message";
      EXPECT_TRUE(PageAtFinish);
    }
    EXPECT_EQ(Names(MediaFolder(Folder, "page")), (std::set<std::string>{".htaccess", "clip.jpg"}));
    const std::string Page = ReadFile(Folder / "page.html");
    EXPECT_FALSE(Page.empty());
    EXPECT_EQ(Page.find("<source"), std::string::npos);
    EXPECT_FALSE(Exists(Source)) << "deleted after a successful job";
  }
}

TEST(Html5Job, PosterIsTheFrameAtTheCorrectedTime) {
  struct TCase {
    const char* Name;
    int64_t ClipStart, ClipEnd, PosterPTS;
    int Frame;  // 25 frames a second
  };
  const std::vector<TCase> Cases = {
      {"first frame", 0, 0, 0, 0},
      {"negative time", 0, 0, -5 * kSecond, 0},
      {"one second", 0, 0, kSecond, 25},
      {"before the clip", 4 * kSecond / 10, 12 * kSecond / 10, 2 * kSecond / 10, 10},
      {"clip start", 4 * kSecond / 10, 12 * kSecond / 10, 0, 10},
      {"inside the clip", 4 * kSecond / 10, 12 * kSecond / 10, 8 * kSecond / 10, 20},
      {"after the clip", 4 * kSecond / 10, 12 * kSecond / 10, 16 * kSecond / 10, 30},
      {"clip to the end", 4 * kSecond / 10, 0, 0, 10},
      {"clip starting past the end", 3 * kSecond, 0, 0, 0},
  };
  TTempFolder Folder;
  const std::string Source = MakeSource(Folder, "source.mp4", 2.0);
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCase& Case = Cases[I];
    SCOPED_TRACE(Case.Name);
    THostWindow Window;
    const std::string Page = "page" + std::to_string(I);
    THtml5ConvertThread Thread;
    Thread.Config = JobConfig(Folder, Source, vfMP4, Page, Window);
    Thread.Config.ClipStart = Case.ClipStart;
    Thread.Config.ClipEnd = Case.ClipEnd;
    Thread.Config.PosterPTS = Case.PosterPTS;

    EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
    const auto Picture = Poster(MediaFolder(Folder, Page) + "/clip.jpg");
    EXPECT_EQ(Picture.Number, Case.Frame);
    EXPECT_EQ(Picture.Width, 160);
  }
}

TEST(Html5Job, ClipAndCustomSizeArePublished) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mp4", 2.0);
  THtml5ConvertThread Thread;
  // An MP4 source asked for as MP4 is encoded, not copied, once a clip is set.
  Thread.Config = JobConfig(Folder, Source, vfMP4, "page", Window);
  Thread.Config.MP4 = true;
  Thread.Config.ClipStart = 4 * kSecond / 10;
  Thread.Config.ClipEnd = 12 * kSecond / 10;
  Thread.Config.CustomSize = true;
  Thread.Config.Width = 128;
  Thread.Config.Height = 96;

  const auto All = RunThread(Window, Thread);
  EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
  ExpectRisingPercentages(Percentages(All));
  EXPECT_GE(Percentages(All).size(), 2u) << "the MP4 run reports progress";

  const std::string Media = MediaFolder(Folder, "page");
  const auto Frames = TestSupport::DecodeVideoFrames(Media + "/clip.mp4");
  ASSERT_FALSE(Frames.empty());
  EXPECT_NEAR(Frames.front().Number, 10, 1);
  EXPECT_NEAR(Frames.back().Number, 29, 1);
  EXPECT_NEAR(static_cast<double>(Frames.size()), 20, 2);
  EXPECT_EQ(Frames.front().Width, 128);
  EXPECT_EQ(Frames.front().Height, 96);
  const auto Facts = TestSupport::ProbeMedia(Media + "/clip.mp4");
  EXPECT_EQ(Facts.First("video")->Codec, "h264");
  EXPECT_NEAR(Facts.Duration, 0.8, 0.1);

  const auto Picture = Poster(Media + "/clip.jpg");
  EXPECT_EQ(Picture.Number, 10);
  EXPECT_EQ(Picture.Width, 128);
  EXPECT_EQ(Picture.Height, 96);
  const std::string Page = ReadFile(Folder / "page.html");
  EXPECT_NE(Page.find("width=\"128\" height=\"96\""), std::string::npos) << Page;
}

TEST(Html5Job, OnlyAnEndCutsTheTail) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mkv", 1.0);
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfMKV, "page", Window);
  Thread.Config.OGV = true;
  Thread.Config.ClipEnd = 6 * kSecond / 10;

  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
  const auto Frames = TestSupport::DecodeVideoFrames(MediaFolder(Folder, "page") + "/clip.ogv");
  ASSERT_FALSE(Frames.empty());
  EXPECT_EQ(Frames.front().Number, 0);
  EXPECT_NEAR(Frames.back().Number, 14, 1);
  EXPECT_EQ(Poster(MediaFolder(Folder, "page") + "/clip.jpg").Number, 0);
}

// Templates of the host's own that show every argument they receive, by index and in order.
std::string ArgumentTemplates(const TTempFolder& Folder) {
  const std::string Res = Folder / "res/";
  std::filesystem::create_directories(Res);
  for (const char* Name : {".htaccess", "fullscreen.png", "html5ext.txt", "flashfox.swf"})
    std::filesystem::copy_file(SourceDir() + "/Resources/Html5/" + Name, Res + Name);
  auto Fields = [](std::initializer_list<char> Kinds) {
    std::string Text;
    int Index = 0;
    for (char Kind : Kinds) {
      if (Index > 0) Text += "|";
      Text += "%" + std::to_string(Index++) + ":" + Kind;
    }
    return Text;
  };
  // The two fragments lose their surrounding blanks and line breaks; the pages keep theirs.
  std::ofstream(Res + "video.txt") << "\r\n  V["
                                   << Fields(
                                          {'d', 'd', 's', 's', 's', 's', 'd', 'd', 's', 's', 's', 's', 's'})
                                   << "]\r\n";
  std::ofstream(Res + "flash.txt") << " F[" << Fields({'s', 'd', 'd', 's', 's', 's', 's', 's', 's', 's', 'd',
                                                       'd', 's', 's', 's', 's', 's', 's', 's', 'd', 'd'})
                                   << "]\n";
  std::ofstream(Res + "html.txt") << "H[" << Fields({'s', 's', 's', 's'}) << "] 100%%\n";
  std::ofstream(Res + "html-guide.txt")
      << "G[" << Fields({'s', 'd', 's', 's', 's', 's', 's', 's', 's', 's', 's'}) << "]\n";
  return Res;
}

TEST(Html5Page, TemplatesReceiveTheirArguments) {
  TTempFolder Folder;
  const std::string Res = ArgumentTemplates(Folder);
  const std::string Source = MakeSource(Folder, "source.mp4", 0.3);
  const std::string Dir = Folder.Path().string() + "/";
  const std::string Script = "<script src=\"intro.files/html5ext.js\" type=\"text/javascript\"></script>";
  const std::string Poster = "intro.files/clip.jpg";
  auto SourceLine = [](const std::string& Ext, const std::string& Type) {
    return "\r\n<source src=\"intro.files/clip." + Ext + "\" type=\"video/" + Type + "\" />";
  };
  auto Flash = [&](const std::string& Width, const std::string& Height, const std::string& Words,
                   const std::string& Title) {
    return "F[intro.files/|" + Width + "|" + Height + "|intro.files/|" + Words + "|" + Poster +
           "|clip|intro.files/|" + Width + "|" + Height + "|" + Words + "|" + Poster + "|clip|" + Title +
           "|" + Poster + "|" + Width + "|" + Height + "]";
  };
  const std::string Loop = " loop=\"loop\" onended=\"var v=this;setTimeout(function(){v.play()},300)\"";
  const std::string Title = "Caf\u00e9";
  struct TCase {
    const char* Name;
    std::function<void(THtml5Config&)> Set;
    std::string Page;
  };
  const std::vector<TCase> Cases = {
      {"MP4, WebM and Flash with controls and autoplay",
       [](THtml5Config& C) { C.MP4 = C.WebM = C.Flash = C.Controls = C.AutoPlay = true; },
       "H[" + Title + "|V[160|120|| controls=\"controls\"| autoplay=\"autoplay\"|" + Poster + "|160|120||" +
           SourceLine("mp4", "mp4") + "|" + SourceLine("webm", "webm") + "||\r\n" +
           Flash("160", "120", "true|true|false", Title) + "]|" + Script + "|] 100%\n"},
      {"Flash alone, no controls", [](THtml5Config& C) { C.Flash = true; },
       "H[" + Title + "|" + Flash("160", "120", "false|false|false", Title) + "||] 100%\n"},
      {"Ogg alone, looping and muted, an empty link, the guide page, another size",
       [](THtml5Config& C) {
         C.OGV = C.Loop = C.Muted = C.ShowLink = C.GuidePage = C.CustomSize = true;
         C.Width = 80;
         C.Height = 60;
       },
       "G[" + Title + "|80|V[80|60| muted|||" + Poster + "|80|60|" + Loop + "|||" + SourceLine("ogv", "ogg") +
           "|]||<a style=\"display:none\" href=\"\"></a>|intro.files/|" + Dir + "|" + Dir +
           "|V[80|60| muted|||" + Poster + "|80|60|" + Loop + "|||" + SourceLine("ogv", "ogg") +
           "|]||<a style=\"display:none\" href=\"\"></a>]\n"},
      {"no format, a link with its text",
       [](THtml5Config& C) {
         C.ShowLink = true;
         C.LinkText = "Watch <more>";
         C.LinkURL = "https://example.org/?a=1&b=2";
       },
       "H[" + Title +
           "|||<a style=\"display:none\" href=\"https://example.org/?a=1&amp;b=2\">Watch &lt;more&gt;</a>] "
           "100%\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    THostWindow Window;
    THtml5ConvertThread Thread;
    Thread.Config = JobConfig(Folder, Source, vfMP4, "intro", Window);
    Thread.Config.ResPath = W(Res);
    Thread.Config.Title = W(Title);
    Case.Set(Thread.Config);

    EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
    EXPECT_EQ(ReadFile(Folder / "intro.html"), Case.Page);
    std::filesystem::remove_all(MediaFolder(Folder, "intro"));
    std::filesystem::remove(Folder / "intro.html");
  }
}

TEST(Html5Job, FlashAloneMakesTheMp4) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string Source = MakeSource(Folder, "source.mkv", 0.5);
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfMKV, "page", Window, &Log);
  Thread.Config.Flash = true;

  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
  const std::string Media = MediaFolder(Folder, "page");
  EXPECT_EQ(Names(Media), (std::set<std::string>{".htaccess", "clip.jpg", "clip.mp4", "flashfox.swf"}));
  EXPECT_EQ(TestSupport::ProbeMedia(Media + "/clip.mp4").First("video")->Codec, "h264");
  EXPECT_TRUE(Has(Texts(Log), "Convert to mp4..."));
  const std::string Page = ReadFile(Folder / "page.html");
  EXPECT_EQ(Page.find("<source"), std::string::npos) << "no video element's sources: the fallback alone";
  EXPECT_NE(Page.find("page.files/flashfox.swf"), std::string::npos) << Page;
  EXPECT_NE(Page.find("page.files/clip.jpg"), std::string::npos);
}

TEST(Html5Job, EncoderHookSeesAndChangesEveryFrame) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mkv");
  std::vector<int> Seen;  // the frame numbers the hook saw, run after run
  int WrongSize = 0;
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfMKV, "page", Window);
  Thread.Config.MP4 = Thread.Config.WebM = true;
  Thread.Config.CustomSize = true;
  Thread.Config.Width = 128;
  Thread.Config.Height = 96;
  Thread.Config.EncoderHook = [&](auto*, TVideoHookInfo& Info) {
    if (Info.Bitmap->Width() != 128 || Info.Bitmap->Height() != 96) ++WrongSize;
    Seen.push_back(TestSupport::ReadFrameNumber(*Info.Bitmap));
    // The host blanks the picture; what it writes back is what gets encoded.
    for (int32_t Row = 0; Row < Info.Bitmap->Height(); ++Row)
      std::fill_n(Info.Bitmap->ScanLine(Row), Info.Bitmap->Width() * Info.Bitmap->BitsPerPixel() / 8,
                  uint8_t{0});
    Info.Update = true;
  };

  EXPECT_EQ(Closing(RunThread(Window, Thread)), std::vector<std::string>{"finish:0:0"});
  std::vector<int> Expected;
  for (int Run = 0; Run < 2; ++Run)
    for (int Frame = 0; Frame < 25; ++Frame) Expected.push_back(Frame);
  EXPECT_EQ(Seen, Expected);
  EXPECT_EQ(WrongSize, 0);
  for (const char* Video : {"clip.mp4", "clip.webm"}) {
    const auto Frames = TestSupport::DecodeVideoFrames(MediaFolder(Folder, "page") + "/" + Video);
    EXPECT_EQ(Frames.size(), 25u) << Video;
    for (const auto& Frame : Frames)
      EXPECT_EQ(Frame.Number, -1) << Video << ": a blank picture at " << Frame.Time;
  }
  EXPECT_EQ(Poster(MediaFolder(Folder, "page") + "/clip.jpg").Number, 0)
      << "the poster is the source's own frame";
}

TEST(Html5Job, FailuresBeforeAnyFormat) {
  TTempFolder Folder;
  const std::string Sound = Folder / "sound.m4a";
  TestSupport::MakeAudio(Sound, 1.0);
  const std::string Video = MakeSource(Folder, "source.mp4");
  const std::string NoLibs = Folder / "no-libraries";
  struct TCase {
    const char* Name;
    std::string Input, LibPath, Text;
  };
  const std::vector<TCase> Cases = {
      {"no video stream", Sound, "", "No video stream"},
      {"libraries not loadable", Video, NoLibs, "Error:" + LoaderError(NoLibs)},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCase& Case = Cases[I];
    SCOPED_TRACE(Case.Name);
    THostWindow Window;
    const std::string Page = "page" + std::to_string(I);
    THtml5ConvertThread Thread;
    Thread.Config = JobConfig(Folder, Case.Input, vfMP4, Page, Window);
    Thread.Config.LibPath = W(Case.LibPath);
    Thread.Config.MP4 = Thread.Config.WebM = true;
    Thread.Config.DeleteInput = true;

    const auto All = RunThread(Window, Thread);
    EXPECT_EQ(Sequence(All), std::vector<std::string>{"error:'" + Case.Text + "':0"});
    EXPECT_EQ(N(Thread.ErrMsg), Case.Text);
    EXPECT_TRUE(Exists(MediaFolder(Folder, Page)));
    EXPECT_TRUE(Names(MediaFolder(Folder, Page)).empty());
    EXPECT_FALSE(Exists(Folder / (Page + ".html")));
    EXPECT_TRUE(Exists(Case.Input)) << "the source stays";
  }
}

TEST(Html5Job, FailedMp4StopsTheJob) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string Source = MakeSource(Folder, "source.mkv", 0.5);
  // A file where the media folder should be: nothing can be written into it.
  { std::ofstream(MediaFolder(Folder, "page")) << "in the way"; }
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfMKV, "page", Window, &Log);
  Thread.Config.MP4 = Thread.Config.OGV = Thread.Config.WebM = true;
  Thread.Config.DeleteInput = true;

  const auto All = RunThread(Window, Thread);
  const auto Errors = Only(All, kError);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(N(Errors.front().Text).rfind("SetOutputFile error: ", 0), 0u) << N(Errors.front().Text);
  EXPECT_GT(Errors.front().Text.size(), std::string("SetOutputFile error: ").size());
  EXPECT_EQ(Errors.front().Text, Thread.ErrMsg);
  EXPECT_EQ(Errors.front().LParam, 0);
  EXPECT_TRUE(Only(All, kFinish).empty());
  EXPECT_TRUE(Only(All, kCancel).empty());
  EXPECT_FALSE(Exists(Folder / "page.html"));
  EXPECT_TRUE(Exists(Source));
  const auto Lines = Texts(Log);
  EXPECT_FALSE(Has(Lines, "Convert to ogv..."));
  EXPECT_FALSE(Has(Lines, "Convert to webm..."));
  EXPECT_FALSE(Has(Lines, "Make Html File"));
}

TEST(Html5Job, CopyThatCannotBeWrittenFailsTheJob) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.webm", 0.5);
  // A file where the media folder should be: the copy of the source cannot land in it.
  { std::ofstream(MediaFolder(Folder, "page")) << "in the way"; }
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfWebM, "page", Window);
  Thread.Config.WebM = true;

  const auto All = RunThread(Window, Thread);
  const std::string Text =
      "Cannot copy \"" + Source + "\" to \"" + MediaFolder(Folder, "page") + "/clip.webm\"";
  EXPECT_EQ(Sequence(All), (std::vector<std::string>{"progress:0:0", "error:'" + Text + "':0"}));
  EXPECT_EQ(N(Thread.ErrMsg), Text);
  EXPECT_FALSE(Exists(Folder / "page.html"));
  EXPECT_TRUE(Exists(Source)) << "the source stays";
}

TEST(Html5Job, CancelledSingleJob) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mkv");
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfMKV, "page", Window);
  Thread.Config.MP4 = Thread.Config.WebM = true;
  Thread.Terminate();  // asked to stop before the first run: its first progress event ends the job

  const auto All = RunThread(Window, Thread);
  EXPECT_EQ(Sequence(All), (std::vector<std::string>{"progress:0:0", "cancel:'User Cancel':0"}));
  EXPECT_EQ(N(Thread.ErrMsg), "User Cancel");
  EXPECT_FALSE(Exists(Folder / "page.html"));
  EXPECT_FALSE(Exists(MediaFolder(Folder, "page") + "/clip.webm"));
}

TEST(Html5Job, StopAskedDuringTheLastRunPostsNoFinish) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mkv");
  THtml5ConvertThread Thread;
  Thread.Config = JobConfig(Folder, Source, vfMKV, "page", Window);
  Thread.Config.MP4 = true;
  // The host asks the thread to stop when the last frame of the only run goes by.
  Thread.Config.EncoderHook = [&](auto*, TVideoHookInfo& Info) {
    if (TestSupport::ReadFrameNumber(*Info.Bitmap) == 24) Thread.Terminate();
  };

  const auto Lines = Closing(RunThread(Window, Thread));
  // Whether a progress event still came after the request (a cancel) or not (silence), no finish.
  EXPECT_TRUE(Lines.empty() || Lines == std::vector<std::string>{"cancel:'User Cancel':0"})
      << ::testing::PrintToString(Lines);
  EXPECT_TRUE(Thread.Terminated());
}

TEST(Html5Worker, DrivenWithoutAThread) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mkv");
  THtml5Converter Worker;
  Worker.Config = JobConfig(Folder, Source, vfMKV, "page", Window);
  Worker.Config.MP4 = true;
  EXPECT_EQ(Worker.Thread, nullptr);

  const auto All = Follow(Window, [&] { Worker.StartConvert(); });
  EXPECT_EQ(Closing(All), std::vector<std::string>{"finish:0:0"});
  EXPECT_EQ(All.front().Msg, kProgress);
  EXPECT_EQ(All.front().WParam, 0u);
  ExpectRisingPercentages(Percentages(All));
  for (const auto& Posted : Only(All, kProgress)) EXPECT_EQ(Posted.LParam, 0);
  EXPECT_TRUE(Worker.ErrMsg.empty());
  EXPECT_EQ(Worker.StepCount, 1);
  EXPECT_EQ(Worker.CurrentStep, 1);
  EXPECT_EQ(Worker.Index, 0);
  EXPECT_EQ(Worker.VideoWidth, 160);
  EXPECT_EQ(Worker.VideoHeight, 120);
  EXPECT_DOUBLE_EQ(Worker.FrameRate, 25.0);
  EXPECT_NEAR(static_cast<double>(Worker.Duration), 1.0 * kSecond, 0.05 * kSecond);
  EXPECT_EQ(Worker.Progress, Percentages(All).back());
  EXPECT_TRUE(Exists(Folder / "page.html"));
}

TEST(Html5Worker, CopiedFormatIsNoStep) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.webm");
  THtml5Converter Worker;
  Worker.Config = JobConfig(Folder, Source, vfWebM, "page", Window);
  Worker.Config.WebM = true;

  const auto All = Follow(Window, [&] { Worker.StartConvert(); });
  EXPECT_EQ(Sequence(All), (std::vector<std::string>{"progress:0:0", "finish:0:0"}));
  EXPECT_EQ(Worker.StepCount, 0);
  EXPECT_EQ(Worker.CurrentStep, 0);
  EXPECT_EQ(ReadFile(MediaFolder(Folder, "page") + "/clip.webm"), ReadFile(Source));
}

TEST(Html5Worker, ErrorWithoutAThreadIsPostedByTheWorker) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Sound = Folder / "sound.m4a";
  TestSupport::MakeAudio(Sound, 1.0);
  THtml5Converter Worker;
  Worker.Config = JobConfig(Folder, Sound, vfMP4, "page", Window);
  Worker.Config.MP4 = true;

  const auto All = Follow(Window, [&] { Worker.StartConvert(); });
  EXPECT_EQ(Sequence(All), std::vector<std::string>{"error:'No video stream':0"});
  EXPECT_EQ(N(Worker.ErrMsg), "No video stream");
  // The posted text is the worker's copy, unchanged by a later error.
  Worker.ErrMsg = u"a later error";
  EXPECT_EQ(N(reinterpret_cast<const char16_t*>(All.front().WParam)), "No video stream");
}

TEST(Html5Worker, FormatFailureWithoutAThreadIsPostedTwice) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mkv", 0.5);
  { std::ofstream(MediaFolder(Folder, "page")) << "in the way"; }
  THtml5Converter Worker;
  Worker.Config = JobConfig(Folder, Source, vfMKV, "page", Window);
  Worker.Config.MP4 = Worker.Config.WebM = true;

  const auto All = Follow(Window, [&] { Worker.StartConvert(); });
  // Once when the error is recorded, once more at the end of the job.
  const auto Lines = Closing(All);
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], Lines[1]);
  EXPECT_EQ(N(Worker.ErrMsg).rfind("SetOutputFile error: ", 0), 0u) << N(Worker.ErrMsg);
  EXPECT_EQ(Lines[0], "error:'" + N(Worker.ErrMsg) + "':0");
  EXPECT_EQ(Worker.CurrentStep, 1) << "the failed format still counts as a step";
  EXPECT_EQ(Worker.StepCount, 2);
}

// ---- batches ----------------------------------------------------------------------------------------------

TEST(Html5Batch, ItemsFinishInOrderEachToItsWindow) {
  TTempFolder Folder;
  THostWindow Window, Other;
  const std::string Source = MakeSource(Folder, "source.webm");
  THtml5ConvertThread Thread;
  EXPECT_FALSE(Thread.BatchMode());
  EXPECT_EQ(Thread.ConfigList, nullptr);
  THtml5Config Item = JobConfig(Folder, Source, vfWebM, "page0", Window);
  Item.WebM = true;
  Thread.AddConfig(Item);
  Item.HtmlFile = W(Folder / "page1.html");  // the host's record may be reused at once
  Item.MsgHandle = Other.Handle;
  Thread.AddConfig(Item);
  Item.HtmlFile = W(Folder / "page2.html");
  Item.MsgHandle = Window.Handle;
  Thread.AddConfig(Item);
  EXPECT_TRUE(Thread.BatchMode());
  ASSERT_NE(Thread.ConfigList, nullptr);
  EXPECT_EQ(Thread.ConfigList->size(), 3u);

  const auto All = RunThread(Window, Thread);
  EXPECT_EQ(Sequence(All),
            (std::vector<std::string>{"progress:0:0", "finish:3:0", "progress:0:2", "finish:3:2"}));
  EXPECT_EQ(Sequence(Other.Drain()), (std::vector<std::string>{"progress:0:1", "finish:3:1"}));
  EXPECT_EQ(Thread.Count, 3);
  EXPECT_EQ(Thread.Index, 2);
  for (const char* Page : {"page0", "page1", "page2"}) {
    EXPECT_TRUE(Exists(Folder / (std::string(Page) + ".html"))) << Page;
    EXPECT_EQ(ReadFile(MediaFolder(Folder, Page) + "/clip.webm"), ReadFile(Source)) << Page;
  }
}

TEST(Html5Batch, OneItemIsABatch) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.webm");
  THtml5ConvertThread Thread;
  THtml5Config Item = JobConfig(Folder, Source, vfWebM, "page", Window);
  Thread.AddConfig(Item);
  EXPECT_TRUE(Thread.BatchMode());
  EXPECT_EQ(Sequence(RunThread(Window, Thread)), (std::vector<std::string>{"progress:0:0", "finish:1:0"}));
}

TEST(Html5Batch, FailedItemDoesNotStopTheBatch) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.webm");
  const std::string Sound = Folder / "sound.m4a";
  TestSupport::MakeAudio(Sound, 1.0);
  THtml5ConvertThread Thread;
  for (int I = 0; I < 3; ++I) {
    THtml5Config Item =
        JobConfig(Folder, I == 1 ? Sound : Source, vfWebM, "page" + std::to_string(I), Window);
    Item.WebM = true;
    Thread.AddConfig(Item);
  }

  const auto All = RunThread(Window, Thread);
  EXPECT_EQ(Closing(All),
            (std::vector<std::string>{"finish:3:0", "error:'No video stream':1", "finish:3:2"}));
  EXPECT_TRUE(Exists(Folder / "page0.html"));
  EXPECT_FALSE(Exists(Folder / "page1.html"));
  EXPECT_TRUE(Exists(Folder / "page2.html"));
  EXPECT_TRUE(Thread.ErrMsg.empty()) << "the last item's outcome";
}

TEST(Html5Batch, CancelDuringTheSecondItem) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Copied = MakeSource(Folder, "source.webm");
  const std::string Encoded = MakeSource(Folder, "source.mkv");
  // The second item's run waits at its first frame until the host has asked the thread to stop, then
  // goes on slowly enough for progress events to follow.
  std::promise<void> Stopped;
  std::shared_future<void> HostStopped = Stopped.get_future().share();
  THtml5ConvertThread Thread;
  for (int I = 0; I < 3; ++I) {
    THtml5Config Item = JobConfig(Folder, I == 1 ? Encoded : Copied, I == 1 ? vfMKV : vfWebM,
                                  "page" + std::to_string(I), Window);
    Item.WebM = true;
    if (I == 1) {
      Item.MP4 = true;
      Item.EncoderHook = [HostStopped](auto*, TVideoHookInfo&) {
        HostStopped.wait_for(std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      };
    }
    Thread.AddConfig(Item);
  }

  bool Asked = false;
  const auto All = RunThread(Window, Thread, [&](const TPosted& Posted) {
    if (Posted.Msg == kProgress && Posted.LParam == 1 && !Asked) {
      Asked = true;
      Thread.Terminate();
      Stopped.set_value();
    }
  });
  ASSERT_TRUE(Asked);
  EXPECT_EQ(Closing(All), (std::vector<std::string>{"finish:3:0", "cancel:'User Cancel':1"}));
  for (const auto& Posted : All) EXPECT_NE(Posted.LParam, 2) << "the third item never starts";
  EXPECT_TRUE(Exists(Folder / "page0.html"));
  EXPECT_FALSE(Exists(Folder / "page1.html"));
  EXPECT_FALSE(Exists(MediaFolder(Folder, "page2")));
}

TEST(Html5Batch, ErrorEscapingAnItemEndsTheBatch) {
  TTempFolder Folder;
  THostWindow Window;
  TLog Log;
  const std::string Source = MakeSource(Folder, "source.webm");
  // A resource folder of the host's own whose page template asks for a number where the title goes.
  const std::string Broken = Folder / "broken-res/";
  std::filesystem::create_directories(Broken);
  for (const auto& Entry : std::filesystem::directory_iterator(SourceDir() + "/Resources/Html5"))
    std::filesystem::copy_file(Entry.path(), Broken + Entry.path().filename().string());
  { std::ofstream(Broken + "html.txt", std::ios::trunc) << "<title>%d</title>%s%s%s"; }
  THtml5ConvertThread Thread;
  for (int I = 0; I < 3; ++I) {
    THtml5Config Item = JobConfig(Folder, Source, vfWebM, "page" + std::to_string(I), Window, &Log);
    Item.WebM = true;
    if (I == 1) Item.ResPath = W(Broken);
    Thread.AddConfig(Item);
  }

  const auto All = RunThread(Window, Thread);
  const auto Lines = Closing(All);
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], "finish:3:0");
  const auto Errors = Only(All, kError);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors.front().LParam, 1);
  EXPECT_FALSE(Errors.front().Text.empty());
  EXPECT_EQ(Errors.front().Text, Thread.ErrMsg);
  EXPECT_TRUE(Has(Texts(Log), "THtml5ConvertThread get error:" + N(Thread.ErrMsg)));
  EXPECT_FALSE(Exists(Folder / "page1.html")) << "no page from a template that cannot be filled";
  EXPECT_FALSE(Exists(MediaFolder(Folder, "page2"))) << "the third item never starts";
  EXPECT_EQ(Thread.Index, 1);
}

TEST(Html5Batch, EachLogLineGoesToTheRecordOfItsMoment) {
  TTempFolder Folder;
  THostWindow Window;
  TLog HostLog, ItemLog;
  const std::string Source = MakeSource(Folder, "source.webm");
  THtml5ConvertThread Thread;
  Thread.Config.Log = &HostLog;  // serves only the thread's first line
  for (int I = 0; I < 2; ++I) {
    THtml5Config Item = JobConfig(Folder, Source, vfWebM, "page" + std::to_string(I), Window, &ItemLog);
    Thread.AddConfig(Item);
  }

  EXPECT_EQ(Closing(RunThread(Window, Thread)), (std::vector<std::string>{"finish:2:0", "finish:2:1"}));
  EXPECT_EQ(Texts(HostLog), std::vector<std::string>{"THtml5ConvertThread.SafeExecute..."});
  const auto Lines = Texts(ItemLog);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.front(), "THtml5ConvertThread.StartConvert");
  EXPECT_EQ(Lines.back(), "THtml5ConvertThread.SafeExecute...end");
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "THtml5ConvertThread.StartConvert"), 2);
}

TEST(Html5Batch, StoppedBeforeItStarts) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.webm");
  THtml5ConvertThread Thread;
  THtml5Config Item = JobConfig(Folder, Source, vfWebM, "page", Window);
  Thread.AddConfig(Item);
  Thread.AddConfig(Item);
  Thread.Terminate();

  EXPECT_TRUE(RunThread(Window, Thread).empty());
  EXPECT_FALSE(Exists(MediaFolder(Folder, "page")));
}

}  // namespace
}  // namespace Acceptance
