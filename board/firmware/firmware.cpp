/*
 * Builds the run-time services over one shared variable store and flash part, and hooks the SMIs
 * that switch SCI on and off. A power cut reported by the flash service disables four services and
 * freezes both stores; power-on enables the services again.
 */
#include "board/firmware/firmware.h"

#include "board/devices/acpi_pm.h"
#include "board/devices/spi_flash.h"
#include "board/firmware/smi_services.h"
#include "board/machine/machine.h"

namespace board {

// Members initialize in the header's declaration order, whatever this list says, so acpi_ must
// stay declared before lock_, and variables_ before the services that take it.
Firmware::Firmware(Machine& machine, AcpiPm& pm, SpiFlash& flash)
    : machine_(machine),
      pm_(pm),
      flash_(flash),
      acpi_(machine),
      lock_(machine, acpi_, pm),
      variables_(machine),
      mailbox_(machine, variables_),
      variableService_(machine, variables_),
      secureUpdate_(machine, flash),
      flashService_(machine, flash, variables_, secureUpdate_) {
  machine.smi().on(SMI_ACPI_ENABLE, [this](const SmiContext&) { pm_.setSciEnabled(true); });
  machine.smi().on(SMI_ACPI_DISABLE, [this](const SmiContext&) { pm_.setSciEnabled(false); });
  flashService_.onPowerCut([this] { powerCut(); });
  machine.add(*this);
}

// Undoes powerCut's flags only; it does not itself lift the freeze on flash_ or variables_.
void Firmware::powerOn() {
  powerLost_ = false;
  mailbox_.enabled = variableService_.enabled = flashService_.enabled = secureUpdate_.enabled = true;
  flashService_.powerOn();
  secureUpdate_.powerOn();
}

std::string Firmware::summary() const {
  return powerLost_ ? "power lost: no SMI is served" : "SMIs 0x90, 0xEF, 0x1D-0x1F, 0x20-0x24, 0xA0/0xA1";
}

// Also public, so a cut can come from outside the flash service; repeating it just sets the same
// flags and freezes again.
void Firmware::powerCut() {
  powerLost_ = true;
  mailbox_.enabled = variableService_.enabled = flashService_.enabled = secureUpdate_.enabled = false;
  flash_.freeze();
  variables_.freeze();
}

}  // namespace board
