#pragma once
// The item pointers of group 0x03 (CPU tuning) and of groups 0x09 and 0x0E, written once by their
// chain steps. The internal items give the tuning items single bytes of the two OCMR variables.
#include "kestrel/items/chain.h"

namespace kestrel {

// Internal, over "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME" (what the firmware publishes about the processor).
extern C_ITEM* g_pOcmrDefaultRatioGroup0;     // 0x0300FF13, byte 0x02: default performance-core ratio, group 0
extern C_ITEM* g_pOcmrDefaultRatioGroup1;     // 0x0300FF14, byte 0x03: default ratio, group 1
extern C_ITEM* g_pOcmrDefaultRatioGroup2;     // 0x0300FF15, byte 0x04: group 2
extern C_ITEM* g_pOcmrDefaultRatioGroup3;     // 0x0300FF16, byte 0x05: group 3
extern C_ITEM* g_pOcmrDefaultRatioGroup4;     // 0x0300FF17, byte 0x06: group 4
extern C_ITEM* g_pOcmrDefaultRatioGroup5;     // 0x0300FF19, byte 0x07: group 5
extern C_ITEM* g_pOcmrDefaultRatioGroup6;     // 0x0300FF1A, byte 0x08: group 6
extern C_ITEM* g_pOcmrDefaultRatioGroup7;     // 0x0300FF1B, byte 0x09: group 7
extern C_ITEM* g_pOcmrPerformanceGroupCount;  // 0x0300FF20, byte 0x00: number of performance-core groups
extern C_ITEM* g_pOcmrEfficientGroupCount;    // 0x0300FF21, byte 0x01: number of efficient-core groups
extern C_ITEM* g_pOcmrApByte0A;               // 0x0300FF22, byte 0x0A: not read
extern C_ITEM* g_pOcmrEfficientBaseRatio;     // 0x0300FF23, byte 0x0B: base ratio of the efficient cores

// Internal, over "VARSTORE_OCMR_SETTINGS_NAME" (the overclocking settings).
extern C_ITEM* g_pOcmrPerformanceRatioMode;          // 0x03FF0001, byte 0x34: performance-core ratio mode
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup0;  // 0x03FF0002, byte 0x35: stored performance-core ratio, group 0
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup1;  // 0x03FF0003, byte 0x36: stored performance-core ratio, group 1
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup2;  // 0x03FF0004, byte 0x37: stored performance-core ratio, group 2
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup3;  // 0x03FF0005, byte 0x38: stored performance-core ratio, group 3
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup4;  // 0x03FF0006, byte 0x39: stored performance-core ratio, group 4
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup5;  // 0x03FF0007, byte 0x3A: stored performance-core ratio, group 5
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup6;  // 0x03FF0008, byte 0x3B: stored performance-core ratio, group 6
extern C_ITEM* g_pOcmrStoredPerformanceRatioGroup7;  // 0x03FF0009, byte 0x3C: stored performance-core ratio, group 7
extern C_ITEM* g_pOcmrEfficientRatioMode;            // 0x03FF0011, byte 0x46: efficient-core ratio mode
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup0;    // 0x03FF0012, byte 0x47: stored efficient-core ratio, group 0
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup1;    // 0x03FF0013, byte 0x48: stored efficient-core ratio, group 1
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup2;    // 0x03FF0014, byte 0x49: stored efficient-core ratio, group 2
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup3;    // 0x03FF0015, byte 0x4A: stored efficient-core ratio, group 3
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup4;    // 0x03FF0016, byte 0x4B: stored efficient-core ratio, group 4
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup5;    // 0x03FF0017, byte 0x4C: stored efficient-core ratio, group 5
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup6;    // 0x03FF0018, byte 0x4D: stored efficient-core ratio, group 6
extern C_ITEM* g_pOcmrStoredEfficientRatioGroup7;    // 0x03FF0019, byte 0x4E: stored efficient-core ratio, group 7
extern C_ITEM* g_pOcmrStoredGraphicsRatio;           // 0x03FF0050, byte 0x32: stored graphics ratio
extern C_ITEM* g_pOcmrRegulatorByte;  // 0x03FF0090, byte 0x15E: non-zero: the tuning preset reads "Manual"
// Not read by any item; named by their offset.
extern C_ITEM* g_pOcmrByte1AE;  // 0x03FF0020
extern C_ITEM* g_pOcmrByte159;  // 0x03FF0062
extern C_ITEM* g_pOcmrByte060;  // 0x03FF0063
extern C_ITEM* g_pOcmrByte05E;  // 0x03FF0064
extern C_ITEM* g_pOcmrByte223;  // 0x03FF0065
extern C_ITEM* g_pOcmrByte409;  // 0x03FF0066
extern C_ITEM* g_pOcmrByte40A;  // 0x03FF0067
extern C_ITEM* g_pOcmrByte40B;  // 0x03FF0068
extern C_ITEM* g_pOcmrByte02B;  // 0x03FF0069
extern C_ITEM* g_pOcmrByte02A;  // 0x03FF006A
extern C_ITEM* g_pOcmrByte154;  // 0x03FF006B
extern C_ITEM* g_pOcmrByte155;  // 0x03FF006C
extern C_ITEM* g_pOcmrWord3F0;  // 0x03FF006D
extern C_ITEM* g_pOcmrWord3F2;  // 0x03FF006E
extern C_ITEM* g_pOcmrByte4B3;  // 0x03FF006F, the load-line calibration's byte
extern C_ITEM* g_pOcmrByte4B2;  // 0x03FF0070

// Visible items of group 0x03.
extern C_ITEM* g_pBclkFrequency;          // 0x03010011 "BCLK Frequency"
extern C_ITEM* g_pActualVrmCoreVoltage;   // 0x03020027 "Actual VRM Core Voltage"
extern C_ITEM* g_pDramVoltageSetting;     // 0x0302001B "DRAM Voltage"
extern C_ITEM* g_pCpuInputVoltage;        // 0x03020034 "CPU Input Voltage"
extern C_ITEM* g_pCpu1V8SmallRail;        // 0x03020035 "CPU 1.8V Small Rail"
extern C_ITEM* g_pPllTerminationVoltage;  // 0x03020036 "PLL Termination Voltage"
extern C_ITEM* g_pPchCoreVoltage;         // 0x03020037 "PCH Core Voltage"
extern C_ITEM* g_pPch1V05PrimaryVoltage;  // 0x03020038 "PCH 1.05V Primary Voltage"
extern C_ITEM* g_pPch1V8PrimaryVoltage;   // 0x03020039 "PCH 1.8V Primary Voltage"
extern C_ITEM* g_pCpuGraphicsVoltage;     // 0x03020061 "CPU Graphics Voltage"

// Group 0x09.
extern C_ITEM* g_pCustomizedRatioSetting;  // 0x09060001 "Customized ratio setting"
extern C_ITEM* g_pKivoOverclocking;        // 0x09080000 "Kivo Overclocking"

// Group 0x0E.
extern C_ITEM* g_pCpuLoadLineCalibration;          // 0x0E080020 "CPU Load-line Calibration"
extern C_ITEM* g_pCpuPowerPhaseControl;            // 0x0E080026 "CPU Power Phase Control"
extern C_ITEM* g_pCpuGraphicsLoadLineCalibration;  // 0x0E08002A "CPU Graphics Load-line Calibration"

// Visible: graphics, ring and AVX ratios, internal voltages.
extern C_ITEM* g_pCpuGraphicsFrequency;   // 0x03010060 "CPU Graphics Frequency"
extern C_ITEM* g_pCpuCacheRatio;          // 0x030600FD "CPU Cache Ratio"
extern C_ITEM* g_pAvxOffset;              // 0x03060F0A "AVX Offset"
extern C_ITEM* g_pGlobalCoreSvidVoltage;  // 0x030D0012 "Global Core SVID Voltage"
extern C_ITEM* g_pCpuSystemAgentVoltage;  // 0x030D0022 "CPU System Agent Voltage"
extern C_ITEM* g_pCpuL2Voltage;           // 0x030D0026 "CPU L2 Voltage"
extern C_ITEM* g_pCacheSvidVoltage;       // 0x030D0028 "Cache SVID Voltage"

}  // namespace kestrel
