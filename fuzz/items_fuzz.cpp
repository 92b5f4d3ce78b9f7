// Item get and set with arbitrary status records, over every item the catalogue registers, on a
// board just powered on in the input's scenario. Input: the scenario, then calls of item index,
// operation (describe, get, set), the status record's words, the buffer's size, whether there is
// one, and its bytes. No mapping outlives the call that made it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board/board.h"
#include "brisol.h"
#include "fuzz_input.h"
#include "halvek_board.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "kestrel/tests/library_state.h"
#include "scenario.h"

namespace {

constexpr uint32_t LARGEST_BUFFER = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  board::Board b({.settings = Scenario(in, {"host.firmware_table_service=absent", "acpi.publish_kpfb=false",
                                            "acpi.publish_anvm=false", "igd.present=false", "pm.gbl_en=false",
                                            "cpu.oc_locked=true", "smbus.fault=bus_err", "smbus.hidden=true"})});
  halvek::attach(b);
  ForgetLoadedLibrary();  // each input's board is new: nothing the last one's load found may carry over
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  uint32_t count = Brisol_ItemCount();
  if (b.machine().openMappings() != 0) std::abort();
  if (count == 0) {
    halvek::detach();
    return 0;  // a refused mapping or allocation can leave nothing to register
  }

  while (in.size) {
    uint32_t index = in.take<uint16_t>() % count;
    uint8_t operation = in.take<uint8_t>() % 3;
    if (operation == 0) {
      ITEM_INFO info;
      if (!Brisol_Describe(index, &info)) std::abort();
      continue;
    }
    ITEM_STATUS status{};
    status.status = in.take<int32_t>();
    status.reserved0 = in.take<uint32_t>();
    status.value = in.take<int32_t>();
    status.operation = in.take<uint32_t>();
    status.reserved1 = in.take<uint32_t>();
    status.reserved2 = in.take<uint32_t>();
    uint32_t claimed = in.take<uint16_t>();
    bool none = in.take<uint8_t>() & 1;
    // The buffer holds exactly what the record says it holds; without one the size is arbitrary.
    std::vector<uint8_t> contents = in.bytes(none ? 0 : claimed % (LARGEST_BUFFER + 1));
    std::unique_ptr<uint8_t[]> buffer;
    if (!none) {
      buffer.reset(new uint8_t[contents.size()]);
      std::copy(contents.begin(), contents.end(), buffer.get());
    }
    status.bufferSize = none ? claimed : uint32_t(contents.size());
    status.buffer = buffer.get();
    uint32_t called = operation == 1 ? Brisol_GetItem(index, &status) : Brisol_SetItem(index, &status);
    if (!called || b.machine().openMappings() != 0) std::abort();
  }
  halvek::detach();
  return 0;
}
