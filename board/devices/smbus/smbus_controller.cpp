/*
 * Joins three parts: the configuration space that advertises the I/O base, the port range claimed
 * there, and the host engine that handles the register bytes. Knobs are registered at construction
 * but checked and applied in powerOn(), which sets up configuration space, ports and window entry
 * before it resets the engine. Port accesses then go to the engine one byte at a time while
 * decoding is on.
 */
#include "board/devices/smbus/smbus_controller.h"

#include <cstdio>
#include <stdexcept>

#include "board/board.h"
#include "board/devices/pci/pci_regs.h"
#include "board/machine/machine.h"
#include "regs/smbus_regs.h"

namespace board {

using namespace smbus;

namespace {
struct FaultName {
  const char* name;
  SmbusFault fault;
};
constexpr FaultName kFaults[] = {
    {"none", SmbusFault::None},     {"dev_err", SmbusFault::DeviceError}, {"bus_err", SmbusFault::BusError},
    {"failed", SmbusFault::Failed}, {"hang", SmbusFault::Hang},
};
}  // namespace

// The bus and the configuration are declared ahead of the engine in the class, so they are already
// constructed when its constructor receives them.
SmbusController::SmbusController(Machine& machine, PcieWindow& window)
    : PciFunction(pci::VENDOR_INTEL, SMBUS_DEVICE_ID, SMBUS_CLASS_CODE),
      machine_(machine),
      window_(window),
      host_(machine.clock(), bus_, config_, [&machine](std::string text) { machine.event(std::move(text)); }),
      base_(SMBUS_DEFAULT_BASE) {
  Knobs& k = machine.knobs();
  k.add("smbus.base", base_,
        "I/O base in SMB_BASE (32-byte aligned); 0: the firmware left the controller unconfigured");
  k.add("smbus.hidden", hidden_, "0:31.4 is hidden from configuration space (reads all ones) but still decodes");
  k.add("smbus.fault", fault_, "what transactions meet", "none|dev_err|bus_err|failed|hang");
  k.add("smbus.fault_at", config_.faultAt, "transaction numbers the fault applies to (1 = first); empty: every one");
  k.add("smbus.nack", config_.nack, "7-bit addresses that do not acknowledge", 0x7F);
  k.add("smbus.busy_polls", config_.busyPolls, "status reads that see HOST_BUSY before a transaction completes");
  k.add("smbus.timeout_ms", config_.timeoutMs, "a hung transaction ends with DEV_ERR after this long (0: never)");
  k.add("smbus.error_sets_intr", config_.errorSetsIntr, "an error is posted together with INTR");
  k.add("smbus.firmware_holds_ms", firmwareHoldsMs_,
        "the firmware holds the in-use semaphore for this long after power-on (0xFFFFFFFF: for good)");
  k.add("smbus.firmware_busy", firmwareBusy_,
        "while it holds the semaphore the firmware runs its own transaction: HOST_BUSY, software starts ignored");
  machine.add(*this);
}

void SmbusController::powerOn() {
  // Starts from no fault and matches the knob's text against the table; a name that matches
  // nothing stops the power-on with an error.
  config_.fault = SmbusFault::None;
  bool known = false;
  for (const auto& f : kFaults) {
    if (fault_ == f.name) {
      config_.fault = f.fault;
      known = true;
    }
  }
  if (!known) throw BoardError("smbus.fault: '" + fault_ + "' is not none, dev_err, bus_err, failed or hang");
  // Any bit outside the mask is rejected, since the register's low bits are not address bits:
  // 0xEFA8 is not a multiple of 32.
  if (base_ & ~SMB_BASE_MASK) {
    char text[64];
    std::snprintf(text, sizeof text, "smbus.base: 0x%x is not 32-byte aligned", base_);
    throw BoardError(text);
  }

  set(SMB_BASE, 4, base_ | SMB_BASE_IOSPACE);
  set(HOSTC, 1, HOSTC_HST_EN);
  set(PCICMD, 2, base_ ? PCICMD_IOSE : 0);
  // With a zero base no ports are claimed, and the command register above has I/O decoding off as
  // well.
  if (base_) {
    try {
      machine_.io().claim(base_, SMBUS_IO_SIZE, *this, "smbus host");
    } catch (const std::logic_error& e) {
      // A refused claim is rethrown as a board error that names the knob responsible.
      throw BoardError(std::string("smbus.base: ") + e.what());
    }
  }
  if (hidden_) {
    // Only the window entry goes away. The port claim stays, and decoding() reads this object's
    // own registers, so the host interface still answers.
    window_.detach(SMBUS_PCI_BUS, SMBUS_PCI_DEVICE, SMBUS_PCI_FUNCTION);
  } else {
    window_.attach(SMBUS_PCI_BUS, SMBUS_PCI_DEVICE, SMBUS_PCI_FUNCTION, *this);
  }

  host_.reset();
  if (firmwareHoldsMs_) {
    // The firmware's hold comes after the reset so that it acts on the freshly reset engine. The
    // value 0xFFFFFFFF schedules no release, so the hold is not ended from here.
    host_.firmwareOccupy(firmwareBusy_);
    if (firmwareHoldsMs_ != 0xFFFFFFFF) machine_.clock().after(firmwareHoldsMs_, [this] { host_.firmwareVacate(); });
  }
}

std::string SmbusController::summary() const {
  char text[96];
  if (base_) {
    std::snprintf(text, sizeof text, "0:31.4, host interface at ports 0x%04x-0x%04x%s", base_,
                  base_ + SMBUS_IO_SIZE - 1, hidden_ ? ", hidden" : "");
  } else {
    std::snprintf(text, sizeof text, "0:31.4, no I/O base");
  }
  std::string out = text;
  for (const auto& [address, device] : bus_.devices()) {
    std::snprintf(text, sizeof text, "; 0x%02x %s", address, device->name());
    out += text;
  }
  return out;
}

// Checked on every port access, so a change to the command register takes effect at the next one.
bool SmbusController::decoding() const { return get(PCICMD, 2) & PCICMD_IOSE; }

uint32_t SmbusController::ioRead(uint16_t port, unsigned width) {
  if (!decoding()) return allOnes(width);
  uint32_t value = 0;
  // A wide read becomes consecutive register reads, lowest port first: two bytes at base + 2 read
  // registers 2 and 3, with register 3 in the upper byte.
  for (unsigned i = 0; i < width; ++i) value |= uint32_t(host_.read(uint16_t(port - base_ + i))) << (8 * i);
  return value;
}

void SmbusController::ioWrite(uint16_t port, unsigned width, uint32_t value) {
  if (!decoding()) return;
  // Writes use the same order, so the engine sees the lowest register change first.
  for (unsigned i = 0; i < width; ++i) host_.write(uint16_t(port - base_ + i), uint8_t(value >> (8 * i)));
}

}  // namespace board
