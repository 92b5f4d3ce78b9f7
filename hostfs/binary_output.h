#pragma once
// A Windows tool prints the same bytes as the native one: standard output and error in binary
// mode, with no CR before each line feed. Nothing to do elsewhere.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace hostfs {

inline void binaryStandardOutput() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace hostfs
