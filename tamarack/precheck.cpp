// Platform questions a host asks before an update: the ME version's disk-encryption warning, a
// fixed answer and a setup option of the firmware.
#include "tamarack/precheck.h"

#include "freestanding/bytes.h"
#include "tamarack/flash_channel.h"
#include "tamarack/platform.h"

namespace {

constexpr uint32_t ME_SEARCH = 0x20000;
constexpr uint32_t ME_WARNING_BELOW = 0x012009A9; /* 16.1.32.2473 */
constexpr uint8_t WRAPPER_SETUP_GUID[16] = {0xA3, 0x31, 0x1C, 0xC6, 0x5D, 0xCB, 0xDD, 0x46,
                                            0x9F, 0xE5, 0x8A, 0x82, 0xBB, 0xC7, 0x24, 0x83};
constexpr uint16_t WRAPPER_SETUP[] = {'W', 'r', 'a', 'p', 'p', 'e', 'r', 'S', 'e', 't', 'u', 'p', 0};

STATUS me_version_warning(uint32_t* out) {
  TRY(flash_channel_open());
  // The begin and end are the firmware's session around the read; what it reads is the answer.
  (void)flash_begin();
  (void)flash_read(0, ME_SEARCH);
  const uint8_t* data = flash_data_buffer();
  int64_t at = FindBytes(data, ME_SEARCH, "$MN2", 4);
  bool found = at >= 0 && uint64_t(at) + 16 <= ME_SEARCH;
  uint32_t major = 0, packed = 0;
  if (found) {
    const uint8_t* m = data + at;
    major = ReadLe16(m + 8);
    packed = (uint32_t(ReadLe16(m + 10)) << 24) + (uint32_t(ReadLe16(m + 12)) << 16) + ReadLe16(m + 14);
  }
  (void)flash_end();
  flash_channel_close();
  if (!found) return fail(ZUNA_ERR_IDENTITY, messages::DRIVER);
  if (major == 16 && packed < ME_WARNING_BELOW) {
    *out = 1;
    return done(messages::ME_WARNING);
  }
  return done(messages::ME_VERSION);
}

STATUS wrapper_setup_option(uint32_t* out) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (var_channel_open()) {
    uint32_t attributes = 0;
    uint64_t size = sizeof bytes;
    // A variable that cannot be read answers 0.
    (void)get_firmware_variable(WRAPPER_SETUP, WRAPPER_SETUP_GUID, &attributes, &size, bytes);
  }
  *out = bytes[3];
  var_channel_close();
  *out &= ~2u;
  return OK;
}

}  // namespace

STATUS pre_check(int32_t type, uint32_t* out) {
  if (!out) return fail(ZUNA_ERR_INVALID_ARGUMENT);
  *out = 0;
  switch (type) {
    case 1: return me_version_warning(out);
    case 2: *out = 1; return OK;
    case 3: return wrapper_setup_option(out);
    default: return fail(ZUNA_ERR_PRE_CHECK_TYPE);
  }
}
