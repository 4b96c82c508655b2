// vadirozev publish refusing bad arguments, files it cannot use and bad job files.
#include "FileBytes.h"
#include "HostUsage.h"

using namespace HostTest;

TEST_F(HostUsage, PublishBadArguments) {
  ExpectAllRefused({
      {{"publish"}, 2, "give either a SOURCE or --job FILE"},
      {{"publish", "clip.mp4"}, 2, "--html PAGE is missing"},
      {{"publish", "clip.mp4", "--html", "p.html", "--size", "12y"},
       2,
       "--size: \"12y\" is not a frame size"},
      {{"publish", "clip.mp4", "--html", "p.html", "--size", "x"}, 2, "--size: \"x\" is not a frame size"},
      {{"publish", "clip.mp4", "--html", "p.html", "--size", "0x10"}, 2, "--size: \"0x10\""},
      {{"publish", "clip.mp4", "--html", "p.html", "--clip", "1", "abc"},
       2,
       "--clip END: \"abc\" is not a time"},
      {{"publish", "clip.mp4", "--html", "p.html", "--clip", "0:05", "2"},
       2,
       "--clip: the end must come after"},
      {{"publish", "clip.mp4", "--html", "p.html", "--clip", "1"}, 2, "--clip"},
      {{"publish", "clip.mp4", "--html", "p.html", "--poster", "1:75"},
       2,
       "--poster: \"1:75\" is not a time"},
      {{"publish", "clip.mp4", "--html", "p.html", "--poster", "-3"}, 2, "-3"},
      {{"publish", "clip.mp4", "--html", "p.html", "--quality", "superb"}, 2, "--quality: \"superb\""},
      {{"publish", "clip.mp4", "--html", "p.html", "--loudness", "-80"},
       2,
       "--loudness: \"-80\" is not a loudness"},
      {{"publish", "clip.mp4", "--html", "p.html", "--true-peak", "-2"}, 2, "give --loudness too"},
      {{"publish", "clip.mp4", "--html", "p.html", "--link", "http://x"}, 2, "--link"},
      {{"publish", "clip.mp4", "--html", "p.html", "--colour"}, 2, "--colour"},
      {{"publish", "clip.mp4", "--html", "site/", "-y"},
       2,
       "--html: \"" + (Folder / "site") + "/\" is a folder; name the page to write in it, such as \"" +
           (Folder / "site") + "/index.html\""},
      {{"publish", "clip.mp4", "--html", ".", "-y"}, 2, "is a folder; name the page to write in it"},
      // Share cards need an absolute web address.
      {{"publish", "clip.mp4", "--html", "p.html", "--base-url", "ftp://example.org/talks/"},
       2,
       "--base-url: \"ftp://example.org/talks/\" is not an http or https address"},
      {{"publish", "clip.mp4", "--html", "p.html", "--base-url", "example.org/talks/"},
       2,
       "--base-url: \"example.org/talks/\" is not an http or https address"},
      {{"publish", "clip.mp4", "--html", "p.html", "--base-url", "javascript:alert(1)"}, 2, "--base-url"},
      {{"publish", "clip.mp4", "--html", "p.html", "--base-url", "https://"}, 2, "--base-url"},
      {{"publish", "clip.mp4", "--job", "unknown.json"}, 2, "either a SOURCE or --job"},
  });
}

