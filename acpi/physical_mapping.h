#pragma once
// One mapping of physical memory through the I/O driver, for one look at what lies there: mapped
// when made, unmapped when it goes out of scope. `bytes` is null when the driver refused.
#include <stdint.h>

#include "halvek.h"

struct PhysicalMapping {
  uint8_t* bytes = nullptr;
  HALVEK_HANDLE handle = nullptr;
  PhysicalMapping(uint32_t physical, uint32_t length) { bytes = MapPhysToLin(HALVEK_PHYS(physical), length, &handle); }
  ~PhysicalMapping() {
    if (bytes) UnmapPhysicalMemory(handle, bytes);
  }
  PhysicalMapping(const PhysicalMapping&) = delete;
  PhysicalMapping& operator=(const PhysicalMapping&) = delete;
};
