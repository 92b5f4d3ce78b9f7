/*
 * Builds the ACPI tables in the machine's memory at each power-on, then publishes their addresses
 * and lengths. The tables filled in here are zeroed first, then given their fields, and
 * checksummed last, because a field changed afterwards would break the sum. The pointers lead from
 * RSDP to RSDT to FADT, and from there to FACS and DSDT, each as a 32-bit physical address. The
 * two knobs choose the DSDT variant and the records it names together, so the two cannot disagree.
 */
#include "board/firmware/acpi_tables.h"

#include <cstring>
#include <stdexcept>

#include "board/devices/acpi_pm.h"
#include "board/devices/apm_port.h"
#include "board/firmware/smi_services.h"
#include "board/machine/machine.h"

namespace board {

namespace {
constexpr char kOemId[6] = {'V', 'E', 'X', 'A', ' ', ' '};
constexpr char kOemTableId[8] = {'K', 'E', 'S', 'T', 'R', 'E', 'L', ' '};

// The pointer returned leads straight into the machine's memory, so filling the structure writes
// the table itself. Fields the caller leaves alone read as zero, and an address without memory
// behind it throws.
template <class T>
T* place(Machine& m, uint64_t physical, size_t size = sizeof(T)) {
  uint8_t* bytes = m.memory().bytesAt(physical, size);
  if (!bytes) throw std::logic_error("firmware memory missing for an ACPI table");
  std::memset(bytes, 0, size);
  return reinterpret_cast<T*>(bytes);
}

// The checksum byte is left at zero: it can only be worked out once the body after the header is
// complete.
void fillHeader(AcpiHeader& h, uint32_t sig, uint32_t length, uint8_t revision) {
  h.signature = sig;
  h.length = length;
  h.revision = revision;
  std::memcpy(h.oemId, kOemId, sizeof kOemId);
  std::memcpy(h.oemTableId, kOemTableId, sizeof kOemTableId);
  h.oemRevision = 1;
  h.creatorId = signature("VEXA");
  h.creatorRevision = 1;
}
}  // namespace

// The field has to lie inside the table, and is cleared first so that its old value does not
// count. If the other bytes add up to 0x1F0, sum is 0xF0 and the field becomes 0x10; the total
// 0x200 then has a low byte of 0.
void setAcpiChecksum(uint8_t* table, size_t length, uint8_t& checksumField) {
  checksumField = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = uint8_t(sum + table[i]);
  checksumField = uint8_t(-sum);
}

AcpiTables::AcpiTables(Machine& machine) : machine_(machine) {
  machine.knobs().add("acpi.publish_kpfb", publishKpfb_, "the DSDT names KPFB, the flash and secure-update buffers");
  machine.knobs().add("acpi.publish_anvm", publishAnvm_, "the DSDT names ANVM, the variable service buffers");
  machine.add(*this);
}

std::string AcpiTables::summary() const {
  return std::string("RSDP, RSDT, FADT, FACS, DSDT") + (publishKpfb_ ? " with KPFB" : "") +
         (publishAnvm_ ? (publishKpfb_ ? " and ANVM" : " with ANVM") : "");
}

uint32_t* AcpiTables::globalLockWord() const {
  return reinterpret_cast<uint32_t*>(machine_.memory().bytesAt(FACS_ADDRESS + offsetof(AcpiFacs, globalLock), 4));
}

void AcpiTables::powerOn() {
  // The compiled DSDT already holds its own header and checksum, so it is copied unchanged, and
  // its size depends on the variant.
  std::span<const uint8_t> aml = dsdtAml(publishKpfb_, publishAnvm_);
  uint8_t* dsdt = place<uint8_t>(machine_, DSDT_ADDRESS, aml.size());
  std::memcpy(dsdt, aml.data(), aml.size());

  // Clearing the FACS also clears the global lock word inside it, so the lock starts out free at
  // each power-on.
  auto* facs = place<AcpiFacs>(machine_, FACS_ADDRESS);
  facs->signature = signature("FACS");
  facs->length = sizeof(AcpiFacs);
  facs->hardwareSignature = 0x4B455354;
  facs->version = 1;

  auto* fadt = place<AcpiFadt>(machine_, FADT_ADDRESS);
  fillHeader(fadt->header, signature("FACP"), sizeof(AcpiFadt), 1);
  fadt->firmwareCtrl = uint32_t(FACS_ADDRESS);
  fadt->dsdt = uint32_t(DSDT_ADDRESS);
  fadt->preferredPmProfile = 1;  // desktop
  fadt->sciInt = 9;
  fadt->smiCmd = APM_CNT;
  fadt->acpiEnable = SMI_ACPI_ENABLE;
  fadt->acpiDisable = SMI_ACPI_DISABLE;
  // Blocks that are not set, such as PM1b and GPE0, keep address and length 0, which tells the
  // operating system that they are absent.
  fadt->pm1aEvtBlk = PMBASE + PM1_STS;
  fadt->pm1aCntBlk = PMBASE + PM1_CNT;
  fadt->pmTmrBlk = PMBASE + PM1_TMR;
  fadt->pm1EvtLen = 4;
  fadt->pm1CntLen = 2;
  fadt->pmTmrLen = 4;
  fadt->pLvl2Lat = 101;   // above 100: no C2
  fadt->pLvl3Lat = 1001;  // above 1000: no C3
  fadt->century = 0x32;
  fadt->flags = FADT_WBINVD | FADT_PROC_C1 | FADT_TMR_VAL_EXT;
  setAcpiChecksum(reinterpret_cast<uint8_t*>(fadt), sizeof(AcpiFadt), fadt->header.checksum);

  // A reader finds the number of entries from the length: (40 - 36) / 4 = 1.
  auto* rsdt = place<AcpiRsdt>(machine_, RSDT_ADDRESS);
  fillHeader(rsdt->header, signature("RSDT"), sizeof(AcpiRsdt), 1);
  rsdt->entries[0] = uint32_t(FADT_ADDRESS);
  setAcpiChecksum(reinterpret_cast<uint8_t*>(rsdt), sizeof(AcpiRsdt), rsdt->header.checksum);

  auto* rsdp = place<AcpiRsdp>(machine_, RSDP_ADDRESS);
  std::memcpy(rsdp->signature, "RSD PTR ", 8);
  std::memcpy(rsdp->oemId, kOemId, sizeof kOemId);
  rsdp->rsdtAddress = uint32_t(RSDT_ADDRESS);
  // The ACPI 1.0 root pointer has no length field; the revision left at 0 tells a reader to sum
  // exactly these 20 bytes.
  setAcpiChecksum(reinterpret_cast<uint8_t*>(rsdp), sizeof(AcpiRsdp), rsdp->checksum);

  FirmwareTables& t = machine_.tables();
  t.publish(signature("RSDT"), RSDT_ADDRESS, sizeof(AcpiRsdt));
  t.publish(signature("FACP"), FADT_ADDRESS, sizeof(AcpiFadt));
  t.publish(signature("FACS"), FACS_ADDRESS, sizeof(AcpiFacs));
  t.publish(signature("DSDT"), DSDT_ADDRESS, uint32_t(aml.size()));
  writeRecords();
}

// The records exist only when the DSDT names them; otherwise their memory stays blank.
void AcpiTables::writeRecords() {
  // The memory is cleared even when the record is not published, so one written at an earlier
  // power-on does not survive a change of the knob.
  auto* kpfb = place<KpfbRecord>(machine_, KPFB_ADDRESS);
  if (publishKpfb_) {
    *kpfb = {{signature("KPFB"), 1},   FW_FLASH_DATA_ADDRESS, FW_FLASH_PARAMS_ADDRESS,  FW_SECURE_QUERY_ADDRESS,
             FW_CHUNK_REQUEST_ADDRESS, FW_CHUNK_DATA_ADDRESS, FW_VERIFY_REQUEST_ADDRESS};
  }
  auto* anvm = place<AnvmRecord>(machine_, ANVM_ADDRESS);
  if (publishAnvm_) {
    *anvm = {{signature("ANVM"), 1},
             FW_VAR_COMMAND_ADDRESS,
             FW_VAR_HEADER_ADDRESS,
             FW_VAR_NAME_ADDRESS,
             FW_VAR_DATA_ADDRESS};
  }
}

}  // namespace board
