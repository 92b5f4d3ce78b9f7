// The library's firmware channel in a process of its own: reads or writes a slice of one of
// the firmware's setup variables through the variable mailbox, or takes the global lock.
//   firmware_probe get VARIABLE OFFSET SIZE
//   firmware_probe set VARIABLE OFFSET SIZE VALUE
//   firmware_probe lock TRIES      prints 1 when the lock was taken (and releases it), else 0
// One source for the native build (over the linked driver stand-in) and for Windows (over
// Halvek.dll under Wine).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrel/firmware/global_lock.h"
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/items/stored_items.h"

namespace {

struct Known {
  const char* name;
  const kestrel::UEFI_VARIABLE* variable;
};
const Known known[] = {
    {"Setup", &kestrel::SETUP_VARIABLE},
    {"CpuSetup", &kestrel::CPU_SETUP_VARIABLE},
    {"PchSetup", &kestrel::PCH_SETUP_VARIABLE},
    {"SaSetup", &kestrel::SA_SETUP_VARIABLE},
    {"VexaTorvaSetupData", &kestrel::TORVA_SETUP_VARIABLE},
};

int Usage(const char* problem) {
  std::fprintf(stderr,
               "firmware_probe: %s\nusage: firmware_probe get VARIABLE OFFSET SIZE\n"
               "       firmware_probe set VARIABLE OFFSET SIZE VALUE\n",
               problem);
  return 2;
}

bool Number(const char* text, uint32_t& out) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (!*text || *end || value > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

int Lock(const char* tries) {
  uint32_t count = 0;
  if (!Number(tries, count)) return Usage("malformed number");
  uint32_t taken = kestrel::AcquireGlobalLock(count);
  if (taken) kestrel::ReleaseGlobalLock();
  std::printf("%u\n", static_cast<unsigned>(taken));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  if (std::strcmp(argv[1], "lock") == 0) return argc == 3 ? Lock(argv[2]) : Usage("lock takes the number of tries");
  bool set = std::strcmp(argv[1], "set") == 0;
  if (!set && std::strcmp(argv[1], "get") != 0) return Usage("unknown command");
  if (argc != (set ? 6 : 5)) return Usage("wrong number of arguments");
  const kestrel::UEFI_VARIABLE* variable = nullptr;
  for (const Known& k : known)
    if (std::strcmp(k.name, argv[2]) == 0) variable = k.variable;
  if (!variable) return Usage("unknown variable");
  uint32_t offset = 0, size = 0, value = 0;
  if (!Number(argv[3], offset) || !Number(argv[4], size) || (set && !Number(argv[5], value)))
    return Usage("malformed number");

  uint32_t result = set ? kestrel::SetUefiVariable(variable->name, variable->guid, offset, size, value)
                        : kestrel::GetUefiVariable(variable->name, variable->guid, offset, size, &value);
  if (!set) std::printf("0x%08X\n", static_cast<unsigned>(value));
  if (kestrel::FindSmiMailbox() == kestrel::MAILBOX_NOT_FOUND) {
    std::fprintf(stderr, "firmware_probe: the firmware's mailbox was not found\n");
    return 1;
  }
  // The firmware's answer: why it refused, or that nothing served the request.
  if (result != kestrel::HW_SUCCESS) {
    std::fprintf(stderr, "firmware_probe: the firmware refused with 0x%08X\n", static_cast<unsigned>(result));
    return 1;
  }
  return 0;
}
