// HTML5 publishing: one source video becomes a web page with MP4, Ogg video, WebM, AV1 and VP9 files, a
// poster picture and the player's support files, run on a thread of its own (alone or as a batch).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Modules/VideoEx/Common/JobThread.h"
#include "Modules/VideoEx/Common/JobWorker.h"
#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/WinApi/Messages.h"
#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/FFOptions.h"
#include "Platform/ZaZorivOD/VideoFormats.h"
#include "Platform/ZiVovarivo/Log.h"

namespace VaDirozEv {

using ZaZorivOD::TVideoFormat;
using ZaZorivOD::TVQuality;

// A caption file of a publication: SRT, ASS/SSA, WebVTT or another text subtitle format.
struct THtml5Caption {
  WideString FileName;
  AnsiString Language;  // a BCP 47 tag ("en", "pt-BR")
  WideString Label;     // what the player's caption menu shows; empty: the language
};

// One publishing job as the host describes it.
struct THtml5Config {
  WideString LibPath;  // folder of the media libraries
  WideString ResPath;  // resource folder, with its trailing separator
  WideString InputFile;
  TVideoFormat InputFormat = ZaZorivOD::vfVCD;  // a web format equal to it is copied when no clip is set
  WideString HtmlFile;                          // the page; its media folder lies beside it
  bool MP4 = false;
  bool OGV = false;
  bool WebM = false;
  bool Flash = false;  // Flash fallback; it plays the MP4 file, which is then made too
  bool AutoPlay = false;
  bool Controls = false;
  bool Loop = false;
  bool Muted = false;
  WideString Title;
  WideString MediaName;  // base name of the video files and the poster
  bool ShowLink = false;
  AnsiString LinkText;
  AnsiString LinkURL;
  bool GuidePage = false;
  TVQuality Quality = ZaZorivOD::vqLow;
  bool DeleteInput = false;
  ZaZorivOD::TVideoHookEvent EncoderHook;
  bool CustomSize = false;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t ClipStart = 0;  // microseconds; 0: from the beginning
  int64_t ClipEnd = 0;    // microseconds; 0: to the end
  int64_t PosterPTS = 0;  // microseconds; 0: the first frame (of the clip)
  WinApi::HWND MsgHandle = 0;
  int32_t FinishMsgID = 0;  // a message number of 0 or less is not posted
  int32_t ProgressMsgID = 0;
  // WParam of an error or cancel message: the address of its text (UTF-16, zero-terminated), valid and
  // unchanged until the thread object (or the worker the host drives) is destroyed.
  int32_t ErrorMsgID = 0;
  int32_t CancelMsgID = 0;
  ZiVovarivo::TLog* Log = nullptr;  // host-owned; nullptr: no log
  // Text tracks and seek-bar thumbnails, each a WebVTT file in the media folder and a track of the
  // page; none by default. Every cue is cut to the clip.
  std::vector<THtml5Caption> Captions;  // caption files, in the page's order
  bool SourceCaptions = false;          // the source's text subtitle streams become tracks too
  bool CaptionsOn = false;              // the first caption track shows from the start
  WideString ChaptersFile;              // WebVTT or lines of "TIME TITLE"; it wins over the source's
  bool SourceChapters = false;          // the source's chapters become the chapter track
  bool Thumbnails = false;              // JPEG sheets of small frames for the seek bar, and their WebVTT
  int64_t ThumbnailEvery = 0;           // microseconds; 0: every 2 s, or 100 over the video if fewer
  // Left at their defaults, the fields below change nothing of the publication or its page.
  bool AV1 = false;  // an AV1 file with Opus sound in MP4 (".av1.mp4"), listed first on the page
  bool VP9 = false;  // a VP9 file with Opus sound in WebM (".vp9.webm"), listed before the MP4
  // The http or https address of the folder the page is served from (or of the page itself): the page's
  // head then carries share-card tags (Open Graph, Twitter) with absolute addresses. Empty: none.
  AnsiString BaseURL;
  WideString Description;  // the share cards' description
  // Every format's sound brought to LoudnessTarget by one gain (and the true-peak limiter), measured
  // once from the source's sound; a format that would be a copy of the source is transcoded then.
  bool NormaliseLoudness = false;
  ZaZorivOD::TLoudnessTarget LoudnessTarget = {};
  // An adaptive-streaming ladder (HLS in fragmented MP4, Html5HlsFolder) and its loader on the page;
  // off by default. The page plays it where the browser can, else the formats asked for.
  bool Hls = false;
  // The formats' runs one after another, even where the cores would take two at once; the files and
  // the messages are the same either way.
  bool FormatsInTurn = false;
};

// One item of a batch.
class VADIROZEV_API THtml5ConfigObj : public Rtl::TObject {
 public:
  THtml5Config Config;
};

class THtml5ConvertThread;
class THtml5Thumbnails;
class TRunAhead;
struct THtml5Track;

// Runs one publishing job on the calling thread.
class VADIROZEV_API THtml5Converter : public TJobWorker {
 public:
  THtml5Config Config;
  THtml5ConvertThread* Thread = nullptr;  // nullptr: the host drives the worker and gets its closing message
  int32_t Index = 0;                      // batch position, carried by the progress messages
  std::unique_ptr<ZaZorivOD::TVideoOutputInfo> OutputInfo;
  int32_t VideoWidth = 0;  // the source's frame size in square pixels, as it is shown
  int32_t VideoHeight = 0;
  double FrameRate = 0;
  int64_t Duration = 0;

