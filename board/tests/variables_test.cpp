/*
 * Drives the simulated board's two firmware paths to its variables and checks what each answers.
 * The mailbox takes a request block copied to RAMB, an SMI raised through APM_CNT, and gives its
 * answer in the same block. The variable service takes separate name, header, command and data
 * buffers and finds the command block through ESI. Both paths reach the same variables, so some
 * tests write through one and read through the other. Tests of persistence start one board after
 * another on the same state directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board/board.h"
#include "board/tests/firmware_driver.h"

using namespace board;
using namespace board::test;

namespace {

// Both fields are read from the block after the SMI: the status comes back in the field that
// carried the command, the value in the field that carried the value to write.
struct MailboxAnswer {
  uint32_t status;
  uint32_t value;
};

// One request block as the board-support library builds it, copied into RAMB, then SMI 0x90
// on the FADT's port and the block read back.
MailboxAnswer mailbox(Machine& m, const char16_t* name, const char* guid, uint32_t offset, uint32_t size,
                      uint32_t command, uint32_t value = 0) {
  // The zero fill also supplies the name's terminator, since the loop below stops before copying
  // it. A name must be short enough to leave room for that.
  uint8_t block[MAILBOX_REQUEST_SIZE] = {};
  putLe32(block + MAILBOX_OFFSET, offset);
  putLe32(block + MAILBOX_LENGTH, size);
  putLe32(block + MAILBOX_VALUE, value);
  putLe32(block + MAILBOX_COMMAND, command);
  Guid g = guidFromText(guid);
  std::memcpy(block + MAILBOX_GUID, g.data(), 16);
  // Each UTF-16 unit goes in low byte first: u'S' becomes 0x53, 0x00.
  for (size_t i = 0; name[i]; ++i) {
    block[MAILBOX_NAME + 2 * i] = uint8_t(name[i]);
    block[MAILBOX_NAME + 2 * i + 1] = uint8_t(name[i] >> 8);
  }
  writePhysical(m, RAMB_ADDRESS, block, sizeof block);
  // The block must be complete in RAMB before this write, because the SMI is handled within it and
  // the answer is read straight afterwards.
  m.portWrite(APM_CNT, 1, SMI_VARIABLE_MAILBOX);
  auto back = readPhysical(m, RAMB_ADDRESS, MAILBOX_REQUEST_SIZE);
  return {le32(&back[MAILBOX_COMMAND]), le32(&back[MAILBOX_VALUE])};
}

// A bad status is recorded without ending the test, so the value is still returned and the
// caller's own comparison runs too.
uint32_t read(Machine& m, const char16_t* name, const char* guid, uint32_t offset, uint32_t size) {
  MailboxAnswer a = mailbox(m, name, guid, offset, size, MAILBOX_READ);
  EXPECT_EQ(a.status, MAILBOX_STATUS_OK);
  return a.value;
}

}  // namespace

// Reading one byte at the last offset in use proves the length: success at 3344 means that Setup
// holds at least 3345 bytes.
TEST(VariableMailbox, EveryFirmwareVariableCoversTheOffsetsTheItemsUse) {
  Board b;
  Machine& m = b.machine();
  struct Row {
    const char16_t* name;
    const char* guid;
    uint32_t lastOffset;
  };
  const Row rows[] = {
      {u"Setup", SETUP_GUID, 3344},
      {u"CpuSetup", CPU_SETUP_GUID, 76},
      {u"PchSetup", PCH_SETUP_GUID, 1304},
      {u"SaSetup", SA_SETUP_GUID, 891},
      {u"VexaTorvaSetupData", SETUP_GUID, 48 + 7},
      {u"VexaFanSetupFeatures", SETUP_GUID, 3},
      {u"SetupLedData", SETUP_GUID, 5},
      {u"VARSTORE_OCMR_SETTINGS_NAME", OCMR_GUID, 0x4E},
      {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 0x0B},
      {u"OsIndications", GLOBAL_VARIABLE_GUID, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.guid));
    EXPECT_EQ(mailbox(m, r.name, r.guid, r.lastOffset, 1, MAILBOX_READ).status, MAILBOX_STATUS_OK);
  }
  EXPECT_EQ(read(m, u"CpuSetup", CPU_SETUP_GUID, 10, 1), 1u);  // SpeedStep on by default
  // Two bytes of 2 each. The second one follows the efficient cores, as
  // ProcessorDataFollowsTheEfficientCores shows.
  EXPECT_EQ(read(m, u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 0, 2), 0x0202u);
}

TEST(VariableMailbox, SlicesOfOneTwoAndFourBytesReadAndWriteLittleEndian) {
  Board b;
  Machine& m = b.machine();
  // Memory from 0x100 on then holds D4 C3 B2 A1, so two bytes from 0x101 read as 0xB2C3 and the
  // byte at 0x103 as 0xA1.
  EXPECT_EQ(mailbox(m, u"Setup", SETUP_GUID, 0x100, 4, MAILBOX_WRITE, 0xA1B2C3D4).status, MAILBOX_STATUS_OK);
  EXPECT_EQ(read(m, u"Setup", SETUP_GUID, 0x100, 4), 0xA1B2C3D4u);
  EXPECT_EQ(read(m, u"Setup", SETUP_GUID, 0x101, 2), 0xB2C3u);
  EXPECT_EQ(read(m, u"Setup", SETUP_GUID, 0x103, 1), 0xA1u);
  // A narrow write changes only its bytes, whatever the value's upper bits hold.
  mailbox(m, u"Setup", SETUP_GUID, 0x101, 1, MAILBOX_WRITE, 0xFFFFFF00);
  EXPECT_EQ(read(m, u"Setup", SETUP_GUID, 0x100, 4), 0xA1B200D4u);
  // Reads count as requests too: two writes and four reads.
  EXPECT_EQ(b.firmware().mailbox().requests(), 6u);
}

TEST(VariableMailbox, RefusesWhatTheFirmwareCannotServeAndChangesNothing) {
  Board b;
  Machine& m = b.machine();
  // Marks the last four bytes of the 0x20-byte variable. The read at the end of the test finds
  // them unchanged if no refused write got through.
  mailbox(m, u"SetupLedData", SETUP_GUID, 0x1C, 4, MAILBOX_WRITE, 0x11223344);
  struct Row {
    const char16_t* name;
    const char* guid;
    uint32_t offset, size, command, status;
  };
  // With 0x20 bytes in the variable, offset 0x1D and size 4 end at 0x21. Offset 0xFFFFFFFF plus 2
  // wraps to 1 in 32 bits, which a check of the sum alone would accept. Size 5 lies inside the
  // variable but is more than the 32-bit value field can carry.
  const Row rows[] = {
      {u"NoSuchVariable", SETUP_GUID, 0, 1, MAILBOX_READ, MAILBOX_STATUS_NOT_FOUND},
      {u"SetupLedData", CPU_SETUP_GUID, 0, 1, MAILBOX_READ, MAILBOX_STATUS_NOT_FOUND},  // name under another GUID
      {u"SetupLedData", SETUP_GUID, 0x1D, 4, MAILBOX_WRITE, MAILBOX_STATUS_INVALID_PARAMETER},  // one byte past the end
      {u"SetupLedData", SETUP_GUID, 0x20, 1, MAILBOX_READ, MAILBOX_STATUS_INVALID_PARAMETER},
      {u"SetupLedData", SETUP_GUID, 0xFFFFFFFF, 2, MAILBOX_READ, MAILBOX_STATUS_INVALID_PARAMETER},  // wraps
      {u"SetupLedData", SETUP_GUID, 0, 0, MAILBOX_READ, MAILBOX_STATUS_INVALID_PARAMETER},
      {u"SetupLedData", SETUP_GUID, 0, 5, MAILBOX_WRITE, MAILBOX_STATUS_INVALID_PARAMETER},
      {u"SetupLedData", SETUP_GUID, 0, 1, 0x80000001, MAILBOX_STATUS_UNSUPPORTED},
  };
  for (const Row& r : rows) {
    // The request carries a nonzero value, so a zero in the answer shows that the firmware cleared
    // the field and did not merely leave it.
    MailboxAnswer a = mailbox(m, r.name, r.guid, r.offset, r.size, r.command, 0x5555AAAA);
    EXPECT_EQ(a.status, r.status) << r.offset << " " << r.size;
    EXPECT_EQ(a.value, 0u);
  }
  EXPECT_EQ(read(m, u"SetupLedData", SETUP_GUID, 0x1C, 4), 0x11223344u);
}

TEST(VariableMailbox, WritesPersistInTheStateDirectoryAndADamagedStoreStopsTheBoard) {
  std::string dir = freshDirectory("variables-state");
  {
    Board b({.stateDirectory = dir});
    mailbox(b.machine(), u"Setup", SETUP_GUID, 2, 1, MAILBOX_WRITE, 1);
  }
  {
    // The first board is gone by now, so the 1 can only come from the directory.
    Board b({.stateDirectory = dir});
    EXPECT_EQ(read(b.machine(), u"Setup", SETUP_GUID, 2, 1), 1u);
  }
  // Defaults in its place would be saved over what the store held at the next write.
  std::filesystem::resize_file(dir + "/variables.bin", 100);
  EXPECT_THROW(Board({.stateDirectory = dir}), StateError);
  // The failed start must leave the file at its cut length, neither repaired nor replaced.
  EXPECT_EQ(std::filesystem::file_size(dir + "/variables.bin"), 100u);
}

// The firmware counts the processor's core groups at every start: a store written on a part with
// efficient cores reports none once the part has none.
TEST(VariableMailbox, ProcessorDataFollowsTheEfficientCores) {
  std::string dir = freshDirectory("processor-data");
  {
    Board b({.stateDirectory = dir});
    mailbox(b.machine(), u"Setup", SETUP_GUID, 2, 1, MAILBOX_WRITE, 1);  // the store persists
  }
  Board b({.settings = {"cpu.efficient_cores=0"}, .stateDirectory = dir});
  // Byte 0 keeps its 2 while byte 1 drops from 2 to 0, against 0x0202 on a default board.
  EXPECT_EQ(read(b.machine(), u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 0, 2), 0x0002u);
  // Only the processor data is renewed at the start; a value stored earlier in another variable
  // survives.
  EXPECT_EQ(read(b.machine(), u"Setup", SETUP_GUID, 2, 1), 1u);
}

TEST(VariableStore, SerializationRoundTripsAndRejectsEveryTruncation) {
  std::vector<UefiVariable> vars = VariableStore::defaults();
  // Stands after the defaults, so comparing the last entry's data after the round trip also checks
  // that the order was kept.
  vars.push_back({u"X", guidFromText(SETUP_GUID), 3, {1, 2, 3}});
  std::vector<uint8_t> bytes = VariableStore::serialize(vars);
  std::vector<UefiVariable> back;
  ASSERT_TRUE(VariableStore::deserialize(bytes, back));
  ASSERT_EQ(back.size(), vars.size());
  EXPECT_EQ(back.back().data, vars.back().data);
  // The cuts leave nothing at all, a few leading bytes, half the store, and everything but the
  // last byte.
  for (size_t cut : {size_t(0), size_t(7), bytes.size() / 2, bytes.size() - 1}) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
    EXPECT_FALSE(VariableStore::deserialize(part, back)) << cut;
  }
}

namespace {

struct VarRequest {
  uint32_t error;  // error byte, 0 when none
  uint32_t size;   // the header's size field afterwards
  bool served;
};

// The variable service as its caller drives it: name, header and command blocks, SMI 0xEF
// with the command block's address in ESI.
struct VariableServiceCaller {
  Machine& m;
  // Physical addresses. They are stored in 32-bit fields and passed in a 32-bit register, so the
  // buffers must lie below 4 GB.
  uint64_t command, header, name, data;

  // Fills the blocks, raises the SMI and reads the answer through fresh mappings, the first ones
  // having ended with their scope. The name may fill its buffer completely, in which case it has
  // no terminator; a longer one would not fit.
  VarRequest request(uint8_t sub, const std::u16string& varName, const char* guid, uint32_t size,
                     uint32_t attributes = 0) {
    {
      Mapped n(m, name, VAR_NAME_BUFFER_SIZE);
      std::memset(n.get(), 0, VAR_NAME_BUFFER_SIZE);
      std::memcpy(n.get(), varName.data(), varName.size() * 2);
      Mapped h(m, header, 128);
      Guid g = guidFromText(guid);
      std::memcpy(h.get() + VARHDR_GUID, g.data(), 16);
      h.put32(VARHDR_NAME, uint32_t(name));
      h.put32(VARHDR_ATTRIBUTES, attributes);
      h.put32(VARHDR_SIZE, size);
      h.put32(VARHDR_DATA, uint32_t(data));
      Mapped c(m, command, 128);
      // Clears any error left by an earlier request, which would otherwise be taken for this one's
      // answer.
      std::memset(c.get(), 0, 48);
      c.put32(VARCMD_HEADER, uint32_t(header));
      // The service number is the low byte and the sub-command the next one: sub-command 2 gives
      // 0x2EF.
      c.put32(VARCMD_CODE, uint32_t(sub) << 8 | SMI_VARIABLE_SERVICE);
    }
    raiseSmi(m, SMI_VARIABLE_SERVICE, {0, 0, 0, 0, uint32_t(command), 0, 0});
    Mapped c(m, command, 128);
    Mapped h(m, header, 128);
    // The error byte counts only when bit 0 of the error field is set. A call nobody handled also
    // reads as error 0, so served tells the two apart: it is true once the first byte no longer
    // holds the service number.
    return {c.u32(VARCMD_ERROR) & 1 ? c[1] : 0u, h.u32(VARHDR_SIZE), c[0] != SMI_VARIABLE_SERVICE};
  }
};

VariableServiceCaller anvmCaller(Machine& m) {
  return {m, FW_VAR_COMMAND_ADDRESS, FW_VAR_HEADER_ADDRESS, FW_VAR_NAME_ADDRESS, FW_VAR_DATA_ADDRESS};
}

}  // namespace

TEST(VariableService, GetsWholeVariablesThroughTheAnvmBuffers) {
  Board b;
  Machine& m = b.machine();
  mailbox(m, u"SetupLedData", SETUP_GUID, 4, 1, MAILBOX_WRITE, 0x03);
  VariableServiceCaller caller = anvmCaller(m);
  VarRequest r = caller.request(VARCMD_GET, u"SetupLedData", SETUP_GUID, VAR_DATA_BUFFER_SIZE);
  EXPECT_TRUE(r.served);
  EXPECT_EQ(r.error, 0u);
  // The size field went in as the buffer's capacity and comes back as the variable's length.
  EXPECT_EQ(r.size, 0x20u);
  EXPECT_EQ(readPhysical(m, FW_VAR_DATA_ADDRESS + 4, 1)[0], 0x03);
  Mapped h(m, FW_VAR_HEADER_ADDRESS, 128);
  // The request sent attributes 0, so these were filled in by the service.
  EXPECT_EQ(h.u32(VARHDR_ATTRIBUTES), VAR_NV_BS_RT);
}

TEST(VariableService, ErrorBytesForWhatItCannotDo) {
  Board b;
  Machine& m = b.machine();
  VariableServiceCaller caller = anvmCaller(m);
  VarRequest small = caller.request(VARCMD_GET, u"Setup", SETUP_GUID, 4);
  EXPECT_EQ(small.error, VARERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.size, 0x1000u);  // the size a caller needs
  EXPECT_EQ(caller.request(VARCMD_GET, u"Nothing", SETUP_GUID, 16).error, VARERR_NOT_FOUND);
  EXPECT_EQ(caller.request(2, u"Setup", SETUP_GUID, 16).error, VARERR_UNSUPPORTED);
  // The same sub-command succeeds with VAR_NV_BS_RT in the next test, so here it is the attributes
  // that are refused.
  EXPECT_EQ(caller.request(VARCMD_SET, u"Odd", SETUP_GUID, 1, /*attributes=*/VAR_NON_VOLATILE).error,
            VARERR_INVALID_PARAMETER);
  EXPECT_EQ(caller.request(VARCMD_GET, u"", SETUP_GUID, 16).error, VARERR_INVALID_PARAMETER);
  // A name that fills the whole name buffer without its terminator.
  EXPECT_EQ(caller.request(VARCMD_GET, std::u16string(VAR_NAME_BUFFER_SIZE / 2, u'A'), SETUP_GUID, 16).error,
            VARERR_INVALID_PARAMETER);
}

