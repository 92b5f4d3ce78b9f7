#pragma once
// The early accesses over the simulated board, for the native build of the early
// initialisation: ports go through the machine's port operations and memory loads and stores
// straight to its address space, as the instructions would, each store logged with its width.
namespace board {
class Machine;
}

namespace corvid {

// The machine the accesses reach; nullptr detaches it.
void attachBoard(board::Machine* machine);

}  // namespace corvid
