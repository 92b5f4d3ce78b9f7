#include "platform_early_init.h"

#include "early_io.h"
#include "regs/pch_lpc_regs.h"
#include "regs/pch_tco_regs.h"
#include "regs/uart_16550_regs.h"

namespace corvid {

namespace {

using namespace pch_lpc;

constexpr uint16_t PCI_CONFIG_ADDRESS = 0xCF8, PCI_CONFIG_DATA = 0xCFC;
constexpr uint16_t DECODE_ENABLES = IOE_CAE | IOE_CBE | IOE_KE | IOE_MC | IOE_ME1 | IOE_ME2;  // 0x3C03

constexpr SIO_INIT_ENTRY SIO_SERIAL_INIT[] = {
    // port  mask  value
    {0x2E, 0, 0x87},                   // enter configuration mode
    {0x2E, 0, 0x87},                   // (second key byte)
    {0x2E, 0, 0x07}, {0x2F, 0, 0x02},  // logical device 2: serial port A
    {0x2E, 0, 0x61}, {0x2F, 0, 0xF8},  // base address low byte
    {0x2E, 0, 0x60}, {0x2F, 0, 0x03},  // base address high byte: 0x3F8
    {0x2E, 0, 0x30}, {0x2F, 0, 0x01},  // activate
    {0x2E, 0, 0xAA},                   // leave configuration mode
};
static_assert(sizeof(SIO_SERIAL_INIT) / sizeof(*SIO_SERIAL_INIT) == 11);

// Device decodes the serial port needs: the range field of LPC_IOD, enables of LPC_IOE and a
// generic range (length 0: none).
struct DEVICE_DECODE {
  uint16_t rangeMask, range;
  uint16_t enables;
  uint16_t genericBase, genericLength;
};
constexpr DEVICE_DECODE SERIAL_DEVICE_DECODES[] = {
    // range field            enables            generic range
    {0, 0, IOE_ME1, 0, 0},                                          // configuration port 0x2E
    {IOD_COMA_MASK, IOD_RANGE_3F8, IOE_CAE | IOE_CBE, 0x200, 256},  // serial port A at 0x3F8
};

constexpr uint16_t SERIAL_BASE = uart16550::COM1_BASE;
constexpr uint16_t SERIAL_DIVISOR = 1;  // 115200 baud from 1.8432 MHz
constexpr uint8_t SERIAL_FCR = uart16550::FCR_FIFO_ENABLE | uart16550::FCR_RX_RESET | uart16550::FCR_TX_RESET;

uint32_t lpcAddress(uint8_t reg) {
  return 0x80000000u | uint32_t(LPC_BUS) << 16 | uint32_t(LPC_DEVICE) << 11 | uint32_t(LPC_FUNCTION) << 8 |
         (reg & 0xFCu);
}
uint16_t lpcRead16(uint8_t reg) {
  PortWrite32(PCI_CONFIG_ADDRESS, lpcAddress(reg));
  return PortRead16(uint16_t(PCI_CONFIG_DATA + (reg & 2)));
}
void lpcWrite16(uint8_t reg, uint16_t value) {
  PortWrite32(PCI_CONFIG_ADDRESS, lpcAddress(reg));
  PortWrite16(uint16_t(PCI_CONFIG_DATA + (reg & 2)), value);
}
uint32_t lpcRead32(uint8_t reg) {
  PortWrite32(PCI_CONFIG_ADDRESS, lpcAddress(reg));
  return PortRead32(PCI_CONFIG_DATA);
}
void lpcWrite32(uint8_t reg, uint32_t value) {
  PortWrite32(PCI_CONFIG_ADDRESS, lpcAddress(reg));
  PortWrite32(PCI_CONFIG_DATA, value);
}

const PchGeneration* pchGeneration() {
  uint16_t id = lpcRead16(PCI_DEVICE_ID);
  for (const auto& g : PCH_GENERATIONS)
    if (id >= g.firstDeviceId && id <= g.lastDeviceId) return &g;
  return nullptr;
}

bool decodesLocked() {
  const PchGeneration* g = pchGeneration();
  return g && (MemRead32(PCH_DMI_BASE + g->lockOffset) & g->lockBit);
}

// Mirror first: the DMI side must decode a range before the LPC side claims it.
void writeDecodeEnables(uint16_t value, bool locked) {
  MemWrite16(PCH_DMI_BASE + DMI_LPCIOE, value);
  if (!locked) lpcWrite16(LPC_IOE, value);
}

void setDecodeRangeField(uint16_t mask, uint16_t range) {
  uint16_t old = lpcRead16(LPC_IOD);
  uint16_t value = uint16_t((old & ~mask) | range);
  if (value == old || decodesLocked()) return;
  MemWrite16(PCH_DMI_BASE + DMI_LPCIOD, value);
  lpcWrite16(LPC_IOD, value);
}

void addDecodeEnables(uint16_t enables) {
  uint16_t old = lpcRead16(LPC_IOE);
  if ((old | enables) != old) writeDecodeEnables(uint16_t(old | enables), decodesLocked());
}

// Does an enabled generic decode register already cover [base, base + length)? The mask field
// names address bits that take no part in the compare, so a register decodes the aligned block
// around its base, not the bytes from its base on.
bool genericDecodeCovers(uint32_t reg, uint32_t base, uint32_t length) {
  if (!(reg & GEN_DEC_EN)) return false;
  uint32_t ignored = ((reg & GEN_DEC_MASK_FIELD) >> GEN_DEC_MASK_SHIFT) << 2;
  for (uint32_t a = base; a < base + length; a += 4)
    if ((a ^ reg) & GEN_DEC_BASE_MASK & ~ignored) return false;
  return true;
}

void runSioTable(const SIO_INIT_ENTRY* table, int count) {
  for (int i = 0; i < count; i++) {
    const SIO_INIT_ENTRY& e = table[i];
    uint8_t value = e.mask ? uint8_t((PortRead8(e.port) & e.mask) | e.value) : e.value;
    PortWrite8(e.port, value);
  }
}

bool serialPortProgrammed() {
  using namespace uart16550;
  uint8_t lcr = PortRead8(SERIAL_BASE + LCR);
  PortWrite8(SERIAL_BASE + LCR, uint8_t(lcr | LCR_DLAB));
  uint16_t divisor = uint16_t(PortRead8(SERIAL_BASE + DLL) | PortRead8(SERIAL_BASE + DLM) << 8);
  PortWrite8(SERIAL_BASE + LCR, lcr);
  uint8_t iir = PortRead8(SERIAL_BASE + IIR);
  return divisor == SERIAL_DIVISOR && lcr == LCR_8N1 && (iir & IIR_FIFOS_ENABLED) == IIR_FIFOS_ENABLED;
}

void programSerialPort() {
  using namespace uart16550;
  PortWrite8(SERIAL_BASE + LCR, LCR_DLAB);
  PortWrite8(SERIAL_BASE + DLL, uint8_t(SERIAL_DIVISOR));
  PortWrite8(SERIAL_BASE + DLM, uint8_t(SERIAL_DIVISOR >> 8));
  PortWrite8(SERIAL_BASE + LCR, LCR_8N1);
  PortWrite8(SERIAL_BASE + FCR, SERIAL_FCR);
  PortWrite8(SERIAL_BASE + MCR, 0);
}

}  // namespace

uint32_t SetSerialDecodeRange() {
  if (lpcRead16(LPC_IOD) == IOD_COMA_3F8_COMB_2F8) return 0;
  if (decodesLocked()) return STATUS_DECODE_LOCKED;
  MemWrite16(PCH_DMI_BASE + DMI_LPCIOD, IOD_COMA_3F8_COMB_2F8);
  lpcWrite16(LPC_IOD, IOD_COMA_3F8_COMB_2F8);
  return 0;
}

void SetDecodeEnables() {
  const PchGeneration* g = pchGeneration();
  uint16_t value = DECODE_ENABLES;
  if (g && g->espi) value = uint16_t(value | lpcRead16(ESPI_IOE));
  if (value != lpcRead16(LPC_IOE)) writeDecodeEnables(value, decodesLocked());
}

void OpenGenericDecode(uint16_t base, uint16_t length) {
  if (length == 0 || length > GEN_DEC_MAX_LENGTH || (length & (length - 1)) || (base & 3)) return;
  int free = -1;
  for (int i = 0; i < LPC_GEN_DEC_COUNT; i++) {
    uint32_t reg = lpcRead32(uint8_t(LPC_GEN1_DEC + 4 * i));
    if (genericDecodeCovers(reg, base, length)) return;
    if (free < 0 && !(reg & GEN_DEC_EN)) free = i;
  }
  if (free < 0 || decodesLocked()) return;
  uint32_t value = (base & GEN_DEC_BASE_MASK) | uint32_t((length - 1) >> 2) << GEN_DEC_MASK_SHIFT | GEN_DEC_EN;
  MemWrite32(PCH_DMI_BASE + DMI_LPCGEN1 + 4 * uint32_t(free), value);
  lpcWrite32(uint8_t(LPC_GEN1_DEC + 4 * free), value);
}

void SerialPortInit() {
  // The board hook: decodes first, so that the Super I/O and the UART answer.
  (void)SetSerialDecodeRange();  // a locked PCH keeps its decode; nothing to do about it here
  SetDecodeEnables();
  OpenGenericDecode(0x290, 16);
  OpenGenericDecode(0xB00, 256);
  for (const auto& d : SERIAL_DEVICE_DECODES) {
    if (d.rangeMask) setDecodeRangeField(d.rangeMask, d.range);
    addDecodeEnables(d.enables);
    if (d.genericLength) OpenGenericDecode(d.genericBase, d.genericLength);
  }
  runSioTable(SIO_SERIAL_INIT, sizeof(SIO_SERIAL_INIT) / sizeof(*SIO_SERIAL_INIT));
  if (!serialPortProgrammed()) programSerialPort();
}

}  // namespace corvid

extern "C" void platform_early_init(uint32_t, uint32_t, uint32_t) {
  using namespace corvid;
  PortWrite16(pch_tco::TCO1_CNT, pch_tco::TCO1_CNT_TMR_HLT);
  (void)SetSerialDecodeRange();
  SetDecodeEnables();
  SerialPortInit();
}
