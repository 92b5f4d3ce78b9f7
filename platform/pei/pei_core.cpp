// The PEI core stand-in: reports the hand-off it received on the serial port and ends the run
// through the emulator's exit device, with one status when the hand-off holds together and
// another when it does not. Before that it says what the firmware after the boot block would
// tell first: which firmware this is, and whether the last update stopped part-way.
#include "flash_layout.h"
#include "formats/firmware_volume.h"
#include "identity_block.h"
#include "kit/io_lib.h"
#include "kit/print.h"
#include "pi_hand_off.h"
#include "regs/update_mark.h"

namespace {

using kit::DebugPrint;

constexpr uint16_t EXIT_PORT = 0xF4;
constexpr uint8_t EXIT_HAND_OFF_OK = 0x10;   // the emulator exits with 0x21
constexpr uint8_t EXIT_HAND_OFF_BAD = 0x11;  // and with 0x23
constexpr int MAX_PPIS = 64;

constexpr uint32_t FLASH_BASE = 0xFF000000;
constexpr board_identity::FLASH_REGION_ENTRY region(const char* name) { return *board_identity::findRegion(name); }
// The identity block lives in FV_BB, 8-aligned behind its marker file's header.
constexpr board_identity::FLASH_REGION_ENTRY FV_BB = region("FV_BB");
constexpr uint32_t FV_US_MAIN_OFFSET = region("FV_US_MAIN").offset;
constexpr board_identity::FLASH_REGION_ENTRY NVRAM = region("NVRAM");
// The variable store in the NVRAM volume: its header, then variables with a 32-byte header
// (start id, state, attributes, name size, data size, vendor GUID), the UCS-2 name and the data.
constexpr uint32_t FV_HEADER_LENGTH_AT = formats::FV_HEADER_LENGTH_AT, STORE_HEADER_SIZE = 28,
                   STORE_SIGNATURE = 0xDDCF3616;
constexpr uint32_t VARIABLE_HEADER_SIZE = 32, VARIABLE_START_ID = 0x55AA, VARIABLE_ADDED = 0x3F;
constexpr int MAX_VARIABLES = 64;
static_assert(FV_BB.size && FV_US_MAIN_OFFSET, "the layout names both regions");
using update_mark::UPDATE_IN_PROGRESS;
constexpr uint8_t CMOS_UPDATE_IN_PROGRESS = update_mark::CMOS_UPDATE_MARK;
constexpr uint16_t CMOS_INDEX = 0x70, CMOS_DATA = 0x71;
constexpr uint8_t CMOS_FIRST_RAM_BYTE = 0x0E, CMOS_BANK_SIZE = 0x80;  // below 0x0E: the clock

// The emulator's firmware configuration device, through which the board's battery-backed CMOS
// reaches an emulated machine (its own RTC RAM cannot be preloaded).
constexpr uint16_t FW_CFG_SELECTOR = 0x510, FW_CFG_DATA = 0x511;
constexpr uint16_t FW_CFG_SIGNATURE = 0x0000, FW_CFG_FILE_DIR = 0x0019;
constexpr char FW_CFG_CMOS_FILE[] = "opt/kestrel/cmos";
constexpr uint32_t FW_CFG_NAME_SIZE = 56;

bool sameGuid(const kit::GUID* a, const kit::GUID& b) {
  const auto* p = reinterpret_cast<const uint8_t*>(a);
  const auto* q = reinterpret_cast<const uint8_t*>(&b);
  for (int i = 0; i < 16; i++)
    if (p[i] != q[i]) return false;
  return true;
}

bool within(uint32_t base, uint32_t size, uint32_t outerBase, uint32_t outerSize) {
  return base >= outerBase && size <= outerSize && base - outerBase <= outerSize - size;
}

bool reportHandOff(const pi::EFI_SEC_PEI_HAND_OFF& h) {
  DebugPrint("PEI: hand-off DataSize %u\n", uint32_t(h.DataSize));
  DebugPrint("PEI: BootFirmwareVolumeBase %08x BootFirmwareVolumeSize %08x\n", h.BootFirmwareVolumeBase,
             h.BootFirmwareVolumeSize);
  DebugPrint("PEI: TemporaryRamBase %08x TemporaryRamSize %08x\n", h.TemporaryRamBase, h.TemporaryRamSize);
  DebugPrint("PEI: PeiTemporaryRamBase %08x PeiTemporaryRamSize %08x\n", h.PeiTemporaryRamBase, h.PeiTemporaryRamSize);
  DebugPrint("PEI: StackBase %08x StackSize %08x\n", h.StackBase, h.StackSize);
  bool ok = h.DataSize == sizeof(pi::EFI_SEC_PEI_HAND_OFF);
  ok = ok && *reinterpret_cast<const uint32_t*>(uintptr_t(h.BootFirmwareVolumeBase) + formats::FV_SIGNATURE_AT) ==
                 formats::FV_SIGNATURE;
  ok = ok && within(h.PeiTemporaryRamBase, h.PeiTemporaryRamSize, h.TemporaryRamBase, h.TemporaryRamSize) &&
       within(h.StackBase, h.StackSize, h.TemporaryRamBase, h.TemporaryRamSize) &&
       (h.PeiTemporaryRamBase + h.PeiTemporaryRamSize <= h.StackBase ||
        h.StackBase + h.StackSize <= h.PeiTemporaryRamBase);
  if (!ok) DebugPrint("PEI: the hand-off record is inconsistent\n");
  return ok;
}

bool reportPpis(const pi::EFI_PEI_PPI_DESCRIPTOR* list, uint32_t bootFirmwareVolume) {
  bool coreLocation = false;
  for (int i = 0; i < MAX_PPIS; i++) {
    const auto& d = list[i];
    DebugPrint("PEI: PPI %d flags %08x %g at %08x\n", i, d.Flags, d.Guid, uint32_t(uintptr_t(d.Ppi)));
    if (sameGuid(d.Guid, pi::EFI_PEI_CORE_FV_LOCATION_PPI_GUID)) {
      uint32_t fv = static_cast<const pi::EFI_PEI_CORE_FV_LOCATION_PPI*>(d.Ppi)->PeiCoreFvLocation;
      DebugPrint("PEI: PEI core volume %08x\n", fv);
      coreLocation = fv == bootFirmwareVolume;
    }
    if (d.Flags & pi::EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      if (!coreLocation) DebugPrint("PEI: no PEI core location in the PPI list\n");
      return coreLocation;
    }
  }
  DebugPrint("PEI: the PPI list does not end\n");
  return false;
}

bool sameText(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

uint32_t fwCfgReadBe(int bytes) {
  uint32_t v = 0;
  while (bytes--) v = v << 8 | kit::IoRead8(FW_CFG_DATA);
  return v;
}

// Copies the board's stored CMOS into the RTC RAM when the emulator carries it; the clock
// registers stay the emulator's.
void loadStoredCmos() {
  kit::IoWrite16(FW_CFG_SELECTOR, FW_CFG_SIGNATURE);
  if (fwCfgReadBe(4) != 0x51454D55) return;  // "QEMU"
  kit::IoWrite16(FW_CFG_SELECTOR, FW_CFG_FILE_DIR);
  for (uint32_t files = fwCfgReadBe(4); files; files--) {
    uint32_t size = fwCfgReadBe(4);
    uint16_t select = uint16_t(fwCfgReadBe(2));
    fwCfgReadBe(2);
    char name[FW_CFG_NAME_SIZE];
    for (char& c : name) c = char(kit::IoRead8(FW_CFG_DATA));
    if (!sameText(name, FW_CFG_CMOS_FILE, sizeof FW_CFG_CMOS_FILE)) continue;
    kit::IoWrite16(FW_CFG_SELECTOR, select);
    uint32_t n = size < CMOS_BANK_SIZE ? size : CMOS_BANK_SIZE;
    for (uint32_t i = 0; i < n; i++) {
      uint8_t b = kit::IoRead8(FW_CFG_DATA);
      if (i < CMOS_FIRST_RAM_BYTE) continue;
      kit::IoWrite8(CMOS_INDEX, uint8_t(i));
      kit::IoWrite8(CMOS_DATA, b);
    }
    DebugPrint("PEI: CMOS loaded from the board's state, %u bytes\n", n);
    return;
  }
}

// The settings the firmware will start with: each variable of the NVRAM store, with a checksum of
// its data so that two boots can be compared.
void reportVariables() {
  const uint32_t base = FLASH_BASE + NVRAM.offset, end = base + NVRAM.size;
  if (kit::MmioRead32(base + formats::FV_SIGNATURE_AT) != formats::FV_SIGNATURE) {
    DebugPrint("PEI: NVRAM holds no variable store\n");
    return;
  }
  uint32_t store = base + (kit::MmioRead32(base + FV_HEADER_LENGTH_AT) & 0xFFFF);
  if (store + STORE_HEADER_SIZE > end || kit::MmioRead32(store) != STORE_SIGNATURE) {
    DebugPrint("PEI: NVRAM holds no variable store\n");
    return;
  }
  int count = 0;
  for (uint32_t at = store + STORE_HEADER_SIZE; count < MAX_VARIABLES && at + VARIABLE_HEADER_SIZE <= end; count++) {
    uint32_t head = kit::MmioRead32(at);
    uint32_t nameSize = kit::MmioRead32(at + 8), dataSize = kit::MmioRead32(at + 12);
    if ((head & 0xFFFF) != VARIABLE_START_ID || nameSize > end - at || dataSize > end - at ||
        VARIABLE_HEADER_SIZE + nameSize + dataSize > end - at)
      break;
    char name[64] = {};
    const auto* wide = reinterpret_cast<const volatile uint16_t*>(at + VARIABLE_HEADER_SIZE);
    for (uint32_t i = 0; i < nameSize / 2 && i < sizeof name - 1 && wide[i]; i++)
      name[i] = wide[i] < 0x80 ? char(wide[i]) : '?';
    uint32_t checksum = 0x811C9DC5;  // FNV-1a
    const auto* data = reinterpret_cast<const volatile uint8_t*>(at + VARIABLE_HEADER_SIZE + nameSize);
    for (uint32_t i = 0; i < dataSize; i++) checksum = (checksum ^ data[i]) * 0x01000193;
    if (((head >> 16) & 0xFF) == VARIABLE_ADDED)
      DebugPrint("PEI: NVRAM variable %a, %u bytes, checksum %08x\n", name, dataSize, checksum);
    at += (VARIABLE_HEADER_SIZE + nameSize + dataSize + 3) & ~3u;
  }
  DebugPrint("PEI: NVRAM holds %d variable(s)\n", count);
}

void reportFirmware() {
  using board_identity::IDENTITY_BLOCK;
  const IDENTITY_BLOCK* id = nullptr;
  for (uint32_t at = FLASH_BASE + FV_BB.offset; at - FLASH_BASE + sizeof(IDENTITY_BLOCK) <= FV_BB.offset + FV_BB.size;
       at += 8) {
    // "$BOOTEFI$" compared as immediates: a copy of the text in this module, which lives in FV_BB
    // behind the identity block, would be what the update library's forward search finds.
    if (kit::MmioRead32(at) == 0x4F4F4224 && kit::MmioRead32(at + 4) == 0x49464554 &&
        *reinterpret_cast<const volatile char*>(at + 8) == '$') {
      id = reinterpret_cast<const IDENTITY_BLOCK*>(at);
      break;
    }
  }
  if (!id) {
    DebugPrint("PEI: no firmware identity block in FV_BB\n");
  } else {
    char model[sizeof id->modelName + 1] = {}, version[6] = {}, date[sizeof id->date + 1] = {};
    for (uint32_t i = 0; i < sizeof id->modelName && id->modelName[i]; i++) model[i] = id->modelName[i];
    version[0] = id->majorVersion[0], version[1] = id->majorVersion[1], version[2] = '.';
    version[3] = id->minorVersion[0], version[4] = id->minorVersion[1];
    for (uint32_t i = 0; i < sizeof id->date; i++) date[i] = id->date[i];
    DebugPrint("PEI: firmware %a version %a of %a\n", model, version, date);
  }
  kit::IoWrite8(CMOS_INDEX, CMOS_UPDATE_IN_PROGRESS);
  uint8_t mark = kit::IoRead8(CMOS_DATA);
  if (mark == UPDATE_IN_PROGRESS) DebugPrint("PEI: CMOS byte 6e is 5a: a firmware update did not finish\n");
  if (kit::MmioRead32(FLASH_BASE + FV_US_MAIN_OFFSET + formats::FV_SIGNATURE_AT) != formats::FV_SIGNATURE)
    DebugPrint("PEI: FV_US_MAIN has no volume signature: a firmware update did not finish\n");
}

}  // namespace

extern "C" void PeiCoreEntry(const pi::EFI_SEC_PEI_HAND_OFF* secCoreData, const pi::EFI_PEI_PPI_DESCRIPTOR* ppiList) {
#ifdef PEI_RAISES_EXCEPTION
  // For the boot tests: a fault while the SEC core's exception vectors are still loaded.
  asm volatile("ud2");
#endif
  DebugPrint("PEI: entered, hand-off at %08x, PPI list at %08x\n", uint32_t(uintptr_t(secCoreData)),
             uint32_t(uintptr_t(ppiList)));
  loadStoredCmos();
  reportFirmware();
  reportVariables();
  bool ok = reportHandOff(*secCoreData);
  ok = reportPpis(ppiList, secCoreData->BootFirmwareVolumeBase) && ok;
  DebugPrint("PEI: %a\n", ok ? "hand-off accepted" : "hand-off refused");
  kit::IoWrite8(EXIT_PORT, ok ? EXIT_HAND_OFF_OK : EXIT_HAND_OFF_BAD);
  for (;;) asm volatile("cli; hlt");
}
