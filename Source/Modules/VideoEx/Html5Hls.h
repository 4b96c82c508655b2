// HTML5 publishing's streaming part: the HLS ladder of a publication, its files, and what the page
// carries for it (the ladder's source element, hls.js and its loader).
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

// The video element's source for the master playlist (first, so a browser that plays HLS takes it),
// for a page whose media files begin with MediaURL; empty when Config asks for no ladder.
AnsiString HlsSourceElement(const THtml5Config& Config, const AnsiString& MediaURL);

// Adds the ladder's MIME types (the resource hls.htaccess) to the .htaccess published in MediaDir.
void AddHlsTypes(const THtml5Config& Config, const AnsiString& MediaDir);

// The page's script lines for the ladder, for support files under RelURL; empty without a ladder.
AnsiString HlsScriptLines(const THtml5Config& Config, const AnsiString& RelURL);

}  // namespace VaDirozEv
