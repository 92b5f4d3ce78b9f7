#pragma once
#include <string>

namespace board {

// The board's files are named with host paths. A Windows build running under Wine is handed
// Unix paths through the environment; it reaches them through the drive that maps the root.
inline std::string hostPath(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
  return path;
}

}  // namespace board
