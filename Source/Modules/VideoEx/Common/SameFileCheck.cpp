#include "Modules/VideoEx/Common/SameFileCheck.h"

#include "Platform/ZiVovarivo/FileIdentity.h"

namespace VaDirozEv {

WideString OutputIsInputError(const std::vector<WideString>& Outputs, const std::vector<WideString>& Inputs) {
  for (const WideString& Output : Outputs) {
    for (const WideString& Input : Inputs) {
      if (ZiVovarivo::SameFile(Rtl::WideToUtf8(Output), Rtl::WideToUtf8(Input)))
        return u"The output \"" + Output + u"\" is the same file as the input \"" + Input + u"\"";
    }
  }
  return {};
}

}  // namespace VaDirozEv
