#pragma once
#include <string>
#include <vector>

namespace board {

// The board's files are named with host paths. A Windows build running under Wine is handed
// Unix paths through the environment; it reaches them through the drive that maps the root.
inline std::string hostPath(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
  return path;
}

// Where a file the build delivers with the programs may be, in the order to look: beside the
// module the board runs in (the program, or the driver library under Wine), in the `rom` folder
// next to it (the build's, or the Windows installation's), in the installed data folder
// (bin/../share/kestrel), and where the build left it.
std::vector<std::string> deliveredFileCandidates(const std::string& folder, const std::string& name);

}  // namespace board
