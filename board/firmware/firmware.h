#pragma once
// The board's firmware as the operating system meets it at run time: its ACPI tables, the
// global lock it shares, its UEFI variables and the SMI services over them and over the flash.
#include "board/firmware/acpi_tables.h"
#include "board/firmware/flash_service.h"
#include "board/firmware/global_lock.h"
#include "board/firmware/secure_update.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_mailbox.h"
#include "board/firmware/variable_service.h"
#include "board/firmware/variable_store.h"
#include "board/machine/device.h"

namespace board {

class Machine;
class AcpiPm;
class SpiFlash;

class Firmware : public Device {
 public:
  Firmware(Machine& machine, AcpiPm& pm, SpiFlash& flash);
  const char* name() const override { return "firmware"; }
  void powerOn() override;
  std::string summary() const override;

  AcpiTables& acpi() { return acpi_; }
  GlobalLockAgent& lock() { return lock_; }
  VariableStore& variables() { return variables_; }
  VariableMailbox& mailbox() { return mailbox_; }
  VariableService& variableService() { return variableService_; }
  FlashService& flashService() { return flashService_; }
  SecureUpdate& secureUpdate() { return secureUpdate_; }

  // The board loses power: no SMI is served any more and nothing more reaches the flash or
  // the stored variables.
  void powerCut();
  bool powerLost() const { return powerLost_; }

 private:
  Machine& machine_;
  AcpiPm& pm_;
  SpiFlash& flash_;
  AcpiTables acpi_;
  GlobalLockAgent lock_;
  VariableStore variables_;
  VariableMailbox mailbox_;
  VariableService variableService_;
  SecureUpdate secureUpdate_;  // before the flash service, which serves only the updates it verified
  FlashService flashService_;
  bool powerLost_ = false;
};

}  // namespace board
