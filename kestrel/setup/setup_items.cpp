#include "kestrel/setup/setup_items.h"

#include "kestrel/hw/superio.h"
#include "kestrel/hw/trace.h"
#include "kestrel/items/graphics_flags.h"
#include "kestrel/setup/setup_catalogue.h"
#include "regs/superio_regs.h"

namespace kestrel {

namespace {

struct PresetRow {
  C_ITEM** item;
  int32_t on, off;
};

// The sixteen writes in their order, with the value for power saving on and off.
const PresetRow POWER_SAVE_PRESET[] = {
    {&g_pSpeedStep, 1, 1},                        // SpeedStep
    {&g_pCpuCStates, 1, 0xFF},                    // CPU C states
    {&g_pPackageCStateLimit, 6, 0xFF},            // package C-state limit
    {&g_pPciExpressNativePowerManagement, 1, 1},  // PCI Express native power management
    {&g_pNativeAspm, 1, 0},                       // native ASPM
    {&g_pPchDmiAspm, 2, 0},                       // PCH DMI ASPM
    {&g_pAspm, 2, 4},                             // ASPM
    {&g_pDmiAspm, 2, 0},                          // DMI ASPM
    {&g_pDmiGen3Aspm, 2, 0},                      // DMI Gen3 ASPM
    {&g_pPegAspm, 3, 0},                          // PEG ASPM
    {&g_pHotPlug1, 0, 0},                         // hot plug 1-6 off either way
    {&g_pHotPlug2, 0, 0},
    {&g_pHotPlug3, 0, 0},
    {&g_pHotPlug4, 0, 0},
    {&g_pHotPlug5, 0, 0},
    {&g_pHotPlug6, 0, 0},
};

constexpr int32_t POWER_SAVE_PACKAGE_LIMIT = 6;

}  // namespace

void C_SYSTEM_PERFORMANCE::GetItem(ITEM_STATUS* pStatus) {
  pStatus->value = value_;
  pStatus->status = ITEM_STATUS_DONE;
}

void C_SYSTEM_PERFORMANCE::SetItem(ITEM_STATUS* pStatus) {
  value_ = static_cast<uint8_t>(pStatus->value);
  pStatus->status = ITEM_STATUS_DONE;
}

C_TURBO_PROFILE::C_TURBO_PROFILE(const ITEM_INFO* info) : C_ITEM(info) {
  Trace("C_TURBO_PROFILE::C_TURBO_PROFILE\n");
  if (IGD_OR_OGD == 1) info_.flags |= ITEM_FLAG_INTERNAL;
}

void C_TURBO_PROFILE::GetItem(ITEM_STATUS* pStatus) {
  Trace("C_TURBO_PROFILE::GetItem\n");
  pStatus->value = 1;
  pStatus->status = ITEM_STATUS_DONE;
}

// Works on the caller's record, which returns with the inverse as its value. The inverse is not
// stored beside a profile that was not: the pair would contradict itself.
void C_TURBO_PROFILE::SetItem(ITEM_STATUS* pStatus) {
  Trace("C_TURBO_PROFILE::SetItem\n");
  if (pStatus->operation & ITEM_OP_SAVE) {
    pStatus->value &= 0xF;
    bool stored = CallSetItem(g_pOcmrTurboProfile, pStatus);
    pStatus->value = pStatus->value == 0 ? 1 : 0;
    if (!stored || !CallSetItem(g_pOcmrTurboProfileInverse, pStatus)) {
      pStatus->status = ITEM_STATUS_FAILED;
      return;
    }
  }
  Trace("apply TURBO_PROFILE_SETTINGS Done\n");
  pStatus->status = ITEM_STATUS_DONE;
}

void C_POWER_SAVE_C_STATE::GetItem(ITEM_STATUS* pStatus) {
  ITEM_STATUS cStates{};
  ITEM_STATUS packageLimit{};
  // A setting that could not be read says nothing about the preset.
  bool read = CallGetItem(g_pCpuCStates, &cStates);
  if (!CallGetItem(g_pPackageCStateLimit, &packageLimit) || !read) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  Trace("C_POWER_SAVE_C_STATE get =0x%X\n", packageLimit.value);
  pStatus->value = packageLimit.value == POWER_SAVE_PACKAGE_LIMIT && cStates.value == 1 ? 1 : 0;
  pStatus->status = ITEM_STATUS_DONE;
}

// All or nothing: every option is read before the first write, so that a write that fails puts
// back what the rows before it changed; a put-back that fails too is traced by its item.
void C_POWER_SAVE_C_STATE::SetItem(ITEM_STATUS* pStatus) {
  Trace("C_POWER_SAVE_C_STATE set =%d\n", pStatus->value);
  constexpr uint32_t ROWS = sizeof POWER_SAVE_PRESET / sizeof POWER_SAVE_PRESET[0];
  int32_t before[ROWS];
  pStatus->status = ITEM_STATUS_FAILED;
  for (uint32_t i = 0; i < ROWS; ++i) {
    ITEM_STATUS read{};
    if (!CallGetItem(*POWER_SAVE_PRESET[i].item, &read)) return;
    before[i] = read.value;
  }
  bool on = pStatus->value != 0;
  for (uint32_t i = 0; i < ROWS; ++i) {
    ITEM_STATUS record{};
    record.operation = ITEM_OP_SAVE;
    record.value = on ? POWER_SAVE_PRESET[i].on : POWER_SAVE_PRESET[i].off;
    if (CallSetItem(*POWER_SAVE_PRESET[i].item, &record)) continue;
    while (i-- > 0) {
      ITEM_STATUS back{};
      back.operation = ITEM_OP_SAVE;
      back.value = before[i];
      if (!CallSetItem(*POWER_SAVE_PRESET[i].item, &back)) {
        ITEM_INFO info;
        (*POWER_SAVE_PRESET[i].item)->GetInfo(&info);
        Trace("C_POWER_SAVE_C_STATE cannot put back item %08X\n", info.id);
      }
    }
    return;
  }
  pStatus->status = ITEM_STATUS_DONE;
}

void C_ENTER_BIOS_SETTING::SetItem(ITEM_STATUS* pStatus) {
  // One byte only: the other indications the firmware keeps in the variable stay as they are, so
  // nothing is written over a byte that could not be read.
  uint32_t indications = 0;
  bool done = GetUefiVariable(u"OsIndications", GLOBAL_VARIABLE_GUID, 0, 1, &indications) == HW_SUCCESS &&
              SetUefiVariable(u"OsIndications", GLOBAL_VARIABLE_GUID, 0, 1,
                              (indications & 0xFF) | OS_INDICATION_BOOT_TO_FW_UI) == HW_SUCCESS;
  pStatus->status = done ? ITEM_STATUS_DONE : ITEM_STATUS_FAILED;
}

// Routing to the board reset (seconds), then the activate bit, then the count, which starts it.
void C_WATCH_DOG_TIMER::SetItem(ITEM_STATUS* pStatus) {
  using namespace sio;
  uint8_t count = static_cast<uint8_t>(pStatus->value);
  uint8_t reg = 0;
  SioRead(LDN_ACPI, CR_WDT_ROUTING, &reg);
  reg &= static_cast<uint8_t>(~(WDT_ROUTING_RESET | WDT_ROUTING_MINUTES));
  if (count) reg |= WDT_ROUTING_RESET;
  SioWrite(LDN_ACPI, CR_WDT_ROUTING, reg);

  SioRead(LDN_WDT1_GPIO_0_1, CR_ACTIVATE, &reg);
  reg = count ? uint8_t(reg | WDT1_ACTIVATE) : uint8_t(reg & ~WDT1_ACTIVATE);
  SioWrite(LDN_WDT1_GPIO_0_1, CR_ACTIVATE, reg);

  SioWrite(LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER, count);
  pStatus->status = ITEM_STATUS_DONE;
}

}  // namespace kestrel
