#pragma once
// The processor's overclocking mailbox: the two exchange forms over the mailbox MSR, the
// commands the tuning items send, their records and the millivolt conversions. Holds no state;
// takes no lock (the firmware does not share the mailbox through the ACPI global lock).
//
// Every operation returns HW_SUCCESS, HW_MAP_FAILED (the two read-backs disagreed) or HW_TIMEOUT
// (the mailbox stayed busy), and the command's completion code through `completion`. A command
// succeeded only when both are 0; only then is the caller's record written.
#include <stdint.h>

#include "kestrel/hw/hw_status.h"

namespace kestrel {

struct VfSettingsRecord {
  uint8_t MaxOcRatio;
  uint8_t VoltageTargetMode;  // 0 adaptive, 1 override
  uint16_t VoltageTarget;     // millivolts, 0 = no target
  int16_t VoltageOffset;      // millivolts
};
static_assert(sizeof(VfSettingsRecord) == 6);

struct VfItem {
  VfSettingsRecord VfSettings;
  uint8_t Param2;    // sent as parameter 2
  uint8_t DomainId;  // sent as parameter 1
};
static_assert(sizeof(VfItem) == 8);

struct OcCapabilities {
  uint8_t MaxOcRatioLimit;
  uint8_t RatioOcSupported;
  uint8_t VoltageOverridesSupported;
  uint8_t VoltageOffsetSupported;
  uint8_t DomainId;  // input
};
static_assert(sizeof(OcCapabilities) == 5);

struct FivrConfig {
  uint8_t ConfigBit2;
  uint8_t ConfigBit3;
};
static_assert(sizeof(FivrConfig) == 2);

constexpr uint8_t VOLTAGE_TO_UNITS = 0;  // millivolts to 1/1024 V
constexpr uint8_t VOLTAGE_TO_MV = 1;

// Both the exchange and the command succeeded. The code is taken by address, so that it is read
// only after the exchange that fills it: OcCommandSucceeded(GetVfSettings(&item, &code), &code).
inline bool OcCommandSucceeded(uint32_t result, const uint32_t* completion) {
  return result == HW_SUCCESS && *completion == 0;
}

[[nodiscard]] uint32_t OcMailboxWaitIdle();
[[nodiscard]] uint32_t OcMailboxWrite(uint32_t commandWord, uint32_t data, uint32_t* completion);
// On success `data` holds the response's data word.
[[nodiscard]] uint32_t OcMailboxRead(uint32_t commandWord, uint32_t* data, uint32_t* completion);

// The request for `command` from its record (OcCapabilities, VfItem or FivrConfig): command word
// in the upper half, data word in the lower. An unknown command gives 0.
uint64_t BuildOcRequest(const void* record, uint8_t command);

[[nodiscard]] uint32_t GetOcCapabilities(OcCapabilities* capabilities, uint32_t* completion);
[[nodiscard]] uint32_t GetVfSettings(VfItem* item, uint32_t* completion);
[[nodiscard]] uint32_t SetVfSettings(VfItem item, uint32_t* completion);
[[nodiscard]] uint32_t GetFivrConfig(FivrConfig* config, uint32_t* completion);
[[nodiscard]] uint32_t SetFivrConfig(FivrConfig config, uint32_t* completion);

// Both limit what they send to what the mailbox field holds: a target to 0xFFF units (about
// 4 V), an offset to -1024..+1023 units (-1000..+999 mV).
uint16_t ConvertVoltageTarget(uint16_t value, uint8_t direction);
int16_t ConvertVoltageOffset(int16_t value, uint8_t direction);

}  // namespace kestrel