TEST_F(HostUsage, PublishFilesThatCannotBeUsed) {
  std::vector<TBadCase> Cases = {
      {{"publish", "missing.mp4", "--html", "p.html"},
       1,
       "SOURCE: cannot read \"" + (Folder / "missing.mp4") + "\""},
      {{"publish", ".", "--html", "p.html"}, 1, "is a folder, not a file"},
      {{"publish", "notes.mp4", "--html", "p.html"}, 1, "is not a media file that can be read"},
      {{"publish", "tone.wav", "--html", "p.html"},
       1,
       "SOURCE: \"" + (Folder / "tone.wav") + "\" has no picture"},
      {{"publish", "clip.mp4", "--html", "plain/p.html"}, 1, "--html: cannot create the folder"},
      {{"publish", "clip.mp4", "--html", "p.html", "--res", "nowhere"},
       1,
       "--res: \"" + (Folder / "nowhere") + "/\""},
      {{"publish", "clip.mp4", "--html", "p.html", "--lib", "nowhere"},
       1,
       "--lib: cannot load the media libraries"},
  };
  namespace fs = std::filesystem;
  const bool Privileged = ::geteuid() == 0;  // root writes into any folder
  if (!Privileged) {
    fs::create_directory(Folder / "locked");
    fs::permissions(Folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    Cases.push_back(
        {{"publish", "clip.mp4", "--html", "locked/p.html"}, 1, "--html: cannot write into the folder"});
  }
  ExpectAllRefused(Cases);
  if (!Privileged) fs::permissions(Folder / "locked", fs::perms::owner_all);
}

TEST_F(HostUsage, PublishBadJobFiles) {
  ExpectAllRefused({
      {{"publish", "--job", "missing.json"}, 1, "--job: cannot read \"missing.json\""},
      {{"publish", "--job", "bad.json"}, 2, "--job: \"bad.json\" is not JSON"},
      {{"publish", "--job", "unknown.json"}, 2, "unknown.json: unknown field \"Colour\""},
      {{"publish", "--job", "badtype.json"}, 2, "badtype.json, record 1: \"MP4\" must be true or false"},
      {{"publish", "--job", "badtime.json"}, 2, "\"ClipEnd\": \"1:99\" is not a time"},
      {{"publish", "--job", "nofile.json"}, 2, "nofile.json, record 1: \"InputFile\" is missing"},
      {{"publish", "--job", "notrecord.json"}, 2, "notrecord.json, record 2 is not a record"},
  });
}

// Files cut to a few bytes (0.5 %): the text says what may be wrong with the file, naming it.
TEST_F(HostUsage, FilesCutToAFewBytesAreSaidToBeCutShortOrNoMediaFiles) {
  TestSupport::TMediaRecipe Video;
  Video.Audio = true;
  TestSupport::MakeMedia(Folder / "cut.webm", Video);
  TestSupport::MakeAudio(Folder / "cut.mp3", 2.0);
  for (const char* Name : {"cut.webm", "cut.mp3"}) TestSupport::TruncateFile(Folder / Name, 0.005);
  const auto Said = [this](const std::string& What, const std::string& Name) {
    return What + ": \"" + (Folder / Name) +
           "\" is not a media file that can be read: it is cut short, damaged or no media file at all (";
  };
  ExpectAllRefused({
      {{"publish", "cut.webm", "--html", "p.html"}, 1, Said("SOURCE", "cut.webm")},
      {{"merge", "clip.mp4", "cut.mp3", "-o", "m.mp4"}, 1, Said("AUDIO", "cut.mp3")},
      {{"mix", "-o", "m.mp3", "cut.mp3@0"}, 1, Said("CLIP", "cut.mp3")},
  });
}

TEST_F(HostUsage, PublishBadCaptionsChaptersAndThumbnails) {
  namespace fs = std::filesystem;
  std::ofstream(Folder / "talk.srt") << "1\n00:00:00,100 --> 00:00:00,400\nHello\n";
  std::ofstream(Folder / "badlang.json")
      << R"({"InputFile": "clip.mp4", "HtmlFile": "p.html", "Captions": [{"FileName": "talk.srt", "Language": "en_GB"}]})";
  std::ofstream(Folder / "nocaption.json")
      << R"({"InputFile": "clip.mp4", "HtmlFile": "p.html", "Captions": [{"Language": "en"}]})";
  // A caption file inside the media folder the publication writes.
  fs::create_directory(Folder / "q.files");
  std::ofstream(Folder / "q.files/clip.captions1.vtt") << "WEBVTT\n";
  ExpectAllRefused({
      {{"publish", "clip.mp4", "--html", "p.html", "--captions", "talk.srt:english!"},
       2,
       "--captions: \"english!\" is not a BCP 47 language tag"},
      {{"publish", "clip.mp4", "--html", "p.html", "--captions", "talk.srt:"},
       2,
       "--captions: \"\" is not a BCP 47"},
      {{"publish", "--job", "badlang.json"}, 2, "badlang.json: --captions: \"en_GB\" is not a BCP 47"},
      {{"publish", "--job", "nocaption.json"}, 2, "\"FileName\" is missing"},
      {{"publish", "clip.mp4", "--html", "p.html", "--captions", "gone.srt:en"},
       1,
       "--captions: \"gone.srt\" does not exist"},
      {{"publish", "clip.mp4", "--html", "p.html", "--chapters", "gone.txt"},
       1,
       "--chapters: \"gone.txt\" does not exist"},
      {{"publish", "clip.mp4", "--html", "p.html", "--thumbnails", "0"},
       2,
       "--thumbnails: EVERY must be above 0"},
      {{"publish", "clip.mp4", "--html", "p.html", "--thumbnails", "soon"},
       2,
       "--thumbnails EVERY: \"soon\""},
      {{"publish", "clip.mp4", "--html", "q.html", "--captions", "q.files/clip.captions1.vtt:en"},
       2,
       "--html: \"" + (Folder / "q.files/clip.captions1.vtt") + "\" is one of the inputs"},
  });
  EXPECT_EQ(TestSupport::ReadFile(Folder / "q.files/clip.captions1.vtt"), "WEBVTT\n");
}
