/*
 * Translates between records in millivolts and the 64-bit words of the mailbox register. The
 * record functions let BuildOcRequest pack a request, split it into command word and data word,
 * and send it through OcMailboxRead or OcMailboxWrite, which both end in Exchange. The Get
 * functions unpack the answer only when exchange and command succeeded. One exchange is a write
 * followed by several reads of the same register, so two exchanges must not overlap.
 */
#include "kestrel/cpu/oc_mailbox.h"

#include "kestrel/hw/io.h"
#include "regs/cpu_regs.h"
#include "regs/oc_mailbox_regs.h"

namespace kestrel {

using namespace cpu;

namespace {

// With the 1 ms delay per poll, one wait lasts about a second at most; Exchange waits twice.
constexpr uint32_t IDLE_POLLS = 1000;
constexpr uint32_t READ_BACK_GAP_MS = 10;
constexpr uint16_t TARGET_LIMIT_MV = 4095;
constexpr uint16_t TARGET_FIELD_MAX = OC_VF_VOLTAGE_TARGET_MASK >> OC_VF_VOLTAGE_TARGET_SHIFT;
// 1000 mV is exactly 1024 units, the lowest value the signed field can hold.
constexpr int32_t OFFSET_LIMIT_MV = 1000;
constexpr uint32_t OFFSET_FIELD_MASK = OC_VF_VOLTAGE_OFFSET_MASK >> OC_VF_VOLTAGE_OFFSET_SHIFT;
constexpr int32_t OFFSET_FIELD_MAX = int32_t(OFFSET_FIELD_MASK >> 1);  // +1023 units
constexpr uint32_t OFFSET_FIELD_SIGN = (OFFSET_FIELD_MASK >> 1) + 1;

uint32_t High(uint64_t value) { return uint32_t(value >> 32); }
uint32_t Low(uint64_t value) { return uint32_t(value); }
uint8_t Bit(uint32_t data, uint32_t mask) { return (data & mask) ? 1 : 0; }

// `data` goes in as the word to send and comes back as the answer. On HW_MAP_FAILED neither `data`
// nor `completion` is written.
uint32_t Exchange(uint32_t commandWord, uint32_t* data, uint32_t* completion) {
  // A mailbox still busy after the wait gets the request all the same; the caller sees the
  // time-out together with whatever completion code comes back.
  uint32_t result = OcMailboxWaitIdle();
  WriteMsr(MSR_OC_MAILBOX, ocRequest(commandWord & ~OC_COMMAND_WORD_RUN_BUSY, *data));
  (void)OcMailboxWaitIdle();
  uint64_t first = 0, second = 0;
  ReadMsr(MSR_OC_MAILBOX, &first);
  DelayMs(READ_BACK_GAP_MS);
  ReadMsr(MSR_OC_MAILBOX, &second);
  // The firmware may run its own command in between; only a register that changed in both
  // halves is taken as not ours.
  if (High(first) != High(second) && Low(first) != Low(second)) return HW_MAP_FAILED;
  *completion = ocCompletionCode(first);
  *data = Low(first);
  return result;
}

}  // namespace

// The delay follows each poll, including the one that finds the mailbox idle, so every call costs
// at least one delay.
uint32_t OcMailboxWaitIdle() {
  bool busy = true;
  for (uint32_t poll = 0; poll < IDLE_POLLS && busy; ++poll) {
    uint64_t value = 0;
    ReadMsr(MSR_OC_MAILBOX, &value);
    busy = (value & OC_MAILBOX_RUN_BUSY) != 0;
    DelayMs(1);
  }
  return busy ? HW_TIMEOUT : HW_SUCCESS;
}

// The answer's data word lands in the local copy of `data` and is dropped.
uint32_t OcMailboxWrite(uint32_t commandWord, uint32_t data, uint32_t* completion) {
  return Exchange(commandWord, &data, completion);
}

// The request carries data word 0, whatever `*data` holds on entry. After a time-out or a refused
// command `*data` is still overwritten, so test the outcome before using it.
uint32_t OcMailboxRead(uint32_t commandWord, uint32_t* data, uint32_t* completion) {
  uint32_t response = 0;
  uint32_t result = Exchange(commandWord, &response, completion);
  if (result != HW_MAP_FAILED) *data = response;
  return result;
}

// `command` alone decides which type `record` is cast to, so the two must match. Read commands
// leave the data word 0.
uint64_t BuildOcRequest(const void* record, uint8_t command) {
  uint32_t commandWord = 0, data = 0;
  switch (command) {
    case OC_CMD_GET_CAPABILITIES:
      commandWord = ocCommandWord(command, static_cast<const OcCapabilities*>(record)->DomainId);
      break;
    case OC_CMD_GET_VF_SETTINGS:
    case OC_CMD_SET_VF_SETTINGS: {
      const VfItem* item = static_cast<const VfItem*>(record);
      commandWord = ocCommandWord(command, item->DomainId, item->Param2);
      if (command == OC_CMD_SET_VF_SETTINGS) {
        const VfSettingsRecord& vf = item->VfSettings;
        uint32_t target = ConvertVoltageTarget(vf.VoltageTarget, VOLTAGE_TO_UNITS) & TARGET_FIELD_MAX;
        // Masking the two's complement value keeps its low 11 bits: -50 mV becomes -51 units,
        // 0xFFCD, and is sent as 0x7CD.
        uint32_t offset = uint16_t(ConvertVoltageOffset(vf.VoltageOffset, VOLTAGE_TO_UNITS)) & OFFSET_FIELD_MASK;
        data = (vf.MaxOcRatio & OC_VF_MAX_RATIO_MASK) | target << OC_VF_VOLTAGE_TARGET_SHIFT |
               ((vf.VoltageTargetMode & 1) ? OC_VF_VOLTAGE_MODE_OVERRIDE : 0) | offset << OC_VF_VOLTAGE_OFFSET_SHIFT;
      }
      break;
    }
    case OC_CMD_GET_GLOBAL_CONFIG: commandWord = ocCommandWord(command); break;
    case OC_CMD_SET_GLOBAL_CONFIG: {
      const FivrConfig* config = static_cast<const FivrConfig*>(record);
      commandWord = ocCommandWord(command);
      // Only these two bits are taken from the record; the rest of the data word is sent as 0.
      data = ((config->ConfigBit2 & 1) ? OC_GLOBAL_CONFIG_BIT2 : 0) |
             ((config->ConfigBit3 & 1) ? OC_GLOBAL_CONFIG_BIT3 : 0);
      break;
    }
    default: break;
  }
  return uint64_t(commandWord) << 32 | data;
}

// The caller sets DomainId first. On failure the other fields keep their values, so a zeroed
// record then reads as nothing supported, which C_RING_RATIO_ITEM relies on.
uint32_t GetOcCapabilities(OcCapabilities* capabilities, uint32_t* completion) {
  uint64_t request = BuildOcRequest(capabilities, OC_CMD_GET_CAPABILITIES);
  uint32_t data = Low(request);
  uint32_t result = OcMailboxRead(High(request), &data, completion);
  if (OcCommandSucceeded(result, completion)) {
    capabilities->MaxOcRatioLimit = uint8_t(data & OC_CAP_MAX_RATIO_LIMIT_MASK);
    capabilities->RatioOcSupported = Bit(data, OC_CAP_RATIO_OC_SUPPORTED);
    capabilities->VoltageOverridesSupported = Bit(data, OC_CAP_VOLTAGE_OVERRIDES_SUPPORTED);
    capabilities->VoltageOffsetSupported = Bit(data, OC_CAP_VOLTAGE_OFFSET_SUPPORTED);
  }
  return result;
}

// DomainId and Param2 select what is read and stay unchanged, so the filled item can be edited and
// passed to SetVfSettings.
uint32_t GetVfSettings(VfItem* item, uint32_t* completion) {
  uint64_t request = BuildOcRequest(item, OC_CMD_GET_VF_SETTINGS);
  uint32_t data = Low(request);
  uint32_t result = OcMailboxRead(High(request), &data, completion);
  if (OcCommandSucceeded(result, completion)) {
    VfSettingsRecord& vf = item->VfSettings;
    vf.MaxOcRatio = uint8_t(data & OC_VF_MAX_RATIO_MASK);
    vf.VoltageTargetMode = Bit(data, OC_VF_VOLTAGE_MODE_OVERRIDE);
    vf.VoltageTarget =
        ConvertVoltageTarget(uint16_t((data & OC_VF_VOLTAGE_TARGET_MASK) >> OC_VF_VOLTAGE_TARGET_SHIFT), VOLTAGE_TO_MV);
    // The raw field is passed without sign extension; ConvertVoltageOffset takes the sign from bit
    // 10 itself.
    vf.VoltageOffset =
        ConvertVoltageOffset(int16_t((data & OC_VF_VOLTAGE_OFFSET_MASK) >> OC_VF_VOLTAGE_OFFSET_SHIFT), VOLTAGE_TO_MV);
  }
  return result;
}

// Ratio, target, mode and offset travel in one word, so to change one of them, read the settings
// first and send the others back.
uint32_t SetVfSettings(VfItem item, uint32_t* completion) {
  uint64_t request = BuildOcRequest(&item, OC_CMD_SET_VF_SETTINGS);
  return OcMailboxWrite(High(request), Low(request), completion);
}

uint32_t GetFivrConfig(FivrConfig* config, uint32_t* completion) {
  uint64_t request = BuildOcRequest(config, OC_CMD_GET_GLOBAL_CONFIG);
  uint32_t data = Low(request);
  uint32_t result = OcMailboxRead(High(request), &data, completion);
  if (OcCommandSucceeded(result, completion)) {
    config->ConfigBit2 = Bit(data, OC_GLOBAL_CONFIG_BIT2);
    config->ConfigBit3 = Bit(data, OC_GLOBAL_CONFIG_BIT3);
  }
  return result;
}

uint32_t SetFivrConfig(FivrConfig config, uint32_t* completion) {
  uint64_t request = BuildOcRequest(&config, OC_CMD_SET_GLOBAL_CONFIG);
  return OcMailboxWrite(High(request), Low(request), completion);
}

// Adding half the divisor rounds to nearest: 1200 mV gives 1229 units, and 1229 units give 1200
// mV. Units are finer than millivolts, so neighbours can merge: 21 and 22 units both read as 21
// mV, which is sent as 22.
uint16_t ConvertVoltageTarget(uint16_t value, uint8_t direction) {
  if (value == 0) return 0;
  if (direction == VOLTAGE_TO_MV) return uint16_t((uint32_t(value) * 1000 + 512) / 1024);
  uint32_t mv = value < TARGET_LIMIT_MV ? value : TARGET_LIMIT_MV;
  uint32_t units = (mv * 1024 + 500) / 1000;
  // 4000 mV and up would not fit the 12-bit field and wrap to a few millivolts.
  return uint16_t(units < TARGET_FIELD_MAX ? units : TARGET_FIELD_MAX);
}

// Works on the magnitude and restores the sign last, so that positive and negative offsets round
// alike.
int16_t ConvertVoltageOffset(int16_t value, uint8_t direction) {
  if (value == 0) return 0;
  if (direction == VOLTAGE_TO_MV) {
    // The 11-bit two's complement field: 0x400 is -1024 units, not 0.
    uint32_t field = uint32_t(uint16_t(value)) & OFFSET_FIELD_MASK;
    bool negative = (field & OFFSET_FIELD_SIGN) != 0;
    // 0x7CD gives 0x800 - 0x7CD = 51 units, hence -50 mV; 0x400 gives 1024 units, hence -1000 mV.
    int32_t magnitude = negative ? int32_t((OFFSET_FIELD_MASK + 1 - field) & OFFSET_FIELD_MASK) : int32_t(field);
    int32_t mv = (magnitude * 1000 + 512) / 1024;
    return int16_t(negative ? -mv : mv);
  }
  int32_t mv = value;  // widened first: -32768 has no positive 16-bit counterpart
  bool negative = mv < 0;
  int32_t magnitude = negative ? -mv : mv;
  if (magnitude > OFFSET_LIMIT_MV) magnitude = OFFSET_LIMIT_MV;
  int32_t units = (magnitude * 1024 + 500) / 1000;
  // No cap is needed on this side: the limit of 1000 mV gives -1024 units, which still fits.
  if (negative) return int16_t(-units);
  // +1000 mV is 1024 units, which the field would read as -1024.
  return int16_t(units < OFFSET_FIELD_MAX ? units : OFFSET_FIELD_MAX);
}

}  // namespace kestrel
