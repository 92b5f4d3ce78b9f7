#pragma once
// The cached kinds with a store: a field of a CMOS byte, or a slice of a UEFI variable reached
// through the firmware's mailbox. None of them takes the global lock.
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/items/cached_item.h"

namespace kestrel {

// CMOS banks: the standard one below index 0x80, the extended one above.
constexpr uint16_t CMOS_INDEX = 0x70;
constexpr uint16_t CMOS_DATA = 0x71;
constexpr uint16_t CMOS_EXT_INDEX = 0x72;
constexpr uint16_t CMOS_EXT_DATA = 0x73;
constexpr uint8_t CMOS_EXT_FIRST = 0x80;

// (byte >> shift) & mask of one CMOS byte.
class C_CMOS_ITEM : public C_CACHED_ITEM {
 public:
  C_CMOS_ITEM(const ITEM_INFO* info, uint8_t index, uint8_t shift, uint8_t mask)
      : C_CACHED_ITEM(info), index_(index), mask_(mask), shift_(shift) {}
  [[nodiscard]] bool ReadValue(int32_t* out) override;
  [[nodiscard]] bool WriteValue(int32_t value) override;

 private:
  uint8_t index_, mask_, shift_;
};

// A slice of 1, 2 or 4 bytes of a UEFI variable. A mailbox that cannot be reached, a request the
// firmware refuses, or a variable that is missing or too short fails the read or the write.
class C_VARIABLE_ITEM : public C_CACHED_ITEM {
 public:
  C_VARIABLE_ITEM(const ITEM_INFO* info, const char16_t* name, const EFI_GUID* guid, uint32_t size, uint32_t offset)
      : C_CACHED_ITEM(info), guid_(guid), name_(name), offset_(offset), size_(size) {}
  [[nodiscard]] bool ReadValue(int32_t* out) override;
  [[nodiscard]] bool WriteValue(int32_t value) override;

 private:
  const EFI_GUID* guid_;
  const char16_t* name_;
  uint32_t offset_;
  uint32_t size_;
};

// The firmware's setup variables, by name and vendor GUID.
struct UEFI_VARIABLE {
  const char16_t* name;
  EFI_GUID guid;
};

inline constexpr UEFI_VARIABLE SETUP_VARIABLE = {
    u"Setup", {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}}};
inline constexpr UEFI_VARIABLE TORVA_SETUP_VARIABLE = {u"VexaTorvaSetupData", SETUP_VARIABLE.guid};
inline constexpr UEFI_VARIABLE CPU_SETUP_VARIABLE = {
    u"CpuSetup", {0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}}};
inline constexpr UEFI_VARIABLE PCH_SETUP_VARIABLE = {
    u"PchSetup", {0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}}};
inline constexpr UEFI_VARIABLE SA_SETUP_VARIABLE = {
    u"SaSetup", {0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}}};
inline constexpr UEFI_VARIABLE OCMR_VARIABLE = {
    u"VARSTORE_OCMR_SETTINGS_NAME", {0xA3A3B874, 0x7636, 0x4182, {0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3}}};
inline constexpr UEFI_VARIABLE OCMR_AP_VARIABLE = {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_VARIABLE.guid};

// A C_VARIABLE_ITEM bound to one of the variables above; built with (info, size, offset).
template <const UEFI_VARIABLE& Variable>
class C_NAMED_VARIABLE_ITEM : public C_VARIABLE_ITEM {
 public:
  C_NAMED_VARIABLE_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset)
      : C_VARIABLE_ITEM(info, Variable.name, &Variable.guid, size, offset) {}
};

class C_SETUP_ITEM : public C_NAMED_VARIABLE_ITEM<SETUP_VARIABLE> {
  using C_NAMED_VARIABLE_ITEM::C_NAMED_VARIABLE_ITEM;
};
class C_TORVA_SETUP_ITEM : public C_NAMED_VARIABLE_ITEM<TORVA_SETUP_VARIABLE> {
  using C_NAMED_VARIABLE_ITEM::C_NAMED_VARIABLE_ITEM;
};
class C_CPU_SETUP_ITEM : public C_NAMED_VARIABLE_ITEM<CPU_SETUP_VARIABLE> {
  using C_NAMED_VARIABLE_ITEM::C_NAMED_VARIABLE_ITEM;
};
class C_PCH_SETUP_ITEM : public C_NAMED_VARIABLE_ITEM<PCH_SETUP_VARIABLE> {
  using C_NAMED_VARIABLE_ITEM::C_NAMED_VARIABLE_ITEM;
};
class C_SA_SETUP_ITEM : public C_NAMED_VARIABLE_ITEM<SA_SETUP_VARIABLE> {
  using C_NAMED_VARIABLE_ITEM::C_NAMED_VARIABLE_ITEM;
};
class C_OCMR_ITEM : public C_NAMED_VARIABLE_ITEM<OCMR_VARIABLE> {
  using C_NAMED_VARIABLE_ITEM::C_NAMED_VARIABLE_ITEM;
};
class C_OCMR_AP_ITEM : public C_NAMED_VARIABLE_ITEM<OCMR_AP_VARIABLE> {
  using C_NAMED_VARIABLE_ITEM::C_NAMED_VARIABLE_ITEM;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// Three bytes after the cache; the compiler pads the object to 52.
static_assert(sizeof(C_CMOS_ITEM) == 52, "arena size of C_CMOS_ITEM");
static_assert(sizeof(C_VARIABLE_ITEM) == 64, "arena size of C_VARIABLE_ITEM");
static_assert(sizeof(C_SETUP_ITEM) == 64 && sizeof(C_OCMR_AP_ITEM) == 64, "named kinds add no fields");
#endif

}  // namespace kestrel