  THtml5Converter();
  ~THtml5Converter() override;

  void StartConvert();

  bool NeedClip() const;
  void FixClip();
  bool ConvertToVF(TVideoFormat Format, const WideString& OutFile);
  void SetInputOutput(TVideoFormat Format, const WideString& OutFile);
  void SetOutputOption(ZaZorivOD::TOutputOptions& Options, TVideoFormat Format);

  void FixPosterPTS();
  void MakePosterImage(const AnsiString& FileName);

  void MakeHtmlFile(const AnsiString& RelPath, const AnsiString& MediaName);
  void CopyResourceFiles(const AnsiString& DestDir);

  void LogError(const WideString& Msg);
  void PostProgressMsg() override;
  void PostFinishMsg();
  void PostErrorMsg();
  void PostCancelMsg();

 protected:
  ZiVovarivo::TLog* JobLog() const override { return Config.Log; }
  const Rtl::TThread* JobThread() const override;

 private:
  // The steps of StartConvert, in the job's order.
  void CountSteps();
  // The encoder set up, its libraries loaded, the source probed and the clip corrected; false when the
  // job ends here, its error posted.
  bool ProbeSource();
  // The caption and chapter tracks; false when the job ends here, its error posted.
  bool MakeTextTracks(const WideString& MediaPath);
  void MakePoster(const WideString& MediaPath);
  // The gain that brings the source's sound (of the clip) to the target, from a reading of its sound
  // alone.
  void MeasureSource();
  void MakeFormats(const WideString& MediaPath);
  // Whether the formats' runs go on side by side: two or more are encoded, the cores are shared, and
  // nothing holds them to the job's thread (the record's hook, the thumbnails, an error already set).
  bool FormatsSideBySide() const;
  // The run of Format started ahead of its turn; its finished file is held under a temporary name.
  std::unique_ptr<TRunAhead> StartFormatRun(TVideoFormat Format, const WideString& OutFile);
  // The turn of a run started ahead: what ConvertToVF does for a transcoded format, with the run's
  // events taken from where they were held, and its file put in place only when the run succeeded.
  void TakeTurn(TRunAhead& Run, const WideString& OutFile);
  // Builds the task of a format's run on On, writing OutFile with Options: false when it cannot be
  // built, its text handed to Fail. Note gets the line the building logs.
  bool BuildTask(TFFEncoder& On, const ZaZorivOD::TOutputOptions& Options, const AnsiString& OutFile,
                 const std::function<void(const WideString&)>& Note,
                 const std::function<void(const WideString&)>& Fail) const;
  // The thumbnail sheets, from the MP4's run or else from a decode of their own.
  void MakeThumbnails(const WideString& MediaPath);
  // The streaming ladder (Html5Hls.cpp).
  void MakeLadder(const WideString& MediaPath);
  // The support files and the page, then the closing message (or the error or cancel message).
  void MakePage(const AnsiString& HtmlFile, const AnsiString& MediaDir);

