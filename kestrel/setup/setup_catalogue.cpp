/*
 * Defines the item pointers of three groups and the step tables that fill them. RunChain walks a
 * table from the top: each row builds its item in the arena, stores it in the row's pointer and
 * registers it unless it is internal. Row order is therefore both build and registration order.
 * The same pointers are how composite items, such as the power-save preset, reach the settings
 * they drive.
 */
#include "kestrel/setup/setup_catalogue.h"

#include "kestrel/items/catalogue.h"
#include "kestrel/items/stored_items.h"
#include "kestrel/setup/setup_items.h"

namespace kestrel {

// Null until its step runs, and still null afterwards if the arena was exhausted, so use goes
// through CallGetItem or CallSetItem, which turn null into a failure.
C_ITEM* g_pOcmrTurboProfile;
// Written after the profile by one save: a value of 3 stores 3 there and 0 here, while 0 stores 1
// here.
C_ITEM* g_pOcmrTurboProfileInverse;
C_ITEM* g_pSystemPerformance;
// Set even when the constructor marks the item internal; only the registration is skipped then.
C_ITEM* g_pSetTurboProfile;
// From here to g_pHotPlug6 are the sixteen targets of the power-save preset. One null pointer
// fails the preset, yet the other rows are still written.
C_ITEM* g_pSpeedStep;
C_ITEM* g_pCpuCStates;
C_ITEM* g_pPackageCStateLimit;
C_ITEM* g_pPciExpressNativePowerManagement;
C_ITEM* g_pNativeAspm;
C_ITEM* g_pPchDmiAspm;
C_ITEM* g_pAspm;
C_ITEM* g_pDmiAspm;
C_ITEM* g_pDmiGen3Aspm;
C_ITEM* g_pPegAspm;
C_ITEM* g_pHotPlug1;
C_ITEM* g_pHotPlug2;
C_ITEM* g_pHotPlug3;
C_ITEM* g_pHotPlug4;
C_ITEM* g_pHotPlug5;
C_ITEM* g_pHotPlug6;
C_ITEM* g_pSetPowerSaveCState;

C_ITEM* g_pEnterBiosSetting;
C_ITEM* g_pFastBoot;
C_ITEM* g_pBootModeAfterG3;

C_ITEM* g_pWatchDogTimer;

namespace {

constexpr uint32_t B27 = ITEM_FLAG_B27;
// Slice size in bytes, packed above a 24-bit offset: offset 10 becomes the argument 0x0100000A.
constexpr uint32_t BYTE = 1;

// Items copy only the pointer to this array, so it needs static storage, and its length must match
// the count of 2 in the row.
const char* const FAST_BOOT_OPTIONS[] = {"Disabled", "Auto"};
const char* const BOOT_AFTER_G3_OPTIONS[] = {"Normal Boot", "Fast Boot"};

}  // namespace

// The turbo profile and the preset drive the items built before them.
constinit const ChainStep GROUP_0B_CHAIN[] = {
    HeadStep<&g_pGroup0BHead>(0x0B, 3),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrTurboProfile>(0x0B24FF00, SliceArgument(47, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrTurboProfileInverse>(0x0B24FF16, SliceArgument(48, BYTE)),
    ItemStep<C_SYSTEM_PERFORMANCE, &g_pSystemPerformance>({0x0B060001, "System Performance", B27}),
    ItemStep<C_TURBO_PROFILE, &g_pSetTurboProfile>({0x0B060024, "Set Turbo Profile", 0, 0, 0, 1, 3}),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pSpeedStep>({0x0B070060, "Intel(R) SpeedStep(tm)"}, 10, BYTE),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pCpuCStates>({0x0B070061, "CPU C states"}, 21, BYTE),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pPackageCStateLimit>({0x0B070062, "Package C State Limit"}, 76, BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pPciExpressNativePowerManagement>(
        {0x0B070063, "PCI Express Native Power Management"}, 80, BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pNativeAspm>({0x0B070064, "Native ASPM"}, 81, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pPchDmiAspm>({0x0B070065, "PCH DMI ASPM"}, 1304, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pAspm>({0x0B070066, "ASPM"}, 284, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pDmiAspm>({0x0B070067, "DMI ASPM"}, 174, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pDmiGen3Aspm>({0x0B070068, "DMI Gen3 ASPM"}, 173, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pPegAspm>({0x0B070069, "PEG - ASPM"}, 891, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pHotPlug1>({0x0B070070, "Hot Plug 1"}, 83, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pHotPlug2>({0x0B070071, "Hot Plug 2"}, 84, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pHotPlug3>({0x0B070072, "Hot Plug 3"}, 85, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pHotPlug4>({0x0B070073, "Hot Plug 4"}, 86, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pHotPlug5>({0x0B070074, "Hot Plug 5"}, 87, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pHotPlug6>({0x0B070075, "Hot Plug 6"}, 88, BYTE),
    ItemStep<C_POWER_SAVE_C_STATE, &g_pSetPowerSaveCState>({0x0B060055, "Set Power Save C-state", B27}),
    END_OF_CHAIN,
};
// Constant-initialized, so complete before the entry point runs the chains. The END_OF_CHAIN row
// is required: its null construct is what stops the walk.
constinit const ChainStep GROUP_10_CHAIN[] = {
    HeadStep<&g_pGroup10Head>(0x10, 0),
    ItemStep<C_ENTER_BIOS_SETTING, &g_pEnterBiosSetting>({0x10070002, "Enter Bios Setting", 0, 0, 0, 1, 2}),
    VariableItemStep<C_SETUP_ITEM, &g_pFastBoot>({0x10080003, "Fast Boot", 0, 0, 0, 0, 2, FAST_BOOT_OPTIONS}, 2, BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pBootModeAfterG3>(
        {0x10080004, "Boot mode afer G3", 0, 0, 0, 0, 2, BOOT_AFTER_G3_OPTIONS}, 0xD10, BYTE),
    END_OF_CHAIN,
};
// The watchdog has no stored setting behind it, hence a plain ItemStep without a slice.
constinit const ChainStep GROUP_11_CHAIN[] = {
    HeadStep<&g_pGroup11Head>(0x11, 0),
    ItemStep<C_WATCH_DOG_TIMER, &g_pWatchDogTimer>({0x11060007, "Watch Dog Timer", B27}),
    END_OF_CHAIN,
};

}  // namespace kestrel
