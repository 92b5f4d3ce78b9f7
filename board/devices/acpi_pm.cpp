/*
 * Serves the power-management ports from one block of state. ioRead and ioWrite turn an access
 * into an aligned double word, and writeRegister applies the register's rule to the bytes its mask
 * covers: stored, cleared by writing ones, or a release bit that signals once and is not kept.
 * powerOn resets the registers but leaves the release handler in place.
 */
#include "board/devices/acpi_pm.h"

#include "board/machine/machine.h"

namespace board {

AcpiPm::AcpiPm(Machine& machine) : machine_(machine) {
  machine.io().claim(PMBASE, PMBASE_SIZE, *this, "acpi-pm");
  machine.knobs().add("pm.gbl_en", firmwareUsesLock_,
                      "the firmware sets GBL_EN at boot (takes part in the ACPI global lock)");
  machine.add(*this);
}

void AcpiPm::powerOn() {
  s_ = {};
  s_.pm1Enable = firmwareUsesLock_ ? PM1_EN_GBL : 0;
  s_.smiEnable = SMI_EN_GBL_SMI | SMI_EN_APMC;
}

void AcpiPm::setSciEnabled(bool on) {
  s_.pm1Control = on ? s_.pm1Control | PM1_CNT_SCI_EN : s_.pm1Control & ~PM1_CNT_SCI_EN;
}

// The block is decoded as aligned double words; narrower accesses take their bytes of one.
uint32_t AcpiPm::readRegister(uint16_t offset) {
  switch (offset) {
    case PM1_STS: return s_.pm1Status | uint32_t(s_.pm1Enable) << 16;
    case PM1_CNT: return s_.pm1Control & ~PM1_CNT_GBL_RLS;
    // Derived from the board's millisecond clock, so no count is stored: 2 ms reads as 7159 ticks,
    // and the cast keeps the low 32 bits.
    case PM1_TMR: return uint32_t(machine_.clock().now() * PM_TIMER_HZ / 1000);
    case SMI_EN: return s_.smiEnable & ~SMI_EN_BIOS_RLS;
    case SMI_STS: return s_.smiStatus;
    default: return 0;
  }
}

void AcpiPm::writeRegister(uint16_t offset, uint32_t value, uint32_t bytesMask) {
  value &= bytesMask;
  switch (offset) {
    case PM1_STS:
      s_.pm1Status &= ~uint16_t(value);
      // A 16-bit write of 0x0020 to PM1_EN arrives as 0x00200000 with mask 0xFFFF0000, so the line
      // above clears no status; a write to the status half alone leaves the enables untouched.
      if (bytesMask >> 16) s_.pm1Enable = uint16_t((s_.pm1Enable & ~(bytesMask >> 16)) | (value >> 16));
      break;
    case PM1_CNT:
      s_.pm1Control = (s_.pm1Control & ~bytesMask) | (value & ~PM1_CNT_GBL_RLS);
      if ((value & PM1_CNT_GBL_RLS) && releaseSignal_) releaseSignal_();
      break;
    case SMI_EN:
      s_.smiEnable = (s_.smiEnable & ~bytesMask) | (value & ~SMI_EN_BIOS_RLS);
      // The chipset answers BIOS_RLS by setting GBL_STS, the event a lock waiter listens for.
      if (value & SMI_EN_BIOS_RLS) {
        s_.pm1Status |= PM1_STS_GBL;
        if (releaseSignal_) releaseSignal_();
      }
      break;
    case SMI_STS: s_.smiStatus &= ~value; break;
    default: break;
  }
}

uint32_t AcpiPm::ioRead(uint16_t port, unsigned width) {
  uint16_t at = uint16_t(port - PMBASE);
  unsigned shift = (at & 3u) * 8;
  return (readRegister(uint16_t(at & ~3u)) >> shift) & allOnes(width);
}

void AcpiPm::ioWrite(uint16_t port, unsigned width, uint32_t value) {
  uint16_t at = uint16_t(port - PMBASE);
  unsigned shift = (at & 3u) * 8;
  // A 2-byte write at offset 3 would need 24 + 16 = 40 bits, so it is dropped whole.
  if (shift + 8 * width > 32) return;  // an access across two registers is not decoded
  writeRegister(uint16_t(at & ~3u), (value & allOnes(width)) << shift, allOnes(width) << shift);
}

}  // namespace board
