/*
 * Builds the board first and then clears the library's loaded state, so each test starts with
 * nothing registered until it calls Load or runs a chain itself. The static helpers then look at
 * the registrar from the host's side.
 */
#pragma once
// A board, an empty registrar, an empty arena and trace: the library as it is before a load.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "brisol.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "kestrel/tests/board_fixture.h"
#include "kestrel/tests/library_state.h"
#include "registered_items.h"

struct CatalogueTest : BoardTest {
  explicit CatalogueTest(std::vector<std::string> settings = {}) : BoardTest(std::move(settings)) {}

  void SetUp() override {
    BoardTest::SetUp();
    ForgetLoadedLibrary();
  }

  // A failed assertion here returns from Load only; the calling test carries on.
  void Load() { ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr), 1); }

  static std::vector<ITEM_INFO> Registered() { return RegisteredItems(); }
  static bool IsRegistered(uint32_t id) { return RegisteredIndex(id) >= 0; }

  // Takes the position in the registrar, not the item id.
  static ITEM_STATUS Get(uint32_t index) {
    ITEM_STATUS s{};
    Brisol_GetItem(index, &s);
    return s;
  }

  static std::string Line(const char* format, uint32_t id) {
    char text[64];
    std::snprintf(text, sizeof text, format, id);
    return text;
  }
};
