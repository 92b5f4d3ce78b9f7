#pragma once
// The item pointers of groups 0x0B (power management and hot plug), 0x10 (boot behaviour) and
// 0x11 (watchdog), written once by their chain steps.
#include "kestrel/items/chain.h"

namespace kestrel {

// Group 0x0B.
extern C_ITEM* g_pOcmrTurboProfile;                 // 0x0B24FF00, internal: the turbo profile
extern C_ITEM* g_pOcmrTurboProfileInverse;          // 0x0B24FF16, internal: its inverse
extern C_ITEM* g_pSystemPerformance;                // 0x0B060001 "System Performance"
extern C_ITEM* g_pSetTurboProfile;                  // 0x0B060024 "Set Turbo Profile"
extern C_ITEM* g_pSpeedStep;                        // 0x0B070060 "Intel(R) SpeedStep(tm)"
extern C_ITEM* g_pCpuCStates;                       // 0x0B070061 "CPU C states"
extern C_ITEM* g_pPackageCStateLimit;               // 0x0B070062 "Package C State Limit"
extern C_ITEM* g_pPciExpressNativePowerManagement;  // 0x0B070063 "PCI Express Native Power Management"
extern C_ITEM* g_pNativeAspm;                       // 0x0B070064 "Native ASPM"
extern C_ITEM* g_pPchDmiAspm;                       // 0x0B070065 "PCH DMI ASPM"
extern C_ITEM* g_pAspm;                             // 0x0B070066 "ASPM"
extern C_ITEM* g_pDmiAspm;                          // 0x0B070067 "DMI ASPM"
extern C_ITEM* g_pDmiGen3Aspm;                      // 0x0B070068 "DMI Gen3 ASPM"
extern C_ITEM* g_pPegAspm;                          // 0x0B070069 "PEG - ASPM"
extern C_ITEM* g_pHotPlug1;                         // 0x0B070070 "Hot Plug 1"
extern C_ITEM* g_pHotPlug2;                         // 0x0B070071 "Hot Plug 2"
extern C_ITEM* g_pHotPlug3;                         // 0x0B070072 "Hot Plug 3"
extern C_ITEM* g_pHotPlug4;                         // 0x0B070073 "Hot Plug 4"
extern C_ITEM* g_pHotPlug5;                         // 0x0B070074 "Hot Plug 5"
extern C_ITEM* g_pHotPlug6;                         // 0x0B070075 "Hot Plug 6"
extern C_ITEM* g_pSetPowerSaveCState;               // 0x0B060055 "Set Power Save C-state"

// Group 0x10.
extern C_ITEM* g_pEnterBiosSetting;  // 0x10070002 "Enter Bios Setting"
extern C_ITEM* g_pFastBoot;          // 0x10080003 "Fast Boot"
extern C_ITEM* g_pBootModeAfterG3;   // 0x10080004 "Boot mode afer G3"

// Group 0x11.
extern C_ITEM* g_pWatchDogTimer;  // 0x11060007 "Watch Dog Timer"

}  // namespace kestrel
