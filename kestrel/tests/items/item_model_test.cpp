// The item object as the records and the virtual slots define it.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrel/items/constant_items.h"

using namespace kestrel;

namespace {

// The 7 is the value a constant item answers with; it differs from the 0x40 given to value items,
// so the two sources cannot be confused.
constexpr ITEM_INFO INFO = {0x00060001, "Item flag", ITEM_FLAG_READ_ONLY, 7, 0x01000002, 3, 4, nullptr, -1, 11};

ITEM_STATUS StatusWithValue(int32_t value) {
  ITEM_STATUS s{};
  // Preset as invalid, so a call that never sets a status is told apart from one that answers.
  s.status = ITEM_STATUS_INVALID;
  s.value = value;
  return s;
}

}  // namespace

TEST(ItemModel, RecordsHaveTheirShippedLayout) {
  EXPECT_EQ(sizeof(ITEM_INFO), 40u);
  EXPECT_EQ(sizeof(ITEM_STATUS), 32u);
  EXPECT_EQ(ITEM_GROUP_HEAD(0x0B), 0x0B0600A0u);
  EXPECT_EQ(ITEM_ID_GROUP(0x03FF0001u), 0x03u);
  EXPECT_EQ(ITEM_ID_TYPE(0x03FF0001u), 0xFFu);
  EXPECT_EQ(ITEM_ID_INDEX(0x03FF0001u), 0x0001u);
  EXPECT_EQ(ITEM_MINIMUM_VALUE(0xFE000064u), 0x64u);
  // The top byte is a signed scale: 0xFE is -2, while the remaining bits give 0x64.
  EXPECT_EQ(ITEM_MINIMUM_SCALE(0xFE000064u), -2);
}

TEST(ItemModel, ObjectIsTheSlotTableThenItsDescriptor) {
  // Raw storage lets the test compare the object's bytes directly; the item is placed in it and
  // needs no freeing.
  alignas(8) unsigned char memory[sizeof(C_VALUE_ITEM)];
  C_ITEM* item = new (memory) C_VALUE_ITEM(&INFO, 0x40);
  // The descriptor copy sits right after the table pointer.
  EXPECT_EQ(std::memcmp(memory + sizeof(void*), &INFO, sizeof INFO), 0);

  // Slots 0, 1, 2: GetInfo, GetItem, SetItem, called as the registrar's compiler would.
  void** slots = *reinterpret_cast<void***>(item);
  ITEM_INFO info;
  // The fill makes any field that GetInfo fails to copy show up in the comparison.
  std::memset(&info, 0xCC, sizeof info);
  // The object is passed as the first argument. Slot numbers follow the order in which the virtual
  // functions are declared, so inserting one ahead of these would break such callers.
  reinterpret_cast<void (*)(C_ITEM*, ITEM_INFO*)>(slots[0])(item, &info);
  EXPECT_EQ(std::memcmp(&info, &INFO, sizeof info), 0);
  ITEM_STATUS s = StatusWithValue(0);
  reinterpret_cast<void (*)(C_ITEM*, ITEM_STATUS*)>(slots[1])(item, &s);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 0x40);
  s = StatusWithValue(5);
  reinterpret_cast<void (*)(C_ITEM*, ITEM_STATUS*)>(slots[2])(item, &s);
  EXPECT_EQ(s.status, ITEM_STATUS_UNSUPPORTED);
  EXPECT_EQ(s.value, 5);
}

TEST(ItemModel, BaseAndConstantKindsAnswerAsTheirKind) {
  alignas(8) unsigned char base[sizeof(C_ITEM)], constant[sizeof(C_CONSTANT_ITEM)], fixed[sizeof(C_VALUE_ITEM)];
  C_ITEM* items[] = {new (base) C_ITEM(&INFO), new (constant) C_CONSTANT_ITEM(&INFO),
                     new (fixed) C_VALUE_ITEM(&INFO, 0x40)};
  struct Expected {
    int32_t getStatus, getValue;
  } expected[] = {{ITEM_STATUS_UNSUPPORTED, 99}, {ITEM_STATUS_DONE, 7}, {ITEM_STATUS_DONE, 0x40}};
  for (int i = 0; i < 3; ++i) {
    ITEM_STATUS s = StatusWithValue(99);
    items[i]->GetItem(&s);
    EXPECT_EQ(s.status, expected[i].getStatus) << i;
    EXPECT_EQ(s.value, expected[i].getValue) << i;
    s = StatusWithValue(99);
    // Even with both operation bits set, a set is refused and the value stays as passed.
    s.operation = ITEM_OP_SAVE | ITEM_OP_APPLY;
    items[i]->SetItem(&s);
    EXPECT_EQ(s.status, ITEM_STATUS_UNSUPPORTED) << i;
    EXPECT_EQ(s.value, 99) << i;
  }
}
