#pragma once
// What the SEC phase hands the PEI core: the hand-off record and the PPI descriptor list, in
// their 32-bit layouts.
#include <stdint.h>

#include "kit/print.h"

namespace pi {

#pragma pack(push, 1)
struct EFI_SEC_PEI_HAND_OFF {
  uint16_t DataSize;
  uint16_t Reserved;  // alignment of the pointer that follows
  uint32_t BootFirmwareVolumeBase;
  uint32_t BootFirmwareVolumeSize;
  uint32_t TemporaryRamBase;
  uint32_t TemporaryRamSize;
  uint32_t PeiTemporaryRamBase;
  uint32_t PeiTemporaryRamSize;
  uint32_t StackBase;
  uint32_t StackSize;
};
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 36);

struct EFI_PEI_PPI_DESCRIPTOR {
  uint32_t Flags;
  const kit::GUID* Guid;
  const void* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);

struct EFI_PEI_CORE_FV_LOCATION_PPI {
  uint32_t PeiCoreFvLocation;
};
#pragma pack(pop)

constexpr uint32_t EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr uint32_t EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

constexpr kit::GUID EFI_PEI_CORE_FV_LOCATION_PPI_GUID = {
    0x52888EAE, 0x5B10, 0x47D0, {0xA8, 0x7F, 0xB8, 0x22, 0xAB, 0xA0, 0xCA, 0xF4}};

// The PEI core's entry point (cdecl, as the 32-bit calling convention of the kit).
using PEI_CORE_ENTRY = void (*)(const EFI_SEC_PEI_HAND_OFF* secCoreData, const EFI_PEI_PPI_DESCRIPTOR* ppiList);

}  // namespace pi
