// The board's early initialisation over the simulated board: what it writes, in which order,
// and what it leaves alone when the board already holds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "early_io_board.h"
#include "platform_early_init.h"
#include "regs/pch_lpc_regs.h"
#include "regs/pch_tco_regs.h"

using namespace board;
using namespace pch_lpc;
namespace u = uart16550;

namespace {

// platform_early_init leaves its three parameters unnamed and unused, so these values only
// complete the call.
constexpr uint32_t RAM_START = 0xFEF00000, RAM_END = 0xFEF80000;

// Attaches for the length of a scope, also when a failed assertion leaves it early. Declare it
// after the Board, so that it detaches before the board goes. The destructor detaches altogether
// and does not restore an earlier machine, so two of these must not overlap.
struct Attached {
  explicit Attached(Board& b) { corvid::attachBoard(&b.machine()); }
  ~Attached() { corvid::attachBoard(nullptr); }
};

std::unique_ptr<Board> boardWith(std::vector<std::string> settings) {
  BoardOptions o;
  o.settings = std::move(settings);
  return std::make_unique<Board>(o);
}

// Attached only for the call. Tests reach the machine directly before and after it, and must not
// hold an Attached of their own around it.
void runEarlyInit(Board& b) {
  Attached a(b);
  platform_early_init(0, RAM_START, RAM_END);
}

// The decode changes as text, in order: "mirror 2770=0010" for a store to the DMI block,
// "lpc 80=0010" for a configuration write to 0:31.0 through 0xCF8/0xCFC.
std::vector<std::string> decodeWrites(Machine& m, size_t mark = 0) {
  // Replays the log from the mark on. A configuration write takes two port writes, so the last
  // address sent to 0xCF8 is remembered until its data follows; a mark must therefore not fall
  // between the two.
  std::vector<std::string> out;
  uint32_t address = 0;
  char text[48];
  for (const Access& a : m.log().since(mark)) {
    if (a.kind == AccessKind::PortWrite && a.address == pci::CONFIG_ADDRESS) address = uint32_t(a.value);
    // Bits 8 to 23 of the address select bus, device and function. For 0:31.0 they are 0x00F8, as
    // in 0x8000F880.
    bool lpc = (address >> 8 & 0xFFFF) == (LPC_BUS << 8 | LPC_DEVICE << 3 | LPC_FUNCTION);
    if (a.kind == AccessKind::PortWrite && a.address >= pci::CONFIG_DATA && a.address < pci::CONFIG_DATA + 4 && lpc) {
      // The address names a whole dword and the data port's low two bits pick the part: 0x8000F880
      // followed by a write to 0xCFE is register 0x82. Two hex digits per byte of width make a
      // write of the wrong width show up as different text.
      std::snprintf(text, sizeof text, "lpc %02x=%0*x", unsigned((address & 0xFC) + (a.address & 3)), int(a.width * 2),
                    unsigned(a.value));
      out.push_back(text);
    }
    // A store to the mirror needs no address latch; its offset within the DMI block names the
    // register.
    if (a.kind == AccessKind::MmioWrite && a.address >= PCH_DMI_BASE && a.address < PCH_DMI_BASE + PCH_DMI_SIZE) {
      std::snprintf(text, sizeof text, "mirror %04x=%0*x", unsigned(a.address - PCH_DMI_BASE), int(a.width * 2),
                    unsigned(a.value));
      out.push_back(text);
    }
  }
  return out;
}

// Port writes to a range of ports, as (port, value).
std::vector<std::pair<uint64_t, uint64_t>> portWrites(Machine& m, uint16_t first, uint16_t count) {
  // Searches the whole log from the board's start, so a test that runs the initialisation twice
  // filters from a mark itself.
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const Access& a : m.log().of(AccessKind::PortWrite))
    if (a.address >= first && a.address < first + count) out.push_back({a.address, a.value});
  return out;
}

