#pragma once
// The registrar's view of the library's items, as a host program has it: the catalogue is loaded
// once per process, then described, read and written by index.
#include <cstdint>
#include <string>
#include <vector>

#include "brisol.h"
#include "kestrel/items/item_records.h"

namespace kestrel_tool {

struct Registrar {
  uint32_t(BRISOL_API* count)(void);
  uint32_t(BRISOL_API* describe)(uint32_t index, void* info);
  uint32_t(BRISOL_API* get)(uint32_t index, void* status);
  uint32_t(BRISOL_API* set)(uint32_t index, void* status);
};

// Loads the library (natively: runs its entry point over the simulated board) and finds the
// registrar's calls. With `trace`, the library's trace lines go to standard error as they happen.
[[nodiscard]] bool LoadCatalogue(bool trace, Registrar& r, std::string& error);

struct Item {
  uint32_t index;
  ITEM_INFO info;
};

std::vector<Item> Describe(const Registrar& r);

bool Succeeded(const ITEM_STATUS& s);
// "done", "unsupported", "no result", ...
const char* StatusName(int32_t status);
// Why a read failed, in the words of the item's kind: a sensor that leaves no result could not
// take the monitor's lock from the firmware.
std::string FailureReason(const ITEM_INFO& info, int32_t status);

// An item whose value is a list of settings (the CPU voltages).
bool IsList(const ITEM_INFO& info);

struct Reading {
  ITEM_STATUS status;
  std::vector<SUB_ITEM_INFO> list;  // a list item's settings, when the read succeeded
  // False when the item answered done and left the value as it was handed in: it has no
  // reading of its own (the BCLK item, a lighting byte that names no state), and whatever the
  // value holds was made up by the caller.
  bool reported = true;
};
// Whether a list item's settings differ from the (subId, value) pairs.
bool ListDiffers(const Reading& now, const std::vector<uint32_t>& pairs);
// Why such an item shows no value.
extern const char* const NO_READING;
// The value holds a reading: the read succeeded and the item wrote it.
bool HasValue(const Reading& reading);

Reading Read(const Registrar& r, const Item& item);
ITEM_STATUS Write(const Registrar& r, const Item& item, int32_t value, uint32_t operation);
// (subId, value) pairs, without the end word.
ITEM_STATUS WriteList(const Registrar& r, const Item& item, std::vector<uint32_t> pairs, uint32_t operation);

}  // namespace kestrel_tool
