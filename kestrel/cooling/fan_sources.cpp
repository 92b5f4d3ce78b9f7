#include "kestrel/cooling/fan_sources.h"

#include "kestrel/cooling/fans.h"
#include "kestrel/firmware/global_lock.h"
#include "kestrel/hw/superio.h"
#include "kestrel/hw/trace.h"
#include "regs/superio_regs.h"

namespace kestrel {

using namespace sio;

C_ITEM* g_pSioFanSource;
C_ITEM* g_pTorvaMultiSourceSwitch;
C_ITEM* g_pFanSourceList0;
C_ITEM* g_pFanSourceList1;
C_ITEM* g_pFanSourceList2;
C_ITEM* g_pFanSourceList3;
C_ITEM* g_pFanSourceList4;
C_ITEM* g_pFanSourceList5;
C_ITEM* g_pFanSourceList6;
C_ITEM* g_pFanSourceList7;
C_ITEM* g_pFanSourceList8;
C_ITEM* g_pFanSourceList9;
C_ITEM* g_pFanSourceList10;
C_ITEM* g_pFanSourceList11;
C_ITEM* g_pFanSourceList12;
C_ITEM* g_pFanSourceList13;
C_ITEM* g_pFanSourceList14;
C_ITEM* g_pFanSourceList15;

C_ITEM** const SOURCE_LISTS[SOURCE_LIST_COUNT] = {
    &g_pFanSourceList0,  &g_pFanSourceList1,  &g_pFanSourceList2,  &g_pFanSourceList3,
    &g_pFanSourceList4,  &g_pFanSourceList5,  &g_pFanSourceList6,  &g_pFanSourceList7,
    &g_pFanSourceList8,  &g_pFanSourceList9,  &g_pFanSourceList10, &g_pFanSourceList11,
    &g_pFanSourceList12, &g_pFanSourceList13, &g_pFanSourceList14, &g_pFanSourceList15,
};

// clang-format off
const SOURCE_CODE_ROW SOURCE_CODE_TABLE[19] = {
    // source item              code
    {0x06030012,                TSRC_CPU},          // CPU
    {0x06030014,                TSRC_SYSTIN},       // MotherBoard
    {0x06030015,                TSRC_PECI_AGENT0},  // CPU Package
    {0x06030030,                TSRC_AUXTIN3},
    {0x06030038,                TSRC_AUXTIN0},
    {0x06030031, TSRC_SOFTWARE}, {0x06030032, TSRC_SOFTWARE}, {0x06030034, TSRC_SOFTWARE},
    {0x06030036, TSRC_SOFTWARE}, {0x0603003A, TSRC_SOFTWARE}, {0x0603003B, TSRC_SOFTWARE},
    {0x0603003C, TSRC_SOFTWARE}, {0x0603003D, TSRC_SOFTWARE}, {0x060300F3, TSRC_SOFTWARE},
    {0x060300F4, TSRC_SOFTWARE}, {0x060300F5, TSRC_SOFTWARE}, {0x060300F6, TSRC_SOFTWARE},
    {0x0406002C,                TSRC_SOFTWARE},     // GPU Temperature
    {0x0406002D,                TSRC_SOFTWARE},
};
// clang-format on

uint8_t SourceCode(ItemId source) {
  for (const SOURCE_CODE_ROW& row : SOURCE_CODE_TABLE)
    if (row.source == source) return row.code;
  return TSRC_NONE;
}

namespace {

// More words than the 8-bit entry counter holds is no list this item was made for.
constexpr uint32_t MAX_LIST_ENTRIES = 255;
constexpr uint32_t LIST_TOO_LONG = 0xFFFFFFFF;

// Entries of the caller's word list: up to the first end marker or the end of the buffer.
uint32_t CountEntries(const ITEM_STATUS* pStatus) {
  const uint32_t* words = static_cast<const uint32_t*>(pStatus->buffer);
  uint32_t count = 0;
  while (count < pStatus->bufferSize / 4 && words[count] != SOURCE_LIST_END) {
    if (++count > MAX_LIST_ENTRIES) return LIST_TOO_LONG;
  }
  return count;
}

void HwmClearBits(uint8_t bank, uint8_t reg, uint8_t mask) {
  uint8_t value = 0;
  HwmRead(bank, reg, &value);
  HwmWrite(bank, reg, static_cast<uint8_t>(value & ~mask));
}

void HwmSetBits(uint8_t bank, uint8_t reg, uint8_t mask) {
  uint8_t value = 0;
  HwmRead(bank, reg, &value);
  HwmWrite(bank, reg, static_cast<uint8_t>(value | mask));
}

// A source code into bits 4-0; the controller's bits 7-5 are kept.
void HwmWriteSourceCode(uint8_t bank, uint8_t reg, uint8_t code) {
  uint8_t value = 0;
  HwmRead(bank, reg, &value);
  HwmWrite(bank, reg, static_cast<uint8_t>((value & ~TEMP_SEL_MASK) | code));
}

// The controllers take new settings only once the gate opens again.
void CloseUpdateGate() { SioClearBits(LDN_GPIO_6_9, CR_FAN_CTRL_CFG, FAN_CTRL_CFG_UPDATE); }
void OpenUpdateGate() { SioSetBits(LDN_GPIO_6_9, CR_FAN_CTRL_CFG, FAN_CTRL_CFG_UPDATE); }

// {fan table index, degrees C} pairs into the controllers' software temperature inputs, each fan
// then following its input alone. The CPU fan keeps its sources; an unknown fan ends the list.
void WriteSoftwareTemperatures(const uint32_t* words, uint32_t count) {
  for (uint32_t pair = 0; pair < count; pair += 2) {
    uint8_t fan = static_cast<uint8_t>(words[pair]);
    uint8_t temperature = static_cast<uint8_t>(words[pair + 1]);
    uint8_t bank = FanBank(fan);
    Trace("Fan %d Bank = 0x%x, Temperature = %d.\n", fan, bank, temperature);
    if (bank == HWM_BANK_CPUFAN) {
      Trace("Warning: Skip Fan %d Bank = 0x%x (CPU Fan).\n", fan, bank);
      continue;
    }
    if (bank == HWM_BANK_SYSFAN) {
      HwmWrite(HWM_BANK_SOFT_TEMP, SOFT_TEMP_SYSFAN, temperature);
    } else if (bank == HWM_BANK_AUXFAN) {
      HwmWrite(HWM_BANK_SOFT_TEMP, SOFT_TEMP_AUXFAN, temperature);
    } else {
      Trace("Error: Wrong Fan %d Bank = 0x%x.\n", fan, bank);
      break;
    }
    HwmClearBits(bank, FAN_MULTI_SRC, MULTI_SRC_EN);
    HwmWriteSourceCode(bank, FAN_TEMP_SEL, TSRC_SOFTWARE);
  }
}

C_SOURCE_LIST_ITEM* SourceList(uint32_t fanIndex) {
  return fanIndex < SOURCE_LIST_COUNT ? static_cast<C_SOURCE_LIST_ITEM*>(*SOURCE_LISTS[fanIndex]) : nullptr;
}

}  // namespace

C_SOURCE_LIST_ITEM::C_SOURCE_LIST_ITEM(const ITEM_INFO* info) : C_ITEM(info) {
  for (ItemId& source : sources_) source = SOURCE_LIST_END;
}

void C_SOURCE_LIST_ITEM::SetSourceCnt(uint32_t count) {
  if (count < SOURCE_LIST_ENTRIES) count_ = static_cast<uint8_t>(count);
  Trace("SetSourceCnt = %08X:\t", count_);
}

// An index past the sixteen entries has no entry to show: it traces the end marker.
void C_SOURCE_LIST_ITEM::SetSource(uint32_t index, ItemId source) {
  if (index < count_) sources_[index] = source;
  Trace("SetSource = %08X:\t", index < SOURCE_LIST_ENTRIES ? sources_[index] : SOURCE_LIST_END);
}

uint32_t C_SOURCE_LIST_ITEM::GetSourceCnt() {
  Trace("GetSourceCnt  = %08X:\t", count_);
  return count_;
}

ItemId C_SOURCE_LIST_ITEM::GetSource(uint32_t index) {
  ItemId source = index < count_ ? sources_[index] : SOURCE_LIST_END;
  Trace("GetSource = %08X:\t", source);
  return source;
}

bool TorvaMultiSourceSelection(uint32_t source, uint32_t fanIndex, ItemId a, ItemId b, ItemId c) {
  Trace("TorvaMultiSourceSelection, FanId = %x, Source = %x \n", fanIndex, source);
  ScopedGlobalLock lock(SOURCE_SELECTION_TRIES);
  if (!lock.Held()) return false;
  CloseUpdateGate();
  uint8_t bank = FanBank(fanIndex);
  bool multiple = source == MULTIPLE_SOURCES;
  uint8_t code1 = SourceCode(multiple ? a : source);
  uint8_t code2 = SourceCode(b);
  uint8_t code3 = c ? SourceCode(c) : TSRC_NONE;
  if (bank != FAN_BANK_NONE) {
    HwmClearBits(bank, FAN_MULTI_SRC, MULTI_SRC_EN);
    HwmWriteSourceCode(bank, FAN_TEMP_SEL, code1);
    if (multiple) {
      HwmWriteSourceCode(bank, FAN_TEMP_SEL, code1);
      HwmWriteSourceCode(bank, FAN_TEMP_SEL_2, code2);
      HwmWriteSourceCode(bank, FAN_TEMP_SEL_3, code3);
      HwmSetBits(bank, FAN_MULTI_SRC, MULTI_SRC_EN);
    }
  }
  OpenUpdateGate();
  return true;
}

// Pairs {fan table index, temperature in degrees C}, low bytes only.
void C_SIO_FAN_SOURCE_ITEM::SetItem(ITEM_STATUS* pStatus) {
  Trace("SW Call SetItem 0x04060022.\n");
  if (!HasBuffer(pStatus)) return;
  uint32_t count = CountEntries(pStatus);
  if (count == LIST_TOO_LONG) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  if (count & 1) {
    pStatus->status = ITEM_STATUS_DONE;
    Trace("Error: Wrong input buffer size = %d.\n", count);
    return;
  }
  ScopedGlobalLock lock(GLOBAL_LOCK_TRIES);
  if (!lock.Held()) {
    pStatus->status = ITEM_STATUS_INVALID;
    return;
  }
  CloseUpdateGate();
  WriteSoftwareTemperatures(static_cast<const uint32_t*>(pStatus->buffer), count);
  OpenUpdateGate();
  pStatus->status = ITEM_STATUS_DONE;
}

// `value` names the fan table index; the list comes back with its end marker, which
// bufferSize does not count.
void C_MULTI_SOURCE_SWITCH_ITEM::GetItem(ITEM_STATUS* pStatus) {
  Trace("Group04 MultiSource Switch - GetItem 0x%x.\n", info_.id);
  if (!HasBuffer(pStatus)) return;
  uint32_t* words = static_cast<uint32_t*>(pStatus->buffer);
  uint32_t count = 1;
  if (C_SOURCE_LIST_ITEM* list = SourceList(static_cast<uint32_t>(pStatus->value))) {
    count = list->GetSourceCnt();
    if (pStatus->bufferSize / 4 < count + 1) {
      pStatus->status = ITEM_STATUS_BUFFER_TOO_SMALL;
      return;
    }
    for (uint32_t i = 0; i < count; ++i) words[i] = list->GetSource(i);
    words[count] = SOURCE_LIST_END;
    pStatus->bufferSize = 4 * count;
  } else {
    if (pStatus->bufferSize < 4) {
      pStatus->status = ITEM_STATUS_BUFFER_TOO_SMALL;
      return;
    }
    words[0] = SOURCE_LIST_END;
    pStatus->bufferSize = 4;
  }
  Trace("bSourceCnt = %08X.\n", count);
  pStatus->status = ITEM_STATUS_DONE;
}

// {fan table index, source item, source item, ...}. Takes no lock itself: the selection does.
void C_MULTI_SOURCE_SWITCH_ITEM::SetItem(ITEM_STATUS* pStatus) {
  Trace("Group04 MultiSource Switch - SetItem 0x%x.\n", info_.id);
  if (!HasBuffer(pStatus)) return;
  uint32_t count = CountEntries(pStatus);
  if (count == LIST_TOO_LONG) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  Trace("bSourceCnt = %08X.\n", count);
  pStatus->status = ITEM_STATUS_DONE;
  if (count < 2) return;
  const uint32_t* words = static_cast<const uint32_t*>(pStatus->buffer);
  uint32_t sources = count - 1;
  Trace("bSourceCnt = %08X:\n", sources);
  uint32_t fan = words[0] & 0xFF;
  C_SOURCE_LIST_ITEM* list = fan == 0 ? nullptr : SourceList(fan);
  if (!list) return;
  list->SetSourceCnt(sources);
  for (uint32_t i = 0; i < sources; ++i) list->SetSource(i, words[i + 1]);
  bool selected = sources == 3   ? TorvaMultiSourceSelection(MULTIPLE_SOURCES, fan, words[1], words[2], words[3])
                  : sources == 2 ? TorvaMultiSourceSelection(MULTIPLE_SOURCES, fan, words[1], words[2], 0)
                                 : TorvaMultiSourceSelection(words[1], fan, 0, 0, 0);
  // The list keeps what was asked for; the controller was not touched.
  if (!selected) pStatus->status = ITEM_STATUS_FAILED;
}

}  // namespace kestrel
