/*
 * Runs overclocking commands that software writes to one MSR and puts the answer back in the same
 * register. A write reaches msrWrite, which stores the request and calls complete, at once or
 * through the machine's clock; complete passes the fields to run and rebuilds the register from
 * the result. Accepted settings go into state_ and are saved, while register_ holds the request or
 * answer in progress. Limits come from RatioRegisters and GtRegisters, so what a command may set
 * depends on their fused values and unlock state.
 */
#include "board/cpu/oc_mailbox.h"

#include <algorithm>
#include <cstdio>

#include "board/cpu/gt_registers.h"
#include "board/cpu/ratio_registers.h"
#include "board/machine/machine.h"

namespace board {

using namespace cpu;

namespace {
constexpr const char* kMailboxState = "oc-mailbox.bin";
// Parameters 1 and 2 stay in the register as written.
constexpr uint64_t kParameterBits = 0xFFFFull << OC_MAILBOX_PARAM1_SHIFT;

// Voltages stay raw and are masked to their field width, with no sign extension. An offset of -50
// (about -49 mV) is held as 0x7CE, its 11-bit two's complement form.
uint32_t encodeVf(const OcMailbox::VfRecord& r) {
  return r.maxOcRatio | uint32_t(r.voltageTarget & 0xFFF) << OC_VF_VOLTAGE_TARGET_SHIFT |
         (r.voltageMode ? OC_VF_VOLTAGE_MODE_OVERRIDE : 0) |
         uint32_t(r.voltageOffset & 0x7FF) << OC_VF_VOLTAGE_OFFSET_SHIFT;
}
}  // namespace

OcMailbox::OcMailbox(Machine& machine, const RatioRegisters& ratios, const GtRegisters& gt)
    : machine_(machine), ratios_(ratios), gt_(gt) {
  Knobs& k = machine.knobs();
  k.add("cpu.oc_mailbox.latency_ms", latencyMs_, "time the mailbox stays busy with each command (0: none)");
  k.add("cpu.oc_mailbox.firmware_after_ms", firmwareAfterMs_,
        "the firmware runs a mailbox command of its own this long after each command (0: never)");
  k.add("cpu.oc_mailbox.stays_busy", staysBusy_, "the mailbox is busy from power-on and never completes");
  k.add("cpu.oc_mailbox.ratio_oc_domains", ratioOcDomains_,
        "domains whose ratio can be overclocked, one bit per domain (core 0, graphics 1, ring 2, L2 5)");
  k.add("cpu.oc_mailbox.global_config", resetGlobalConfig_, "global configuration word at reset");
  k.add("cpu.avx_offset_supported", avxOffsetSupported_, "the processor takes an AVX ratio offset");
  machine.add(*this);
}

void OcMailbox::powerOn() {
  // Defaults are built before the load so that a saved record can replace them. Graphics and the
  // system agent are left at ratio 0, which means no ratio request for the domain.
  state_ = State{};
  for (uint8_t d : {OC_DOMAIN_CORE, OC_DOMAIN_RING, OC_DOMAIN_L2_ATOM}) state_.vf[d].maxOcRatio = ratios_.fusedRatio(d);
  state_.globalConfig = resetGlobalConfig_ & OC_GLOBAL_CONFIG_DEFINED;
  machine_.state().loadRecord(kMailboxState, state_);
  machine_.state().watch(kMailboxState, [this] { machine_.state().loadRecord(kMailboxState, state_); });
  // A mailbox that never finishes holds a command from before the operating system started.
  commandsRun_ = 0;
  // The model keeps the register; a write lands in msrWrite.
  Processor& p = machine_.cpu();
  // The write mask of 0 stops the processor from storing software's value itself, so a request
  // ignored while busy leaves the register contents as they were.
  p.defineMsr(MSR_OC_MAILBOX, 0, 0);
  p.onMsrWrite(MSR_OC_MAILBOX, [this](uint64_t value) { msrWrite(value); });
  // With the busy bit set here, msrWrite turns away each request and nothing ever reaches
  // complete, which is what would clear the bit.
  setRegister(staysBusy_ ? OC_MAILBOX_RUN_BUSY : 0);
}

// Keeps two copies equal: register_, which busy() and complete() use, and the MSR value that
// software reads. Changing either one directly would let them drift apart.
void OcMailbox::setRegister(uint64_t value) {
  register_ = value;
  machine_.cpu().setMsr(MSR_OC_MAILBOX, value);
}

void OcMailbox::msrWrite(uint64_t value) {
  if (busy()) {
    machine_.event("oc mailbox busy, request ignored");
    return;
  }
  // The request must be stored before complete runs, since complete takes its command, domain and
  // data from register_. With a latency of 0 the answer is already in place when this method
  // returns.
  setRegister(value);
  if (!busy()) return;  // fields written without starting a command
  if (latencyMs_ == 0) {
    complete();
  } else {
    machine_.clock().after(latencyMs_, [this] { complete(); });
  }
}

void OcMailbox::complete() {
  // If run refuses the command or only stores a setting, data is not changed, so the answer echoes
  // the request's data word. An AVX offset command is different: on success it returns the stored
  // offsets.
  uint32_t data = uint32_t(register_ & OC_MAILBOX_DATA_MASK);
  uint8_t code =
      run(uint8_t(register_ >> OC_MAILBOX_COMMAND_SHIFT), uint8_t(register_ >> OC_MAILBOX_PARAM1_SHIFT), data);
  ++commandsRun_;
  setRegister((register_ & kParameterBits) | uint64_t(code) << OC_MAILBOX_COMMAND_SHIFT | data);
  // Only software's commands schedule the firmware's; runFirmwareCommand does not reschedule
  // itself or add to commandsRun_.
  if (firmwareAfterMs_) machine_.clock().after(firmwareAfterMs_, [this] { runFirmwareCommand(); });
}

// System management code shares the mailbox: its own request and answer replace software's in
// the register, which is why software reads the answer back twice.
void OcMailbox::runFirmwareCommand() {
  // A software command may have started in the meantime. Overwriting the register now would
  // destroy the request that the pending complete() still has to read.
  if (busy()) return;
  uint32_t data = 0;
  // The system agent is always present and has no fused ratio, so this command succeeds and its
  // answer carries only the voltage capability flags.
  uint8_t code = run(OC_CMD_GET_CAPABILITIES, OC_DOMAIN_SYSTEM_AGENT, data);
  setRegister(uint64_t(OC_DOMAIN_SYSTEM_AGENT) << OC_MAILBOX_PARAM1_SHIFT | uint64_t(code) << OC_MAILBOX_COMMAND_SHIFT |
              data);
}

uint8_t OcMailbox::run(uint8_t command, uint8_t domain, uint32_t& data) {
  bool avx = command == OC_CMD_AVX_RATIO_OFFSET;
  // An AVX command with data 0 is a read, so it still works when overclocking is locked; any other
  // data counts as a setting.
  bool setting = command == OC_CMD_SET_VF_SETTINGS || command == OC_CMD_SET_GLOBAL_CONFIG || (avx && data != 0);
  bool perDomain =
      command == OC_CMD_GET_CAPABILITIES || command == OC_CMD_GET_VF_SETTINGS || command == OC_CMD_SET_VF_SETTINGS;
  // This check must come before the switch, because the domain comes straight from software and is
  // used there as an index into state_.vf.
  if (perDomain && !domainPresent(domain)) return refuse(command, OC_MBX_INVALID_DOMAIN, "no such domain");
  if (avx && !avxOffsetSupported_) return refuse(command, OC_MBX_OC_NOT_SUPPORTED, "no AVX ratio offset");
  if (setting && ratios_.ocLocked()) return refuse(command, OC_MBX_OC_LOCKED, "overclocking locked");
  switch (command) {
    case OC_CMD_GET_CAPABILITIES: data = capabilities(domain); return OC_MBX_SUCCESS;
    case OC_CMD_GET_VF_SETTINGS: data = encodeVf(state_.vf[domain]); return OC_MBX_SUCCESS;
    case OC_CMD_SET_VF_SETTINGS: return setVfSettings(domain, data);
    case OC_CMD_GET_GLOBAL_CONFIG: data = state_.globalConfig; return OC_MBX_SUCCESS;
    case OC_CMD_SET_GLOBAL_CONFIG:
      state_.globalConfig = data & OC_GLOBAL_CONFIG_DEFINED;
      save();
      return OC_MBX_SUCCESS;
    case OC_CMD_AVX_RATIO_OFFSET:
      if (data) {
        state_.avxRatioOffsets = data & (OC_AVX2_RATIO_OFFSET_MASK | OC_AVX512_RATIO_OFFSET_MASK);
        save();
      }
      // The reported flag is added to the answer only and is not part of the saved offsets.
      data = state_.avxRatioOffsets | OC_AVX_OFFSETS_REPORTED;
      return OC_MBX_SUCCESS;
    default: return refuse(command, OC_MBX_INVALID_COMMAND, "unknown command");
  }
}

// Every check runs before the record is stored, so a refused request leaves the domain's previous
// settings whole.
uint8_t OcMailbox::setVfSettings(uint8_t domain, uint32_t data) {
  VfRecord r{uint8_t(data & OC_VF_MAX_RATIO_MASK), uint8_t((data & OC_VF_VOLTAGE_MODE_OVERRIDE) ? 1 : 0),
             uint16_t((data & OC_VF_VOLTAGE_TARGET_MASK) >> OC_VF_VOLTAGE_TARGET_SHIFT),
             uint16_t((data & OC_VF_VOLTAGE_OFFSET_MASK) >> OC_VF_VOLTAGE_OFFSET_SHIFT)};
  // Ratio 0 hands the domain back to its own limit. A domain that cannot be overclocked still
  // takes its fused ratio, so that a record read back and written unchanged is accepted.
  uint32_t caps = capabilities(domain);
  bool ratioOc = caps & OC_CAP_RATIO_OC_SUPPORTED;
  // With a limit of 60, ratio 60 is accepted and 61 refused. The system agent's fused ratio is 0,
  // so 0 is the only ratio it takes.
  uint32_t limit = ratioOc ? caps & OC_CAP_MAX_RATIO_LIMIT_MASK : fusedRatio(domain);
  if (r.maxOcRatio > limit)
    return ratioOc ? refuse(OC_CMD_SET_VF_SETTINGS, OC_MBX_MAX_RATIO_EXCEEDED, "ratio above the limit")
                   : refuse(OC_CMD_SET_VF_SETTINGS, OC_MBX_OC_NOT_SUPPORTED, "ratio of this domain is fixed");
  if (r.voltageTarget > OC_VF_MAX_VOLTAGE_TARGET)
    return refuse(OC_CMD_SET_VF_SETTINGS, OC_MBX_MAX_VOLTAGE_EXCEEDED, "voltage target above the limit");
  state_.vf[domain] = r;
  save();
  return OC_MBX_SUCCESS;
}

// Graphics and the efficient cores' L2 exist only if the board has them. The default case also
// rejects domain numbers that would index past the record table.
bool OcMailbox::domainPresent(uint8_t domain) const {
  switch (domain) {
    case OC_DOMAIN_CORE:
    case OC_DOMAIN_RING:
    case OC_DOMAIN_SYSTEM_AGENT: return true;
    case OC_DOMAIN_GT: return gt_.present();
    case OC_DOMAIN_L2_ATOM: return machine_.cpu().efficientCores() != 0;
    default: return false;
  }
}

// Graphics needs its own source, since RatioRegisters::fusedRatio answers 0 for that domain.
uint8_t OcMailbox::fusedRatio(uint8_t domain) const {
  return domain == OC_DOMAIN_GT ? gt_.rp0() : ratios_.fusedRatio(domain);
}

uint32_t OcMailbox::capabilities(uint8_t domain) const {
  uint32_t limit = domain == OC_DOMAIN_GT ? gt_.ratioCeiling() : ratios_.ratioCeiling(domain);
  // The default mask is 0x27, bits 0, 1, 2 and 5. Clearing bit 2 makes it 0x23: the ring then
  // reports no ratio limit and no ratio support, but keeps both voltage flags. A domain with a
  // ceiling of 0 is treated the same way whatever its bit says.
  bool ratioOc = limit != 0 && (ratioOcDomains_ >> domain & 1);
  return (ratioOc ? limit & OC_CAP_MAX_RATIO_LIMIT_MASK : 0) | (ratioOc ? OC_CAP_RATIO_OC_SUPPORTED : 0) |
         OC_CAP_VOLTAGE_OVERRIDES_SUPPORTED | OC_CAP_VOLTAGE_OFFSET_SUPPORTED;
}

uint8_t OcMailbox::refuse(uint8_t command, uint8_t code, const char* why) {
  char text[96];
  std::snprintf(text, sizeof text, "oc mailbox command 0x%02X refused (0x%02X): %s", command, code, why);
  machine_.event(text);
  return code;
}

void OcMailbox::save() { machine_.state().saveRecord(kMailboxState, state_); }

std::string OcMailbox::summary() const {
  if (staysBusy_) return "MSR 0x150, stays busy";
  return "MSR 0x150, " + std::to_string(latencyMs_) + " ms per command" +
         (avxOffsetSupported_ ? "" : ", no AVX offset");
}

}  // namespace board
