/*
 * Builds the ordered list of places where a delivered file may lie, starting from the running
 * module's folder. No candidate is checked for existence here, so the caller has to try them in
 * turn.
 */
#include "board/machine/host_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace board {

namespace {
// The folder of the program, or of the library when the board lives in one.
std::string moduleFolder() {
  char path[4096] = {};
#ifdef _WIN32
  HMODULE self = nullptr;
  // The address of this very function selects the module that contains it, so a library finds its
  // own folder and not that of the program that loaded it.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&moduleFolder), &self) ||
      GetModuleFileNameA(self, path, sizeof path - 1) == 0)
    return {};
#else
  // readlink writes no terminator; the zeroed array and the byte held back supply it.
  if (readlink("/proc/self/exe", path, sizeof path - 1) <= 0) return {};
#endif
  std::string p(path);
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
}  // namespace

std::vector<std::string> deliveredFileCandidates(const std::string& folder, const std::string& name) {
  std::vector<std::string> out;
  std::string here = moduleFolder();
  if (!here.empty()) {
    out.push_back(here + "/" + name);
    out.push_back(here + "/../" + folder + "/" + name);
#ifdef BOARD_INSTALLED_DATA
    out.push_back(here + "/" BOARD_INSTALLED_DATA "/" + name);
#endif
  }
#ifdef BOARD_OUT_DIR
  out.push_back(hostPath(std::string(BOARD_OUT_DIR) + "/" + folder + "/" + name));
#endif
  return out;
}

}  // namespace board
