#pragma once
// Four board rails whose regulators have a feedback tap switched by a PCH GPIO pad: while the
// pad drives high, the rail sits 0.1 V above its nominal voltage. The pad model drives the input
// (setPadHigh); a pad that is an input, or drives low, leaves the rail at nominal.
#include <cstdint>
#include <optional>
#include <string>

#include "board/machine/device.h"

namespace board {

class Machine;

class BoardRails : public Device {
 public:
  enum class Rail { Cpu1v8Small, PchCore, Pch1v05Primary, Pch1v8Primary };
  struct RailDef {
    Rail rail;
    const char* name;
    uint32_t pad;  // PCH GPIO pad (community, group, pad number as the pad model numbers them)
    uint32_t nominalMv;
  };
  static constexpr uint32_t RAISE_MV = 100;
  static const RailDef kRails[4];

  explicit BoardRails(Machine& machine);
  const char* name() const override { return "board rails"; }
  void powerOn() override { raised_ = 0; }
  std::string summary() const override;

  // Driven by the PCH pad model.
  void setPadHigh(Rail rail, bool high);
  // The rail a pad switches, if any.
  static std::optional<Rail> railForPad(uint32_t pad);

  bool raised(Rail rail) const { return raised_ & (1u << unsigned(rail)); }
  uint32_t millivolts(Rail rail) const;

 private:
  uint8_t raised_ = 0;
};

}  // namespace board
