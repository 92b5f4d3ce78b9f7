#pragma once
// The FSP-T parameter block (UPD) that TempRamInit is given, and its results.
#include <stdint.h>

namespace fsp {

#pragma pack(push, 1)
struct FSPT_UPD {
  char Signature[8];  // "ADLUPD_T"
  uint8_t Revision;
  uint8_t Reserved[23];
  // Architectural part.
  uint8_t ArchRevision;
  uint8_t ArchReserved[3];
  uint32_t ArchLength;
  uint32_t FspDebugHandler;
  uint8_t ArchReserved1[20];
  // Core part.
  uint32_t MicrocodeRegionBase;
  uint32_t MicrocodeRegionSize;
  uint32_t CodeRegionBase;
  uint32_t CodeRegionSize;
  uint8_t Platform[224 - 0x50];
};
static_assert(sizeof(FSPT_UPD) == 224);
static_assert(__builtin_offsetof(FSPT_UPD, MicrocodeRegionBase) == 0x40);
#pragma pack(pop)

constexpr char FSPT_UPD_SIGNATURE[8] = {'A', 'D', 'L', 'U', 'P', 'D', '_', 'T'};

constexpr uint32_t EFI_SUCCESS = 0;
constexpr uint32_t EFI_INVALID_PARAMETER = 0x80000002;
constexpr uint32_t EFI_NOT_FOUND = 0x8000000E;  // microcode not found: tolerated by the caller

// Temporary RAM the stand-in hands back: RAM on the emulated machine, above what the later
// phases of this board touch.
constexpr uint32_t TEMP_RAM_BASE = 0x00800000;
constexpr uint32_t TEMP_RAM_END = 0x00840000;

}  // namespace fsp
