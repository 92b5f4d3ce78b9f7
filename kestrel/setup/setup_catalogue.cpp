#include "kestrel/setup/setup_catalogue.h"

#include "kestrel/items/catalogue.h"
#include "kestrel/items/stored_items.h"
#include "kestrel/setup/setup_items.h"

namespace kestrel {

C_ITEM* g_pItem0B24FF00;
C_ITEM* g_pItem0B24FF16;
C_ITEM* g_pItem0B060001;
C_ITEM* g_pItem0B060024;
C_ITEM* g_pItem0B070060;
C_ITEM* g_pItem0B070061;
C_ITEM* g_pItem0B070062;
C_ITEM* g_pItem0B070063;
C_ITEM* g_pItem0B070064;
C_ITEM* g_pItem0B070065;
C_ITEM* g_pItem0B070066;
C_ITEM* g_pItem0B070067;
C_ITEM* g_pItem0B070068;
C_ITEM* g_pItem0B070069;
C_ITEM* g_pItem0B070070;
C_ITEM* g_pItem0B070071;
C_ITEM* g_pItem0B070072;
C_ITEM* g_pItem0B070073;
C_ITEM* g_pItem0B070074;
C_ITEM* g_pItem0B070075;
C_ITEM* g_pItem0B060055;

C_ITEM* g_pItem10070002;
C_ITEM* g_pItem10080003;
C_ITEM* g_pItem10080004;

C_ITEM* g_pItem11060007;

namespace {

constexpr uint32_t B27 = ITEM_FLAG_B27;
constexpr uint32_t BYTE = 1;

const char* const FAST_BOOT_OPTIONS[] = {"Disabled", "Auto"};
const char* const BOOT_AFTER_G3_OPTIONS[] = {"Normal Boot", "Fast Boot"};

}  // namespace

// The turbo profile and the preset drive the items built before them.
constinit const ChainStep GROUP_0B_CHAIN[] = {
    HeadStep<&g_pItem0B0600A0>(0x0B, 3),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem0B24FF00>(0x0B24FF00, SliceArgument(47, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem0B24FF16>(0x0B24FF16, SliceArgument(48, BYTE)),
    ItemStep<C_SYSTEM_PERFORMANCE, &g_pItem0B060001>({0x0B060001, "System Performance", B27}),
    ItemStep<C_TURBO_PROFILE, &g_pItem0B060024>({0x0B060024, "Set Turbo Profile", 0, 0, 0, 1, 3}),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pItem0B070060>({0x0B070060, "Intel(R) SpeedStep(tm)"}, 10, BYTE),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pItem0B070061>({0x0B070061, "CPU C states"}, 21, BYTE),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pItem0B070062>({0x0B070062, "Package C State Limit"}, 76, BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pItem0B070063>({0x0B070063, "PCI Express Native Power Management"}, 80, BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pItem0B070064>({0x0B070064, "Native ASPM"}, 81, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070065>({0x0B070065, "PCH DMI ASPM"}, 1304, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070066>({0x0B070066, "ASPM"}, 284, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pItem0B070067>({0x0B070067, "DMI ASPM"}, 174, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pItem0B070068>({0x0B070068, "DMI Gen3 ASPM"}, 173, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pItem0B070069>({0x0B070069, "PEG - ASPM"}, 891, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070070>({0x0B070070, "Hot Plug 1"}, 83, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070071>({0x0B070071, "Hot Plug 2"}, 84, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070072>({0x0B070072, "Hot Plug 3"}, 85, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070073>({0x0B070073, "Hot Plug 4"}, 86, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070074>({0x0B070074, "Hot Plug 5"}, 87, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070075>({0x0B070075, "Hot Plug 6"}, 88, BYTE),
    ItemStep<C_POWER_SAVE_C_STATE, &g_pItem0B060055>({0x0B060055, "Set Power Save C-state", B27}),
    END_OF_CHAIN,
};
constinit const ChainStep GROUP_10_CHAIN[] = {
    HeadStep<&g_pItem100600A0>(0x10, 0),
    ItemStep<C_ENTER_BIOS_SETTING, &g_pItem10070002>({0x10070002, "Enter Bios Setting", 0, 0, 0, 1, 2}),
    VariableItemStep<C_SETUP_ITEM, &g_pItem10080003>({0x10080003, "Fast Boot", 0, 0, 0, 0, 2, FAST_BOOT_OPTIONS}, 2,
                                                     BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pItem10080004>(
        {0x10080004, "Boot mode afer G3", 0, 0, 0, 0, 2, BOOT_AFTER_G3_OPTIONS}, 0xD10, BYTE),
    END_OF_CHAIN,
};
constinit const ChainStep GROUP_11_CHAIN[] = {
    HeadStep<&g_pItem110600A0>(0x11, 0),
    ItemStep<C_WATCH_DOG_TIMER, &g_pItem11060007>({0x11060007, "Watch Dog Timer", B27}),
    END_OF_CHAIN,
};

}  // namespace kestrel
