#include "kestrel/items/chain.h"

#include "kestrel/hw/trace.h"
#include "kestrel/items/arena.h"

namespace kestrel {

namespace {

// Preset, call, and trace the item when it produced no result.
void Dispatch(C_ITEM* item, ITEM_STATUS* pStatus, void (C_ITEM::*operation)(ITEM_STATUS*), const char* invalid) {
  // No record to answer in: nothing to do, and nothing the host could be told.
  if (!pStatus) return;
  pStatus->status = ITEM_STATUS_INVALID;
  if (!item) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  (item->*operation)(pStatus);
  if (pStatus->status == ITEM_STATUS_INVALID) {
    ITEM_INFO info;
    item->GetInfo(&info);
    Trace(invalid, info.id);
  }
}

}  // namespace

void DispatchGetItem(C_ITEM* item, ITEM_STATUS* pStatus) {
  Dispatch(item, pStatus, &C_ITEM::GetItem, "item %08X GetItem function return invalid status\n");
}

void DispatchSetItem(C_ITEM* item, ITEM_STATUS* pStatus) {
  Dispatch(item, pStatus, &C_ITEM::SetItem, "item %08X SetItem function return invalid status\n");
}

const ChainStep* StartChain(const ChainStep* table) { return table && table->construct ? table : nullptr; }

const ChainStep* RunChainStep(const ChainStep* step) {
  ITEM_INFO info = step->info;
  bool registered = step->thunks.describe != nullptr;
  if (registered) Trace("to initialize item %08X\n", info.id);
  void* memory = ArenaAlloc(step->objectSize);
  if (!memory) {
    // Nothing is built, so nothing is registered: the item's pointer stays null.
    Trace("item %08X not built: arena exhausted\n", info.id);
  } else {
    C_ITEM* item = step->construct(memory, &info, step->argument);
    *step->pointer = item;
    if (registered) {
      // The constructor may have changed its own copy (made itself internal, say).
      item->GetInfo(&info);
      if (info.flags & ITEM_FLAG_INTERNAL) {
        Trace("register internal item %08X\n", info.id);
      } else {
        Trace("register item %08X\n", info.id);
        Register(step->thunks.describe, step->thunks.get, step->thunks.set);
      }
    }
  }
  return StartChain(step + 1);
}

void RunChain(const ChainStep* table) {
  for (const ChainStep* step = StartChain(table); step; step = RunChainStep(step)) {
  }
}

}  // namespace kestrel
