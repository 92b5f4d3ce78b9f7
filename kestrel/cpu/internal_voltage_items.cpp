#include "kestrel/cpu/internal_voltage_items.h"

#include "freestanding/bytes.h"
#include "kestrel/cpu/cpu_catalogue.h"
#include "kestrel/cpu/oc_mailbox.h"
#include "kestrel/hw/io.h"
#include "kestrel/hw/trace.h"
#include "regs/cpu_regs.h"
#include "regs/oc_mailbox_regs.h"

namespace kestrel {

using namespace cpu;

namespace {

constexpr uint32_t B27 = ITEM_FLAG_B27;
constexpr uint32_t MINUS_999 = 0x00FFFC19;  // -999 in the signed 24-bit minimum
constexpr uint32_t MODE_COUNT = 2;

// Per item: its mailbox domain and the ranges of its offset and target. The target's minimum is
// also its base: a target at or below it reads as 0, no target.
struct VoltageRow {
  ItemId id;
  uint8_t domain;
  uint32_t offsetMinimum, offsetCount;
  int32_t targetDefault;
  uint32_t targetMinimum, targetCount;
};
constexpr VoltageRow VOLTAGE_ITEMS[] = {
    {0x030D0012, OC_DOMAIN_CORE, MINUS_999, 1999, 750, 250, 1671},     // "Global Core SVID Voltage"
    {0x030D0022, OC_DOMAIN_SYSTEM_AGENT, 0, 1000, 300, 700, 901},      // "CPU System Agent Voltage"
    {0x030D0026, OC_DOMAIN_L2_ATOM, MINUS_999, 1999, 750, 700, 1101},  // "CPU L2 Voltage"
    {0x030D0028, OC_DOMAIN_RING, MINUS_999, 1999, 750, 250, 1671},     // "Cache SVID Voltage"
};

const VoltageRow* RowOf(ItemId id) {
  for (const VoltageRow& row : VOLTAGE_ITEMS)
    if (row.id == id) return &row;
  return nullptr;
}

int32_t SignedMinimum(uint32_t minimum) { return SUB_ITEM_MINIMUM_VALUE(minimum); }

int16_t Saturate16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Sub-setting values and millivolts. The system agent's offset is its value in millivolts, sent
// as the low 16 bits; the others count from -999 mV. Values beyond what the 16-bit fields hold
// saturate rather than wrap into a different voltage.
int32_t OffsetValue(const VoltageRow& row, int16_t offset) { return offset - SignedMinimum(row.offsetMinimum); }
int16_t OffsetOf(const VoltageRow& row, int32_t value) {
  if (row.domain == OC_DOMAIN_SYSTEM_AGENT) return int16_t(uint16_t(uint32_t(value)));
  return Saturate16(int64_t(value) + SignedMinimum(row.offsetMinimum));
}
int32_t TargetValue(const VoltageRow& row, uint16_t target) {
  return target > row.targetMinimum ? int32_t(target - row.targetMinimum) : 0;
}
uint16_t TargetOf(const VoltageRow& row, int32_t value) {
  if (value == 0) return 0;
  int64_t target = int64_t(value) + row.targetMinimum;
  return uint16_t(target < 0 ? 0 : target > 0xFFFF ? 0xFFFF : target);
}

void TraceSettings(const char* prefix, const VfSettingsRecord& vf) {
  Trace("%sVfItem.VfSettings.VoltageTargetMode  = 0x%X\n", prefix, vf.VoltageTargetMode);
  Trace("%sVfItem.VfSettings.VoltageTarget  = 0x%X\n", prefix, vf.VoltageTarget);
  Trace("%sVfItem.VfSettings.MaxOcRatio  = 0x%X\n", prefix, vf.MaxOcRatio);
  Trace("%sVfItem.VfSettings.VoltageOffset  = 0x%X\n", prefix, int32_t(vf.VoltageOffset));
}

// The domain's settings as the mailbox reports them; false, traced and the status failed, when
// the exchange did not succeed.
bool ReadVfSettings(uint8_t domain, VfItem& item, ITEM_STATUS* pStatus) {
  item.DomainId = domain;
  uint32_t completion = 0;
  if (OcCommandSucceeded(GetVfSettings(&item, &completion), &completion)) return true;
  Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n", completion);
  pStatus->status = ITEM_STATUS_FAILED;
  return false;
}

// The configuration word's bit 3 cleared before every voltage write. A failure of either
// exchange is traced and the write goes on.
void ClearFivrConfigBit3() {
  uint32_t completion = 0;
  FivrConfig config{};
  (void)GetFivrConfig(&config, &completion);
  if (completion) Trace("GetFivrConfig error!!! error code:0x%x \n", completion);
  config.ConfigBit3 = 0;
  completion = 0;
  (void)SetFivrConfig(config, &completion);
  if (completion) Trace("SetFivrConfig error!!! error code:0x%x \n", completion);
}

// The caller's {sub-item, value} pairs into the settings: whole pairs within bufferSize only, a
// last half pair ignored, up to the end marker.
void ApplySubItemPairs(const VoltageRow& row, uint8_t domain, const ITEM_STATUS& status, VfSettingsRecord& vf) {
  const uint8_t* words = static_cast<const uint8_t*>(status.buffer);
  for (uint32_t at = 0; at + 4 <= status.bufferSize; at += 8) {
    uint32_t pair[2];
    CopyBytes(&pair[0], words + at, 4);
    if (pair[0] == SUB_ITEM_END || at + 8 > status.bufferSize) break;
    CopyBytes(&pair[1], words + at + 4, 4);
    Trace(domain == OC_DOMAIN_SYSTEM_AGENT ? "*ptr  : 0x%X, *(ptr + 1) : 0x%X\n" : "*ptr  : 0x%X, *(ptr + 1)  : 0x%X\n",
          pair[0], pair[1]);
    int32_t value = int32_t(pair[1]);
    switch (pair[0]) {
      case SUB_ITEM_VOLTAGE_OFFSET: vf.VoltageOffset = OffsetOf(row, value); break;
      case SUB_ITEM_VOLTAGE_TARGET: vf.VoltageTarget = TargetOf(row, value); break;
      case SUB_ITEM_VOLTAGE_TARGET_MODE: vf.VoltageTargetMode = uint8_t(value); break;
      default: break;
    }
  }
}

// A part with limited overclocking bins takes no target in adaptive mode.
void DropAdaptiveTargetOnLimitedBins(VfSettingsRecord& vf) {
  uint64_t flex = 0;
  ReadMsr(MSR_FLEX_RATIO, &flex);
  uint32_t bins = uint32_t((flex & FLEX_RATIO_OC_BINS_MASK) >> FLEX_RATIO_OC_BINS_SHIFT);
  if (bins != OC_BINS_UNLIMITED && vf.VoltageTargetMode == 0) vf.VoltageTarget = 0;
}

}  // namespace

C_GROUP3_CPU_INTERNAL_VOLTAGE::C_GROUP3_CPU_INTERNAL_VOLTAGE(const ITEM_INFO* info) : C_ITEM(info), list_{} {
  const VoltageRow* row = RowOf(info_.id);
  if (row && row->domain == OC_DOMAIN_L2_ATOM) {
    ITEM_STATUS groups{};
    if (g_pOcmrEfficientGroupCount) g_pOcmrEfficientGroupCount->GetItem(&groups);
    if (groups.value == 0) info_.flags |= ITEM_FLAG_INTERNAL;
  }
  if (!row) return;
  list_.items[SUB_ITEM_VOLTAGE_OFFSET] = {SUB_ITEM_VOLTAGE_OFFSET, 0, B27, 0, row->offsetMinimum, 1, row->offsetCount};
  list_.items[SUB_ITEM_VOLTAGE_TARGET] = {SUB_ITEM_VOLTAGE_TARGET, 0, B27, row->targetDefault, row->targetMinimum, 1,
                                          row->targetCount};
  list_.items[SUB_ITEM_VOLTAGE_TARGET_MODE] = {SUB_ITEM_VOLTAGE_TARGET_MODE, 0, B27, 0, 0, 1, MODE_COUNT};
  list_.end = SUB_ITEM_END;
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem(ITEM_STATUS* pStatus) {
  const VoltageRow* row = RowOf(info_.id);
  if (!row) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  GetInternalVoltage(pStatus, row->domain);
  Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x%08X\n", info_.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem(ITEM_STATUS* pStatus) {
  const VoltageRow* row = RowOf(info_.id);
  if (!row) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  SetInternalVoltage(pStatus, row->domain);
  Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x%08X\n", info_.id);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage(ITEM_STATUS* pStatus, uint8_t domain) {
  Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage\n");
  const VoltageRow& row = *RowOf(info_.id);
  VfItem current{};
  if (!ReadVfSettings(domain, current, pStatus)) return;
  const VfSettingsRecord& vf = current.VfSettings;
  list_.items[SUB_ITEM_VOLTAGE_OFFSET].value = OffsetValue(row, vf.VoltageOffset);
  list_.items[SUB_ITEM_VOLTAGE_TARGET].value = TargetValue(row, vf.VoltageTarget);
  list_.items[SUB_ITEM_VOLTAGE_TARGET_MODE].value = vf.VoltageTargetMode;
  // The whole list or nothing: never more than the caller said its buffer holds.
  if (HasBuffer(pStatus)) {
    if (pStatus->bufferSize < sizeof(SUB_ITEM_LIST)) {
      pStatus->status = ITEM_STATUS_BUFFER_TOO_SMALL;
    } else {
      CopyBytes(pStatus->buffer, &list_, sizeof(SUB_ITEM_LIST));
      pStatus->bufferSize = sizeof(SUB_ITEM_LIST);
      pStatus->status = ITEM_STATUS_DONE;
    }
  }
  TraceSettings("Current", vf);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage(ITEM_STATUS* pStatus, uint8_t domain) {
  Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage\n");
  // Refused before anything is written: a write without its pairs would still rewrite the
  // configuration word.
  if (!HasBuffer(pStatus)) return;
  const VoltageRow& row = *RowOf(info_.id);
  ClearFivrConfigBit3();

  VfItem item{};
  if (!ReadVfSettings(domain, item, pStatus)) return;
  VfSettingsRecord& vf = item.VfSettings;
  ApplySubItemPairs(row, domain, *pStatus, vf);
  TraceSettings("", vf);
  DropAdaptiveTargetOnLimitedBins(vf);

  uint32_t completion = 0;
  // A mailbox that timed out or answered for another command has not taken the settings either.
  if (!OcCommandSucceeded(SetVfSettings(item, &completion), &completion)) {
    Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x%x \n", completion);
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->status = ITEM_STATUS_DONE;
}

}  // namespace kestrel
