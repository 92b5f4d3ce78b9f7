// The exported surface: the board's data exports, the message buffer and the five entry points.
#include "board_identity.h"
#include "tamarack/flash_channel.h"
#include "tamarack/precheck.h"
#include "tamarack/state.h"
#include "tamarack/update.h"
#include "tamarack/validation.h"

extern "C" {
char ZUNA_mb[20] = {};
char ZUNA_customer[8] = {};
char ZUNA_major_version[4] = {};
char ZUNA_minor_version[4] = {};
uint32_t ZUNA_hardware_compatible_version = board_identity::HARDWARE_COMPATIBLE_VERSION;
char ZUNA_date[12] = {};
uint32_t ZUNA_flash_size = board_identity::FLASH_SIZE;
uint32_t ZUNA_caller_id = 0xFFFFFFFF;
uint32_t ZUNA_systemflag = 0x00000001;
char ZUNA_Model_String[20] = {};
uint32_t ZUNA_pmbase = 0x1800;
uint32_t ZUNA_A_S5_Pkg = 0x00000007;
uint32_t ZUNA_logo = 0x00000000;
uint8_t ZUNA_product = 0;
uint32_t ZUNA_boot_block_version = 0;
uint32_t ZUNA_block_count = 0;
char ZUNA_message[128] = {};
}

namespace {

void copy_text(char* to, uint32_t capacity, const char* text) {
  uint32_t i = 0;
  for (; i + 1 < capacity && text[i]; ++i) to[i] = text[i];
  to[i] = 0;
}

// The texts are constants of the build; filled once before the host can read them (the DLL's
// entry point, or the first call of a native program's test).
struct BoardTexts {
  BoardTexts() {
    copy_text(ZUNA_mb, sizeof ZUNA_mb, board_identity::MODEL_NAME);
    copy_text(ZUNA_customer, sizeof ZUNA_customer, board_identity::CUSTOMER);
    copy_text(ZUNA_major_version, sizeof ZUNA_major_version, board_identity::CURRENT_FIRMWARE.major);
    copy_text(ZUNA_minor_version, sizeof ZUNA_minor_version, board_identity::CURRENT_FIRMWARE.minor);
    copy_text(ZUNA_date, sizeof ZUNA_date, board_identity::CURRENT_FIRMWARE.date);
    copy_text(ZUNA_Model_String, sizeof ZUNA_Model_String, board_identity::MODEL_STRING);
  }
};

#ifndef TAMARACK_FREESTANDING
// A native program has static constructors; the DLL fills the texts in its entry point.
BoardTexts boardTexts;
#endif

// The one place where a call's outcome reaches the host: its code, and its text in the message
// buffer when it brought one.
uint32_t finish(STATUS status) {
  if (status.message) set_message(status.message);
  return status.code;
}

STATUS update_bios_firmware(uint8_t* image, uintptr_t callback, uint32_t flags) {
  if (!image) return fail(ZUNA_ERR_INVALID_ARGUMENT);
  put_in_force(flags, callback);
  TRY(board_checks(false));
  TRY(flash_channel_open());
  STATUS status = run_update(image);
  flash_channel_close();
  return status;
}

}  // namespace

void tamarack_fill_board_texts() { BoardTexts(); }

extern "C" uint32_t ZUNA_check_bios_sw_version(void) { return ZUNA_INTERFACE_LEVEL; }

extern "C" uint32_t ZUNA_platform_specific_update_pre_check(int32_t type, uint32_t* out) {
  return finish(pre_check(type, out));
}

extern "C" uint32_t ZUNA_check_bios_image(uint8_t* image, uintptr_t callback, uint32_t flags) {
  ZUNA_block_count = 0;
  if (!caller_rule().checkAccepts) return finish(fail(ZUNA_ERR_CALLER));
  STATUS status = update_bios_firmware(image, callback, flags | FLAG_VALIDATE_ONLY);
  return finish(status.failed() ? status : done(messages::VALIDATED));
}

extern "C" uint32_t ZUNA_update_bios_firmware(uint8_t* image, uintptr_t callback, uint32_t flags) {
  return finish(update_bios_firmware(image, callback, flags));
}

extern "C" uint32_t ZUNA_get_bios_image(uint8_t* buffer, uint32_t* length) {
  return finish(read_back_image(buffer, length));
}