  // Whether Format is published as a copy of the source rather than transcoded.
  bool CopiesSource(TVideoFormat Format) const;
  // The type attribute's value of the page's source for the published file of Format: its MIME type
  // with the codecs of its streams as written.
  AnsiString SourceType(TVideoFormat Format);
  // The share-card tags of the page's head; empty without a base URL.
  AnsiString ShareCardTags(const AnsiString& RelURL, const AnsiString& MediaURL, const AnsiString& Title,
                           int32_t Width, int32_t Height) const;

  // Whether the run of Format hands its frames to the thumbnails.
  bool TakesThumbnails(TVideoFormat Format) const;

  bool FSourceReadsThrough = true;   // false once reading the source through met a problem
  std::vector<THtml5Track> FTracks;  // the page's tracks, as their files are written
  std::unique_ptr<THtml5Thumbnails> FThumbnails;
};

// The media folder of the publication Config describes: the page's name with the extension ".files",
// and a closing separator.
VADIROZEV_API WideString Html5MediaFolder(const THtml5Config& Config);
// The file the publication Config describes writes for the video format Format, in its media folder.
VADIROZEV_API WideString Html5MediaFile(const THtml5Config& Config, TVideoFormat Format);
// Every file the publication writes: the page, then in its media folder the poster, the formats asked
// for, the support files, and every caption, chapter and thumbnail file it may write. A host may test
// them before the job, or remove them after a failure.
VADIROZEV_API std::vector<WideString> Html5OutputFiles(const THtml5Config& Config);

// Every file the publication Config describes reads: the source, its caption files and its chapters.
VADIROZEV_API std::vector<WideString> Html5InputFiles(const THtml5Config& Config);

// Whether Tag is a well-formed BCP 47 language tag ("en", "pt-BR", "zh-Hant-TW", "sr-Latn", "x-klingon"),
// as a caption's language must be.
VADIROZEV_API bool IsLanguageTag(const AnsiString& Tag);

// Runs the job in Config, or each job added with AddConfig in turn, on a thread of its own.
class VADIROZEV_API THtml5ConvertThread : public TJobThread {
 public:
  std::unique_ptr<std::vector<std::unique_ptr<THtml5ConfigObj>>> ConfigList;  // nullptr until AddConfig
  int32_t Index = 0;  // position of the job being converted
  int32_t Count = 0;  // jobs in the batch; 0 for a single job
  THtml5Config Config;

  THtml5ConvertThread();
  // Stops a job still running (as a cancellation) and waits for the thread.
  ~THtml5ConvertThread() override;

  // Appends a copy of Config to the batch; call before Start.
  void AddConfig(const THtml5Config& JobConfig);
  bool BatchMode() const;

  void PostFinishMsg() override;
  void PostErrorMsg() override;
  void PostCancelMsg() override;

 protected:
  void SafeExecute() override;
  void SingleConvert();
  void SafeDestroy() override;
  ZiVovarivo::TLog* JobLog() const override { return Config.Log; }
};

// Which browsers play which published format, from which version on.
struct TBrowser {
  AnsiString ShortName;
  AnsiString FullName;
};

struct THtml5Support {
  AnsiString VF;          // "WebM", "MP4", "OGG" or "Flash"
  AnsiString Browser;     // a ShortName of All_Browsers
  AnsiString MinVersion;  // dotted; empty for Flash
};

extern VADIROZEV_API const std::array<TBrowser, 6> All_Browsers;
extern VADIROZEV_API const std::array<THtml5Support, 10> All_Html5_Supports;

// The full name of a browser (case ignored), or empty text.
VADIROZEV_API AnsiString BroswerFullname(const AnsiString& Name);
// One "FullName Version+" line per browser that plays VF, lines joined by CR LF.
VADIROZEV_API AnsiString VFSupportBroswers(const AnsiString& VF);
// The number of video files the job makes (MP4 also for Flash).
VADIROZEV_API int32_t Html5VFCount(const THtml5Config& Config);
// True when Browser plays one of the ";"-separated Formats; MinVersion: the lowest version that does.
VADIROZEV_API bool CheckFormatsSupport(const AnsiString& Formats, const AnsiString& Browser,
                                       AnsiString& MinVersion);

}  // namespace VaDirozEv
