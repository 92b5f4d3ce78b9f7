// The SEC core: exception handling, the processor clock, and the call of the PEI core with the
// hand-off record and the PPI list, all in temporary RAM.
#include "exception_context.h"
#include "formats/firmware_volume.h"
#include "kit/acpi_timer.h"
#include "kit/print.h"
#include "pi_hand_off.h"
#include "sec_frame.h"

namespace {

using kit::DebugPrint;

struct __attribute__((packed)) IDT_GATE {
  uint16_t offsetLow;
  uint16_t selector;
  uint8_t reserved;
  uint8_t type;
  uint16_t offsetHigh;
};
static_assert(sizeof(IDT_GATE) == 8);

constexpr uint16_t CODE_SELECTOR = 0x10;  // the boot block's flat 32-bit code segment
constexpr uint8_t INTERRUPT_GATE_32 = 0x8E;

struct __attribute__((packed)) IDTR {
  uint16_t limit;
  uint32_t base;
};

void loadExceptionVectors(IDT_GATE (&idt)[sec::SEC_IDT_VECTORS]) {
  for (int v = 0; v < sec::SEC_IDT_VECTORS; v++) {
    uint32_t handler = sec_exception_vectors[v];
    idt[v] = {uint16_t(handler), CODE_SELECTOR, 0, INTERRUPT_GATE_32, uint16_t(handler >> 16)};
  }
  IDTR idtr = {uint16_t(sizeof(idt) - 1), uint32_t(uintptr_t(idt))};
  asm volatile("lidt %0" : : "m"(idtr));
  DebugPrint("SEC: IDT at %08x, limit %u\n", idtr.base, uint32_t(idtr.limit));
}

// The frame as the boot block left it: the words at the top of temporary RAM must agree with
// the ones passed at the bottom.
bool checkFrame(const sec::SEC_FRAME& f) {
  uint32_t end = f.ramStart + f.ramSize;
  if (f.ramSize < 0x1000 || end < f.ramStart) {
    DebugPrint("SEC: temporary RAM %08x size %08x is not usable\n", f.ramStart, f.ramSize);
    return false;
  }
  const auto* top = reinterpret_cast<const sec::SEC_FRAME_TOP*>(uintptr_t(end - sizeof(sec::SEC_FRAME_TOP)));
  uint32_t count = top->processorCount;
  const uint32_t* selfTest = sec::selfTestWords(f);
  if (top->ramEnd != end || top->ramStart != f.ramStart || top->handOffBlock != 0 || count == 0 ||
      uintptr_t(selfTest) + 4 * count != uintptr_t(top)) {
    DebugPrint("SEC: the frame at %08x does not match temporary RAM %08x-%08x\n", uint32_t(uintptr_t(&f)), f.ramStart,
               end);
    return false;
  }
  DebugPrint("SEC: temporary RAM %08x-%08x, boot firmware volume %08x, PEI core %08x\n", f.ramStart, end,
             f.bootFirmwareVolume, f.peiCoreEntry);
  DebugPrint("SEC: time stamp at reset %08x%08x, %u processor(s)\n", f.tscHigh, f.tscLow, count);
  for (uint32_t i = 0; i < count; i++) DebugPrint("SEC: processor %u self-test %08x\n", i, selfTest[i]);
  return true;
}

}  // namespace

extern "C" void SecCoreStartup(const sec::SEC_FRAME* frame) {
  DebugPrint("SEC: entered with the frame at %08x\n", uint32_t(uintptr_t(frame)));
  IDT_GATE idt[sec::SEC_IDT_VECTORS];
  loadExceptionVectors(idt);
  if (!checkFrame(*frame)) return;

  uint64_t hz = kit::MeasureTscFrequency();
  DebugPrint("SEC: time stamp counter %llu Hz\n", hz);

  const auto* volume = reinterpret_cast<const uint8_t*>(uintptr_t(frame->bootFirmwareVolume));
  uint32_t volumeSize = *reinterpret_cast<const uint32_t*>(volume + offsetof(formats::FV_HEADER, fvLength));
  // The stack keeps the upper half, where this frame and this function already live.
  uint32_t stackSize = frame->ramSize / 2;
  pi::EFI_SEC_PEI_HAND_OFF handOff = {
      .DataSize = sizeof(pi::EFI_SEC_PEI_HAND_OFF),
      .Reserved = 0,
      .BootFirmwareVolumeBase = frame->bootFirmwareVolume,
      .BootFirmwareVolumeSize = volumeSize,
      .TemporaryRamBase = frame->ramStart,
      .TemporaryRamSize = frame->ramSize,
      .PeiTemporaryRamBase = frame->ramStart,
      .PeiTemporaryRamSize = frame->ramSize - stackSize,
      .StackBase = frame->ramStart + frame->ramSize - stackSize,
      .StackSize = stackSize,
  };
  pi::EFI_PEI_CORE_FV_LOCATION_PPI coreLocation = {frame->bootFirmwareVolume};
  pi::EFI_PEI_PPI_DESCRIPTOR ppiList[] = {
      {pi::EFI_PEI_PPI_DESCRIPTOR_PPI | pi::EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
       &pi::EFI_PEI_CORE_FV_LOCATION_PPI_GUID, &coreLocation},
  };
  DebugPrint("SEC: calling the PEI core at %08x\n", frame->peiCoreEntry);
  reinterpret_cast<pi::PEI_CORE_ENTRY>(uintptr_t(frame->peiCoreEntry))(&handOff, ppiList);
  DebugPrint("SEC: the PEI core returned\n");
}
