#include "kestrel/cpu/ring_graphics_avx_items.h"

#include "kestrel/cpu/cpu_catalogue.h"
#include "kestrel/cpu/oc_mailbox.h"
#include "kestrel/hw/io.h"
#include "kestrel/hw/memory.h"
#include "kestrel/hw/pci.h"
#include "kestrel/hw/trace.h"
#include "kestrel/items/graphics_flags.h"
#include "regs/cpu_regs.h"
#include "regs/gt_regs.h"
#include "regs/oc_mailbox_regs.h"

namespace kestrel {

using namespace cpu;

namespace {

constexpr uint32_t RING_MINIMUM_RATIO = 8;
constexpr uint32_t GT_REQUEST = uint32_t(GT_RP_STATE_LIMITS);
constexpr uint32_t GT_CAPABILITY = uint32_t(GT_RP_STATE_CAP);  // the low byte: the highest ratio
// Read and written with the same command; a read sends data word 0.
constexpr uint32_t AVX_COMMAND_WORD = OC_CMD_AVX_RATIO_OFFSET;

// A value outside the item's range would wrap into another ratio or spill into the next field.
bool InRange(const ITEM_INFO& info, const ITEM_STATUS* pStatus) {
  return pStatus->value >= 0 && uint32_t(pStatus->value) < info.count;
}

uint32_t RingMaxRatio() {
  uint64_t limits = 0;
  ReadMsr(MSR_RING_RATIO_LIMIT, &limits);
  return uint32_t(limits & RING_RATIO_LIMIT_MAX_MASK);
}

uint32_t OcBins() {
  uint64_t flex = 0;
  ReadMsr(MSR_FLEX_RATIO, &flex);
  return uint32_t((flex & FLEX_RATIO_OC_BINS_MASK) >> FLEX_RATIO_OC_BINS_SHIFT);
}

// The domain's voltage/frequency settings, as the ratio items read them before a write; a
// failure is traced under the caller's name.
bool ReadDomainSettings(uint8_t domain, const char* caller, VfItem* item) {
  *item = VfItem{};
  item->DomainId = domain;
  uint32_t completion = 0;
  if (OcCommandSucceeded(GetVfSettings(item, &completion), &completion)) return true;
  Trace("[%s]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n", caller, completion);
  return false;
}

// The settings as read, with only the ratio replaced.
bool WriteDomainRatio(VfItem item, uint8_t ratio, const char* caller) {
  item.VfSettings.MaxOcRatio = ratio;
  uint32_t completion = 0;
  if (OcCommandSucceeded(SetVfSettings(item, &completion), &completion)) return true;
  Trace("[%s]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x%x \n", caller, completion);
  return false;
}

uint32_t AvxOffsetOf(uint32_t data) { return (data & OC_AVX2_RATIO_OFFSET_MASK) >> OC_AVX2_RATIO_OFFSET_SHIFT; }

}  // namespace

C_RING_RATIO_ITEM::C_RING_RATIO_ITEM(const ITEM_INFO* info) : C_ITEM(info) {
  Trace("C_RING_RATIO_ITEM::Constructor Start...\n");
  OcCapabilities caps{};
  caps.DomainId = OC_DOMAIN_RING;
  uint32_t completion = 0;
  (void)GetOcCapabilities(&caps, &completion);
  if (!caps.RatioOcSupported) {
    info_.flags |= ITEM_FLAG_INTERNAL;
    return;
  }
  info_.minimum = RING_MINIMUM_RATIO;
  // A fully unlocked part goes up to its overclocking limit, a locked one to its fused ratio.
  uint32_t highest = OcBins() == OC_BINS_UNLIMITED ? caps.MaxOcRatioLimit : RingMaxRatio();
  info_.count = highest - RING_MINIMUM_RATIO + 1;
  Trace("C_RING_RATIO_ITEM::Constructor End...\n");
}

void C_RING_RATIO_ITEM::GetItem(ITEM_STATUS* pStatus) {
  pStatus->value = int32_t(RingMaxRatio() - info_.minimum);
  pStatus->status = ITEM_STATUS_DONE;
}

// The ratio-limit MSR is written first and stays written when the mailbox step fails.
void C_RING_RATIO_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (!InRange(info_, pStatus)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  uint8_t ratio = uint8_t(pStatus->value + int32_t(info_.minimum));
  VfItem item{};
  uint64_t limits = 0;
  ReadMsr(MSR_RING_RATIO_LIMIT, &limits);
  limits &= ~(RING_RATIO_LIMIT_MAX_MASK | RING_RATIO_LIMIT_MIN_MASK);
  limits |= (ratio & RING_RATIO_LIMIT_MAX_MASK) | (ratio & RING_RATIO_LIMIT_MAX_MASK) << RING_RATIO_LIMIT_MIN_SHIFT;
  WriteMsr(MSR_RING_RATIO_LIMIT, limits);

  if (!ReadDomainSettings(OC_DOMAIN_RING, "C_RING_RATIO_ITEM::SetItem", &item) ||
      !WriteDomainRatio(item, ratio, "C_RING_RATIO_ITEM::SetItem")) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->status = ITEM_STATUS_DONE;
}

GT_RATIO_ITEM::GT_RATIO_ITEM(const ITEM_INFO* info) : C_ITEM(info) {
  Trace("GT_RATIO_ITEM::Constructor Start...\n");
  // The group 0x0E chain reads the flag later.
  IsIgdEnabled(&IGD_OR_OGD);
  uint16_t vendor = 0;
  ReadIgdVendorId(&vendor);
  if (vendor != PCI_VENDOR_INTEL) {
    info_.flags |= ITEM_FLAG_INTERNAL;
    return;
  }
  uint8_t highest = 0;
  (void)MemReadByte(GT_CAPABILITY, &highest);
  info_.defaultValue = int32_t(highest) - 1;
  OcCapabilities caps{};
  caps.DomainId = OC_DOMAIN_GT;
  uint32_t completion = 0;
  (void)GetOcCapabilities(&caps, &completion);
  info_.flags |= ITEM_FLAG_READ_ONLY;
  Trace("GT_RATIO_ITEM::Constructor End...\n");
}

// The mailbox's ratio, else the driver's request, else the part's highest ratio.
void GT_RATIO_ITEM::GetItem(ITEM_STATUS* pStatus) {
  VfItem item{};
  if (!ReadDomainSettings(OC_DOMAIN_GT, "GT_RATIO_ITEM::GetItem", &item)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  uint8_t ratio = item.VfSettings.MaxOcRatio;
  if (ratio == 0) {
    (void)MemReadByte(GT_REQUEST, &ratio);
    if (ratio == RP_STATE_NO_REQUEST) (void)MemReadByte(GT_CAPABILITY, &ratio);
  }
  Trace("[GT_RATIO_ITEM::GetItem]pStatus->value = %d \n", ratio);
  pStatus->value = int32_t(ratio) - 1;
  pStatus->status = ITEM_STATUS_DONE;
}

// Applied to the mailbox and the request register, then handed to the stored graphics ratio,
// which keeps it only when the caller asked to save.
void GT_RATIO_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (!InRange(info_, pStatus)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  int32_t ratio = pStatus->value + 1;
  VfItem item{};
  if (!ReadDomainSettings(OC_DOMAIN_GT, "GT_RATIO_ITEM::SetItem", &item) ||
      !WriteDomainRatio(item, uint8_t(ratio), "GT_RATIO_ITEM::SetItem")) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  (void)MemWriteByte(GT_REQUEST, uint8_t(ratio));
  pStatus->operation |= ITEM_OP_APPLY;
  pStatus->value = ratio;
  // Applied by now; a save the variable did not take still fails the set.
  bool stored = CallSetItem(g_pOcmrStoredGraphicsRatio, pStatus);
  pStatus->value = ratio - 1;
  Trace("[GT_RATIO_ITEM::SetItem]pStatus->value = %X \n", pStatus->value);
  pStatus->status = stored ? ITEM_STATUS_DONE : ITEM_STATUS_FAILED;
}

// Registered on every processor: one that takes no AVX offset refuses the item's reads and writes.
C_AVX_OFFSET_ITEM::C_AVX_OFFSET_ITEM(const ITEM_INFO* info) : C_ITEM(info) {
  uint32_t data = 0, completion = 0;
  if (OcCommandSucceeded(OcMailboxRead(AVX_COMMAND_WORD, &data, &completion), &completion))
    info_.defaultValue = int32_t(AvxOffsetOf(data));
}

void C_AVX_OFFSET_ITEM::GetItem(ITEM_STATUS* pStatus) {
  Trace("C_AVX_OFFSET_ITEM::GetItem\n");
  uint32_t data = 0, completion = 0;
  if (!OcCommandSucceeded(OcMailboxRead(AVX_COMMAND_WORD, &data, &completion), &completion)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->value = int32_t(AvxOffsetOf(data));
  pStatus->status = ITEM_STATUS_DONE;
}

// Only the AVX2 field changes; the rest of the word goes back as read.
void C_AVX_OFFSET_ITEM::SetItem(ITEM_STATUS* pStatus) {
  Trace("C_AVX_OFFSET_ITEM::SetItem\n");
  uint32_t data = 0, completion = 0;
  if (!InRange(info_, pStatus) ||
      !OcCommandSucceeded(OcMailboxRead(AVX_COMMAND_WORD, &data, &completion), &completion)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  data = (data & ~OC_AVX2_RATIO_OFFSET_MASK) | uint32_t(pStatus->value) << OC_AVX2_RATIO_OFFSET_SHIFT;
  completion = 0;
  bool written = OcCommandSucceeded(OcMailboxWrite(AVX_COMMAND_WORD, data, &completion), &completion);
  pStatus->status = written ? ITEM_STATUS_DONE : ITEM_STATUS_FAILED;
}

}  // namespace kestrel
