// VADIROZEV_API marks the names that the shared library exports. Everything else is built with hidden
// visibility: the engine's internals stay inside the library, and a host sees only what the installed
// headers declare.
#pragma once

#define VADIROZEV_API __attribute__((visibility("default")))
