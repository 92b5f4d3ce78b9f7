#include "board/board.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "board/machine/host_path.h"
#include "hostfs/input_file.h"
#include "regs/firmware_smi.h"
#include "regs/rails_regs.h"

namespace board {

namespace {
// An unset variable reads as an empty string, since std::string cannot be built from the null that
// getenv returns.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A program's own board: enough of the latest accesses to look at in a debugger.
constexpr size_t PROGRAM_ACCESSES_KEPT = 4096;

std::string trimLine(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
}  // namespace

BoardOptions BoardOptions::fromEnvironment(Clock::Source clock) {
  BoardOptions o;
  o.boardFile = env("BOARD_FILE");
  o.stateDirectory = env("BOARD_STATE_DIR");
  o.accessLogFile = env("BOARD_ACCESS_LOG");
  o.accessLogKept = PROGRAM_ACCESSES_KEPT;
  o.clock = clock;
  std::string settings = env("BOARD_SET");
  size_t start = 0;
  while (start < settings.size()) {
    size_t end = settings.find(';', start);
    if (end == std::string::npos) end = settings.size();
    if (end > start) o.settings.push_back(settings.substr(start, end - start));
    start = end + 1;
  }
  return o;
}

Board::Board(const BoardOptions& options)
    : machine_(options.clock, StateStore(options.stateDirectory)),
      cmos_(machine_),
      post_(machine_),
      apm_(machine_),
      pcie_(machine_),
      hostBridge_(machine_, pcie_),
      ratios_(machine_),
      gt_(machine_, hostBridge_, ratios_),
      ocMailbox_(machine_, ratios_, gt_),
      smbus_(machine_, pcie_),
      vr_(machine_, smbus_.bus()),
      rails_(machine_, smbus_.bus()),
      clockGenerator_(machine_, smbus_.bus()),
      boardRails_(machine_),
      acpiPm_(machine_),
      flash_(machine_),
      flashCommandPort_(machine_),
      firmware_(machine_, acpiPm_, flash_),
      superIo_(machine_),
      hwMonitor_(machine_, superIo_),
      fanControl_(machine_, firmware_.lock(), hwMonitor_),
      pchGpio_(machine_),
      pciConfigPorts_(machine_, pcie_),
      lpc_(machine_, pcie_),
      tco_(machine_),
      uart_(machine_, lpc_, superIo_),
      regulatorService_(machine_, firmware_.lock(), smbus_) {
  // The chassis fan headers' mode lines: the sense pad reads high while the header is in PWM mode.
  pchGpio_.setInputSource(pch::PAD_CHASSIS1_FAN_SENSE, [this] { return hwMonitor_.headerPwm(FanHeader::Chassis1); });
  pchGpio_.setInputSource(pch::PAD_CHASSIS2_FAN_SENSE, [this] { return hwMonitor_.headerPwm(FanHeader::Chassis2); });
  // The monitor sees the core and memory rails as their regulators put them out.
  hwMonitor_.setRailSource(VoltageInput::Vcore, [this] { return vr_.millivolts(VrController::Rail::Core); });
  hwMonitor_.setRailSource(VoltageInput::Vdram, [this] { return rails_.microvolts(rails::RAILS_VDDQ) / 1000; });
  // Pad-switched rails sit 0.1 V up while their pad drives high.
  for (const auto& r : BoardRails::kRails)
    pchGpio_.watchOutput(r.pad, [this](uint32_t pad, bool high) {
      if (auto rail = BoardRails::railForPad(pad)) boardRails_.setPadHigh(*rail, high);
    });
  Knobs& k = machine_.knobs();
  k.add("host.firmware_table_service", host_.firmwareTableService,
        "kernel32 offers GetSystemFirmwareTable (Wine's answers nothing for ACPI)");
  k.add("host.tick_cost_ms", host_.tickCostMs, "milliseconds that pass with each GetTickCount call", 1u, 60000u);
  k.add("host.driver_cpuid", host_.driverCpuid,
        "the driver exports Halvek_Cpuid; without it a library executes CPUID on the host processor");

  if (!options.boardFile.empty()) applyBoardFile(options.boardFile);
  for (const auto& s : options.settings) applySetting("setting '" + s + "'", s);
  machine_.log().keepLast(options.accessLogKept);
  if (!options.accessLogFile.empty() && !machine_.log().mirrorTo(options.accessLogFile))
    throw BoardError("cannot open access log " + options.accessLogFile);
  // A lost power supply stops the whole board, the CMOS writes of a program still running included.
  firmware_.flashService().onPowerCut([this] { cmos_.freeze(); });
  // The secure update's version floor, published for the host's updater to show.
  const SecureUpdate& secure = firmware_.secureUpdate();
  cmos_.setSource(firmware_smi::CMOS_VERSION_FLOOR_MAJOR, [&secure] { return uint8_t(secure.floor() / 100); });
  cmos_.setSource(firmware_smi::CMOS_VERSION_FLOOR_MINOR, [&secure] { return uint8_t(secure.floor() % 100); });
  machine_.powerOn();
}

void Board::applyBoardFile(const std::string& path) {
  std::string kind = hostfs::notRegularFile(hostPath(path));
  if (!kind.empty()) throw BoardError(path + ": is " + kind + ", not a board file");
  std::ifstream in(hostPath(path));
  if (!in) throw BoardError(path + ": cannot read board file");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    size_t hash = line.find('#');
    std::string text = trimLine(hash == std::string::npos ? line : line.substr(0, hash));
    if (!text.empty()) applySetting(path + ":" + std::to_string(number), text);
  }
}

void Board::applySetting(const std::string& where, const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) throw BoardError(where + ": expected 'key = value'");
  std::string key = trimLine(line.substr(0, eq));
  std::string error = machine_.knobs().set(key, trimLine(line.substr(eq + 1)));
  if (!error.empty()) throw BoardError(where + ": " + error);
}

std::string Board::describe() {
  std::string out;
  char text[160];
  out += "devices:\n";
  for (Device* d : machine_.devices()) {
    std::snprintf(text, sizeof text, "  %-20s %s\n", d->name(), d->summary().c_str());
    out += text;
  }
  out += "memory map:\n";
  for (const auto& r : machine_.memory().regions()) {
    // end() is one past the region, so a region ending at 0x2000 is shown up to 00001fff.
    std::snprintf(text, sizeof text, "  %08" PRIx64 "-%08" PRIx64 "  %-5s %s%s\n", r.base, r.end() - 1,
                  r.device ? "mmio" : "ram", r.name.c_str(), r.readOnly ? " (read-only)" : "");
    out += text;
  }
  out += "i/o ports:\n";
  for (const auto& r : machine_.io().ranges()) {
    std::snprintf(text, sizeof text, "  %04x-%04x  %s\n", r.first, r.first + r.count - 1, r.name.c_str());
    out += text;
  }
  out += "firmware tables:\n";
  if (machine_.tables().all().empty()) out += "  (none published)\n";
  for (const auto& [sig, t] : machine_.tables().all()) {
    // The signature holds its first character in the low byte: 0x50434146 prints as FACP.
    std::snprintf(text, sizeof text, "  %c%c%c%c at %08" PRIx64 ", %u bytes\n", char(sig), char(sig >> 8),
                  char(sig >> 16), char(sig >> 24), t.physical, t.length);
    out += text;
  }
  out += "state: ";
  out += machine_.state().persistent() ? machine_.state().directory() : std::string("in memory only");
  out += "\n";
  return out;
}

}  // namespace board
