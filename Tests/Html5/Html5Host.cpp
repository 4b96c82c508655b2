#include "Html5/Html5Host.h"

#include <turbojpeg.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Support/TestMedia.h"

namespace VaDirozEv::Html5Test {

THtml5Config JobConfig(const TTempFolder& Folder, const std::string& InputFile, WinApi::HWND Window) {
  THtml5Config Config;
  Config.ResPath = Rtl::Utf8ToWide(VADIROZEV_SOURCE_DIR "/Resources/Html5/");
  Config.InputFile = Rtl::Utf8ToWide(InputFile);
  Config.InputFormat = ZaZorivOD::vfMOV;
  Config.HtmlFile = Rtl::Utf8ToWide(Folder / "intro.html");
  Config.MediaName = u"clip";
  Config.Title = u"Test publication";
  Config.MsgHandle = Window;
  Config.FinishMsgID = kFinish;
  Config.ProgressMsgID = kProgress;
  Config.ErrorMsgID = kError;
  Config.CancelMsgID = kCancel;
  return Config;
}

std::string MakeSource(const TTempFolder& Folder, const std::string& Name, int Width, int Height,
                       double Seconds) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Width = Width;
  Recipe.Height = Height;
  Recipe.Duration = Seconds;
  Recipe.Audio = true;
  if (Name.ends_with(".ogv")) Recipe.Format = "ogg";
  TestSupport::MakeMedia(Folder / Name, Recipe);
  return Folder / Name;
}

std::string MediaFolder(const TTempFolder& Folder) {
  return Folder / "intro.files/";
}

Rtl::TBitmap ReadJpeg(const std::string& Path) {
  Rtl::TBitmap Bitmap;
  const std::string Bytes = ReadFile(Path);
  const std::unique_ptr<void, int (*)(tjhandle)> Decompressor(tjInitDecompress(), tjDestroy);
  int Width = 0, Height = 0, Subsampling = 0, Colorspace = 0;
  auto* Data = reinterpret_cast<const unsigned char*>(Bytes.data());
  if (Bytes.empty() || !Decompressor ||
      tjDecompressHeader3(Decompressor.get(), Data, Bytes.size(), &Width, &Height, &Subsampling,
                          &Colorspace) != 0) {
    return Bitmap;
  }
  Bitmap.SetSize(Width, Height, 24);
  if (tjDecompress2(Decompressor.get(), Data, Bytes.size(), Bitmap.ScanLine(0), Width, Bitmap.Stride(),
                    Height, TJPF_BGR, 0) != 0) {
    Bitmap.SetSize(0, 0, 24);
  }
  return Bitmap;
}

std::vector<std::string> FileNames(const std::string& Dir) {
  std::vector<std::string> Names;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir, Error)) {
    Names.push_back(Entry.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::vector<THostMessage> OfKind(const std::vector<THostMessage>& Messages, int32_t Msg) {
  std::vector<THostMessage> Result;
  for (const THostMessage& Message : Messages) {
    if (Message.Msg == static_cast<WinApi::UINT>(Msg)) Result.push_back(Message);
  }
  return Result;
}

}  // namespace VaDirozEv::Html5Test
