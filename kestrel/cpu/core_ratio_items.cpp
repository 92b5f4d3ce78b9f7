#include "kestrel/cpu/core_ratio_items.h"

#include "kestrel/cpu/cpu_catalogue.h"
#include "kestrel/cpu/oc_mailbox.h"
#include "kestrel/hw/io.h"
#include "kestrel/hw/trace.h"
#include "regs/cpu_regs.h"
#include "regs/oc_mailbox_regs.h"

namespace kestrel {

using namespace cpu;

C_ITEM* g_pPhysicalPerformanceCoreSelect;
C_ITEM* g_pPhysicalEfficientCoreSelect;
C_ITEM* g_pDefaultPerformanceCoreRatio;
C_ITEM* g_pPerformanceCoreRatio;
C_ITEM* g_pEfficientCoreRatio;

namespace {

constexpr ItemId PERFORMANCE_CORE_SELECT = 0x030600F0;
constexpr ItemId DEFAULT_PERFORMANCE_RATIO = 0x030600F9;
constexpr ItemId EFFICIENT_RATIO = 0x03060015;

// Shared by the ratio items; zero when the library loads. Entry 0 means not staged.
uint8_t PCoreGroupCount;
uint8_t PCoreApplyRatios[CORE_GROUPS];
uint8_t PCoreSaveRatios[CORE_GROUPS];
uint8_t ECoreApplyRatios[CORE_GROUPS];
uint8_t ECoreSaveRatios[CORE_GROUPS];

// What one ratio item works on: its core type's select item, register, staging tables and
// stored settings.
struct CoreKind {
  C_ITEM** select;
  uint32_t ratioLimitMsr;
  uint8_t* applyRatios;
  uint8_t* saveRatios;
  C_ITEM** ratioMode;
  C_ITEM** const* storedRatios;
  bool mailbox;  // the performance cores' ceiling lives in the mailbox's core domain too
};

C_ITEM** const DEFAULT_RATIOS[CORE_GROUPS] = {
    &g_pOcmrDefaultRatioGroup0, &g_pOcmrDefaultRatioGroup1, &g_pOcmrDefaultRatioGroup2, &g_pOcmrDefaultRatioGroup3,
    &g_pOcmrDefaultRatioGroup4, &g_pOcmrDefaultRatioGroup5, &g_pOcmrDefaultRatioGroup6, &g_pOcmrDefaultRatioGroup7};
C_ITEM** const PERFORMANCE_STORED[CORE_GROUPS] = {
    &g_pOcmrStoredPerformanceRatioGroup0, &g_pOcmrStoredPerformanceRatioGroup1, &g_pOcmrStoredPerformanceRatioGroup2,
    &g_pOcmrStoredPerformanceRatioGroup3, &g_pOcmrStoredPerformanceRatioGroup4, &g_pOcmrStoredPerformanceRatioGroup5,
    &g_pOcmrStoredPerformanceRatioGroup6, &g_pOcmrStoredPerformanceRatioGroup7};
C_ITEM** const EFFICIENT_STORED[CORE_GROUPS] = {&g_pOcmrStoredEfficientRatioGroup0, &g_pOcmrStoredEfficientRatioGroup1,
                                                &g_pOcmrStoredEfficientRatioGroup2, &g_pOcmrStoredEfficientRatioGroup3,
                                                &g_pOcmrStoredEfficientRatioGroup4, &g_pOcmrStoredEfficientRatioGroup5,
                                                &g_pOcmrStoredEfficientRatioGroup6, &g_pOcmrStoredEfficientRatioGroup7};

const CoreKind PERFORMANCE = {&g_pPhysicalPerformanceCoreSelect,
                              MSR_TURBO_RATIO_LIMIT,
                              PCoreApplyRatios,
                              PCoreSaveRatios,
                              &g_pOcmrPerformanceRatioMode,
                              PERFORMANCE_STORED,
                              true};
const CoreKind EFFICIENT = {&g_pPhysicalEfficientCoreSelect,
                            MSR_SECONDARY_TURBO_RATIO_LIMIT,
                            ECoreApplyRatios,
                            ECoreSaveRatios,
                            &g_pOcmrEfficientRatioMode,
                            EFFICIENT_STORED,
                            false};

const CoreKind& KindOf(ItemId id) { return id == EFFICIENT_RATIO ? EFFICIENT : PERFORMANCE; }

// An item built by an earlier chain step; one the arena could not serve, or that could not be
// read, reads 0.
int32_t ValueOf(C_ITEM* item) {
  ITEM_STATUS record{};
  return CallGetItem(item, &record) ? record.value : 0;
}

bool Staged(const uint8_t* ratios) {
  for (uint8_t group = 0; group < CORE_GROUPS; ++group)
    if (ratios[group]) return true;
  return false;
}

void ClearBytes(uint8_t* bytes) {
  for (uint8_t i = 0; i < CORE_GROUPS; ++i) bytes[i] = 0;
}

uint64_t Msr(uint32_t index) {
  uint64_t value = 0;
  ReadMsr(index, &value);
  return value;
}

uint32_t OcBins(uint64_t flexRatio) {
  return uint32_t((flexRatio & FLEX_RATIO_OC_BINS_MASK) >> FLEX_RATIO_OC_BINS_SHIFT);
}

bool TurboDisabled() { return (Msr(IA32_MISC_ENABLE) & MISC_ENABLE_TURBO_DISABLE) != 0; }

// Without efficient cores there is no group to select and no register to read.
bool NoEfficientCores() { return ValueOf(g_pOcmrEfficientGroupCount) == 0; }

// Values from the top ratio down to the minimum; a top below the minimum leaves the minimum
// alone instead of wrapping to four billion values.
uint32_t RatioCount(uint32_t top, uint32_t minimum) { return top >= minimum ? top - minimum + 1 : 1; }

// Every staged store entry to its OCMR byte, through the caller's record; false at the first
// byte the variable did not take.
bool StoreStaged(const CoreKind& kind, ITEM_STATUS* pStatus) {
  for (uint8_t group = 0; group < CORE_GROUPS; ++group) {
    if (!kind.saveRatios[group]) continue;
    pStatus->value = kind.saveRatios[group];
    pStatus->operation = ITEM_OP_SAVE;
    if (!CallSetItem(*kind.storedRatios[group], pStatus)) return false;
  }
  return true;
}

// The staged ratios for the next start, then the ratio mode that makes the firmware use them.
bool StoreCommit(const CoreKind& kind, ITEM_STATUS* pStatus) {
  if (!StoreStaged(kind, pStatus)) return false;
  ITEM_STATUS mode{};
  (void)CallGetItem(*kind.ratioMode, &mode);
  mode.operation = ITEM_OP_SAVE;
  mode.value = RATIO_MODE_STORED;
  return CallSetItem(*kind.ratioMode, &mode);
}

// The staged ratios into the ratio-limit MSR, keeping the hardware's bytes of groups never
// staged; then the highest staged performance-core ratio as the core domain's ceiling on a part
// without overclocking limits. False after a mailbox failure (the MSR is written by then).
bool ApplyStaged(const CoreKind& kind) {
  uint64_t limits = Msr(kind.ratioLimitMsr);
  for (uint8_t group = 0; group < CORE_GROUPS; ++group) {
    if (!kind.applyRatios[group]) continue;
    limits = (limits & ~(0xFFull << (8 * group))) | uint64_t(kind.applyRatios[group]) << (8 * group);
  }
  WriteMsr(kind.ratioLimitMsr, limits);
  if (!kind.mailbox) return true;

  uint8_t highest = 0;
  for (uint8_t group = 0; group < PCoreGroupCount && group < CORE_GROUPS; ++group)
    if (PCoreApplyRatios[group] > highest) highest = PCoreApplyRatios[group];
  // A ceiling of 0 would be the part's own limit, not a ratio anyone staged.
  if (OcBins(Msr(MSR_FLEX_RATIO)) != OC_BINS_UNLIMITED || highest == 0) return true;

  VfItem vf{};
  vf.DomainId = OC_DOMAIN_CORE;
  uint32_t completion = 0;
  if (GetVfSettings(&vf, &completion) != HW_SUCCESS || completion) {
    Trace("[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n",
          completion);
    return false;
  }
  vf.VfSettings.MaxOcRatio = highest;
  Trace("VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", vf.VfSettings.VoltageTargetMode);
  Trace("VfItem.VfSettings.VoltageTarget  = 0x%X\n", vf.VfSettings.VoltageTarget);
  Trace("VfItem.VfSettings.MaxOcRatio  = 0x%X\n", vf.VfSettings.MaxOcRatio);
  Trace("VfItem.VfSettings.VoltageOffset  = 0x%X\n", int32_t(vf.VfSettings.VoltageOffset));
  // A time-out is a failure as much as a refusal is.
  if (SetVfSettings(vf, &completion) != HW_SUCCESS || completion) {
    Trace("[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x%x \n",
          completion);
    return false;
  }
  return true;
}

// Selection 0xFF. An apply commit after store-side calls writes the store table again. Staging
// lives for one load, so a commit with nothing staged (every commit a new process makes) would
// write ratios nobody chose: it changes nothing and fails.
bool Commit(const CoreKind& kind, bool apply, uint8_t swPatchFlag, ITEM_STATUS* pStatus) {
  if (apply && !swPatchFlag) return Staged(kind.applyRatios) && ApplyStaged(kind);
  if (!Staged(kind.saveRatios)) return false;
  return apply ? StoreStaged(kind, pStatus) : StoreCommit(kind, pStatus);
}

}  // namespace

C_CORE_SELECT_ITEM::C_CORE_SELECT_ITEM(const ITEM_INFO* info) : C_ITEM(info) {
  bool performance = info_.id == PERFORMANCE_CORE_SELECT;
  int32_t groups = ValueOf(performance ? g_pOcmrPerformanceGroupCount : g_pOcmrEfficientGroupCount);
  info_.count = uint32_t(groups);
  if (performance) {
    PCoreGroupCount = uint8_t(groups);
    // Built once per load: the staging starts empty with it.
    ClearBytes(PCoreApplyRatios);
    ClearBytes(PCoreSaveRatios);
    ClearBytes(ECoreApplyRatios);
    ClearBytes(ECoreSaveRatios);
  }
}

bool C_CORE_SELECT_ITEM::Absent() const { return info_.id != PERFORMANCE_CORE_SELECT && NoEfficientCores(); }

void C_CORE_SELECT_ITEM::GetItem(ITEM_STATUS* pStatus) {
  if (Absent()) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->value = selection_;
  pStatus->status = ITEM_STATUS_DONE;
}

void C_CORE_SELECT_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (Absent()) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  selection_ = uint8_t(pStatus->value);
  pStatus->status = ITEM_STATUS_DONE;
}

