#pragma once
// Files the programs read from outside (capsules, images, modules, board files, the board's
// state) must be regular files: a directory cannot be read as one, and opening a FIFO or a
// device would wait for a writer or read without end.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace hostfs {

// What the path names when it is not a regular file ("a directory", "a FIFO", ...); empty for
// a regular file or for nothing at all, which the caller's open reports in its own words.
// Under Wine a FIFO looks like an empty file, and opening it does not wait: the caller's size
// check refuses it.
inline std::string notRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a directory";
#ifdef S_ISFIFO
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
#endif
#ifdef S_ISSOCK
  if (S_ISSOCK(st.st_mode)) return "a socket";
#endif
  if (S_ISCHR(st.st_mode)) return "a device";
  return "not a regular file";
}

}  // namespace hostfs
