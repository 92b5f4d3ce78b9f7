// The variable mailbox against the board's firmware, and against DSDTs of the test's own.
#include <cstring>

#include "board/devices/apm_port.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_mailbox.h"
#include "firmware_fixture.h"
#include "kestrel/items/stored_items.h"

using namespace board;
using namespace kestrel;

// Exercises the library's variable mailbox from finding its address to the firmware's answer. The
// library looks up the name RAMB in the DSDT, fills a request block at that address, raises an SMI
// and reads the result back from the same block. The fixture copies each block before the firmware
// answers in it, so tests can compare what was sent, what was returned and what the firmware's
// variable store then holds. Other tests swap in their own DSDT, block the mapping or remove the
// SMI port to reach the failure paths.
static_assert(kestrel::SMI_MAILBOX_SIZE == board::MAILBOX_SIZE);
static_assert(kestrel::SMI_VARIABLE_MAILBOX == board::SMI_VARIABLE_MAILBOX);
static_assert(VARIABLE_COMMAND_READ == MAILBOX_READ && VARIABLE_COMMAND_WRITE == MAILBOX_WRITE);
// The two sides declare the block's layout separately, so a field that moved on one side alone
// would be misread by the other.
static_assert(offsetof(SMI_VARIABLE_REQUEST, value) == MAILBOX_VALUE &&
              offsetof(SMI_VARIABLE_REQUEST, command) == MAILBOX_COMMAND &&
              offsetof(SMI_VARIABLE_REQUEST, guid) == MAILBOX_GUID &&
              offsetof(SMI_VARIABLE_REQUEST, name) == MAILBOX_NAME);

namespace {

constexpr uint32_t FIXTURE_DSDT = 0x7F800000;

struct MailboxTest : FirmwareTest {
  using FirmwareTest::FirmwareTest;
  // The base set-up creates the board and forgets the cached mailbox address; the recorder needs
  // that board, so it is installed second.
  void SetUp() override {
    FirmwareTest::SetUp();
    RecordMailboxRequests();
  }

  // Gives the firmware's live storage, not a copy: a byte changed here is what the next mailbox
  // read answers.
  std::vector<uint8_t>& Variable(const UEFI_VARIABLE& v) {
    Guid guid;
    std::memcpy(guid.data(), &v.guid, 16);
    UefiVariable* found = b.firmware().variables().find(v.name, guid);
    EXPECT_NE(found, nullptr);
    return found->data;
  }
  static uint32_t Le32(const std::vector<uint8_t>& block, size_t at) {
    return uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
           uint32_t(block[at + 3]) << 24;
  }
  // A DSDT of the test's own, which the FADT is made to point at.
  void UseDsdt(const std::vector<uint8_t>& body) {
    // The header takes 36 bytes and the length at offset 4 counts it too, so a 10-byte body
    // declares 46. Call this before the first search, or after SmiMailboxForget, because a found
    // address is kept.
    uint8_t* table = At(FIXTURE_DSDT, 36 + body.size());
    std::memset(table, 0, 36);
    std::memcpy(table, "DSDT", 4);
    uint32_t length = uint32_t(36 + body.size());
    std::memcpy(table + 4, &length, 4);
    if (!body.empty()) std::memcpy(table + 36, body.data(), body.size());
    b.machine().memory().write(FADT_ADDRESS + FADT_DSDT, 4, FIXTURE_DSDT);
  }
  // A read's result, and the value it answered (UNTOUCHED when it wrote none).
  static constexpr uint32_t UNTOUCHED = 0xD00DFEED;
  struct Read {
    uint32_t result, value;
  };
  // Presetting the value to UNTOUCHED shows whether a call wrote its output, which a preset of
  // zero could not tell from a zero answer.
  static Read Get(const char16_t* name, const EFI_GUID& guid, uint32_t offset, uint32_t size) {
    Read r{0, UNTOUCHED};
    r.result = GetUefiVariable(name, guid, offset, size, &r.value);
    return r;
  }
  // Encodes an AML Name: opcode 0x08, four characters, the DWord prefix 0x0C, then the value in
  // little-endian order. 0x7F010000 becomes 00 00 01 7F, which starts 5 bytes after the first
  // character of the name.
  static std::vector<uint8_t> NamedDword(const char* name, uint32_t value) {
    std::vector<uint8_t> aml = {0x08, uint8_t(name[0]), uint8_t(name[1]), uint8_t(name[2]), uint8_t(name[3]), 0x0C};
    for (int i = 0; i < 4; ++i) aml.push_back(uint8_t(value >> (8 * i)));
    return aml;
  }
};

}  // namespace