// Pairs of mirror store and bridge write, in order. A generic value joins base, enable bit and a
// mask made from the length: 16 bytes give (16 - 1) >> 2 = 3, hence 0x000C0000 and 0x000C0291 in
// all; 256 bytes give 0x3F, hence 0x00FC0000. The enables appear once, since 0x3C03 already
// includes what the serial port's own rows ask for.
const std::vector<std::string> COLD_DECODES = {
    "mirror 2770=0010",     "lpc 80=0010",      // serial A at 0x3F8, B at 0x2F8
    "mirror 2774=3c03",     "lpc 82=3c03",      // serial ports, keyboard, microcontroller, 0x2E and 0x4E
    "mirror 2730=000c0291", "lpc 84=000c0291",  // 0x290, 16 bytes
    "mirror 2734=00fc0b01", "lpc 88=00fc0b01",  // 0xB00, 256 bytes
    "mirror 2738=00fc0201", "lpc 8c=00fc0201",  // 0x200, 256 bytes, for serial port A
};

// Written out as plain values, so that a changed or reordered row in the initialisation table
// fails the comparison. Port 0x2E selects a register, 0x2F carries its value.
const std::vector<std::pair<uint64_t, uint64_t>> SIO_TABLE = {
    {0x2E, 0x87}, {0x2E, 0x87}, {0x2E, 0x07}, {0x2F, 0x02}, {0x2E, 0x61}, {0x2F, 0xF8},
    {0x2E, 0x60}, {0x2F, 0x03}, {0x2E, 0x30}, {0x2F, 0x01}, {0x2E, 0xAA},
};

// The first two writes after LCR_DLAB load the divisor, 1 and 0 for low and high byte. LCR_8N1
// must come next to close the divisor latch again. 0x07 enables the FIFOs and resets both.
const std::vector<std::pair<uint64_t, uint64_t>> UART_PROGRAMMING = {
    {0x3FB, u::LCR_DLAB}, {0x3F8, 1}, {0x3F9, 0}, {0x3FB, u::LCR_8N1}, {0x3FA, 0x07}, {0x3FC, 0},
};

}  // namespace

TEST(EarlyInit, ColdBoardHaltsTheWatchdogThenOpensDecodesMirrorFirstThenProgramsSerialPort) {
  Board b;
  Machine& m = b.machine();
  // These two make sure the board starts with a running watchdog and no way to the UART, so that
  // the later checks prove a change.
  EXPECT_FALSE(b.tco().halted());
  EXPECT_FALSE(b.uart().reachable(u::COM1_BASE));
  runEarlyInit(b);

  ASSERT_FALSE(m.log().entries().empty());
  const Access& first = m.log().entries().front();
  // Being the very first entry, the halt precedes even the configuration read that looks for the
  // current decode.
  EXPECT_EQ(first, (Access{AccessKind::PortWrite, pch_tco::TCO1_CNT, 2, pch_tco::TCO1_CNT_TMR_HLT, {}}));
  EXPECT_TRUE(b.tco().halted());

  EXPECT_EQ(decodeWrites(m), COLD_DECODES);
  LpcDecodes want;
  want.ioDecode = 0x0010;
  want.ioEnables = 0x3C03;
  // Three registers are used and the fourth stays free.
  want.generic = {0x000C0291, 0x00FC0B01, 0x00FC0201, 0};
  for (const LpcDecodes& d : {b.lpc().bridge(), b.lpc().mirror()}) {
    EXPECT_EQ(d.ioDecode, want.ioDecode);
    EXPECT_EQ(d.ioEnables, want.ioEnables);
    EXPECT_EQ(d.generic, want.generic);
  }

  // The Super I/O table runs once, in order, after the decodes and before the UART.
  EXPECT_EQ(portWrites(m, 0x2E, 2), SIO_TABLE);
  EXPECT_TRUE(b.superIo().serialActive());
  EXPECT_EQ(b.superIo().serialBase(), 0x3F8);
  EXPECT_EQ(b.superIo().serialIrq(), 4);
  EXPECT_FALSE(b.superIo().configMode());

  // The check reads the divisor under DLAB and puts the line control back, then programs.
  auto uart = portWrites(m, u::COM1_BASE, 8);
  // Two writes from the check and six of programming. The assertion must stop the test on a short
  // list, because the next line steps over the first two.
  ASSERT_EQ(uart.size(), 2 + UART_PROGRAMMING.size());
  EXPECT_EQ(std::vector(uart.begin() + 2, uart.end()), UART_PROGRAMMING);
  EXPECT_EQ(b.uart().divisor(), 1);
  EXPECT_EQ(b.uart().lineControl(), u::LCR_8N1);
  EXPECT_TRUE(b.uart().fifoEnabled());
  EXPECT_EQ(b.uart().modemControl(), 0);
  // No write was lost, so the decode was already open when the first one reached the UART's ports.
  EXPECT_EQ(b.uart().lostWrites(), 0u);
  EXPECT_TRUE(b.uart().transmitted().empty());

  // Order across the devices: watchdog, decodes, Super I/O, UART.
  auto indexOf = [&](AccessKind kind, uint64_t address) {
    // Returns the position of the first match, or the log's size when there is none. An earlier
    // step that never happened therefore cannot compare as less than a later one.
    const auto& e = m.log().entries();
    for (size_t i = 0; i < e.size(); ++i)
      if (e[i].kind == kind && e[i].address == address) return i;
    return e.size();
  };
  // Offset 8 is the third generic register, the last decode to be set.
  size_t lastGeneric = indexOf(AccessKind::MmioWrite, PCH_DMI_BASE + DMI_LPCGEN1 + 8);
  EXPECT_LT(lastGeneric, indexOf(AccessKind::PortWrite, 0x2E));
  EXPECT_LT(indexOf(AccessKind::PortWrite, 0x2E), indexOf(AccessKind::PortWrite, 0x3FB));
}

