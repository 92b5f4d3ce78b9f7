// The board's firmware inside Halvek.dll, driven by a Windows program under Wine: the tables
// are where a physical search finds them, the flash window is a read-only direct mapping, and
// the flash service writes nothing for a program that raises its SMIs without a verified capsule.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "acpi/physical_mapping.h"
#include "board/devices/apm_port.h"
#include "board/devices/spi_flash.h"
#include "board/firmware/acpi_tables.h"
#include "board/firmware/smi_services.h"
#include "halvek.h"

using namespace board;

TEST(FirmwareUnderWine, RootPointerAndFadtAreInPhysicalMemory) {
  PhysicalMapping rsdp(RSDP_ADDRESS, sizeof(AcpiRsdp));
  ASSERT_NE(rsdp.bytes, nullptr);
  EXPECT_EQ(std::memcmp(rsdp.bytes, "RSD PTR ", 8), 0);
  PhysicalMapping fadt(FADT_ADDRESS, sizeof(AcpiFadt));
  ASSERT_NE(fadt.bytes, nullptr);
  EXPECT_EQ(reinterpret_cast<AcpiFadt*>(fadt.bytes)->smiCmd, APM_CNT);
}

// Whoever raises the flash service's SMIs, no erase or write is served without the update of a
// capsule the secure-update service verified: each is refused with its status, the flash as it was.
TEST(FirmwareUnderWine, FlashWindowIsReadOnlyAndTheServiceWritesNothingWithoutAVerifiedCapsule) {
  PhysicalMapping window(FLASH_BASE, FLASH_SIZE);
  ASSERT_NE(window.bytes, nullptr);
  // A page is mapped in when it is first read, the read costing the part a page read; it is
  // read-only from then on.
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(window.bytes, &info, sizeof info), 0u);
  EXPECT_EQ(info.Protect, DWORD(PAGE_NOACCESS));
  EXPECT_EQ(static_cast<volatile uint8_t*>(window.bytes)[0x10], FLASH_ERASED);
  ASSERT_NE(VirtualQuery(window.bytes, &info, sizeof info), 0u);
  EXPECT_EQ(info.Protect, DWORD(PAGE_READONLY));

  const uint32_t offset = 0x7F0000;
  uint8_t before[FLASH_SECTOR_SIZE];
  std::memcpy(before, window.bytes + offset, sizeof before);
  PhysicalMapping params(FW_FLASH_PARAMS_ADDRESS, sizeof(FlashParams));
  PhysicalMapping data(FW_FLASH_DATA_ADDRESS, 16);
  ASSERT_TRUE(params.bytes && data.bytes);
  auto* p = reinterpret_cast<FlashParams*>(params.bytes);
  uint32_t registers[7] = {0, FW_FLASH_PARAMS_ADDRESS, 0, 0, 0, 0, 0};
  p->status = 0xEE;
  SetPortValReg(APM_CNT, SMI_FLASH_BEGIN, 1, registers);
  EXPECT_EQ(p->status, FLASH_STATUS_NO_UPDATE);
  *p = {FW_FLASH_DATA_ADDRESS, 0, offset, FLASH_SECTOR_SIZE, 0xEE};
  SetPortValReg(APM_CNT, SMI_FLASH_ERASE, 1, registers);
  EXPECT_EQ(p->status, FLASH_STATUS_NO_UPDATE);
  std::memcpy(data.bytes, "through the SMI", 16);
  *p = {FW_FLASH_DATA_ADDRESS, 0, offset, 16, 0xEE};
  SetPortValReg(APM_CNT, SMI_FLASH_WRITE, 1, registers);
  EXPECT_EQ(p->status, FLASH_STATUS_NO_UPDATE);
  SetPortValReg(APM_CNT, SMI_FLASH_END, 1, registers);
  EXPECT_EQ(std::memcmp(window.bytes + offset, before, sizeof before), 0);
  EXPECT_EQ(VirtualQuery(window.bytes + offset, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Protect, DWORD(PAGE_READONLY));
}
