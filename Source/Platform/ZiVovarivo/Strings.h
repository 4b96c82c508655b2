// Text helpers of the utility library.
#pragma once

#include "Platform/Rtl/Classes.h"

namespace ZiVovarivo {

using Rtl::AnsiString;
using Rtl::TStringList;

// Appends the pieces of Text between occurrences of Delim to List, in order, empty pieces included
// ("a;;b" gives a, "", b; "a;" gives a, ""); an empty Text gives none and an empty Delim the whole Text.
// ClearList empties List first.
void DivStrToList(const AnsiString& Text, const AnsiString& Delim, TStringList& List, bool ClearList);
// Removes the last Count bytes (all of them when Count exceeds the length; nothing when Count <= 0).
void DeleteEnd(AnsiString& Text, int Count);
// Compares dotted versions part by part as whole numbers (a missing part counts as 0, so "3.1" equals
// "3.1.0"; each part's leading digits are its number). Negative when A is the lower version, 0 when
// equal, positive when higher.
int CompareVersion(const AnsiString& A, const AnsiString& B);
// A new random GUID text, lower-case "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx": no braces, safe in a file name.
AnsiString CreateNewGUID();

}  // namespace ZiVovarivo