TEST(EarlyInit, SecondRunOnAnInitialisedBoardChangesNoDecodeAndLeavesTheUart) {
  Board b;
  runEarlyInit(b);
  Machine& m = b.machine();
  // Taken between the runs, so only the second one is examined.
  size_t mark = m.log().mark();
  runEarlyInit(b);
  EXPECT_TRUE(decodeWrites(m, mark).empty());
  std::vector<std::pair<uint64_t, uint64_t>> uart;
  for (const Access& a : m.log().of(AccessKind::PortWrite, mark))
    if (a.address >= u::COM1_BASE && a.address < u::COM1_BASE + 8) uart.push_back({a.address, a.value});
  // The check alone: 0x03 with the latch bit set is 0x83, then 0x03 goes back. It finds divisor 1,
  // the expected line control and enabled FIFOs, so no programming follows.
  EXPECT_EQ(uart, (std::vector<std::pair<uint64_t, uint64_t>>{{0x3FB, 0x83}, {0x3FB, 0x03}}));
}

// What a board that earlier firmware left half set up gets written.
struct PresetCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  std::vector<std::string> settings;
  // The full list in order, in the text form of decodeWrites; an extra write fails the case as
  // much as a missing one.
  std::vector<std::string> writes;
};

// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

class EarlyInitPreset : public testing::TestWithParam<PresetCase> {};

TEST_P(EarlyInitPreset, WritesOnlyWhatIsMissing) {
  auto b = boardWith(GetParam().settings);
  runEarlyInit(*b);
  EXPECT_EQ(decodeWrites(b->machine()), GetParam().writes);
  // Whatever was preset, the serial port must work in the end.
  EXPECT_TRUE(b->uart().reachable(u::COM1_BASE));
  EXPECT_EQ(b->uart().divisor(), 1);
}

