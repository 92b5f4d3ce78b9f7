#pragma once
// kestrel serve: the board's dashboard, a local web page and a JSON API over the same item
// library the other commands use, and over the update library for the firmware page.
#include <cstdint>
#include <string>

#include "brisol.h"

namespace kestrel_serve {

// The registrar's enumeration, as the host tool found it after loading the item library.
struct Registrar {
  uint32_t(BRISOL_API* count)(void);
  uint32_t(BRISOL_API* describe)(uint32_t index, void* info);
  uint32_t(BRISOL_API* get)(uint32_t index, void* status);
  uint32_t(BRISOL_API* set)(uint32_t index, void* status);
};

// Loads the item library; false with a message when it did not load.
using LoadRegistrar = bool (*)(Registrar& registrar, std::string& error);

// argv[0] is "serve". Returns the exit status: 0 stopped by a signal, 2 bad usage, 3 the
// library did not load, 1 the server could not start.
int Main(int argc, char** argv, LoadRegistrar load);

}  // namespace kestrel_serve
