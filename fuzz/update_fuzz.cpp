// The capsule and image checks and the update that follows them, over a capsule and a flash
// changed at arbitrary places: a board whose flash holds the current firmware, with the input's
// first patches, takes the newer capsule with the rest, in the input's scenario. The patched
// capsule is signed again with the test key (unless the input says to leave it as patched), so
// that the board's secure update accepts it and the write sequence runs. Input: the scenario,
// caller identifier, flags word, a byte whose bit 0 asks for the update after the check and bit 1
// leaves the capsule unsigned, how many patches go to the flash, then the patches.
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <sstream>

#include "acpi/acpi_locator.h"
#include "board/board.h"
#include "board/machine/host_fault.h"
#include "capsule_signature.h"
#include "fuzz_input.h"
#include "halvek_board.h"
#include "rom_files.h"
#include "scenario.h"
#include "tamarack/internal.h"

namespace {

namespace cs = capsule_signing;

// The capsule each input patches: one copy of the newer capsule that stays mapped, with a page
// that cannot be read on either side, so that what the library reads past the capsule faults as
// it would past a heap buffer of exactly its size. Its pages stay read-only until written: the
// first store into one (a patch, or the library's own) makes it writable and marks it, and the
// next input starts again from the capsule by copying back the marked pages only.
class CapsuleBuffer {
 public:
  explicit CapsuleBuffer(const std::vector<uint8_t>& capsule) : capsule_(capsule) {
    static_assert(ZUNA_CAPSULE_SIZE % PAGE == 0, "the buffer ends at a page boundary");
    void* p = mmap(nullptr, ZUNA_CAPSULE_SIZE + 2 * PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    bytes_ = static_cast<uint8_t*>(p) + PAGE;
    if (mprotect(bytes_, ZUNA_CAPSULE_SIZE, PROT_READ | PROT_WRITE) != 0) std::abort();
    std::memcpy(bytes_, capsule.data(), ZUNA_CAPSULE_SIZE);
    if (mprotect(bytes_, ZUNA_CAPSULE_SIZE, PROT_READ) != 0) std::abort();
    if (!board::chainFaultHandler(OnFault, previous_)) std::abort();
  }
  // The capsule as it came, in place of what the last input wrote to it.
  uint8_t* fresh() {
    for (size_t i = 0; i < dirtyCount_; ++i) {
      uint8_t* page = bytes_ + dirty_[i] * PAGE;
      std::memcpy(page, capsule_.data() + dirty_[i] * PAGE, PAGE);
      if (mprotect(page, PAGE, PROT_READ) != 0) std::abort();
      written_[dirty_[i]] = false;
    }
    dirtyCount_ = 0;
    return bytes_;
  }

 private:
  static constexpr size_t PAGE = 0x1000, PAGES = ZUNA_CAPSULE_SIZE / PAGE;

  // A store into a page not written yet; any other fault goes to the handler that was there.
  static void OnFault(int signal, siginfo_t* info, void* context) {
    uint8_t* at = static_cast<uint8_t*>(info->si_addr);
    if (at >= bytes_ && at < bytes_ + ZUNA_CAPSULE_SIZE && !written_[size_t(at - bytes_) / PAGE]) {
      size_t page = size_t(at - bytes_) / PAGE;
      written_[page] = true;
      dirty_[dirtyCount_++] = page;
      if (mprotect(bytes_ + page * PAGE, PAGE, PROT_READ | PROT_WRITE) == 0) return;
    }
    board::passFaultOn(previous_, signal, info, context);
  }

  const std::vector<uint8_t>& capsule_;
  static inline uint8_t* bytes_ = nullptr;
  static inline std::array<bool, PAGES> written_{};
  static inline std::array<size_t, PAGES> dirty_{};
  static inline size_t dirtyCount_ = 0;
  static inline struct sigaction previous_ = {};
};

// What every input starts from, made once per process: the newer capsule, the digests of its
// blocks and the key.
struct Baseline {
  const std::vector<uint8_t>& capsule = RomFile("board-newer.cap");
  std::vector<cs::Digest> blocks;
  cs::PrivateKey key;
  CapsuleBuffer buffer{capsule};

