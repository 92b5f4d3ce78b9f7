#pragma once
// The chipset's SMBus host controller (PCI 0:31.4): its configuration registers and the host
// interface registers behind its I/O base. Only constants, so that the driver and the tests
// include the same offsets as the model.
#include <cstdint>

namespace smbus {

// Where the controller sits, and its identity.
constexpr unsigned SMBUS_PCI_BUS = 0, SMBUS_PCI_DEVICE = 31, SMBUS_PCI_FUNCTION = 4;
constexpr uint16_t SMBUS_DEVICE_ID = 0x7AA3;
constexpr uint32_t SMBUS_CLASS_CODE = 0x0C0500;  // serial bus controller, SMBus
constexpr uint16_t SMBUS_DEFAULT_BASE = 0xEFA0;
constexpr uint16_t SMBUS_IO_SIZE = 0x20;

// Configuration space.
constexpr uint16_t PCICMD = 0x04;               // PCI command
constexpr uint32_t PCICMD_IOSE = 1u << 0;       //   I/O space enable: the host interface decodes at SMB_BASE
constexpr uint16_t SMB_BASE = 0x20;             // I/O base address
constexpr uint32_t SMB_BASE_IOSPACE = 1u << 0;  //   hardwired 1: the BAR decodes I/O space
constexpr uint32_t SMB_BASE_MASK = 0xFFE0;      //   address bits 15:5
constexpr uint16_t HOSTC = 0x40;                // host configuration
constexpr uint32_t HOSTC_HST_EN = 1u << 0;      //   host controller enabled
constexpr uint32_t HOSTC_SMB_SMI_EN = 1u << 1;
constexpr uint32_t HOSTC_I2C_EN = 1u << 2;

// Host interface, offsets from the I/O base.
constexpr uint16_t SMBHSTSTS = 0x00;              // host status; bits 1-5 and 7 are write-one-to-clear
constexpr uint8_t SMBHSTSTS_HOST_BUSY = 1u << 0;  // read-only: a transaction is running
constexpr uint8_t SMBHSTSTS_INTR = 1u << 1;       // the transaction completed
constexpr uint8_t SMBHSTSTS_DEV_ERR = 1u << 2;    // no acknowledge, bad command or device time-out
constexpr uint8_t SMBHSTSTS_BUS_ERR = 1u << 3;    // collision with another master
constexpr uint8_t SMBHSTSTS_FAILED = 1u << 4;     // killed by SMBHSTCNT_KILL
constexpr uint8_t SMBHSTSTS_SMBALERT_STS = 1u << 5;
constexpr uint8_t SMBHSTSTS_INUSE_STS = 1u << 6;  // semaphore: a read sets it, writing 1 clears it
constexpr uint8_t SMBHSTSTS_BYTE_DONE_STS = 1u << 7;
constexpr uint8_t SMBHSTSTS_ERROR_MASK = SMBHSTSTS_DEV_ERR | SMBHSTSTS_BUS_ERR | SMBHSTSTS_FAILED;
constexpr uint16_t SMBHSTCNT = 0x02;  // host control
constexpr uint8_t SMBHSTCNT_INTREN = 1u << 0;
constexpr uint8_t SMBHSTCNT_KILL = 1u << 1;
constexpr uint8_t SMBHSTCNT_SMB_CMD_MASK = 0x7u << 2;  // protocol
constexpr uint8_t SMBHSTCNT_QUICK = 0x0u << 2;
constexpr uint8_t SMBHSTCNT_BYTE = 0x1u << 2;
constexpr uint8_t SMBHSTCNT_BYTE_DATA = 0x2u << 2;
constexpr uint8_t SMBHSTCNT_WORD_DATA = 0x3u << 2;
constexpr uint8_t SMBHSTCNT_LAST_BYTE = 1u << 5;
constexpr uint8_t SMBHSTCNT_START = 1u << 6;  // write-only: reads as 0
constexpr uint8_t SMBHSTCNT_PEC_EN = 1u << 7;
constexpr uint16_t SMBHSTCMD = 0x03;         // command byte sent after the address
constexpr uint16_t SMBHSTADD = 0x04;         // transmit slave address
constexpr uint8_t SMBHSTADD_READ = 1u << 0;  //   bit 0: 1 read, 0 write; bits 7:1 the 7-bit address
constexpr uint16_t SMBHSTDAT0 = 0x05;
constexpr uint16_t SMBHSTDAT1 = 0x06;
constexpr uint16_t SMBBLKDAT = 0x07;
constexpr uint16_t SMBPEC = 0x08;
constexpr uint16_t SMBAUXSTS = 0x0C;
constexpr uint16_t SMBAUXCTL = 0x0D;         // auxiliary control
constexpr uint8_t SMBAUXCTL_CRC = 1u << 0;   // hardware appends the packet error code
constexpr uint8_t SMBAUXCTL_E32B = 1u << 1;  // 32-byte block buffer

// The SMBus device time-out: a slave may stretch the clock for this long before the host gives up.
constexpr uint32_t SMBUS_TTIMEOUT_MS = 35;

}  // namespace smbus
