// The board's firmware inside Halvek.dll, driven by a Windows program under Wine: the tables
// are where a physical search finds them, and the flash window is a read-only direct mapping
// through which a flash service write shows at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "board/devices/apm_port.h"
#include "board/devices/spi_flash.h"
#include "board/firmware/acpi_tables.h"
#include "board/firmware/smi_services.h"
#include "halvek.h"

using namespace board;

namespace {

struct Mapping {
  uint8_t* p = nullptr;
  HALVEK_HANDLE h = nullptr;
  Mapping(uint64_t physical, uint32_t size) { p = MapPhysToLin(HALVEK_PHYS(physical), size, &h); }
  ~Mapping() {
    if (p) UnmapPhysicalMemory(h, p);
  }
};

}  // namespace

TEST(FirmwareUnderWine, RootPointerAndFadtAreInPhysicalMemory) {
  Mapping rsdp(RSDP_ADDRESS, sizeof(AcpiRsdp));
  ASSERT_NE(rsdp.p, nullptr);
  EXPECT_EQ(std::memcmp(rsdp.p, "RSD PTR ", 8), 0);
  Mapping fadt(FADT_ADDRESS, sizeof(AcpiFadt));
  ASSERT_NE(fadt.p, nullptr);
  EXPECT_EQ(reinterpret_cast<AcpiFadt*>(fadt.p)->smiCmd, APM_CNT);
}

TEST(FirmwareUnderWine, FlashWindowIsReadOnlyAndShowsServiceWritesAtOnce) {
  Mapping window(FLASH_BASE, FLASH_SIZE);
  ASSERT_NE(window.p, nullptr);
  // A page is mapped in when it is first read, the read costing the part a page read; it is
  // read-only from then on.
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(window.p, &info, sizeof info), 0u);
  EXPECT_EQ(info.Protect, DWORD(PAGE_NOACCESS));
  EXPECT_EQ(static_cast<volatile uint8_t*>(window.p)[0x10], FLASH_ERASED);
  ASSERT_NE(VirtualQuery(window.p, &info, sizeof info), 0u);
  EXPECT_EQ(info.Protect, DWORD(PAGE_READONLY));

  const uint32_t offset = 0x7F0000;
  Mapping params(FW_FLASH_PARAMS_ADDRESS, sizeof(FlashParams));
  Mapping data(FW_FLASH_DATA_ADDRESS, 16);
  ASSERT_TRUE(params.p && data.p);
  auto* p = reinterpret_cast<FlashParams*>(params.p);
  uint32_t registers[7] = {0, FW_FLASH_PARAMS_ADDRESS, 0, 0, 0, 0, 0};
  *p = {FW_FLASH_DATA_ADDRESS, 0, offset, FLASH_SECTOR_SIZE, 0xEE};
  SetPortValReg(APM_CNT, SMI_FLASH_ERASE, 1, registers);
  ASSERT_EQ(p->status, FLASH_STATUS_OK);
  std::memcpy(data.p, "through the SMI", 16);
  *p = {FW_FLASH_DATA_ADDRESS, 0, offset, 16, 0xEE};
  SetPortValReg(APM_CNT, SMI_FLASH_WRITE, 1, registers);
  ASSERT_EQ(p->status, FLASH_STATUS_OK);
  EXPECT_EQ(std::memcmp(window.p + offset, "through the SMI", 16), 0);
  EXPECT_EQ(VirtualQuery(window.p + offset, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Protect, DWORD(PAGE_READONLY));
}
