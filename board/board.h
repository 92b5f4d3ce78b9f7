#pragma once
// The simulated board: the machine with this board's devices and firmware, its knobs set from a
// board file, the environment or a test, then powered on.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/cpu/gt_registers.h"
#include "board/cpu/oc_mailbox.h"
#include "board/cpu/ratio_registers.h"
#include "board/devices/acpi_pm.h"
#include "board/devices/apm_port.h"
#include "board/devices/board_rails.h"
#include "board/devices/cmos.h"
#include "board/devices/flash_command_port.h"
#include "board/devices/lpc/lpc_bridge.h"
#include "board/devices/pch_gpio.h"
#include "board/devices/pci/config_ports.h"
#include "board/devices/pci/host_bridge.h"
#include "board/devices/pci/pcie_window.h"
#include "board/devices/post_port.h"
#include "board/devices/smbus/clock_generator.h"
#include "board/devices/smbus/rail_controller.h"
#include "board/devices/smbus/smbus_controller.h"
#include "board/devices/smbus/vr_controller.h"
#include "board/devices/spi_flash.h"
#include "board/devices/superio/hw_monitor.h"
#include "board/devices/superio/superio.h"
#include "board/devices/tco_watchdog.h"
#include "board/devices/uart_16550.h"
#include "board/firmware/fan_control.h"
#include "board/firmware/firmware.h"
#include "board/firmware/regulator_service.h"
#include "board/machine/machine.h"

namespace board {

// A board file or setting that cannot be taken; the text names where.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BoardOptions {
  std::string boardFile;                       // key = value lines
  std::vector<std::string> settings;           // "key=value", applied after the board file
  std::string stateDirectory;                  // empty: nothing persists
  std::string accessLogFile;                   // every access, as text lines; empty: none
  size_t accessLogKept = AccessLog::KEEP_ALL;  // the latest accesses held in memory
  Clock::Source clock = Clock::Source::Virtual;

  // BOARD_FILE, BOARD_SET ("key=value;key=value"), BOARD_STATE_DIR and BOARD_ACCESS_LOG, for a
  // program's own board: it keeps only the latest accesses in memory, since nothing in the
  // program reads older ones and it may run for days (the file holds them all).
  static BoardOptions fromEnvironment(Clock::Source clock);
};

// How the operating system around the libraries behaves; read by the kernel32 stand-in.
struct HostKnobs {
  bool firmwareTableService = true;  // kernel32 offers GetSystemFirmwareTable
  uint32_t tickCostMs = 1;           // time that passes with each GetTickCount call
  bool driverCpuid = true;           // the driver exports Halvek_Cpuid (the board's own answers)
};

class Board {
 public:
  explicit Board(const BoardOptions& options = {});
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Machine& machine() { return machine_; }
  const HostKnobs& host() const { return host_; }
  Cmos& cmos() { return cmos_; }
  PostPort& postPort() { return post_; }
  PcieWindow& pcie() { return pcie_; }
  HostBridge& hostBridge() { return hostBridge_; }
  RatioRegisters& ratios() { return ratios_; }
  GtRegisters& gtRegisters() { return gt_; }
  OcMailbox& ocMailbox() { return ocMailbox_; }
  SmbusController& smbus() { return smbus_; }
  VrController& vrController() { return vr_; }
  RailController& railController() { return rails_; }
  ClockGenerator& clockGenerator() { return clockGenerator_; }
  BoardRails& boardRails() { return boardRails_; }
  AcpiPm& acpiPm() { return acpiPm_; }
  SpiFlash& flash() { return flash_; }
  FlashCommandPort& flashCommandPort() { return flashCommandPort_; }
  Firmware& firmware() { return firmware_; }
  SuperIo& superIo() { return superIo_; }
  HwMonitor& hwMonitor() { return hwMonitor_; }
  FirmwareFanControl& fanControl() { return fanControl_; }
  PchGpio& pchGpio() { return pchGpio_; }
  PciConfigPorts& pciConfigPorts() { return pciConfigPorts_; }
  LpcBridge& lpc() { return lpc_; }
  TcoWatchdog& tco() { return tco_; }
  Uart16550& uart() { return uart_; }
  RegulatorService& regulatorService() { return regulatorService_; }

  // Devices, ports, memory ranges and published tables, for a person to read.
  std::string describe();

 private:
  void applyBoardFile(const std::string& path);
  void applySetting(const std::string& where, const std::string& line);

  Machine machine_;
  HostKnobs host_;
  Cmos cmos_;
  PostPort post_;
  ApmPort apm_;
  PcieWindow pcie_;
  HostBridge hostBridge_;
  RatioRegisters ratios_;
  GtRegisters gt_;
  OcMailbox ocMailbox_;
  SmbusController smbus_;
  VrController vr_;
  RailController rails_;
  ClockGenerator clockGenerator_;
  BoardRails boardRails_;
  AcpiPm acpiPm_;
  SpiFlash flash_;
  FlashCommandPort flashCommandPort_;
  Firmware firmware_;
  SuperIo superIo_;
  HwMonitor hwMonitor_;
  FirmwareFanControl fanControl_;
  PchGpio pchGpio_;
  PciConfigPorts pciConfigPorts_;
  LpcBridge lpc_;
  TcoWatchdog tco_;
  Uart16550 uart_;
  RegulatorService regulatorService_;
};

}  // namespace board