// Ranges go to the lowest free register. With 0xB00 already in the first, 0x290 takes the second
// and 0x200 the third. With 0x200 to 0x2FF held by the second, 0x290 is covered as well and only
// 0xB00 is written, to the first. The eSPI case ORs its bit into the enables: 0x3C03 | 0x0100 =
// 0x3D03.
INSTANTIATE_TEST_SUITE_P(
    Boards, EarlyInitPreset,
    testing::Values(PresetCase{"DecodeRangeAlreadySet",
                               {"lpc.io_decode=0x0010"},
                               {"mirror 2774=3c03", "lpc 82=3c03", "mirror 2730=000c0291", "lpc 84=000c0291",
                                "mirror 2734=00fc0b01", "lpc 88=00fc0b01", "mirror 2738=00fc0201", "lpc 8c=00fc0201"}},
                    PresetCase{"EnablesAlreadySet",
                               {"lpc.io_decode=0x0010", "lpc.io_enables=0x3C03"},
                               {"mirror 2730=000c0291", "lpc 84=000c0291", "mirror 2734=00fc0b01", "lpc 88=00fc0b01",
                                "mirror 2738=00fc0201", "lpc 8c=00fc0201"}},
                    // The enables are replaced as a whole, so a stray enable is dropped.
                    PresetCase{"OtherEnablesReplaced",
                               {"lpc.io_decode=0x0010", "lpc.io_enables=0x3C0F"},
                               {"mirror 2774=3c03", "lpc 82=3c03", "mirror 2730=000c0291", "lpc 84=000c0291",
                                "mirror 2734=00fc0b01", "lpc 88=00fc0b01", "mirror 2738=00fc0201", "lpc 8c=00fc0201"}},
                    PresetCase{"GenericRangeAlreadyCoversB00",
                               {"lpc.io_decode=0x0010", "lpc.io_enables=0x3C03", "lpc.generic_decodes=0x00FC0B01"},
                               {"mirror 2734=000c0291", "lpc 88=000c0291", "mirror 2738=00fc0201", "lpc 8c=00fc0201"}},
                    // One 256-byte range at 0x200 in the second register holds both 0x290 and 0x200.
                    PresetCase{"WiderRangeCovers290And200",
                               {"lpc.io_decode=0x0010", "lpc.io_enables=0x3C03", "lpc.generic_decodes=0,0x00FC0201"},
                               {"mirror 2730=00fc0b01", "lpc 84=00fc0b01"}},
                    // A register with an unaligned base decodes the aligned block its mask leaves: 0x200-0x2FF.
                    PresetCase{"UnalignedRangeCoversItsAlignedBlock",
                               {"lpc.io_decode=0x0010", "lpc.io_enables=0x3C03", "lpc.generic_decodes=0x00FC0291"},
                               {"mirror 2734=00fc0b01", "lpc 88=00fc0b01"}},
                    PresetCase{"EspiDeviceAddsItsEnables",
                               {"lpc.espi_enables=0x0100"},
                               {"mirror 2770=0010", "lpc 80=0010", "mirror 2774=3d03", "lpc 82=3d03",
                                "mirror 2730=000c0291", "lpc 84=000c0291", "mirror 2734=00fc0b01", "lpc 88=00fc0b01",
                                "mirror 2738=00fc0201", "lpc 8c=00fc0201"}},
                    // A bridge of no known generation has no eSPI device and no lock to read.
                    PresetCase{"UnknownBridgeIgnoresEspiEnables",
                               {"lpc.device_id=0x1234", "lpc.espi_enables=0x0100"},
                               COLD_DECODES}),
    [](const testing::TestParamInfo<PresetCase>& info) { return info.param.name; });

TEST(EarlyInit, UartAlreadyProgrammedIsOnlyReadBack) {
  auto b = boardWith({"uart.programmed=true"});
  runEarlyInit(*b);
  // The latch is opened to read the divisor and closed again; nothing else is written although
  // this is the first run.
  EXPECT_EQ(portWrites(b->machine(), u::COM1_BASE, 8),
            (std::vector<std::pair<uint64_t, uint64_t>>{{0x3FB, 0x83}, {0x3FB, 0x03}}));
  EXPECT_EQ(b->uart().divisor(), 1);
  EXPECT_EQ(b->uart().lineControl(), u::LCR_8N1);
}

TEST(EarlyInit, UartWithTheRightDivisorButOtherLineControlIsReprogrammed) {
  Board b;
  runEarlyInit(b);
  Machine& m = b.machine();
  // Written straight to the machine and before the mark, so it is not counted below. Divisor and
  // FIFOs still match; the line control alone, 0x07 against 0x03, must bring on the programming.
  m.portWrite(0x3FB, 1, 0x07);  // 8 data bits, 2 stop bits
  size_t mark = m.log().mark();
  runEarlyInit(b);
  size_t writes = 0;
  for (const Access& a : m.log().of(AccessKind::PortWrite, mark))
    writes += a.address >= u::COM1_BASE && a.address < u::COM1_BASE + 8;
  EXPECT_EQ(writes, 2 + UART_PROGRAMMING.size());
  EXPECT_EQ(b.uart().lineControl(), u::LCR_8N1);
}

