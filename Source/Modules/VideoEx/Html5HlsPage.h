// HTML5 publishing: what the page and its media folder carry for the streaming ladder (the ladder's
// source element, the lines that load hls.js and its loader, the server's MIME types).
#pragma once

#include "Modules/VideoEx/Html5Classes.h"

namespace VaDirozEv {

// The video element's source for the master playlist (first, so a browser that plays HLS takes it),
// for a page whose media files begin with MediaURL; empty when Config asks for no ladder.
AnsiString HlsSourceElement(const THtml5Config& Config, const AnsiString& MediaURL);

// The page's script lines for the ladder, for support files under RelURL; empty without a ladder.
AnsiString HlsScriptLines(const THtml5Config& Config, const AnsiString& RelURL);

// Adds the ladder's MIME types (the resource hls.htaccess) to the .htaccess published in MediaDir.
void AddHlsTypes(const THtml5Config& Config, const AnsiString& MediaDir);

}  // namespace VaDirozEv
