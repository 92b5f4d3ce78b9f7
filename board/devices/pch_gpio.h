#pragma once
// The PCH GPIO pads behind the sideband window (communities 0x69-0x6E). Each pad's DW0 holds
// its buffers and levels; the other dwords are plain storage. Other devices learn what a pad
// drives through drivesHigh() and watchOutput(), and feed what an input pad sees through
// setInputSource().
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "board/machine/device.h"
#include "regs/pch_gpio_regs.h"

namespace board {

class Machine;

class PchGpio : public Device, public MmioDevice {
 public:
  using OutputListener = std::function<void(uint32_t pad, bool high)>;

  explicit PchGpio(Machine& machine);
  const char* name() const override { return "pch gpio"; }
  void powerOn() override;
  std::string summary() const override;
  uint32_t mmioRead(uint64_t offset, unsigned width) override;
  void mmioWrite(uint64_t offset, unsigned width, uint32_t value) override;

  bool exists(uint32_t pad) const;
  uint32_t dw0(uint32_t pad) const;  // as software reads it
  // Output buffer on and driving high.
  bool drivesHigh(uint32_t pad) const;
  // Called with the pad as given here whenever drivesHigh() of the pad changes, and once at
  // power-on with the level the pad comes up with.
  void watchOutput(uint32_t pad, OutputListener listener);
  // What the pad sees from outside while its output buffer is off; without a source, low
  // unless the knob lists it.
  void setInputSource(uint32_t pad, std::function<bool()> source);

 private:
  struct State {
    std::map<uint32_t, std::array<uint32_t, 4>> pads;  // keyed by padKey
  };

  // The pad and dword behind a window offset, or false when no pad is there.
  bool decode(uint64_t offset, uint32_t& pad, unsigned& dword) const;
  bool seesHigh(uint32_t pad, uint32_t dw0) const;
  uint32_t readDword(uint32_t pad, unsigned dword) const;
  void notify(uint32_t pad, bool before);

  Machine& machine_;
  State state_;
  std::map<uint32_t, std::vector<std::pair<uint32_t, OutputListener>>> listeners_;  // by padKey
  std::map<uint32_t, std::function<bool()>> sources_;

  // Knobs.
  std::vector<uint64_t> inputsHigh_;   // pads whose outside level is high
  std::vector<uint64_t> outputsHigh_;  // pads the firmware leaves driving high
};

}  // namespace board
