#pragma once
// Group 0x04: the firmware's control mode of each fan, the drive type (PWM or DC) each header
// runs in, the low-speed (EQ) switch of the two chassis headers and a GPU temperature the host
// hands in. The modes live in the firmware's fan setup variables; the switches drive Super I/O
// registers and GPIO lines under the ACPI global lock, since the firmware runs the same fans.
#include "kestrel/items/stored_items.h"

namespace kestrel {

inline constexpr UEFI_VARIABLE FAN_FEATURES_VARIABLE = {u"VexaFanSetupFeatures", SETUP_VARIABLE.guid};

// Fan numbers: the offsets of "VexaFanSetupFeatures" (the detected drive type of each header).
constexpr uint8_t FAN_NUMBER_CPU = 0, FAN_NUMBER_SYS = 1, FAN_NUMBER_AUX1 = 3;
// The fan records of "VexaTorvaSetupData": byte 0 the control mode, byte 7 the low-speed limit.
constexpr uint32_t FAN_CONTROL_CPU = 0, FAN_CONTROL_SYS = 24, FAN_CONTROL_AUX1 = 48;
constexpr uint8_t FAN_CONTROL_AUTO = 0, FAN_CONTROL_MODE_1 = 1, FAN_CONTROL_MODE_2 = 2;
// Drive modes: 1 the header's PWM signal, 2 its DC voltage.
constexpr uint32_t FAN_DRIVE_MODE_1 = 1, FAN_DRIVE_MODE_2 = 2;
constexpr uint8_t FAN_DETECTED_MODE_1 = 1;

// A GPIO line: a PCH pad (pad encoding of the pad operations) or a Super I/O pin (group * 10 + bit).
constexpr uint8_t GPIO_KIND_PCH_PAD = 0, GPIO_KIND_SIO_PIN = 2;
struct GPIO_REF {
  uint8_t kind;
  uint32_t pad;
  uint8_t pin;
};

struct FAN_RECORD {
  char name[30];
  uint8_t bank;  // hardware-monitor bank of the fan's controller; 0: none
  uint8_t fanNumber;
  GPIO_REF lineA;  // mode select output
  GPIO_REF lineB;  // mode sense: high in PWM mode
  uint8_t lowSpeedCapable;
  GPIO_REF lineC;  // driven low in DC mode, released to input in PWM mode
};
constexpr uint32_t FAN_TABLE_SIZE = 3;
extern const FAN_RECORD FAN_TABLE[FAN_TABLE_SIZE];
// What a fan table index without a record counts as.
constexpr uint8_t FAN_BANK_NONE = 0xFF;
uint8_t FanBank(uint32_t fanIndex);

// The drive mode of a fan from its detected type and its control byte. False, mode untouched,
// for a control byte the firmware does not define (above 2) or a byte that could not be read.
bool GetFanModeFromNVRAM(uint32_t featureOffset, uint32_t featureSize, uint32_t controlOffset, uint32_t controlSize,
                         uint32_t* mode);

// "CPU fan PWM-DC" and the chassis fans' forms: the drive mode in force, read under the lock.
struct FAN_DRIVE_ROW {
  ItemId id;
  uint8_t fanNumber;
  uint32_t controlOffset;
  int32_t bias;  // added to the mode reported
};
extern const FAN_DRIVE_ROW FAN_DRIVE_TABLE[3];

class C_FAN_DRIVE_MODE_ITEM : public C_ITEM {
 public:
  explicit C_FAN_DRIVE_MODE_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;

 private:
  const FAN_DRIVE_ROW* row_;  // null for an id the table lacks
};

// The low-speed (EQ) switch of a chassis header: reads the header's mode from its sense line,
// and takes {enable, mode} from the caller's buffer.
struct FAN_LOW_SPEED_ROW {
  ItemId id;
  uint8_t fanNumber;
  uint8_t enableMask;  // in LDN 0x0D register 0xE1
  bool clearsAuxEq;    // also clears CR2C bit 3
};
extern const FAN_LOW_SPEED_ROW FAN_LOW_SPEED_TABLE[2];
constexpr uint32_t FAN_LOW_SPEED_INPUT_SIZE = 2;    // enable, mode
constexpr uint32_t FAN_LOW_SPEED_BUFFER_SIZE = 18;  // what SetItem reports in bufferSize
constexpr uint8_t FAN_LOW_SPEED_MODE_DC = 0, FAN_LOW_SPEED_MODE_PWM = 1;

class C_FAN_LOW_SPEED_ITEM : public C_ITEM {
 public:
  explicit C_FAN_LOW_SPEED_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  // The record of this item's fan, or null when it has none with the switch.
  const FAN_RECORD* Record() const;

  const FAN_LOW_SPEED_ROW* row_;
  uint8_t enable_ = 0;  // as last requested
  uint8_t mode_ = 0;
};

// "GPU Temperature": whatever the host set last; nothing in the library reads it.
constexpr uint32_t GPU_TEMPERATURE_NONE = 0xFFFFFFFF;
class C_GPU_TEMPERATURE_ITEM : public C_ITEM {
 public:
  using C_ITEM::C_ITEM;
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  uint32_t value_ = GPU_TEMPERATURE_NONE;
};

extern C_ITEM* g_pCpuFanControl;                 // 0x04070010 "CPU Fan"
extern C_ITEM* g_pSysFanControl;                 // 0x04070070 "SYS Fan"
extern C_ITEM* g_pAux1FanControl;                // 0x04070060 "AUX1 Fan"
extern C_ITEM* g_pCpuFanPwmDc;                   // 0x04060018 "CPU fan PWM-DC"
extern C_ITEM* g_pSysFanPwmDc;                   // 0x04070078 "SYS fan PWM-DC"
extern C_ITEM* g_pAux1FanPwmDc;                  // 0x04070068 "AUX1 fan PWM-DC"
extern C_ITEM* g_pSysFanLowSpeedControlSwitch;   // 0x040D007D "SYS Fan Low Speed Control Switch"
extern C_ITEM* g_pAux1FanLowSpeedControlSwitch;  // 0x040D006D "AUX1 Fan Low Speed Control Switch"
extern C_ITEM* g_pGpuTemperature;                // 0x0406002C "GPU Temperature"

}  // namespace kestrel
