// Item get and set with arbitrary status records, over every item the catalogue registers, on a
// board powered on in the input's scenario. Input: the scenario, then calls of item index,
// operation (describe, get, set), the status record's words, the buffer's size, whether there is
// one, and its bytes. No mapping outlives the call that made it.
//
// Loading the library (its start-up chains over the whole board) costs far more than the calls,
// so the board and the library loaded on it serve every input of the same scenario in a row: a
// scenario's first input loads them, the next ones call items on the board as the inputs before
// left it, as a host's calls find a board that has been running. An input of another scenario
// powers a new board on and loads the library again.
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
#include "win32/trace_sink.h"

namespace {

constexpr uint32_t LARGEST_BUFFER = 1024;

struct Loaded {
  std::vector<std::string> settings;
  std::unique_ptr<board::Board> board;
  uint32_t count = 0;
};

Loaded& LoadedFor(const std::vector<std::string>& settings) {
  static Loaded loaded;
  if (loaded.board && loaded.settings == settings) return loaded;
  if (loaded.board) halvek::detach();
  loaded.board.reset();
  loaded.board = std::make_unique<board::Board>(board::BoardOptions{.settings = settings});
  loaded.settings = settings;
  halvek::attach(*loaded.board);
  ForgetLoadedLibrary();  // nothing the last load found may carry over to the new board
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  loaded.count = Brisol_ItemCount();
  if (loaded.board->machine().openMappings() != 0) std::abort();
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  Loaded& loaded = LoadedFor(Scenario(
      in, {"host.firmware_table_service=absent", "acpi.publish_kpfb=false", "acpi.publish_anvm=false",
           "igd.present=false", "pm.gbl_en=false", "cpu.oc_locked=true", "smbus.fault=bus_err", "smbus.hidden=true"}));
  board::Machine& machine = loaded.board->machine();
  // The logs would grow with every input the process runs.
  machine.log().clear();
  machine.events().clear();
  win32::clearTrace();
  uint32_t count = loaded.count;
  if (count == 0) return 0;  // a refused mapping or allocation can leave nothing to register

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
    if (!called || machine.openMappings() != 0) std::abort();
  }
  return 0;
}