C_TURBO_RATIO_ITEM::C_TURBO_RATIO_ITEM(const ITEM_INFO* info) : C_ITEM(info) {
  if (info_.id == DEFAULT_PERFORMANCE_RATIO) return;
  bool efficient = info_.id == EFFICIENT_RATIO;
  // Registered all the same; its reads and writes fail.
  if (efficient && NoEfficientCores()) return;
  uint64_t platformInfo = Msr(MSR_PLATFORM_INFO);
  uint64_t flexRatio = Msr(MSR_FLEX_RATIO);
  uint32_t fallback = efficient ? uint32_t(ValueOf(g_pOcmrEfficientBaseRatio))
                                : uint32_t((platformInfo >> PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT) & 0xFF);
  uint32_t flex = uint32_t((flexRatio & FLEX_RATIO_MASK) >> FLEX_RATIO_SHIFT);
  uint32_t minimum = fallback;
  if (!(platformInfo & PLATFORM_INFO_PRG_TURBO_RATIO_EN))
    info_.flags |= ITEM_FLAG_READ_ONLY;
  else if (!TurboDisabled() && flex != 0)
    minimum = flex;
  info_.minimum = minimum & 0x00FFFFFF;

  uint32_t eax = 0;
  Cpuid(CPUID_THERMAL_POWER, 0, &eax, nullptr, nullptr, nullptr);
  if (!(eax & CPUID6_EAX_TURBO)) info_.flags |= ITEM_FLAG_READ_ONLY;

  OcCapabilities capabilities{};
  capabilities.DomainId = OC_DOMAIN_CORE;
  uint32_t completion = 0;
  (void)GetOcCapabilities(&capabilities, &completion);
  if (completion) return;
  if (!capabilities.RatioOcSupported) info_.flags |= ITEM_FLAG_READ_ONLY;
  uint32_t top = OcBins(flexRatio) == OC_BINS_UNLIMITED ? capabilities.MaxOcRatioLimit
                                                        : turboRatioLimitByte(Msr(KindOf(info_.id).ratioLimitMsr), 0);
  info_.count = RatioCount(top, minimum);
}

