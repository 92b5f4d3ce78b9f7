#pragma once
// Native builds: tests load a catalogue more than once in one process and start each time
// from an empty registrar.
namespace brisol {
void reset();
}