TEST_F(MailboxTest, FoundThroughTheDsdtOnceAndThenKept) {
  EXPECT_EQ(FindSmiMailbox(), RAMB_ADDRESS);
  std::vector<Access> maps = Of(AccessKind::Map);
  auto mapped = [&](uint64_t physical, uint32_t width) {
    for (const Access& a : maps)
      if (a.address == physical && a.width == width) return true;
    return false;
  };
  EXPECT_TRUE(mapped(FADT_ADDRESS, 0x7F));
  EXPECT_TRUE(mapped(DSDT_ADDRESS, 44));
  // The full length is known only from the table's header, so the DSDT is mapped at 44 bytes as
  // well as at its declared length.
  EXPECT_TRUE(mapped(DSDT_ADDRESS, reinterpret_cast<const AcpiHeader*>(At(DSDT_ADDRESS, 36))->length));

  Mark();
  EXPECT_EQ(FindSmiMailbox(), RAMB_ADDRESS);
  EXPECT_EQ(Get(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, 0, 1).value, Variable(SETUP_VARIABLE)[0]);
  for (const Access& a : Of(AccessKind::Map)) EXPECT_EQ(a.address, RAMB_ADDRESS) << "only the mailbox is mapped again";
}

TEST_F(MailboxTest, ReadSendsTheBlockAndAnswersTheValueField) {
  std::vector<uint8_t>& cpu = Variable(CPU_SETUP_VARIABLE);
  // The neighbouring byte differs, so a one-byte read that took too much would give 0xC35A instead
  // of 0x5A.
  cpu[10] = 0x5A;
  cpu[11] = 0xC3;
  Read r = Get(CPU_SETUP_VARIABLE.name, CPU_SETUP_VARIABLE.guid, 10, 1);
  EXPECT_EQ(r.result, HW_SUCCESS);
  EXPECT_EQ(r.value, 0x5Au);

  ASSERT_EQ(received.size(), 1u);
  const std::vector<uint8_t>& block = received[0];
  EXPECT_EQ(Le32(block, 0), 10u);
  EXPECT_EQ(Le32(block, 4), 1u);
  // The value field goes out as zero on a read, although the caller's variable held UNTOUCHED.
  EXPECT_EQ(Le32(block, 8), 0u);
  EXPECT_EQ(Le32(block, 12), VARIABLE_COMMAND_READ);
  const uint8_t guid[16] = {0xFF, 0x97, 0x8F, 0xB0, 0xE8, 0xE6, 0x93, 0x41,
                            0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32};
  EXPECT_EQ(std::memcmp(block.data() + 16, guid, 16), 0);
  const char name[] = "CpuSetup";
  // Names travel as UTF-16, low byte first: character 3, the S of Setup, sits at byte 38 with a
  // zero at 39.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(block[32 + 2 * i], name[i]);
    EXPECT_EQ(block[33 + 2 * i], 0);
  }
  // The rest of the name field must be cleared, or remains of an earlier, longer name would follow
  // this one.
  for (size_t i = 48; i < 272; ++i) EXPECT_EQ(block[i], 0) << "byte " << i;

  std::vector<Access> smis = Of(AccessKind::Smi);
  ASSERT_EQ(smis.size(), 1u);
  EXPECT_EQ(smis[0].address, APM_CNT);
  EXPECT_EQ(smis[0].value, 0x90u);
}

TEST_F(MailboxTest, SlicesOfOneTwoAndFourBytesAreReadAndWrittenInPlace) {
  struct Case {
    uint32_t offset, size, value;
  } cases[] = {{3, 1, 0xA5}, {6, 2, 0xBEEF}, {12, 4, 0x12345678}};
  std::vector<uint8_t>& setup = Variable(SETUP_VARIABLE);
  for (const Case& c : cases) {
    std::vector<uint8_t> before = setup;
    EXPECT_EQ(SetUefiVariable(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, c.offset, c.size, c.value), HW_SUCCESS);
    EXPECT_EQ(Le32(received.back(), 8), c.value);
    EXPECT_EQ(Le32(received.back(), 12), VARIABLE_COMMAND_WRITE);
    for (uint32_t i = 0; i < setup.size(); ++i) {
      // For 0xBEEF at offset 6, byte 6 becomes 0xEF and byte 7 becomes 0xBE; bytes outside the
      // slice must keep their old contents.
      uint8_t expected = i >= c.offset && i < c.offset + c.size ? uint8_t(c.value >> (8 * (i - c.offset))) : before[i];
      ASSERT_EQ(setup[i], expected) << "size " << c.size << " byte " << i;
    }
    EXPECT_EQ(Get(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, c.offset, c.size).value, c.value);
  }
}

TEST_F(MailboxTest, FirmwareRefusalsAreReportedAndChangeNothing) {
  static const char16_t unknown[] = u"NoSuchVariable";
  const uint32_t setupSize = uint32_t(Variable(SETUP_VARIABLE).size());
  // The bounds cases are a slice that starts on the last byte and runs one past it, a slice that
  // starts just past the end, and an empty slice.
  struct Case {
    const char16_t* name;
    uint32_t offset, size, answer;
  } cases[] = {
      {unknown, 0, 1, MAILBOX_STATUS_NOT_FOUND},
      {SETUP_VARIABLE.name, setupSize - 1, 2, MAILBOX_STATUS_INVALID_PARAMETER},
      {SETUP_VARIABLE.name, setupSize, 1, MAILBOX_STATUS_INVALID_PARAMETER},
      {SETUP_VARIABLE.name, 0, 0, MAILBOX_STATUS_INVALID_PARAMETER},
  };
  // Writes below send 0xFF bytes, so a straddling write that stored its first byte before being
  // refused would change this 0x77.
  Variable(SETUP_VARIABLE).back() = 0x77;
  const std::vector<uint8_t> before = Variable(SETUP_VARIABLE);
  for (const Case& c : cases) {
    Read r = Get(c.name, SETUP_VARIABLE.guid, c.offset, c.size);
    EXPECT_EQ(r.result, c.answer);
    EXPECT_EQ(r.value, UNTOUCHED);
    EXPECT_EQ(SetUefiVariable(c.name, SETUP_VARIABLE.guid, c.offset, c.size, 0xFFFFFFFF), c.answer);
    EXPECT_EQ(Variable(SETUP_VARIABLE), before);
  }
}

