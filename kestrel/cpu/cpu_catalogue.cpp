// The chains of groups 0x03 (CPU tuning), 0x09 (BCLK, customized ratio, preset) and 0x0E (load
// line and power phases).
#include "kestrel/cpu/cpu_catalogue.h"

#include "kestrel/cpu/bclk_preset_load_line_items.h"
#include "kestrel/cpu/core_ratio_items.h"
#include "kestrel/cpu/external_voltage_items.h"
#include "kestrel/cpu/internal_voltage_items.h"
#include "kestrel/cpu/ring_graphics_avx_items.h"
#include "kestrel/items/catalogue.h"
#include "kestrel/items/stored_items.h"
#include "regs/rails_regs.h"
#include "regs/vr_regs.h"

namespace kestrel {

// The chains below fill these pointers as they build items, and other code reaches the items
// through them; until then each is null. That is why the tables in core_ratio_items.cpp hold the
// addresses of the pointers and not their contents: copied early, they would stay null. The eight
// default ratios are consecutive AP bytes, 0x02 for group 0 to 0x09 for group 7. With turbo
// enabled, "Default Performance Core Ratio" reads the one of the selected group and takes off its
// minimum of 8, so a stored 57 reads as 49.
C_ITEM* g_pOcmrDefaultRatioGroup0;
C_ITEM* g_pOcmrDefaultRatioGroup1;
C_ITEM* g_pOcmrDefaultRatioGroup2;
C_ITEM* g_pOcmrDefaultRatioGroup3;
C_ITEM* g_pOcmrDefaultRatioGroup4;
C_ITEM* g_pOcmrDefaultRatioGroup5;
C_ITEM* g_pOcmrDefaultRatioGroup6;
C_ITEM* g_pOcmrDefaultRatioGroup7;
// Must exist before the performance core select is constructed, which takes its count from here
// and copies it to PCoreGroupCount. That copy bounds the search for the highest staged ratio: with
// a count of 0 an apply commit still writes the ratio-limit MSR but leaves the mailbox ceiling
// alone.
C_ITEM* g_pOcmrPerformanceGroupCount;
// Zero means no efficient cores, and then the efficient select and ratio items fail their reads
// and writes. A failed read also counts as 0, so an unreadable variable has the same effect.
C_ITEM* g_pOcmrEfficientGroupCount;
C_ITEM* g_pOcmrApByte0A;
// The efficient ratio item's minimum, unless turbo ratios are programmable, turbo is enabled and
// the flex ratio is not 0; then the flex ratio takes its place. The minimum also sets the number
// of values: a base of 24 under a top ratio of 43 gives 43 - 24 + 1 = 20.
C_ITEM* g_pOcmrEfficientBaseRatio;

// A store commit sets this byte to 2 only after every staged ratio was saved, so a failed save
// leaves the mode as it was. An apply commit that follows store-side calls saves the ratios again
// without touching the mode.
C_ITEM* g_pOcmrPerformanceRatioMode;
// Bytes 0x035 to 0x03C, in group order. They hold the ratio itself, not the item's value: with a
// minimum of 8, a value of 47 saved for group 2 is staged as 55 and goes to 0x037. A staging entry
// of 0 is skipped, so the byte of a group nobody staged keeps its content.
C_ITEM* g_pOcmrStoredPerformanceRatioGroup0;
C_ITEM* g_pOcmrStoredPerformanceRatioGroup1;
C_ITEM* g_pOcmrStoredPerformanceRatioGroup2;
C_ITEM* g_pOcmrStoredPerformanceRatioGroup3;
C_ITEM* g_pOcmrStoredPerformanceRatioGroup4;
C_ITEM* g_pOcmrStoredPerformanceRatioGroup5;
C_ITEM* g_pOcmrStoredPerformanceRatioGroup6;
C_ITEM* g_pOcmrStoredPerformanceRatioGroup7;
// Separate from the performance cores' mode, so committing efficient ratios to the store switches
// only the efficient cores to stored ratios. Its eight ratio bytes follow directly, 0x047 to
// 0x04E.
C_ITEM* g_pOcmrEfficientRatioMode;
C_ITEM* g_pOcmrStoredEfficientRatioGroup0;
C_ITEM* g_pOcmrStoredEfficientRatioGroup1;
C_ITEM* g_pOcmrStoredEfficientRatioGroup2;
C_ITEM* g_pOcmrStoredEfficientRatioGroup3;
C_ITEM* g_pOcmrStoredEfficientRatioGroup4;
C_ITEM* g_pOcmrStoredEfficientRatioGroup5;
C_ITEM* g_pOcmrStoredEfficientRatioGroup6;
C_ITEM* g_pOcmrStoredEfficientRatioGroup7;
C_ITEM* g_pOcmrStoredGraphicsRatio;
// The same OCMR byte, 0x15E, that the visible "Actual VRM Core Voltage" item is built on, and the
// one that makes the tuning preset read as "Manual". A change of this offset has to be made in
// both chain steps.
C_ITEM* g_pOcmrRegulatorByte;
C_ITEM* g_pOcmrByte1AE;
C_ITEM* g_pOcmrByte159;
C_ITEM* g_pOcmrByte060;
C_ITEM* g_pOcmrByte05E;
C_ITEM* g_pOcmrByte223;
C_ITEM* g_pOcmrByte409;
C_ITEM* g_pOcmrByte40A;
C_ITEM* g_pOcmrByte40B;
C_ITEM* g_pOcmrByte02B;
C_ITEM* g_pOcmrByte02A;
C_ITEM* g_pOcmrByte154;
C_ITEM* g_pOcmrByte155;
// Two bytes wide, covering 0x3F0 and 0x3F1; the next word starts right behind it at 0x3F2. Sized
// as a DWORD, it would overlap its neighbour.
C_ITEM* g_pOcmrWord3F0;
C_ITEM* g_pOcmrWord3F2;
// Shares its OCMR byte with "CPU Load-line Calibration" in group 0x0E, which reads the byte as its
// value plus one.
C_ITEM* g_pOcmrByte4B3;
C_ITEM* g_pOcmrByte4B2;

// In the descriptor, 0x9C40 is 40000 and the step is 10, so 6000 steps make 100000, which is
// 100.00 MHz. The 49801 values end at 40000 + 49800 * 10 = 538000, or 538.00 MHz.
C_ITEM* g_pBclkFrequency;
C_ITEM* g_pActualVrmCoreVoltage;
// The voltage descriptors count in units of 10 microvolts, as the 1.8 V rails show with their
// minimum of 180000 (0x2BF20). Here the minimum is 100000 and the step 500: value 40 is 120000, or
// 1.20 V, and the last of the 161 values is 180000, or 1.80 V.
C_ITEM* g_pDramVoltageSetting;
C_ITEM* g_pCpuInputVoltage;
// One of the four GPIO rails, which offer two values each, 10000 apart: 1.80 V or 1.90 V here.
C_ITEM* g_pCpu1V8SmallRail;
C_ITEM* g_pPllTerminationVoltage;
C_ITEM* g_pPchCoreVoltage;
C_ITEM* g_pPch1V05PrimaryVoltage;
C_ITEM* g_pPch1V8PrimaryVoltage;
C_ITEM* g_pCpuGraphicsVoltage;

// Built on OCMR byte 0x34, which g_pOcmrPerformanceRatioMode also covers. The 2 it reads as equals
// RATIO_MODE_STORED, the mode a store commit writes there.
C_ITEM* g_pCustomizedRatioSetting;
C_ITEM* g_pKivoOverclocking;

C_ITEM* g_pCpuLoadLineCalibration;
C_ITEM* g_pCpuPowerPhaseControl;
C_ITEM* g_pCpuGraphicsLoadLineCalibration;

C_ITEM* g_pCpuGraphicsFrequency;
C_ITEM* g_pCpuCacheRatio;
C_ITEM* g_pAvxOffset;
C_ITEM* g_pGlobalCoreSvidVoltage;
C_ITEM* g_pCpuSystemAgentVoltage;
C_ITEM* g_pCpuL2Voltage;
C_ITEM* g_pCacheSvidVoltage;

namespace {
// Slice sizes in bytes. The chain steps give the offset first and the size second, while the item
// constructors take the size first. Both are plain integers, so a swapped pair would compile and
// address the wrong bytes.
constexpr uint32_t BYTE = 1, WORD = 2, DWORD = 4;
// The turbo ratio constructor only adds the read-only flag and never clears it, so one set in a
// descriptor stays.
constexpr uint32_t READ_ONLY = ITEM_FLAG_READ_ONLY, READOUT = ITEM_FLAG_READOUT;
constexpr uint32_t B27 = ITEM_FLAG_B27;
// The low 24 bits are the minimum and the top byte is the scale code. With a step of 1 and 60
// values, value 0 is ratio 1 and value 59 is ratio 60.
constexpr uint32_t GRAPHICS_MINIMUM = 0x02000001;  // ratio 1, scale code +2

using namespace vr;
using C_VRM_CORE_VOLTAGE = C_VRM_RAIL_VOLTAGE<VR_CORE_MODE1, VR_CORE_MODE2, VR_CORE_VID>;
using C_VRM_GRAPHICS_VOLTAGE = C_VRM_RAIL_VOLTAGE<VR_GFX_MODE1, VR_GFX_MODE2, VR_GFX_VID>;
// The rail controller by its 8-bit address, as the items keep it.
constexpr uint8_t RAILS = rails::RAILS_SMBUS_ADDRESS << 1;
using C_DRAM_VOLTAGE = C_MISC_RAIL_VOLTAGE<RAILS, rails::RAILS_VDDQ>;
using C_CPU_INPUT_VOLTAGE = C_MISC_RAIL_VOLTAGE<RAILS, rails::RAILS_VCCIN>;
using C_PLL_TERMINATION_VOLTAGE = C_MISC_RAIL_VOLTAGE<RAILS, rails::RAILS_VTT_PLL>;

// Indexed by the item's value. The null entries hold the places of values 2 and 4, which have no
// name; without them "Profile" would move from 3 to 2. The descriptor repeats the length, 6, so
// the two must change together.
const char* const PRESET_OPTIONS[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};
// Shared by the processor and graphics load lines, both with a count of 7. The value is the index
// and the variable holds the value plus one, so a stored 3 means value 2, "Level 3".
const char* const LOAD_LINE_OPTIONS[] = {"Level 1", "Level 2", "Level 3", "Level 4", "Level 5", "Level 6", "Level 7"};
const char* const POWER_PHASE_OPTIONS[] = {"Standard", "Extreme"};
}  // namespace

// Later constructors read the internal items and module bytes that earlier steps made: the order is
// binding.
constinit const ChainStep GROUP_03_CHAIN[] = {
    HeadStep<&g_pGroup03Head>(0x03, 0),
    // clang-format off
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup0>(       0x0300FF13, SliceArgument(0x02, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup1>(       0x0300FF14, SliceArgument(0x03, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup2>(       0x0300FF15, SliceArgument(0x04, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup3>(       0x0300FF16, SliceArgument(0x05, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup4>(       0x0300FF17, SliceArgument(0x06, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup5>(       0x0300FF19, SliceArgument(0x07, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup6>(       0x0300FF1A, SliceArgument(0x08, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrDefaultRatioGroup7>(       0x0300FF1B, SliceArgument(0x09, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrPerformanceGroupCount>(    0x0300FF20, SliceArgument(0x00, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrEfficientGroupCount>(      0x0300FF21, SliceArgument(0x01, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrApByte0A>(                 0x0300FF22, SliceArgument(0x0A, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pOcmrEfficientBaseRatio>(       0x0300FF23, SliceArgument(0x0B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrPerformanceRatioMode>(        0x03FF0001, SliceArgument(0x034, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup0>(0x03FF0002, SliceArgument(0x035, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup1>(0x03FF0003, SliceArgument(0x036, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup2>(0x03FF0004, SliceArgument(0x037, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup3>(0x03FF0005, SliceArgument(0x038, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup4>(0x03FF0006, SliceArgument(0x039, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup5>(0x03FF0007, SliceArgument(0x03A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup6>(0x03FF0008, SliceArgument(0x03B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredPerformanceRatioGroup7>(0x03FF0009, SliceArgument(0x03C, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrEfficientRatioMode>(          0x03FF0011, SliceArgument(0x046, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup0>(  0x03FF0012, SliceArgument(0x047, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup1>(  0x03FF0013, SliceArgument(0x048, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup2>(  0x03FF0014, SliceArgument(0x049, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup3>(  0x03FF0015, SliceArgument(0x04A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup4>(  0x03FF0016, SliceArgument(0x04B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup5>(  0x03FF0017, SliceArgument(0x04C, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup6>(  0x03FF0018, SliceArgument(0x04D, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredEfficientRatioGroup7>(  0x03FF0019, SliceArgument(0x04E, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrStoredGraphicsRatio>(         0x03FF0050, SliceArgument(0x032, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrRegulatorByte>(               0x03FF0090, SliceArgument(0x15E, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte1AE>(                     0x03FF0020, SliceArgument(0x1AE, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte159>(                     0x03FF0062, SliceArgument(0x159, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte060>(                     0x03FF0063, SliceArgument(0x060, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte05E>(                     0x03FF0064, SliceArgument(0x05E, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte223>(                     0x03FF0065, SliceArgument(0x223, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte409>(                     0x03FF0066, SliceArgument(0x409, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte40A>(                     0x03FF0067, SliceArgument(0x40A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte40B>(                     0x03FF0068, SliceArgument(0x40B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte02B>(                     0x03FF0069, SliceArgument(0x02B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte02A>(                     0x03FF006A, SliceArgument(0x02A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte154>(                     0x03FF006B, SliceArgument(0x154, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte155>(                     0x03FF006C, SliceArgument(0x155, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrWord3F0>(                     0x03FF006D, SliceArgument(0x3F0, WORD)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrWord3F2>(                     0x03FF006E, SliceArgument(0x3F2, WORD)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte4B3>(                     0x03FF006F, SliceArgument(0x4B3, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pOcmrByte4B2>(                     0x03FF0070, SliceArgument(0x4B2, BYTE)),
    // clang-format on
    // The visible items follow, in their catalogue order.
    VariableItemStep<C_OCMR_ITEM_BCLK, &g_pBclkFrequency>(
        {0x03010011, "BCLK Frequency", ITEM_FLAG_READ_ONLY, 6000, 0xFF009C40, 10, 49801}, 1, DWORD),
    ItemStep<GT_RATIO_ITEM, &g_pCpuGraphicsFrequency>(
        {0x03010060, "CPU Graphics Frequency", B27, 0, GRAPHICS_MINIMUM, 1, 60}),
    ItemStep<C_CORE_SELECT_ITEM, &g_pPhysicalPerformanceCoreSelect>(
        {0x030600F0, "Physical performance core select", READ_ONLY}),
    ItemStep<C_CORE_SELECT_ITEM, &g_pPhysicalEfficientCoreSelect>(
        {0x030600F5, "Physical efficient core select", READ_ONLY}),
    ItemStep<C_TURBO_RATIO_ITEM, &g_pDefaultPerformanceCoreRatio>(
        {0x030600F9, "Default Performance Core Ratio", READOUT, 0, 8, 1, 76}),
    ItemStep<C_TURBO_RATIO_ITEM, &g_pPerformanceCoreRatio>(
        {0x03060013, "Performance Core Ratio", READ_ONLY, 0, 0, 1, 84}),
    ItemStep<C_TURBO_RATIO_ITEM, &g_pEfficientCoreRatio>({0x03060015, "Efficient Core Ratio", READ_ONLY, 0, 0, 1, 84}),
    ItemStep<C_RING_RATIO_ITEM, &g_pCpuCacheRatio>({0x030600FD, "CPU Cache Ratio", 0, 0, 8, 1, 76}),
    ItemStep<C_AVX_OFFSET_ITEM, &g_pAvxOffset>({0x03060F0A, "AVX Offset", B27, 0, 0, 1, 31}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pGlobalCoreSvidVoltage>({0x030D0012, "Global Core SVID Voltage", B27}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pCpuSystemAgentVoltage>({0x030D0022, "CPU System Agent Voltage", B27}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pCpuL2Voltage>({0x030D0026, "CPU L2 Voltage", B27}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pCacheSvidVoltage>({0x030D0028, "Cache SVID Voltage", B27}),
    // The regulator voltages read the graphics device and set IGD_OR_OGD for group 0x0E.
    VariableItemStep<C_VRM_CORE_VOLTAGE, &g_pActualVrmCoreVoltage>(
        {0x03020027, "Actual VRM Core Voltage", B27, 0, 0x0000EA60, 500, 221}, 0x15E, BYTE),
    VariableItemStep<C_DRAM_VOLTAGE, &g_pDramVoltageSetting>(
        {0x0302001B, "DRAM Voltage", B27, 40, 0xFE0186A0, 500, 161}, 0x1A2, WORD),
    VariableItemStep<C_CPU_INPUT_VOLTAGE, &g_pCpuInputVoltage>(
        {0x03020034, "CPU Input Voltage", B27, 30, 0xFE0249F0, 1000, 61}, 0x18E, WORD),
    VariableItemStep<C_GPIO_VOLTAGE_ITEM, &g_pCpu1V8SmallRail>(
        {0x03020035, "CPU 1.8V Small Rail", B27, 0, 0xFE02BF20, 10000, 2}, 0x198, WORD),
    VariableItemStep<C_PLL_TERMINATION_VOLTAGE, &g_pPllTerminationVoltage>(
        {0x03020036, "PLL Termination Voltage", B27, 25, 0xFE013880, 1000, 101}, 0x19A, WORD),
    VariableItemStep<C_GPIO_VOLTAGE_ITEM, &g_pPchCoreVoltage>(
        {0x03020037, "PCH Core Voltage", B27, 0, 0xFE014050, 10000, 2}, 0x219, WORD),
    VariableItemStep<C_GPIO_VOLTAGE_ITEM, &g_pPch1V05PrimaryVoltage>(
        {0x03020038, "PCH 1.05V Primary Voltage", B27, 0, 0xFE019A28, 10000, 2}, 0x217, WORD),
    VariableItemStep<C_GPIO_VOLTAGE_ITEM, &g_pPch1V8PrimaryVoltage>(
        {0x03020039, "PCH 1.8V Primary Voltage", B27, 0, 0xFE02BF20, 10000, 2}, 0x21B, WORD),
    VariableItemStep<C_VRM_GRAPHICS_VOLTAGE, &g_pCpuGraphicsVoltage>(
        {0x03020061, "CPU Graphics Voltage", B27, 0, 0x0000EA60, 500, 221}, 0x170, BYTE),
    END_OF_CHAIN,
};
// The table must be a constant expression, which constinit enforces, so it is complete before any
// code runs at load. New items go before END_OF_CHAIN. The preset takes OCMR byte 0, and the BCLK
// item's four-byte slice starts right after it at 1.
constinit const ChainStep GROUP_09_CHAIN[] = {
    HeadStep<&g_pGroup09Head>(0x09, 1),
    VariableItemStep<C_CUSTOM_RATIO_ITEM, &g_pCustomizedRatioSetting>(
        {0x09060001, "Customized ratio setting", ITEM_FLAG_READ_ONLY, 0, 0, 0, 4}, 0x34, BYTE),
    VariableItemStep<C_TUNING_PRESET_ITEM, &g_pKivoOverclocking>(
        {0x09080000, "Kivo Overclocking", 0, 0, 0, 0, 6, PRESET_OPTIONS}, 0, BYTE),
    END_OF_CHAIN,
};
// After group 0x03: the graphics load line reads IGD_OR_OGD.
constinit const ChainStep GROUP_0E_CHAIN[] = {
    HeadStep<&g_pGroup0EHead>(0x0E, 3),
    VariableItemStep<C_LOAD_LINE_ITEM, &g_pCpuLoadLineCalibration>(
        {0x0E080020, "CPU Load-line Calibration", 0, 0, 0, 0, 7, LOAD_LINE_OPTIONS}, 0x4B3, BYTE),
    VariableItemStep<C_LOAD_LINE_ITEM, &g_pCpuPowerPhaseControl>(
        {0x0E080026, "CPU Power Phase Control", 0, 0, 0, 0, 2, POWER_PHASE_OPTIONS}, 0x4BC, BYTE),
    VariableItemStep<C_LOAD_LINE_ITEM, &g_pCpuGraphicsLoadLineCalibration>(
        {0x0E08002A, "CPU Graphics Load-line Calibration", 0, 0, 0, 0, 7, LOAD_LINE_OPTIONS}, 0x4C0, BYTE),
    END_OF_CHAIN,
};

}  // namespace kestrel
