#pragma once
// The firmware's ACPI tables: the root pointer in the legacy BIOS area, RSDT, FADT, FACS and the
// DSDT compiled from dsdt.asl, written into firmware memory at power-on and published to the
// operating system's firmware-table service. The layouts are the standard ACPI 1.0 ones.
#include <cstdint>
#include <span>

#include "board/firmware/firmware_addresses.h"
#include "board/machine/device.h"

namespace board {

class Machine;

constexpr uint64_t RSDP_ADDRESS = FW_RSDP_ADDRESS;
constexpr uint64_t RSDT_ADDRESS = FW_RSDT_ADDRESS;
constexpr uint64_t FADT_ADDRESS = FW_FADT_ADDRESS;
constexpr uint64_t FACS_ADDRESS = FW_FACS_ADDRESS;
constexpr uint64_t DSDT_ADDRESS = FW_DSDT_ADDRESS;
constexpr uint64_t RAMB_ADDRESS = FW_RAMB_ADDRESS;
constexpr uint64_t KPFB_ADDRESS = FW_KPFB_ADDRESS;
constexpr uint64_t ANVM_ADDRESS = FW_ANVM_ADDRESS;

#pragma pack(push, 1)
struct AcpiRsdp {
  char signature[8];  // "RSD PTR "
  uint8_t checksum;   // over these 20 bytes
  char oemId[6];
  uint8_t revision;  // 0: ACPI 1.0, no extended fields
  uint32_t rsdtAddress;
};
static_assert(sizeof(AcpiRsdp) == 20);

struct AcpiHeader {
  uint32_t signature;
  uint32_t length;
  uint8_t revision;
  uint8_t checksum;  // the whole table sums to 0
  char oemId[6];
  char oemTableId[8];
  uint32_t oemRevision;
  uint32_t creatorId;
  uint32_t creatorRevision;
};
static_assert(sizeof(AcpiHeader) == 36);

struct AcpiRsdt {
  AcpiHeader header;
  uint32_t entries[1];  // the FADT
};
static_assert(sizeof(AcpiRsdt) == 40);

struct AcpiFadt {
  AcpiHeader header;
  uint32_t firmwareCtrl;  // FACS
  uint32_t dsdt;
  uint8_t intModel;
  uint8_t preferredPmProfile;
  uint16_t sciInt;
  uint32_t smiCmd;
  uint8_t acpiEnable;
  uint8_t acpiDisable;
  uint8_t s4BiosReq;
  uint8_t pstateCnt;
  uint32_t pm1aEvtBlk;
  uint32_t pm1bEvtBlk;
  uint32_t pm1aCntBlk;
  uint32_t pm1bCntBlk;
  uint32_t pm2CntBlk;
  uint32_t pmTmrBlk;
  uint32_t gpe0Blk;
  uint32_t gpe1Blk;
  uint8_t pm1EvtLen;
  uint8_t pm1CntLen;
  uint8_t pm2CntLen;
  uint8_t pmTmrLen;
  uint8_t gpe0BlkLen;
  uint8_t gpe1BlkLen;
  uint8_t gpe1Base;
  uint8_t cstCnt;
  uint16_t pLvl2Lat;
  uint16_t pLvl3Lat;
  uint16_t flushSize;
  uint16_t flushStride;
  uint8_t dutyOffset;
  uint8_t dutyWidth;
  uint8_t dayAlrm;
  uint8_t monAlrm;
  uint8_t century;
  uint16_t iapcBootArch;
  uint8_t reserved;
  uint32_t flags;
};
static_assert(sizeof(AcpiFadt) == 116);
static_assert(offsetof(AcpiFadt, firmwareCtrl) == 36 && offsetof(AcpiFadt, dsdt) == 40);
static_assert(offsetof(AcpiFadt, smiCmd) == 48 && offsetof(AcpiFadt, pm1aEvtBlk) == 56);

struct AcpiFacs {
  uint32_t signature;  // "FACS"; no checksum
  uint32_t length;
  uint32_t hardwareSignature;
  uint32_t firmwareWakingVector;
  uint32_t globalLock;
  uint32_t flags;
  uint64_t xFirmwareWakingVector;
  uint8_t version;
  uint8_t reserved[31];
};
static_assert(sizeof(AcpiFacs) == 64 && offsetof(AcpiFacs, globalLock) == 16);
#pragma pack(pop)

// FADT flags.
constexpr uint32_t FADT_WBINVD = 1u << 0;
constexpr uint32_t FADT_PROC_C1 = 1u << 2;
constexpr uint32_t FADT_TMR_VAL_EXT = 1u << 8;  // the PM timer counts 32 bits

// The global lock word in the FACS.
constexpr uint32_t GLOBAL_LOCK_PENDING = 1u << 0;
constexpr uint32_t GLOBAL_LOCK_OWNED = 1u << 1;

// The DSDT as iasl compiled it, with or without the buffer records.
std::span<const uint8_t> dsdtAml(bool publishKpfb, bool publishAnvm);

class AcpiTables : public Device {
 public:
  explicit AcpiTables(Machine& machine);
  const char* name() const override { return "acpi-tables"; }
  void powerOn() override;
  std::string summary() const override;

  bool publishesKpfb() const { return publishKpfb_; }
  bool publishesAnvm() const { return publishAnvm_; }
  // The lock word inside the FACS, shared with whoever maps it.
  uint32_t* globalLockWord() const;

 private:
  void writeRecords();
  Machine& machine_;
  bool publishKpfb_ = true;
  bool publishAnvm_ = true;
};

// Sets a table's checksum byte so that its bytes sum to 0.
void setAcpiChecksum(uint8_t* table, size_t length, uint8_t& checksumField);

}  // namespace board
