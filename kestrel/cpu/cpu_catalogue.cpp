// The chains of groups 0x03 (CPU tuning), 0x09 (BCLK, customized ratio, preset) and 0x0E (load
// line and power phases).
#include "kestrel/cpu/cpu_catalogue.h"

#include "kestrel/cpu/internal_voltage_items.h"
#include "kestrel/cpu/ring_graphics_avx_items.h"
#include "kestrel/items/catalogue.h"
#include "kestrel/items/stored_items.h"

namespace kestrel {

C_ITEM* g_pItem0300FF13;
C_ITEM* g_pItem0300FF14;
C_ITEM* g_pItem0300FF15;
C_ITEM* g_pItem0300FF16;
C_ITEM* g_pItem0300FF17;
C_ITEM* g_pItem0300FF19;
C_ITEM* g_pItem0300FF1A;
C_ITEM* g_pItem0300FF1B;
C_ITEM* g_pItem0300FF20;
C_ITEM* g_pItem0300FF21;
C_ITEM* g_pItem0300FF22;
C_ITEM* g_pItem0300FF23;

C_ITEM* g_pItem03FF0001;
C_ITEM* g_pItem03FF0002;
C_ITEM* g_pItem03FF0003;
C_ITEM* g_pItem03FF0004;
C_ITEM* g_pItem03FF0005;
C_ITEM* g_pItem03FF0006;
C_ITEM* g_pItem03FF0007;
C_ITEM* g_pItem03FF0008;
C_ITEM* g_pItem03FF0009;
C_ITEM* g_pItem03FF0011;
C_ITEM* g_pItem03FF0012;
C_ITEM* g_pItem03FF0013;
C_ITEM* g_pItem03FF0014;
C_ITEM* g_pItem03FF0015;
C_ITEM* g_pItem03FF0016;
C_ITEM* g_pItem03FF0017;
C_ITEM* g_pItem03FF0018;
C_ITEM* g_pItem03FF0019;
C_ITEM* g_pItem03FF0050;
C_ITEM* g_pItem03FF0090;
C_ITEM* g_pItem03FF0020;
C_ITEM* g_pItem03FF0062;
C_ITEM* g_pItem03FF0063;
C_ITEM* g_pItem03FF0064;
C_ITEM* g_pItem03FF0065;
C_ITEM* g_pItem03FF0066;
C_ITEM* g_pItem03FF0067;
C_ITEM* g_pItem03FF0068;
C_ITEM* g_pItem03FF0069;
C_ITEM* g_pItem03FF006A;
C_ITEM* g_pItem03FF006B;
C_ITEM* g_pItem03FF006C;
C_ITEM* g_pItem03FF006D;
C_ITEM* g_pItem03FF006E;
C_ITEM* g_pItem03FF006F;
C_ITEM* g_pItem03FF0070;

C_ITEM* g_pItem03010060;
C_ITEM* g_pItem030600FD;
C_ITEM* g_pItem03060F0A;
C_ITEM* g_pItem030D0012;
C_ITEM* g_pItem030D0022;
C_ITEM* g_pItem030D0026;
C_ITEM* g_pItem030D0028;

namespace {
constexpr uint32_t BYTE = 1, WORD = 2;
constexpr uint32_t B27 = ITEM_FLAG_B27;
constexpr uint32_t GRAPHICS_MINIMUM = 0x02000001;  // ratio 1, scale code +2
}  // namespace

// Later constructors read the internal items and module bytes that earlier steps made: the order is
// binding.
constinit const ChainStep GROUP_03_CHAIN[] = {
    HeadStep<&g_pItem030600A0>(0x03, 0),
    // clang-format off
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF13>(0x0300FF13, SliceArgument(0x02, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF14>(0x0300FF14, SliceArgument(0x03, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF15>(0x0300FF15, SliceArgument(0x04, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF16>(0x0300FF16, SliceArgument(0x05, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF17>(0x0300FF17, SliceArgument(0x06, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF19>(0x0300FF19, SliceArgument(0x07, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF1A>(0x0300FF1A, SliceArgument(0x08, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF1B>(0x0300FF1B, SliceArgument(0x09, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF20>(0x0300FF20, SliceArgument(0x00, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF21>(0x0300FF21, SliceArgument(0x01, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF22>(0x0300FF22, SliceArgument(0x0A, BYTE)),
    AuxiliaryStep<C_OCMR_AP_ITEM, &g_pItem0300FF23>(0x0300FF23, SliceArgument(0x0B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0001>(   0x03FF0001, SliceArgument(0x034, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0002>(   0x03FF0002, SliceArgument(0x035, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0003>(   0x03FF0003, SliceArgument(0x036, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0004>(   0x03FF0004, SliceArgument(0x037, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0005>(   0x03FF0005, SliceArgument(0x038, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0006>(   0x03FF0006, SliceArgument(0x039, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0007>(   0x03FF0007, SliceArgument(0x03A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0008>(   0x03FF0008, SliceArgument(0x03B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0009>(   0x03FF0009, SliceArgument(0x03C, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0011>(   0x03FF0011, SliceArgument(0x046, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0012>(   0x03FF0012, SliceArgument(0x047, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0013>(   0x03FF0013, SliceArgument(0x048, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0014>(   0x03FF0014, SliceArgument(0x049, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0015>(   0x03FF0015, SliceArgument(0x04A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0016>(   0x03FF0016, SliceArgument(0x04B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0017>(   0x03FF0017, SliceArgument(0x04C, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0018>(   0x03FF0018, SliceArgument(0x04D, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0019>(   0x03FF0019, SliceArgument(0x04E, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0050>(   0x03FF0050, SliceArgument(0x032, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0090>(   0x03FF0090, SliceArgument(0x15E, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0020>(   0x03FF0020, SliceArgument(0x1AE, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0062>(   0x03FF0062, SliceArgument(0x159, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0063>(   0x03FF0063, SliceArgument(0x060, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0064>(   0x03FF0064, SliceArgument(0x05E, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0065>(   0x03FF0065, SliceArgument(0x223, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0066>(   0x03FF0066, SliceArgument(0x409, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0067>(   0x03FF0067, SliceArgument(0x40A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0068>(   0x03FF0068, SliceArgument(0x40B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0069>(   0x03FF0069, SliceArgument(0x02B, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF006A>(   0x03FF006A, SliceArgument(0x02A, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF006B>(   0x03FF006B, SliceArgument(0x154, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF006C>(   0x03FF006C, SliceArgument(0x155, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF006D>(   0x03FF006D, SliceArgument(0x3F0, WORD)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF006E>(   0x03FF006E, SliceArgument(0x3F2, WORD)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF006F>(   0x03FF006F, SliceArgument(0x4B3, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem03FF0070>(   0x03FF0070, SliceArgument(0x4B2, BYTE)),
    // clang-format on
    // The visible items follow, in their catalogue order.
    ItemStep<GT_RATIO_ITEM, &g_pItem03010060>({0x03010060, "CPU Graphics Frequency", B27, 0, GRAPHICS_MINIMUM, 1, 60}),
    ItemStep<C_RING_RATIO_ITEM, &g_pItem030600FD>({0x030600FD, "CPU Cache Ratio", 0, 0, 8, 1, 76}),
    ItemStep<C_AVX_OFFSET_ITEM, &g_pItem03060F0A>({0x03060F0A, "AVX Offset", B27, 0, 0, 1, 31}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pItem030D0012>({0x030D0012, "Global Core SVID Voltage", B27}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pItem030D0022>({0x030D0022, "CPU System Agent Voltage", B27}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pItem030D0026>({0x030D0026, "CPU L2 Voltage", B27}),
    ItemStep<C_GROUP3_CPU_INTERNAL_VOLTAGE, &g_pItem030D0028>({0x030D0028, "Cache SVID Voltage", B27}),
    END_OF_CHAIN,
};
constinit const ChainStep GROUP_09_CHAIN[] = {HeadStep<&g_pItem090600A0>(0x09, 1), END_OF_CHAIN};
constinit const ChainStep GROUP_0E_CHAIN[] = {HeadStep<&g_pItem0E0600A0>(0x0E, 3), END_OF_CHAIN};

}  // namespace kestrel