TEST(EarlyInit, LockedDecodesAreLeftAsTheyAreAndTheSerialWritesReachNothing) {
  auto b = boardWith({"lpc.decodes_locked=true"});
  Machine& m = b->machine();
  {
    Attached a(*b);
    // The status is returned because the range differs from the wanted one. With the right range
    // already in place the function returns 0 without looking at the lock.
    EXPECT_EQ(corvid::SetSerialDecodeRange(), corvid::STATUS_DECODE_LOCKED);
  }
  runEarlyInit(*b);
  // rfind with position 0 tests for a prefix. Mirror stores are allowed here: the enables are
  // still offered to the mirror when locked, and only the bridge write is skipped.
  for (const std::string& w : decodeWrites(m)) EXPECT_NE(w.rfind("lpc ", 0), 0u) << w;
  EXPECT_EQ(b->lpc().bridge().ioEnables, 0);
  EXPECT_EQ(b->lpc().mirror().ioEnables, 0);
  EXPECT_GT(b->lpc().refusedWrites(), 0u);
  EXPECT_TRUE(m.events().contains("dmi decode mirror 0x2774 locked"));
  // The Super I/O still takes its table, but the UART behind the closed decode hears nothing.
  EXPECT_TRUE(b->superIo().serialActive());
  EXPECT_FALSE(b->uart().reachable(u::COM1_BASE));
  // Two writes from the check and six of programming, all sent to a port range that nobody
  // decodes. The check cannot succeed there, so the programming is attempted regardless.
  EXPECT_EQ(b->uart().lostWrites(), 2 + UART_PROGRAMMING.size());
  EXPECT_EQ(b->uart().divisor(), 0);
}

// The lock stops changes, not decoding. Every range and enable is found in place, so there is
// nothing to write and the UART answers as on an open board.
TEST(EarlyInit, LockedAfterFirmwareOpenedTheDecodesStillProgramsTheUart) {
  auto b = boardWith({"lpc.decodes_locked=true", "lpc.io_decode=0x0010", "lpc.io_enables=0x3C03",
                      "lpc.generic_decodes=0x000C0291,0x00FC0B01,0x00FC0201"});
  runEarlyInit(*b);
  EXPECT_TRUE(decodeWrites(b->machine()).empty());
  EXPECT_EQ(b->uart().divisor(), 1);
  EXPECT_EQ(b->uart().lostWrites(), 0u);
}

TEST(EarlyInit, GenericDecodeRefusesBadRangesAndAFullSetOfRegisters) {
  struct Range {
    uint16_t base, length;
  };
  Board b;
  Machine& m = b.machine();
  // Needed because OpenGenericDecode is called directly here, not through runEarlyInit.
  Attached a(b);
  // One reason for refusal each: no length, a length that is no power of two, a length above the
  // maximum, and a base that is not a multiple of 4.
  for (Range r : {Range{0x290, 0}, Range{0x290, 24}, Range{0x200, 512}, Range{0x292, 16}}) {
    size_t mark = m.log().mark();
    corvid::OpenGenericDecode(r.base, r.length);
    EXPECT_TRUE(decodeWrites(m, mark).empty()) << std::hex << r.base << "/" << std::dec << r.length;
  }
  // Four separate ranges fill the four registers in order, each base joined with the 16-byte mask
  // and the enable bit: 0x600 becomes 0x000C0601.
  for (uint16_t base : {0x600, 0x700, 0x800, 0x900}) corvid::OpenGenericDecode(base, 16);
  EXPECT_EQ(b.lpc().bridge().generic, (std::array<uint32_t, 4>{0x000C0601, 0x000C0701, 0x000C0801, 0x000C0901}));
  size_t mark = m.log().mark();
  // A valid range that none of the four covers, so the lack of a free register is the only reason
  // left to write nothing.
  corvid::OpenGenericDecode(0xB00, 256);
  EXPECT_TRUE(decodeWrites(m, mark).empty());
}