  Baseline() {
    std::ifstream in(FUZZ_SIGNING_KEY);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (capsule.size() != ZUNA_CAPSULE_SIZE || !cs::parsePrivateKey(text.str(), key, error)) std::abort();
    for (size_t b = 0; b < cs::blockCount(capsule.size()); ++b) blocks.push_back(cs::blockDigest(capsule, b));
  }
};

// Signs the capsule again, hashing only the blocks a patch touched (the record's block among them).
void Sign(const Baseline& base, uint8_t* image, const std::vector<bool>& touched) {
  std::span<uint8_t> capsule(image, ZUNA_CAPSULE_SIZE);
  cs::writeRecord(base.key.publicKey, 0, capsule);
  std::vector<cs::Digest> blocks = base.blocks;
  for (size_t b = 0; b < blocks.size(); ++b)
    if (b == 0 || touched[b]) blocks[b] = cs::blockDigest(capsule, b);
  // Ed25519 signatures are deterministic: a capsule patched as one met lately takes its
  // signature. A table of fixed size: an input that leaves allocations behind makes the fuzzer
  // look for leaks in the whole heap.
  struct Signed {
    cs::Digest digest;
    cs::Signature value;
    bool valid;
  };
  static std::array<Signed, 4096> signatures;
  cs::Digest digest = cs::capsuleDigest(blocks);
  Signed& at = signatures[(digest[0] | digest[1] << 8) % signatures.size()];
  if (!at.valid || at.digest != digest) {
    std::string error;
    if (!cs::signDigest(base.key, digest, at.value, error)) std::abort();
    at.digest = digest;
    at.valid = true;
  }
  std::memcpy(capsule.data() + cs::SIGNATURE_VALUE_OFFSET, at.value.data(), at.value.size());
}

// Building a board costs far more than starting its flash and firmware again, so the boards are
// kept, one for each set of scenario switches: the five switches make 32 boards, some 35 MB each
// (a flash and the capsule its firmware holds), and the fuzzer soon meets them all. The knobs
// that refuse the nth mapping, allocation or flash operation are set afresh on the kept board
// and count from the input's start, as from a power-on; its flash is filled again with the
// current firmware and its firmware forgets the capsule it was given. The rest stays as the
// inputs before left it, as on a machine that stays up: the devices, and the window's pages that
// kept their bytes, which stay fetched.
board::Board& BoardFor(const std::vector<std::string>& settings) {
  constexpr size_t KEPT = 32;
  static std::list<std::pair<std::vector<std::string>, std::unique_ptr<board::Board>>> kept;
  std::vector<std::string> switches;
  // Each at its power-on value unless the input's scenario names it.
  std::map<std::string, std::string> counted = {{"memory.fail_map_nth", "0"},
                                                {"memory.fail_alloc_nth", "0"},
                                                {"flash.fail_erase_nth", ""},
                                                {"flash.fail_write_nth", ""},
                                                {"flash.bad_blocks", ""}};
  for (const std::string& s : settings) {
    size_t eq = s.find('=');
    auto it = counted.find(s.substr(0, eq));
    if (it != counted.end())
      it->second = s.substr(eq + 1);
    else
      switches.push_back(s);
  }
  auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == switches; });
  if (it == kept.end()) {
    if (kept.size() == KEPT) kept.pop_back();
    kept.emplace_front(switches, std::make_unique<board::Board>(board::BoardOptions{.settings = switches}));
    // The board finds the current firmware in out/rom itself, read once per process: naming it
    // in flash.rom_image would read the file again at every start of the flash. The boards
    // made after the first hold the copy it read.
    static bool checked = false;
    const std::vector<uint8_t>& rom = RomFile("board.rom");
    if (!checked && !std::equal(rom.begin(), rom.end(), kept.front().second->flash().contents())) std::abort();
    checked = true;
  } else {
    kept.splice(kept.begin(), kept, it);
  }
  board::Board& b = *kept.front().second;
  for (const auto& [knob, value] : counted)
    if (!b.machine().knobs().set(knob, value).empty()) std::abort();
  b.flash().refill();
  b.firmware().powerOn();
  b.machine().restartCounts();
  b.machine().log().clear();
  b.machine().events().clear();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Baseline base;
  FuzzInput in{data, size};
  std::vector<std::string> settings =
      Scenario(in, {"secure.offered=false", "secure.refuse_signature=true", "acpi.publish_kpfb=false",
                    "host.firmware_table_service=absent", "flash.fail_erase_nth=2,40", "flash.fail_write_nth=3,50",
                    "flash.bad_blocks=0x564000,0x690000", "pm.gbl_en=false"});
  uint16_t caller = in.take<uint16_t>();
  uint32_t flags = in.take<uint32_t>();
  uint8_t how = in.take<uint8_t>();
  bool write = how & 1, leaveUnsigned = how & 2;
  size_t flashPatches = in.take<uint8_t>() % 4;

  board::Board& b = BoardFor(settings);
  // Each sector a patch touches is erased and programmed again with the patched contents.
  ForEachPatch(in, board::FLASH_SIZE, 0, flashPatches, [&](size_t offset, const std::vector<uint8_t>& patch) {
    if (patch.empty()) return;
    board::SpiFlash& flash = b.flash();
    constexpr size_t SECTOR = board::FLASH_SECTOR_SIZE;
    size_t first = offset & ~(SECTOR - 1), end = (offset + patch.size() + SECTOR - 1) & ~(SECTOR - 1);
    std::vector<uint8_t> sectors(flash.contents() + first, flash.contents() + end);
    std::copy(patch.begin(), patch.end(), sectors.begin() + ptrdiff_t(offset - first));
    // The scenario's refused operations count these too: a refused patch is left out.
    if (flash.erase(uint32_t(first), uint32_t(sectors.size())))
      (void)flash.program(uint32_t(first), sectors.data(), uint32_t(sectors.size()));
  });
  uint8_t* image = base.buffer.fresh();
  std::vector<bool> touched(base.blocks.size());
  ForEachPatch(in, ZUNA_CAPSULE_SIZE, 0x1000, SIZE_MAX, [&](size_t offset, const std::vector<uint8_t>& patch) {
    std::copy(patch.begin(), patch.end(), image + offset);
    for (size_t at = offset; at < offset + patch.size(); at += cs::DIGEST_BLOCK) touched[at / cs::DIGEST_BLOCK] = true;
    if (!patch.empty()) touched[(offset + patch.size() - 1) / cs::DIGEST_BLOCK] = true;
  });
  if (!leaveUnsigned) Sign(base, image, touched);

  halvek::attach(b);
  AcpiLocatorForget();
  tamarack_forget_platform();
  tamarack_forget_secure_answer();
  ZUNA_caller_id = caller;
  ZUNA_block_count = 0;
  // An update writes only what a check of the same bytes accepted, as a host does it: the check
  // loads the capsule into the firmware, the update installs it.
  if (ZUNA_check_bios_image(image, 0, flags) == 0 && write) ZUNA_update_bios_firmware(image, 0, flags);
  tamarack_forget_platform();
  if (b.machine().openMappings() != 0 || b.machine().openAllocations() != 0) std::abort();
  halvek::detach();
  return 0;
}