TEST(VariableService, SetCreatesAVariableTheMailboxThenSeesInTheCallersOwnBuffers) {
  Board b({.settings = {"acpi.publish_anvm=false"}});
  Machine& m = b.machine();
  uint32_t h[4];
  uint64_t buffers[4];
  const uint32_t sizes[4] = {128, 128, VAR_NAME_BUFFER_SIZE, VAR_DATA_BUFFER_SIZE};
  for (int i = 0; i < 4; ++i) buffers[i] = m.allocate(sizes[i], h[i]);
  // The order must match both the struct's fields and the sizes above: command, header, name,
  // data.
  VariableServiceCaller caller{m, buffers[0], buffers[1], buffers[2], buffers[3]};
  writePhysical(m, buffers[3], "\x01", 1);
  const char* ftmGuid = "4034591C-48EA-4CDC-864F-E7CB61CFD0F2";
  VarRequest r = caller.request(VARCMD_SET, u"FTMActiveFlag", ftmGuid, 1, VAR_NV_BS_RT);
  EXPECT_TRUE(r.served);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(read(m, u"FTMActiveFlag", ftmGuid, 0, 1), 1u);
  // An empty set deletes it.
  EXPECT_EQ(caller.request(VARCMD_SET, u"FTMActiveFlag", ftmGuid, 0, VAR_NV_BS_RT).error, 0u);
  EXPECT_EQ(mailbox(m, u"FTMActiveFlag", ftmGuid, 0, 1, MAILBOX_READ).status, MAILBOX_STATUS_NOT_FOUND);
}

TEST(VariableService, BlocksOutsideMemoryAreNeverTouched) {
  Board b;
  Machine& m = b.machine();
  // No command block there: the SMI returns without an answer.
  raiseSmi(m, SMI_VARIABLE_SERVICE, {0, 0, 0, 0, 0xFFFFFF00u, 0, 0});
  // A data buffer in the read-only flash window is refused, not written.
  VariableServiceCaller caller = anvmCaller(m);
  caller.data = FLASH_BASE;
  VarRequest r = caller.request(VARCMD_GET, u"SetupLedData", SETUP_GUID, 0x100);
  // Here the command block is valid, so the refusal can be reported in it, unlike in the call
  // above.
  EXPECT_TRUE(r.served);
  EXPECT_EQ(r.error, VARERR_INVALID_PARAMETER);
  EXPECT_EQ(b.flash().contents()[0], FLASH_ERASED);
}
