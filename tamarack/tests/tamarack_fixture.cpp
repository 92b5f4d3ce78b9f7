/*
 * Builds a simulated board around a ROM image for each test and takes it down again. Boot writes
 * the image to a file of the test's own, constructs the board from it, attaches the driver layer
 * and clears the library's process-wide state, so that tests in one process do not affect each
 * other. The log mark it sets last is where the access queries start.
 */
#include "tamarack_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "acpi/acpi_locator.h"
#include "halvek_board.h"
#include "tamarack/internal.h"

// Whole 16 MB images are read many times over: in one piece, not character by character.
Bytes ReadFile(const std::string& path) {
  // Opening at the end lets tellg give the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
  return bytes;
}

const Bytes& RomFile(const char* name) {
  static std::map<std::string, Bytes> cache;
  auto [it, fresh] = cache.try_emplace(name);
  // A failed read is cached too, so later calls fail the expectation without trying again.
  if (fresh) {
    const char* dir = std::getenv("ROM_DIR");
    it->second = ReadFile(std::string(dir ? dir : TAMARACK_ROM_DIR) + "/" + name);
  }
  EXPECT_FALSE(it->second.empty()) << name << " is missing; the rom build makes it";
  return it->second;
}

// The top byte is widened first, as shifting it as an int could reach the sign bit.
uint32_t Le32(const uint8_t* at) { return uint32_t(at[0]) | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; }

int64_t Find(const Bytes& image, const char* text, size_t from, size_t to) {
  size_t n = std::strlen(text);
  // A match must lie wholly before the clamped end.
  to = std::min(to, image.size());
  for (size_t i = from; i + n <= to; ++i)
    if (std::memcmp(image.data() + i, text, n) == 0) return int64_t(i);
  return -1;
}

void TamarackTest::SetUp() {
  const char* tmp = std::getenv("TEST_TMPDIR");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + ".rom";
  for (char& c : name)
    if (c == '/') c = '_';
  romPath = std::string(tmp ? tmp : "/tmp/") + name;
}

void TamarackTest::Boot(const Bytes& rom, std::vector<std::string> settings) {
  // A test may boot repeatedly; each earlier board gets its leak check here.
  if (b) TearDown();
  const Bytes& image = rom.empty() ? RomFile("board.rom") : rom;
  const std::string& path = romPath;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  settings.insert(settings.begin(), "flash.rom_image=" + path);
  b = std::make_unique<board::Board>(board::BoardOptions{.settings = std::move(settings)});
  std::remove(path.c_str());
  halvek::attach(*b);
  AcpiLocatorForget();
  tamarack_forget_platform();
  tamarack_forget_secure_answer();
  tamarack_forget_state();
  ZUNA_caller_id = 0x0100;
  ZUNA_block_count = 0;
  std::memset(ZUNA_message, 0, sizeof ZUNA_message);
  mark = b->machine().log().mark();
}

void TamarackTest::TearDown() {
  if (!b) return;
  // Cached platform state goes first, while the board still exists, so that only leaked mappings
  // are counted.
  tamarack_forget_platform();
  EXPECT_EQ(b->machine().openMappings(), 0u) << "a mapping outlived its channel";
  halvek::detach();
  b.reset();
}

std::vector<board::Access> TamarackTest::Smis(int value) {
  std::vector<board::Access> out;
  for (const auto& a : Of(board::AccessKind::Smi))
    if (value < 0 || a.value == uint64_t(value)) out.push_back(a);
  return out;
}
