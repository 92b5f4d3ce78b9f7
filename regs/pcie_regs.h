#pragma once
// The PCI Express enhanced configuration window the host bridge decodes (PCIEXBAR): 256 buses of
// 32 devices of 8 functions of 4 KiB each. Its base is fixed on this board, so the libraries use
// it as a constant instead of reading it from the firmware's tables.
#include <cstdint>

namespace pcie {

constexpr uint32_t PCIE_WINDOW_BASE = 0xC0000000;
constexpr uint32_t PCIE_WINDOW_SIZE = 0x10000000;

}  // namespace pcie
