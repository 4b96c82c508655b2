// vadirozev demo: makes a 10 s test video (a moving picture with a tone) with the pack itself and
// publishes it as publish does by default (MP4 and AV1), with a poster and the player's controls.
#include <cstdio>
#include <filesystem>

#include "Commands.h"
#include "DemoSource.h"
#include "Interrupt.h"
#include "Paths.h"

namespace Host {

namespace {

class TDemoCommand final : public TCommand {
 public:
  explicit TDemoCommand(CLI::App& Parent) {
    App = Parent.add_subcommand("demo", "Make a test video and publish it as a web page in DIR");
    App->add_option("DIR", FFolder, "Folder of the demo page (default: demo)");
    AddCommonOptions(*this, FCommon);
  }

  TExitStatus Run(TReporter& Reporter) override {
    const std::string Root = AbsolutePath(FFolder);
    CheckWritableFolder(Root, "DIR", !Reporter.DryRun());
    const std::string LibPath =
        FCommon.LibPath.empty() ? "" : WithTrailingDelim(AbsolutePath(FCommon.LibPath));
    const std::string Source = Root + "/demo-source.mkv";
    const std::string Page = Root + "/index.html";

    THtml5ConvertThread Thread;
    THtml5Config& Config = Thread.Config;
    Config.LibPath = Utf8ToWide(LibPath);
    Config.ResPath = Utf8ToWide(DefaultResourceFolder());
    Config.InputFile = Utf8ToWide(Source);
    Config.InputFormat = vfMKV;
    Config.HtmlFile = Utf8ToWide(Page);
    Config.MP4 = Config.AV1 = true;  // the set publish makes by default: it plays in every current browser
    Config.Controls = true;
    Config.Title = u"VaDirozEv demo";
    Config.MediaName = u"demo";
    Config.Quality = vqNormal;
    Config.PosterPTS = 3000000;

    const std::vector<std::string> Files = PublicationFiles(Config);
    std::vector<std::string> Written = PublicationWrites(Config);
    Written.push_back(Source);
    CheckRunFiles({{"", {}, Written, WideToUtf8(Config.ResPath)}}, {{}, FCommon.LogFile});
    Reporter.Plan("demo: a 10 s test video " + Source + ", published as " + Page + " with MP4 and AV1");
    if (Reporter.DryRun()) return ExitSuccess;
    std::vector<std::string> Existing = Files;
    Existing.push_back(Source);
    if (!FCommon.LogFile.empty()) Existing.push_back(FCommon.LogFile);
    CheckOverwrite(Existing, FCommon.Overwrite);
    TJobRunner Runner(Reporter, FCommon.LogFile);
    Runner.Address(Config);

    const TJobItem SourceItem{"demo-source.mkv", ""};  // the reporter shows it until the page's job begins
    Reporter.Begin(SourceItem, 0, 0);
    MakeDemoSource(Source, TDemoSourceRecipe(), LibPath, DefaultTempFolder(), Reporter);
    Reporter.EndLine();
    return Runner.Run(
        Thread, {{"index.html", "Demo page: " + Page, Files, nullptr, nullptr, PublicationStages(Config)}},
        false);
  }

 private:
  TCommonOptions FCommon;
  std::string FFolder = "demo";
};

}  // namespace

std::unique_ptr<TCommand> AddDemoCommand(CLI::App& Parent) {
  return std::make_unique<TDemoCommand>(Parent);
}

}  // namespace Host