TEST_F(MailboxTest, NameLongerThanTheFieldIsCutAndEndsInZero) {
  std::u16string name(200, u'N');
  // The result does not matter, as no such variable is expected; only the recorded block is
  // examined.
  static_cast<void>(Get(name.c_str(), SETUP_VARIABLE.guid, 0, 1));
  ASSERT_EQ(received.size(), 1u);
  // The field holds 120 characters. Of the 200 given, 119 are kept, with the last at index 118,
  // and index 119 is the terminator.
  EXPECT_EQ(received[0][32 + 2 * 118], 'N');
  EXPECT_EQ(received[0][32 + 2 * 119], 0);
  EXPECT_EQ(received[0][33 + 2 * 119], 0);
}

TEST_F(MailboxTest, FirstRambInTheDsdtGivesTheAddress) {
  std::vector<uint8_t> body = NamedDword("KPFB", 0x7F010000);
  for (uint8_t byte : NamedDword("RAMB", RAMB_ADDRESS)) body.push_back(byte);
  for (uint8_t byte : NamedDword("RAMB", 0x7F700000)) body.push_back(byte);
  UseDsdt(body);
  EXPECT_EQ(FindSmiMailbox(), RAMB_ADDRESS);
}

TEST_F(MailboxTest, DsdtWithoutAUsableRambReachesNoMailbox) {
  // No name at all; a name whose value would lie past the table's end; a table too short.
  std::vector<uint8_t> truncated = NamedDword("RAMB", RAMB_ADDRESS);
  // Dropping one byte leaves three of the value's four, so the name matches but its value would
  // end one byte past the declared length.
  truncated.resize(truncated.size() - 1);
  for (const std::vector<uint8_t>& body : {NamedDword("KPFB", 0x7F010000), truncated, std::vector<uint8_t>{}}) {
    UseDsdt(body);
    // Each round needs a fresh search, so that no round depends on what an earlier one cached.
    SmiMailboxForget();
    Mark();
    EXPECT_EQ(FindSmiMailbox(), MAILBOX_NOT_FOUND);
    Read r = Get(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, 0, 1);
    EXPECT_EQ(r.result, HW_MAP_FAILED);
    EXPECT_EQ(r.value, UNTOUCHED);
    EXPECT_EQ(SetUefiVariable(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, 0, 1, 1), HW_MAP_FAILED);
    EXPECT_EQ(Count(AccessKind::Smi), 0u);
  }
}

TEST_F(MailboxTest, UnmappableMailboxFailsBothDirectionsWithoutAnSmi) {
  std::vector<uint8_t> before = Variable(SETUP_VARIABLE);
  // The DSDT can still be mapped, so the address is found and the failure comes at mapping the
  // block itself.
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(RAMB_ADDRESS)), "");
  Read r = Get(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, 2, 1);
  EXPECT_EQ(r.result, HW_MAP_FAILED);
  EXPECT_EQ(r.value, UNTOUCHED);
  EXPECT_EQ(SetUefiVariable(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, 2, 1, 1), HW_MAP_FAILED);
  EXPECT_EQ(Count(AccessKind::Smi), 0u);
  EXPECT_EQ(Variable(SETUP_VARIABLE), before);
}

TEST_F(MailboxTest, WithoutAnSmiPortTheBlockComesBackUnanswered) {
  // The library takes the SMI port from this FADT field, and zero means there is none to write to.
  b.machine().memory().write(FADT_ADDRESS + FADT_SMI_CMD, 4, 0);
  Variable(SETUP_VARIABLE)[0] = 9;
  Read r = Get(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, 0, 1);
  // The command field doubles as the status: the firmware overwrites it when it answers, so an
  // unserved request returns its own command, which differs between reading and writing.
  EXPECT_EQ(r.result, VARIABLE_COMMAND_READ) << "nothing served the request";
  EXPECT_EQ(r.value, UNTOUCHED);
  EXPECT_EQ(SetUefiVariable(SETUP_VARIABLE.name, SETUP_VARIABLE.guid, 0, 1, 1), VARIABLE_COMMAND_WRITE);
  EXPECT_EQ(Variable(SETUP_VARIABLE)[0], 9);
  EXPECT_EQ(Count(AccessKind::Smi), 0u);
  // The port stays unknown, so every request looks for it again.
  Mark();
  FindSmiMailbox();
  EXPECT_GT(Count(AccessKind::Map), 0u);
}
