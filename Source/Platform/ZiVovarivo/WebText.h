// Text that goes into a web page: escaped for where it lands, so that a title, a name or a link is
// shown as it was given and never read as markup, and a file name keeps its link working.
#pragma once

#include "Platform/Rtl/SysUtils.h"

namespace ZiVovarivo {

using Rtl::AnsiString;

// Text for an element's content or an attribute value: & < > " and ' as character references.
AnsiString HtmlEscape(const AnsiString& Text);

// A relative path (folders joined by "/") for a URL: what would break the URL (blanks, quotes, < > & # ?
// % : \ and control characters) percent-encoded, everything else kept, UTF-8 letters too, so that a page
// with accented names keeps working and no name reads as a scheme, a query or a fragment.
AnsiString UrlPathEncode(const AnsiString& Path);

// The scheme of a URL in lower case, as a browser reads it (blanks and controls around it ignored,
// tabs and line breaks within it too); empty for a relative URL.
AnsiString UrlScheme(const AnsiString& Url);

}  // namespace ZiVovarivo
