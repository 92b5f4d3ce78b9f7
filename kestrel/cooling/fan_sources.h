#pragma once
// The temperature sources of the Super I/O fan controllers: "SIO Fan Source" feeds host-supplied
// temperatures into the controllers' software inputs, "TORVA Multi Source Switch" keeps a list
// of temperature items per fan (in sixteen internal source lists) and points the fan's
// controller at them. Controller registers are rewritten only with the update gate (CR28 bit 4)
// closed and under the ACPI global lock.
#include "kestrel/items/item.h"

namespace kestrel {

constexpr uint32_t SOURCE_LIST_END = 0xFFFFFFFF;  // ends a word list; an unused entry
constexpr uint32_t SOURCE_LIST_COUNT = 16;        // one per fan table index
constexpr uint32_t SOURCE_LIST_ENTRIES = 16;
// TorvaMultiSourceSelection's source argument for the multiple-source mode.
constexpr uint32_t MULTIPLE_SOURCES = 0xFFFFFFFF;
constexpr uint32_t SOURCE_SELECTION_TRIES = 1000;

// A temperature item's source code in the controller, TSRC_NONE for an item without one.
struct SOURCE_CODE_ROW {
  ItemId source;
  uint8_t code;
};
extern const SOURCE_CODE_ROW SOURCE_CODE_TABLE[19];
uint8_t SourceCode(ItemId source);

// A fan's list of source items, as the multi-source switch was last given it.
class C_SOURCE_LIST_ITEM : public C_ITEM {
 public:
  explicit C_SOURCE_LIST_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override { pStatus->status = ITEM_STATUS_DONE; }
  void SetItem(ITEM_STATUS* pStatus) override { pStatus->status = ITEM_STATUS_DONE; }

  void SetSourceCnt(uint32_t count);
  void SetSource(uint32_t index, ItemId source);
  uint32_t GetSourceCnt();
  ItemId GetSource(uint32_t index);

 private:
  uint8_t count_ = 0;
  ItemId sources_[SOURCE_LIST_ENTRIES];
};

// Programs the sources of one fan controller: `source` alone, or with MULTIPLE_SOURCES the
// hottest of a, b and c (c 0: none). False, with no register written, when the firmware keeps
// the global lock.
[[nodiscard]] bool TorvaMultiSourceSelection(uint32_t source, uint32_t fanIndex, ItemId a, ItemId b, ItemId c);

class C_SIO_FAN_SOURCE_ITEM : public C_ITEM {
 public:
  using C_ITEM::C_ITEM;
  void SetItem(ITEM_STATUS* pStatus) override;
};

class C_MULTI_SOURCE_SWITCH_ITEM : public C_ITEM {
 public:
  using C_ITEM::C_ITEM;
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

extern C_ITEM* g_pSioFanSource;            // 0x04060022 "SIO Fan Source"
extern C_ITEM* g_pTorvaMultiSourceSwitch;  // 0x040D002B "TORVA Multi Source Switch"
// The source lists of fan table indexes 0-15, internal.
extern C_ITEM* g_pFanSourceList0;   // 0x04070080
extern C_ITEM* g_pFanSourceList1;   // 0x04070081
extern C_ITEM* g_pFanSourceList2;   // 0x04070082
extern C_ITEM* g_pFanSourceList3;   // 0x04070083
extern C_ITEM* g_pFanSourceList4;   // 0x04070084
extern C_ITEM* g_pFanSourceList5;   // 0x04070085
extern C_ITEM* g_pFanSourceList6;   // 0x04070086
extern C_ITEM* g_pFanSourceList7;   // 0x04070087
extern C_ITEM* g_pFanSourceList8;   // 0x04070088
extern C_ITEM* g_pFanSourceList9;   // 0x04070089
extern C_ITEM* g_pFanSourceList10;  // 0x0407008A
extern C_ITEM* g_pFanSourceList11;  // 0x0407008B
extern C_ITEM* g_pFanSourceList12;  // 0x0407008C
extern C_ITEM* g_pFanSourceList13;  // 0x0407008D
extern C_ITEM* g_pFanSourceList14;  // 0x0407008E
extern C_ITEM* g_pFanSourceList15;  // 0x0407008F
extern C_ITEM** const SOURCE_LISTS[SOURCE_LIST_COUNT];

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_SOURCE_LIST_ITEM) == 4 + 40 + 4 + 64, "arena size of a source list");
#endif

}  // namespace kestrel
