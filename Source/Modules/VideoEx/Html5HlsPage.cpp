// What the page and its media folder carry for the streaming ladder.
#include "Modules/VideoEx/Html5HlsPage.h"

#include "Platform/Rtl/Format.h"
#include "Platform/ZaZorivOD/HlsLadder.h"
#include "Platform/ZiVovarivo/Files.h"

namespace VaDirozEv {

using Rtl::WideToUtf8;

AnsiString HlsSourceElement(const THtml5Config& Config, const AnsiString& MediaURL) {
  if (!Config.Hls) return "";
  return Rtl::Format("\r\n<source src=\"%s.hls/%s\" type=\"application/vnd.apple.mpegurl\" />",
                     {MediaURL, AnsiString(ZaZorivOD::HlsMasterName)});
}

AnsiString HlsScriptLines(const THtml5Config& Config, const AnsiString& RelURL) {
  if (!Config.Hls) return "";
  return Rtl::Format(
      "<script src=\"%shls.min.js\" type=\"text/javascript\"></script>\r\n"
      "<script src=\"%shlsload.js\" type=\"text/javascript\"></script>",
      {RelURL, RelURL});
}

void AddHlsTypes(const THtml5Config& Config, const AnsiString& MediaDir) {
  if (!Config.Hls) return;
  const AnsiString Published = MediaDir + ".htaccess";
  ZiVovarivo::SaveTextFile(ZiVovarivo::GetFileText(Published) +
                               ZiVovarivo::GetFileText(WideToUtf8(Config.ResPath) + "hls.htaccess"),
                           Published);
}

}  // namespace VaDirozEv
