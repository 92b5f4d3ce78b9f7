/*
 * The board's differentiated system description table. Besides the usual objects it names the
 * buffers the firmware shares with the board-support libraries: RAMB (the variable mailbox),
 * KPFB (the flash and secure-update buffer record) and ANVM (the variable buffer record).
 * A firmware build may leave KPFB and ANVM out; the libraries then bring their own buffers.
 */
#include "firmware_addresses.h"

DefinitionBlock ("", "DSDT", 2, "VEXA  ", "KESTREL ", 0x00000001)
{
    Name (RAMB, FW_RAMB_ADDRESS)
#ifdef PUBLISH_KPFB
    Name (KPFB, FW_KPFB_ADDRESS)
#endif
#ifdef PUBLISH_ANVM
    Name (ANVM, FW_ANVM_ADDRESS)
#endif

    Name (\_S0, Package (0x04) { 0x00, 0x00, 0x00, 0x00 })
    Name (\_S5, Package (0x04) { 0x07, 0x00, 0x00, 0x00 })

    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Name (_CID, EisaId ("PNP0A03"))
            Name (_UID, Zero)
            Name (_BBN, Zero)
        }

        Device (PWRB)
        {
            Name (_HID, EisaId ("PNP0C0C"))
        }
    }
}
