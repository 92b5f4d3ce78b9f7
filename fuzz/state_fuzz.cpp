// The state file loaders: the first byte picks a file of the state directory, the rest is its
// content. The board either starts over it or stops with a StateError, and the file is left as
// it was either way (a board that starts writes nothing before a request asks it to).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "fuzz_input.h"

namespace {

constexpr const char* kFiles[] = {"variables.bin",  "cmos.bin",     "capsule.bin",       "cpu-ratios.bin",
                                  "oc-mailbox.bin", "gt-ratio.bin", "vr-controller.bin", "rail-controller.bin",
                                  "flash.bin",      "version_floor"};

// One directory per process, with a whole flash made once, so each input starts a board
// without writing 16 MB; removed when the process ends, since every run leaves 33 MB in it.
struct StateDirectory {
  std::string path = "/tmp/state_fuzz." + std::to_string(getpid());

  StateDirectory() {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    board::Board fresh({.settings = {"flash.erased=true"}, .stateDirectory = path});
    std::filesystem::copy_file(path + "/flash.bin", path + "/flash.whole");
  }
  ~StateDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& stateDirectory() {
  static const StateDirectory dir;
  return dir.path;
}

std::vector<uint8_t> contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = stateDirectory();
  FuzzInput in{data, size};
  std::string name = kFiles[in.take<uint8_t>() % std::size(kFiles)];
  std::vector<uint8_t> bytes = in.rest();
  for (const char* f : kFiles)
    if (std::string(f) != "flash.bin") std::filesystem::remove(dir + "/" + f);
  // The whole flash goes back only after an input replaced it.
  static bool flashReplaced = false;
  if (flashReplaced)
    std::filesystem::copy_file(dir + "/flash.whole", dir + "/flash.bin",
                               std::filesystem::copy_options::overwrite_existing);
  flashReplaced = name == "flash.bin";
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  try {
    board::Board b({.stateDirectory = dir});
  } catch (const board::StateError&) {
  }
  if (contents(path) != bytes) std::abort();
  return 0;
}
