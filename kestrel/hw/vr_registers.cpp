#include "kestrel/hw/vr_registers.h"

#include "kestrel/hw/hw_status.h"
#include "kestrel/hw/smbus.h"
#include "regs/vr_regs.h"

namespace kestrel {

using namespace vr;

uint32_t VrUpdateByte(uint8_t command, uint8_t keep, uint8_t set) {
  uint8_t value = 0;
  uint32_t result = SmbusReadByte(VR_SMBUS_ADDRESS, command, &value);
  if (result != HW_SUCCESS) return result;
  return SmbusWriteByte(VR_SMBUS_ADDRESS, command, uint8_t((value & keep) | set));
}

}  // namespace kestrel
