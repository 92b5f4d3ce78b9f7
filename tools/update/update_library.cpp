#include "update_library.h"

#include <cstdio>

#include "flash_image.h"
#include "regs/firmware_smi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "tamarack/tamarack.h"
#endif

namespace update_tool {

#ifdef _WIN32
#if defined(_WIN64)
// A process can only load a DLL of its own bitness, so the name follows the build's target.
const char* const UPDATE_LIBRARY_NAME = "TamarackX64.dll";
#else
const char* const UPDATE_LIBRARY_NAME = "TamarackIa32.dll";
#endif

namespace {
template <typename T>
bool FindExport(HMODULE module, const char* name, T& out, std::string& error) {
  out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!out) error = std::string(UPDATE_LIBRARY_NAME) + " has no export " + name;
  return out != nullptr;
}
}  // namespace

bool LoadUpdateLibrary(UpdateLibrary& l, std::string& error, uint32_t& loadError) {
  loadError = 0;
  HMODULE m = LoadLibraryA(UPDATE_LIBRARY_NAME);
  if (!m) {
    loadError = GetLastError();
    error = std::string("cannot load ") + UPDATE_LIBRARY_NAME;
    return false;
  }
  return FindExport(m, "ZUNA_check_bios_sw_version", l.swVersion, error) &&
         FindExport(m, "ZUNA_platform_specific_update_pre_check", l.preCheck, error) &&
         FindExport(m, "ZUNA_check_bios_image", l.checkImage, error) &&
         FindExport(m, "ZUNA_update_bios_firmware", l.updateFirmware, error) &&
         FindExport(m, "ZUNA_get_bios_image", l.getImage, error) && FindExport(m, "ZUNA_mb", l.mb, error) &&
         FindExport(m, "ZUNA_customer", l.customer, error) && FindExport(m, "ZUNA_major_version", l.major, error) &&
         FindExport(m, "ZUNA_minor_version", l.minor, error) &&
         FindExport(m, "ZUNA_hardware_compatible_version", l.hardwareVersion, error) &&
         FindExport(m, "ZUNA_date", l.date, error) && FindExport(m, "ZUNA_flash_size", l.flashSize, error) &&
         FindExport(m, "ZUNA_caller_id", l.callerId, error) &&
         FindExport(m, "ZUNA_Model_String", l.modelString, error) &&
         FindExport(m, "ZUNA_block_count", l.blockCount, error) && FindExport(m, "ZUNA_message", l.message, error);
}

#else
const char* const UPDATE_LIBRARY_NAME = "the linked update library";

bool LoadUpdateLibrary(UpdateLibrary& l, std::string&, uint32_t& loadError) {
  loadError = 0;
  l = {ZUNA_check_bios_sw_version,
       ZUNA_platform_specific_update_pre_check,
       ZUNA_check_bios_image,
       ZUNA_update_bios_firmware,
       ZUNA_get_bios_image,
       ZUNA_mb,
       ZUNA_customer,
       ZUNA_major_version,
       ZUNA_minor_version,
       &ZUNA_hardware_compatible_version,
       ZUNA_date,
       &ZUNA_flash_size,
       &ZUNA_caller_id,
       ZUNA_Model_String,
       &ZUNA_block_count,
       ZUNA_message};
  return true;
}
#endif

std::optional<std::vector<uint8_t>> ReadFlash(const UpdateLibrary& lib, uint32_t& result) {
  std::vector<uint8_t> image(IMAGE_SIZE, 0xFF);
  uint32_t length = IMAGE_SIZE;
  result = lib.getImage(image.data(), &length);
  if (result) return std::nullopt;
  return image;
}

#ifdef _WIN32
bool LoadDriverPorts(DriverPorts& ports, std::string& error) {
  HMODULE h = LoadLibraryA("Halvek.dll");
  if (!h) return error = "cannot load Halvek.dll", false;
  ports.getPort = reinterpret_cast<decltype(ports.getPort)>(reinterpret_cast<void*>(GetProcAddress(h, "GetPortVal")));
  ports.setPort = reinterpret_cast<decltype(ports.setPort)>(reinterpret_cast<void*>(GetProcAddress(h, "SetPortVal")));
  if (!ports.getPort || !ports.setPort)
    return error = std::string("Halvek.dll has no export ") + (ports.getPort ? "SetPortVal" : "GetPortVal"), false;
  return true;
}
#else
bool LoadDriverPorts(DriverPorts& ports, std::string&) {
  ports.getPort = GetPortVal;
  ports.setPort = SetPortVal;
  return true;
}
#endif

std::optional<uint8_t> ReadCmos(const DriverPorts& ports, uint8_t index) {
  uint32_t v = 0, port = index & 0x80 ? 0x72 : 0x70;
  if (!ports.setPort || !ports.setPort(port, index & 0x7F, 1) || !ports.getPort(port + 1, &v, 1)) return std::nullopt;
  return uint8_t(v);
}

std::optional<std::string> VersionFloor(const DriverPorts& ports) {
  std::optional<uint8_t> major = ReadCmos(ports, firmware_smi::CMOS_VERSION_FLOOR_MAJOR);
  std::optional<uint8_t> minor = ReadCmos(ports, firmware_smi::CMOS_VERSION_FLOOR_MINOR);
  if (!major || !minor || *major > 99 || *minor > 99) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "%02u.%02u", unsigned(*major), unsigned(*minor));
  return text;
}

}  // namespace update_tool
