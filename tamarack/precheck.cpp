// Platform questions a host asks before an update: the ME version's disk-encryption warning, a
// fixed answer and a setup option of the firmware.
#include "tamarack/internal.h"

namespace {

constexpr uint32_t ME_SEARCH = 0x20000;
constexpr uint32_t ME_WARNING_BELOW = 0x012009A9; /* 16.1.32.2473 */
constexpr uint8_t WRAPPER_SETUP_GUID[16] = {0xA3, 0x31, 0x1C, 0xC6, 0x5D, 0xCB, 0xDD, 0x46,
                                            0x9F, 0xE5, 0x8A, 0x82, 0xBB, 0xC7, 0x24, 0x83};
constexpr uint16_t WRAPPER_SETUP[] = {'W', 'r', 'a', 'p', 'p', 'e', 'r', 'S', 'e', 't', 'u', 'p', 0};

uint32_t me_version_warning(uint32_t* out) {
  if (uint32_t result = flash_channel_open()) return result;
  flash_begin();
  flash_read(0, ME_SEARCH);
  const uint8_t* data = flash_data_buffer();
  int64_t at = find_bytes(data, ME_SEARCH, "$MN2", 4);
  if (at < 0 || uint64_t(at) + 16 > ME_SEARCH) {
    flash_end();
    flash_channel_close();
    return ZUNA_ERR_IDENTITY;
  }
  const uint8_t* m = data + at;
  uint32_t major = read16(m + 8), minor = read16(m + 10), hotfix = read16(m + 12), build = read16(m + 14);
  set_message("Get current ME version successfully.");
  flash_end();
  flash_channel_close();
  if (major == 16 && (minor << 24) + (hotfix << 16) + build < ME_WARNING_BELOW) {
    // The full warning is longer than the message buffer hosts read; this wording fits it.
    set_message(
        "Please back up your Bitlocker recovery key and suspend Bitlocker encryption before updating your BIOS or ME "
        "firmware.");
    *out = 1;
  }
  return 0;
}

uint32_t wrapper_setup_option(uint32_t* out) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (var_channel_open()) {
    uint32_t attributes = 0;
    uint64_t size = sizeof bytes;
    get_firmware_variable(WRAPPER_SETUP, WRAPPER_SETUP_GUID, &attributes, &size, bytes);
  }
  *out = bytes[3];
  var_channel_close();
  *out &= ~2u;
  return 0;
}

}  // namespace

uint32_t pre_check(int32_t type, uint32_t* out) {
  if (!out) return ZUNA_ERR_INVALID_ARGUMENT;
  *out = 0;
  switch (type) {
    case 1: return me_version_warning(out);
    case 2: *out = 1; return 0;
    case 3: return wrapper_setup_option(out);
    default: return ZUNA_ERR_PRE_CHECK_TYPE;
  }
}
