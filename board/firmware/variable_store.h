#pragma once
// The firmware's UEFI variables, by name and vendor GUID, persisted in the state directory as
// "variables.bin". A board without stored variables starts with the firmware's defaults: the
// setup variables at their full sizes, mostly zero, with the options the firmware enables.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/machine/device.h"

namespace board {

class Machine;

using Guid = std::array<uint8_t, 16>;  // UEFI memory layout
// "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9" in the UEFI memory layout.
Guid guidFromText(const char* text);

constexpr uint32_t VAR_NON_VOLATILE = 1u << 0;
constexpr uint32_t VAR_BOOTSERVICE_ACCESS = 1u << 1;
constexpr uint32_t VAR_RUNTIME_ACCESS = 1u << 2;
constexpr uint32_t VAR_NV_BS_RT = VAR_NON_VOLATILE | VAR_BOOTSERVICE_ACCESS | VAR_RUNTIME_ACCESS;

// Vendor GUIDs of the firmware's variables.
constexpr const char* SETUP_GUID = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr const char* CPU_SETUP_GUID = "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32";
constexpr const char* PCH_SETUP_GUID = "4570B7F1-ADE8-4943-8DC3-406472842384";
constexpr const char* SA_SETUP_GUID = "72C5E28C-7783-43A1-8767-FAD73FCCAFA4";
constexpr const char* OCMR_GUID = "A3A3B874-7636-4182-BA1E-F52C584494E3";
// "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME" byte: number of efficient-core groups.
constexpr uint32_t OCMR_AP_EFFICIENT_GROUPS = 1;
constexpr const char* GLOBAL_VARIABLE_GUID = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

struct UefiVariable {
  std::u16string name;
  Guid guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

class VariableStore : public Device {
 public:
  explicit VariableStore(Machine& machine);
  const char* name() const override { return "variables"; }
  void powerOn() override;
  std::string summary() const override;

  UefiVariable* find(const std::u16string& name, const Guid& guid);
  // Creates, replaces or (with no data) deletes a variable, and persists the store.
  // False when the change could not be saved (it still holds until power-off).
  [[nodiscard]] bool set(const std::u16string& name, const Guid& guid, uint32_t attributes, std::vector<uint8_t> data);
  // After a change made through find(): persists the store.
  [[nodiscard]] bool commit();
  // Back to the firmware's defaults (what ClearNV asks for).
  [[nodiscard]] bool reset();
  const std::vector<UefiVariable>& all() const { return vars_; }

  // Once the board has lost power nothing more reaches the state directory.
  void freeze() { frozen_ = true; }

  static std::vector<UefiVariable> defaults();
  static std::vector<uint8_t> serialize(const std::vector<UefiVariable>& vars);
  // False when the bytes are not a whole, well-formed store.
  static bool deserialize(const std::vector<uint8_t>& bytes, std::vector<UefiVariable>& out,
                          std::string* why = nullptr);

 private:
  bool loadState();
  void publishProcessorData();

  Machine& machine_;
  std::vector<UefiVariable> vars_;
  bool frozen_ = false;
};

}  // namespace board
