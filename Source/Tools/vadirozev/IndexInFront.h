// An MP4 whose index lies at its end, rewritten with the index in front: its streams copied packet for
// packet, so that the page's copy plays while it loads and keeps the source's picture and sound.
#pragma once

#include <string>

namespace Host {

// Writes Source's picture and sound, as they are, to Target (an MP4 with its index in front), with the
// libraries of LibPath. False when a stop signal ended it (Target is then not written); TInputError when
// the file cannot be rewritten.
bool RewriteIndexInFront(const std::string& Source, const std::string& Target, const std::string& LibPath);

}  // namespace Host
