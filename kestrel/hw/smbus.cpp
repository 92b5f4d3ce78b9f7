#include "kestrel/hw/smbus.h"

#include "kestrel/hw/io.h"
#include "kestrel/hw/pci.h"
#include "regs/smbus_regs.h"

namespace kestrel {

using namespace smbus;

namespace {

constexpr uint32_t CONFIG_WINDOW_LENGTH = 0x100000;  // bus 0
constexpr uint16_t IO_DELAY_PORT = 0xED;
constexpr uint32_t CLAIM_TRIES = 1000;
constexpr uint32_t COMPLETION_POLLS = 0x6000;
constexpr uint32_t DRAIN_READS = 0x3FFF;
constexpr uint8_t DONE_MASK = SMBHSTSTS_BYTE_DONE_STS | SMBHSTSTS_ERROR_MASK | SMBHSTSTS_INTR;
constexpr uint8_t ENDED_MASK = SMBHSTSTS_ERROR_MASK | SMBHSTSTS_INTR;
// Every status bit but the semaphore: writing 1 to it would hand the controller back.
constexpr uint8_t CLEAR_STATUS = 0xFF & ~SMBHSTSTS_INUSE_STS;

uint16_t smbusBase = 0;

void ClaimController(uint16_t base) {
  // Reading INUSE_STS takes the semaphore when it was free. A holder that never lets go (stuck
  // firmware) does not keep us off the bus for good: after the tries we go on without it.
  uint8_t status = ReadPortByte(base + SMBHSTSTS);
  for (uint32_t tries = 0; (status & SMBHSTSTS_INUSE_STS) && tries < CLAIM_TRIES; ++tries) {
    DelayMs(1);
    status = ReadPortByte(base + SMBHSTSTS);
  }
  ReadPortByte(base + SMBHSTSTS);
  WritePortByte(base + SMBHSTSTS, CLEAR_STATUS);
}

uint32_t WaitForCompletion(uint16_t base) {
  uint8_t status = 0;
  for (uint32_t poll = 0; poll < COMPLETION_POLLS; ++poll) {
    ReadPortByte(IO_DELAY_PORT);
    status = ReadPortByte(base + SMBHSTSTS);
    if (status & DONE_MASK) break;
  }
  if (!(status & SMBHSTSTS_INTR)) return HW_DEVICE_ERROR;
  return (status & SMBHSTSTS_ERROR_MASK) ? HW_DEVICE_ERROR : HW_SUCCESS;
}

void ReleaseController(uint16_t base) {
  for (uint32_t read = 0; read < DRAIN_READS; ++read) {
    if (ReadPortByte(base + SMBHSTSTS) & ENDED_MASK) break;
  }
  WritePortByte(base + SMBHSTSTS, CLEAR_STATUS);
  uint8_t aux = ReadPortByte(base + SMBAUXCTL);
  WritePortByte(base + SMBAUXCTL, aux & ~SMBAUXCTL_CRC);
  WritePortByte(base + SMBHSTSTS, SMBHSTSTS_INUSE_STS);
}

// A controller that was not found has no I/O range of its own: ports 0 and up belong to others.
bool HaveController() {
  if (smbusBase == 0) smbusBase = SmbusFindBase();
  return smbusBase != 0;
}

}  // namespace

uint16_t SmbusFindBase() {
  void* handle = nullptr;
  uint8_t* window = MapPhysical(PCIE_WINDOW_BASE, CONFIG_WINDOW_LENGTH, &handle);
  if (!window) return 0;
  uint32_t offset = PciConfigAddress(SMBUS_PCI_BUS, SMBUS_PCI_DEVICE, SMBUS_PCI_FUNCTION, SMB_BASE) - PCIE_WINDOW_BASE;
  uint16_t raw = *reinterpret_cast<volatile uint16_t*>(window + offset);
  UnmapPhysical(handle, window);
  // A hidden function reads all ones; bit 0 is the I/O space indicator, not an address bit.
  if (raw == 0xFFFF) return 0;
  return raw & 0xFFF0;
}

uint32_t SmbusTransaction(uint16_t base, uint8_t slaveAddress, uint8_t command, uint8_t protocol, uint8_t length,
                          uint8_t* buffer) {
  const bool read = (slaveAddress & SMBHSTADD_READ) != 0;
  ClaimController(base);
  WritePortByte(base + SMBHSTCMD, command);
  WritePortByte(base + SMBHSTADD, slaveAddress);
  if (!read && length) WritePortByte(base + SMBHSTDAT0, buffer[0]);
  WritePortByte(base + SMBHSTCNT, protocol);
  WritePortByte(base + SMBHSTCNT, protocol | SMBHSTCNT_START);
  uint32_t result = WaitForCompletion(base);
  if (result == HW_SUCCESS && read && length) buffer[0] = ReadPortByte(base + SMBHSTDAT0);
  ReleaseController(base);
  return result;
}

uint32_t SmbusReadByte(uint8_t address, uint8_t command, uint8_t* value) {
  uint8_t data = 0;
  uint32_t result = HW_DEVICE_ERROR;
  if (HaveController()) {
    result = SmbusTransaction(smbusBase, uint8_t((address & 0x7F) << 1 | SMBHSTADD_READ), command, SMBHSTCNT_BYTE_DATA,
                              1, &data);
  }
  *value = result == HW_SUCCESS ? data : 0;
  return result;
}

uint32_t SmbusWriteByte(uint8_t address, uint8_t command, uint8_t value) {
  if (!HaveController()) return HW_DEVICE_ERROR;
  return SmbusTransaction(smbusBase, uint8_t((address & 0x7F) << 1), command, SMBHSTCNT_BYTE_DATA, 1, &value);
}

void SmbusForgetBase() { smbusBase = 0; }

}  // namespace kestrel
