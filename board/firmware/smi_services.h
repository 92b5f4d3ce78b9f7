#pragma once
// The software SMIs the firmware serves on APM_CNT and the buffers each one reads and answers
// in: the interface itself is regs/firmware_smi.h, shared with the update library; here are the
// board's names for the places in those buffers.
#include <cstddef>
#include <cstdint>

#include "board/firmware/firmware_addresses.h"
#include "regs/firmware_smi.h"

namespace board {

using namespace firmware_smi;
// Declared here as well: glibc's <sys/ucontext.h> has global REG_ names of its own, which the
// directive alone would leave as ambiguous as these wherever both are seen.
using firmware_smi::REG_EBX;
using firmware_smi::REG_ECX;
using firmware_smi::REG_ESI;
using KpfbRecord = KPFB_RECORD;
using AnvmRecord = ANVM_RECORD;
using FlashParams = FLASH_PARAMS;

constexpr size_t CHUNK_DATA_ADDRESS = offsetof(SECURE_CHUNK_REQUEST, dataAddress);  // u64
constexpr size_t CHUNK_OFFSET = offsetof(SECURE_CHUNK_REQUEST, offset);             // u32
constexpr size_t CHUNK_LENGTH = offsetof(SECURE_CHUNK_REQUEST, length);             // u32
constexpr size_t CHUNK_PENDING = offsetof(SECURE_CHUNK_REQUEST, pending);           // u8

constexpr size_t VERIFY_MODE = offsetof(SECURE_VERIFY_REQUEST, mode);                 // u8
constexpr size_t VERIFY_REQUEST_KIND = offsetof(SECURE_VERIFY_REQUEST, kind);         // u32
constexpr size_t VERIFY_CAPSULE_SIZE = offsetof(SECURE_VERIFY_REQUEST, capsuleSize);  // u32
constexpr size_t VERIFY_ANSWER = offsetof(SECURE_VERIFY_REQUEST, answer);             // u8

constexpr size_t VARCMD_CODE = offsetof(VAR_COMMAND, code);      // u32
constexpr size_t VARCMD_HEADER = offsetof(VAR_COMMAND, header);  // u32
constexpr size_t VARCMD_ERROR = offsetof(VAR_COMMAND, error);    // u32
constexpr size_t VARHDR_GUID = offsetof(VAR_HEADER, guid);
constexpr size_t VARHDR_NAME = offsetof(VAR_HEADER, name);              // u32
constexpr size_t VARHDR_ATTRIBUTES = offsetof(VAR_HEADER, attributes);  // u32
constexpr size_t VARHDR_SIZE = offsetof(VAR_HEADER, size);              // u32
constexpr size_t VARHDR_DATA = offsetof(VAR_HEADER, data);              // u32

}  // namespace board