bool C_TURBO_RATIO_ITEM::Absent() const { return info_.id == EFFICIENT_RATIO && NoEfficientCores(); }

void C_TURBO_RATIO_ITEM::GetItem(ITEM_STATUS* pStatus) {
  if (Absent()) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  const CoreKind& kind = KindOf(info_.id);
  uint32_t selection = uint32_t(ValueOf(*kind.select)) & 0xFF;
  Trace("C_TURBO_RATIO_ITEM::GetItem  = 0x%X, ItemStatus.value = 0x%X\n", info_.id, selection);
  if (selection < CORE_GROUPS) {
    if (TurboDisabled()) {
      pStatus->value = 0;
    } else {
      ITEM_STATUS stored{};
      // The firmware's default comes from its variable: one that cannot be read is no ratio.
      if (info_.id == DEFAULT_PERFORMANCE_RATIO && !CallGetItem(*DEFAULT_RATIOS[selection], &stored)) {
        pStatus->status = ITEM_STATUS_FAILED;
        return;
      }
      uint32_t ratio = info_.id == DEFAULT_PERFORMANCE_RATIO ? uint32_t(stored.value)
                                                             : turboRatioLimitByte(Msr(kind.ratioLimitMsr), selection);
      uint32_t minimum = ITEM_MINIMUM_VALUE(info_.minimum);
      pStatus->value = ratio > minimum ? int32_t(ratio - minimum) : 0;
    }
  }
  Trace("C_TURBO_RATIO_ITEM::GetItem  = 0x%X\n", pStatus->value);
  pStatus->status = ITEM_STATUS_DONE;
}

