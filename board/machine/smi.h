#pragma once
// Software SMIs: a write to the SMI command port enters the firmware's handler for the value
// written, synchronously, before the port write returns.
#include <array>
#include <cstdint>
#include <functional>
#include <map>

namespace board {

struct SmiContext {
  uint8_t value;
  // The processor's general registers when the SMI was raised, in the order of the driver's
  // register image: EAX, EBX, ECX, EDX, ESI, EDI, EBP.
  std::array<uint32_t, 7> registers;
};

class SmiDispatcher {
 public:
  using Handler = std::function<void(const SmiContext&)>;
  void on(uint8_t value, Handler handler) { handlers_[value] = std::move(handler); }
  bool handles(uint8_t value) const { return handlers_.count(value) != 0; }
  // False when no handler serves the value: the SMI returns at once.
  bool raise(const SmiContext& context) const {
    auto it = handlers_.find(context.value);
    if (it == handlers_.end()) return false;
    it->second(context);
    return true;
  }

 private:
  std::map<uint8_t, Handler> handlers_;
};

}  // namespace board
