/*
 * Power-on loads the same knob values into the bridge's configuration registers and into the byte
 * array behind the DMI block, then optionally locks the mirrors. From then on the two sides change
 * separately, the mirrors through mmioWrite. bridge() and mirror() rebuild an LpcDecodes from the
 * current bytes at each call, and a port is forwarded when covers() accepts it on both.
 */
#include "board/devices/lpc/lpc_bridge.h"

#include <cstdio>

#include "board/devices/pci/pci_regs.h"
#include "board/machine/machine.h"

namespace board {

using namespace pch_lpc;

namespace {
constexpr uint16_t IOD_WRITABLE = IOD_COMA_MASK | IOD_COMB_MASK;
constexpr uint16_t IOE_WRITABLE = 0x3F0F;
constexpr uint32_t GEN_DEC_WRITABLE = GEN_DEC_MASK_FIELD | GEN_DEC_BASE_MASK | GEN_DEC_EN;

// One enable bit opens both ports of its entry, and no others.
struct FixedDecode {
  uint16_t enable;
  uint16_t ports[2];
};
constexpr FixedDecode FIXED_DECODES[] = {
    // enable   ports
    {IOE_KE, {0x60, 0x64}},
    {IOE_MC, {0x62, 0x66}},
    {IOE_ME1, {0x2E, 0x2F}},
    {IOE_ME2, {0x4E, 0x4F}},
};
}  // namespace

bool LpcDecodes::covers(uint16_t port) const {
  // The three-bit field picks one of the table's base addresses. COM B's field has to be shifted
  // down to bit 0 before it is passed in.
  auto comRange = [&](uint16_t field) {
    uint16_t base = IOD_COM_RANGE_BASE[field & 7];
    return port >= base && port < base + IOD_COM_RANGE_SIZE;
  };
  if ((ioEnables & IOE_CAE) && comRange(ioDecode & IOD_COMA_MASK)) return true;
  if ((ioEnables & IOE_CBE) && comRange((ioDecode & IOD_COMB_MASK) >> IOD_COMB_SHIFT)) return true;
  for (const auto& f : FIXED_DECODES)
    if ((ioEnables & f.enable) && (port == f.ports[0] || port == f.ports[1])) return true;
  for (uint32_t g : generic) {
    // The mask field names address bits 7:2 that do not take part in the compare.
    uint32_t ignored = ((g & GEN_DEC_MASK_FIELD) >> GEN_DEC_MASK_SHIFT) << 2;
    // The XOR leaves the address bits that differ, and only those inside the base mask and outside
    // the ignored bits count. A mask field of 3 gives ignored = 0x0C, so ports differing only in
    // bits 3:2 match the same register.
    if ((g & GEN_DEC_EN) && ((port ^ g) & GEN_DEC_BASE_MASK & ~ignored) == 0) return true;
  }
  return false;
}

LpcBridge::LpcBridge(Machine& machine, PcieWindow& window)
    : PciFunction(pci::VENDOR_INTEL, DEFAULT_DEVICE_ID, 0x060100), machine_(machine), window_(window) {
  machine.memory().addMmio(PCH_DMI_BASE, PCH_DMI_SIZE, *this, "pch dmi private registers");
  Knobs& k = machine.knobs();
  k.add("lpc.device_id", deviceId_, "device identifier of the LPC/eSPI bridge (tells the PCH generation)");
  k.add("lpc.io_decode", resetIoDecode_, "I/O decode ranges (0x80) and their mirror at reset");
  k.add("lpc.io_enables", resetIoEnables_, "I/O decode enables (0x82) and their mirror at reset");
  k.add("lpc.generic_decodes", resetGeneric_, "generic decode registers 0x84-0x90 and their mirrors at reset",
        0xFFFFFFFF);
  k.add("lpc.espi_enables", espiEnables_, "decode enables the eSPI-attached device reports (0xA0)");
  k.add("lpc.decodes_locked", resetLocked_, "the DMI decode mirrors are locked from reset");
  machine.add(*this);
}

void LpcBridge::powerOn() {
  // Clearing the DMI bytes also drops the lock bit and the refusal count, which is how a lock ends
  // at reset.
  state_ = State{};
  set(pci::PCI_DEVICE_ID, 2, deviceId_);
  setWritable(LPC_IOD, 2, IOD_WRITABLE);
  setWritable(LPC_IOE, 2, IOE_WRITABLE);
  for (int i = 0; i < LPC_GEN_DEC_COUNT; ++i) setWritable(uint16_t(LPC_GEN1_DEC + 4 * i), 4, GEN_DEC_WRITABLE);
  set(ESPI_IOE, 2, espiEnables_);
  LpcDecodes d;
  // Knob values are cut to the writable bits, so a reset never leaves a decode bit set outside
  // those masks.
  d.ioDecode = uint16_t(resetIoDecode_ & IOD_WRITABLE);
  d.ioEnables = uint16_t(resetIoEnables_ & IOE_WRITABLE);
  // A shorter knob list leaves the remaining registers at 0, which is disabled; surplus entries
  // are ignored.
  for (size_t i = 0; i < d.generic.size() && i < resetGeneric_.size(); ++i)
    d.generic[i] = uint32_t(resetGeneric_[i]) & GEN_DEC_WRITABLE;
  applyDecodes(d);
  // dmiSet does not check the lock. Only mmioWrite does, so internal callers can still change a
  // locked mirror.
  if (resetLocked_) dmiSet(DMI_LPCLOCK, 4, LPCLOCK_DECODE_LOCK);
  window_.attach(LPC_BUS, LPC_DEVICE, LPC_FUNCTION, *this);
}

void LpcBridge::applyDecodes(const LpcDecodes& d) {
  set(LPC_IOD, 2, d.ioDecode);
  set(LPC_IOE, 2, d.ioEnables);
  // The mirrors get the same values as the bridge, so both sides agree until software writes one
  // of them.
  dmiSet(DMI_LPCIOD, 2, d.ioDecode);
  dmiSet(DMI_LPCIOE, 2, d.ioEnables);
  for (int i = 0; i < LPC_GEN_DEC_COUNT; ++i) {
    set(uint16_t(LPC_GEN1_DEC + 4 * i), 4, d.generic[i]);
    dmiSet(DMI_LPCGEN1 + 4 * uint32_t(i), 4, d.generic[i]);
  }
}

std::string LpcBridge::summary() const {
  char text[120];
  // The text shows the bridge's decodes only; a mirror that differs is not visible here.
  LpcDecodes b = bridge();
  std::snprintf(text, sizeof text, "0:31.0 %04x, decode %04x enables %04x%s, dmi mirror at %08x",
                get(pci::PCI_DEVICE_ID, 2), b.ioDecode, b.ioEnables, locked() ? " (locked)" : "", PCH_DMI_BASE);
  return text;
}

LpcDecodes LpcBridge::bridge() const {
  LpcDecodes d;
  d.ioDecode = uint16_t(get(LPC_IOD, 2));
  d.ioEnables = uint16_t(get(LPC_IOE, 2));
  for (int i = 0; i < LPC_GEN_DEC_COUNT; ++i) d.generic[i] = get(uint16_t(LPC_GEN1_DEC + 4 * i), 4);
  return d;
}

LpcDecodes LpcBridge::mirror() const {
  LpcDecodes d;
  d.ioDecode = uint16_t(dmiGet(DMI_LPCIOD, 2));
  d.ioEnables = uint16_t(dmiGet(DMI_LPCIOE, 2));
  for (int i = 0; i < LPC_GEN_DEC_COUNT; ++i) d.generic[i] = dmiGet(DMI_LPCGEN1 + 4 * uint32_t(i), 4);
  return d;
}

bool LpcBridge::locked() const { return dmiGet(DMI_LPCLOCK, 4) & LPCLOCK_DECODE_LOCK; }

bool LpcBridge::isMirror(uint64_t offset) {
  // Tests only the offset at which an access starts. The lock register and the rest of the block
  // are not mirrors and stay writable under the lock.
  return (offset >= DMI_LPCGEN1 && offset < DMI_LPCGEN1 + 4 * LPC_GEN_DEC_COUNT) ||
         (offset >= DMI_LPCIOD && offset < DMI_LPCIOD + 2) || (offset >= DMI_LPCIOE && offset < DMI_LPCIOE + 2);
}

// Assembles the value from little-endian bytes. Those past the end of the block read as 0, so a
// read never leaves the array.
uint32_t LpcBridge::dmiGet(uint32_t offset, unsigned width) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < width && offset + i < state_.dmi.size(); ++i)
    v |= uint32_t(state_.dmi[offset + i]) << (8 * i);
  return v;
}

// Low byte first, as dmiGet reads it back; bytes past the end of the block are dropped.
void LpcBridge::dmiSet(uint32_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && offset + i < state_.dmi.size(); ++i)
    state_.dmi[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t LpcBridge::mmioRead(uint64_t offset, unsigned width) { return dmiGet(uint32_t(offset), width); }

void LpcBridge::mmioWrite(uint64_t offset, unsigned width, uint32_t value) {
  // Handled before the general store, because a plain write of 0 would otherwise clear the lock.
  // Other bits written here are discarded.
  if (offset == DMI_LPCLOCK) {
    // Write-once: the bit stays until reset.
    if (value & LPCLOCK_DECODE_LOCK) dmiSet(DMI_LPCLOCK, 4, dmiGet(DMI_LPCLOCK, 4) | LPCLOCK_DECODE_LOCK);
    return;
  }
  // A refused write leaves the mirror as it was, and shows only in the counter and the machine's
  // event log.
  if (isMirror(offset) && locked()) {
    ++state_.refusedWrites;
    char text[64];
    std::snprintf(text, sizeof text, "dmi decode mirror 0x%04x locked", unsigned(offset));
    machine_.event(text);
    return;
  }
  dmiSet(uint32_t(offset), width, value);
}

}  // namespace board
