#include "board/machine/state_store.h"

#include <cstdio>
#include <stdexcept>

#include "board/machine/host_path.h"

namespace board {

std::string StateStore::pathOf(const std::string& name) const { return hostPath(directory_ + "/" + name); }

bool StateStore::load(const std::string& name, std::vector<uint8_t>& bytes) const {
  if (!persistent()) return false;
  std::FILE* f = std::fopen(pathOf(name).c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
  size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return got == bytes.size();
}

void StateStore::save(const std::string& name, const uint8_t* data, size_t size) const {
  if (!persistent()) return;
  std::FILE* f = std::fopen(pathOf(name).c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write board state " + pathOf(name));
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write board state " + pathOf(name));
}

void StateStore::saveRange(const std::string& name, size_t offset, const uint8_t* data, size_t size) const {
  if (!persistent()) return;
  std::FILE* f = std::fopen(pathOf(name).c_str(), "r+b");
  if (!f) throw std::runtime_error("cannot update board state " + pathOf(name));
  bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot update board state " + pathOf(name));
}

}  // namespace board
