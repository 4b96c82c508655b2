// HTML5 publishing's streaming part, as a host sees it: the folder of a publication's HLS ladder and
// the support files the page needs for it.
#pragma once

#include "Modules/VideoEx/Html5Classes.h"
#include "Platform/Export.h"

namespace VaDirozEv {

// The ladder's folder in the media folder ("<media name>.hls/", with its separator): the master
// playlist, and each rendition's playlist and segments. Empty when Config asks for no ladder.
VADIROZEV_API WideString Html5HlsFolder(const THtml5Config& Config);

// Support files the page needs for the ladder, by the same name in the resource and media folders:
// hls.js and its licence, and the loader that starts it.
inline constexpr const char* HlsSupportFiles[] = {"hls.min.js", "hls.js.LICENSE", "hlsload.js"};

}  // namespace VaDirozEv
