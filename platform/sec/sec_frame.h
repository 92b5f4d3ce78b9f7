#pragma once
// The stack frame the boot block builds for the SEC core, lowest address first. Above the
// self-test words lie the processor count, then the RAM end, the RAM start and a 0 at the
// frame base, 4 bytes below the end of temporary RAM.
#include <stdint.h>

namespace sec {

struct SEC_FRAME {
  uint32_t ramSize;
  uint32_t ramStart;
  uint32_t bootFirmwareVolume;
  uint32_t peiCoreEntry;
  uint32_t tscLow;
  uint32_t tscHigh;
  // Then one self-test word per logical processor.
};
static_assert(sizeof(SEC_FRAME) == 24);

inline const uint32_t* selfTestWords(const SEC_FRAME& frame) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<uintptr_t>(&frame) + sizeof(SEC_FRAME));
}

struct SEC_FRAME_TOP {  // at the end of temporary RAM - 16
  uint32_t processorCount;
  uint32_t ramEnd;
  uint32_t ramStart;
  uint32_t handOffBlock;  // 0: none yet
};
static_assert(sizeof(SEC_FRAME_TOP) == 16);

}  // namespace sec
