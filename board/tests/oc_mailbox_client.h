#pragma once
// Drives the overclocking mailbox the way the tuning library does: wait for idle (up to 1000
// polls, 1 ms apart), write the request, wait again, read it back twice 10 ms apart.
#include <cstdint>

#include "board/machine/machine.h"
#include "regs/cpu_regs.h"
#include "regs/oc_mailbox_regs.h"

namespace board::test {

constexpr uint32_t EXCHANGE_DONE = 0, EXCHANGE_READBACK_MISMATCH = 0x80000002, EXCHANGE_TIMEOUT = 0x80000012;

struct Exchange {
  uint32_t result = EXCHANGE_DONE;
  uint8_t code = 0;
  uint32_t data = 0;
};

inline uint32_t waitIdle(Machine& m) {
  for (int poll = 0; poll < 1000; ++poll) {
    uint64_t v = 0;
    m.readMsr(cpu::MSR_OC_MAILBOX, v);
    m.clock().advance(1);
    if (!(v & cpu::OC_MAILBOX_RUN_BUSY)) return EXCHANGE_DONE;
  }
  return EXCHANGE_TIMEOUT;
}

inline Exchange exchange(Machine& m, uint32_t commandWord, uint32_t data = 0) {
  Exchange x;
  x.result = waitIdle(m);
  m.writeMsr(cpu::MSR_OC_MAILBOX, cpu::ocRequest(commandWord, data));
  (void)waitIdle(m);
  uint64_t first = 0, second = 0;
  m.readMsr(cpu::MSR_OC_MAILBOX, first);
  m.clock().advance(10);
  m.readMsr(cpu::MSR_OC_MAILBOX, second);
  if ((first >> 32) != (second >> 32) && uint32_t(first) != uint32_t(second)) return {EXCHANGE_READBACK_MISMATCH, 0, 0};
  x.code = cpu::ocCompletionCode(first);
  x.data = uint32_t(first);
  return x;
}

}  // namespace board::test