void C_TURBO_RATIO_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (info_.id == DEFAULT_PERFORMANCE_RATIO) {
    pStatus->status = ITEM_STATUS_DONE;
    return;
  }
  if (Absent()) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  const CoreKind& kind = KindOf(info_.id);
  Trace("C_TURBO_RATIO_ITEM::SetItem 0x%X, pStatus->value = 0x%X, pStatus->operation = 0x%X\n", info_.id,
        pStatus->value, pStatus->operation);
  uint32_t selection = uint32_t(ValueOf(*kind.select)) & 0xFF;
  Trace("C_TURBO_RATIO_ITEM::SetItem ItemStatus.value = 0x%X, SwPatchFlag = 0x%X\n", selection, SwPatchFlag);
  pStatus->status = ITEM_STATUS_DONE;
  bool apply = (pStatus->operation & ITEM_OP_APPLY) != 0;
  if (!apply && !(pStatus->operation & ITEM_OP_SAVE)) return;

  if (selection < CORE_GROUPS) {
    // A ratio that does not fit its byte would be staged wrapped (300 as 44): refused instead.
    int64_t ratio = int64_t(pStatus->value) + ITEM_MINIMUM_VALUE(info_.minimum);
    if (pStatus->value < 0 || ratio > 0xFF) {
      pStatus->status = ITEM_STATUS_FAILED;
      return;
    }
    (apply ? kind.applyRatios : kind.saveRatios)[selection] = uint8_t(ratio);
  } else if (selection != CORE_SELECT_COMMIT) {
    pStatus->status = ITEM_STATUS_FAILED;
  } else if (!Commit(kind, apply, SwPatchFlag, pStatus)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  SwPatchFlag = apply ? 0 : 1;
}

}  // namespace kestrel
