#pragma once
// The update library's surface as a host finds it: its calls, and the variables it describes
// itself in and reports through. The Windows programs load the DLL by name and find each export
// with GetProcAddress; natively the library is linked in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvek.h"

namespace update_tool {

struct UpdateLibrary {
  uint32_t (*swVersion)(void);
  uint32_t (*preCheck)(int32_t, uint32_t*);
  uint32_t (*checkImage)(uint8_t*, uintptr_t, uint32_t);
  uint32_t (*updateFirmware)(uint8_t*, uintptr_t, uint32_t);
  uint32_t (*getImage)(uint8_t*, uint32_t*);
  char* mb;
  char* customer;
  char* major;
  char* minor;
  uint32_t* hardwareVersion;
  char* date;
  uint32_t* flashSize;
  uint32_t* callerId;
  char* modelString;
  uint32_t* blockCount;
  char* message;
};

// The DLL this build loads (TamarackIa32.dll or TamarackX64.dll); natively, the linked library.
extern const char* const UPDATE_LIBRARY_NAME;

// Fills `lib`. False with `error` saying what failed ("cannot load NAME", "NAME has no export
// X"); `loadError` is the system's code when the DLL itself did not load, 0 otherwise.
bool LoadUpdateLibrary(UpdateLibrary& lib, std::string& error, uint32_t& loadError);

// The flash as the library reads it back; the ME region, which it leaves out, reads erased.
// None when the read fails, with its result in `result`.
std::optional<std::vector<uint8_t>> ReadFlash(const UpdateLibrary& lib, uint32_t& result);

// The driver's two port calls, through which a host program reads the board's CMOS: the Windows
// programs find them in Halvek.dll, which the update library has loaded; native ones link them.
struct DriverPorts {
  uint32_t(HALVEK_API* getPort)(uint32_t, uint32_t*, uint32_t) = nullptr;
  uint32_t(HALVEK_API* setPort)(uint32_t, uint32_t, uint32_t) = nullptr;
};
bool LoadDriverPorts(DriverPorts& ports, std::string& error);
// One CMOS byte: bank 0 behind ports 0x70/0x71, bank 1 (indexes 0x80 and up) behind 0x72/0x73.
std::optional<uint8_t> ReadCmos(const DriverPorts& ports, uint8_t index);
// The lowest firmware version ("MM.mm") the board's secure update installs, as the firmware
// publishes it in CMOS; none when it cannot be read or is no version.
std::optional<std::string> VersionFloor(const DriverPorts& ports);

}  // namespace update_tool
