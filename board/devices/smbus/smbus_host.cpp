/*
 * Turns register writes into bus transactions and replays their timing through status reads. A
 * control write with START runs the whole transfer on the bus at once, but its outcome and read
 * byte stay parked in state_ while reads of SMBHSTSTS count down the remaining polls. finish()
 * then publishes both, and every ending, be it normal, timed out or killed, passes through it. The
 * firmware entry points go straight to the bus and share only the in-use semaphore and the busy
 * check with software.
 */
#include "board/devices/smbus/smbus_host.h"

#include <algorithm>
#include <cstdio>

namespace board {

using namespace smbus;

namespace {
// SMBHSTSTS_HOST_BUSY is absent, so a status write cannot end a running transaction.
constexpr uint8_t kStatusWriteClear = SMBHSTSTS_INTR | SMBHSTSTS_DEV_ERR | SMBHSTSTS_BUS_ERR | SMBHSTSTS_FAILED |
                                      SMBHSTSTS_SMBALERT_STS | SMBHSTSTS_INUSE_STS | SMBHSTSTS_BYTE_DONE_STS;
}

void SmbusHost::reset() {
  // Cancel while the id is still known: the assignment below wipes it, and a left-over event would
  // time out a later transaction.
  if (state_.timeout) clock_.cancel(state_.timeout);
  state_ = State{};
}

uint8_t SmbusHost::read(uint16_t offset) {
  switch (offset) {
    case SMBHSTSTS: {
      // With busyPolls at 2, the first two reads take pollsLeft from 2 to 0 and still show busy;
      // the third finishes here and returns the outcome. A hung transaction also has pollsLeft at
      // 0, hence the separate test.
      if (state_.busy && !state_.hung && state_.pollsLeft == 0) finish();
      if (state_.busy && state_.pollsLeft > 0) --state_.pollsLeft;
      uint8_t value = state_.sts;
      if (state_.firmwareHolds) value |= SMBHSTSTS_INUSE_STS;
      if (state_.firmwareRunning) value |= SMBHSTSTS_HOST_BUSY;
      // Reading the semaphore while it is free takes it.
      if (!state_.firmwareHolds) state_.sts |= SMBHSTSTS_INUSE_STS;
      return value;
    }
    case SMBHSTCNT: return state_.cnt;
    case SMBHSTCMD: return state_.cmd;
    case SMBHSTADD: return state_.add;
    case SMBHSTDAT0: return state_.dat0;
    case SMBHSTDAT1: return state_.dat1;
    case SMBAUXCTL: return state_.auxctl;
    default: return 0;
  }
}

void SmbusHost::write(uint16_t offset, uint8_t value) {
  switch (offset) {
    // Write 1 to clear: zeros leave their bits alone, and writing SMBHSTSTS_INUSE_STS gives the
    // semaphore back.
    case SMBHSTSTS: state_.sts &= uint8_t(~(value & kStatusWriteClear)); break;
    case SMBHSTCNT:
      // START is a trigger and reads back as 0; KILL stays set until software clears it.
      state_.cnt = value & uint8_t(~SMBHSTCNT_START);
      // KILL wins when both bits are written together, so such a write starts nothing.
      if (value & SMBHSTCNT_KILL) {
        kill();
      } else if ((value & SMBHSTCNT_START) && !state_.busy && !state_.firmwareRunning) {
        start();
      }
      break;
    case SMBHSTCMD: state_.cmd = value; break;
    case SMBHSTADD: state_.add = value; break;
    case SMBHSTDAT0: state_.dat0 = value; break;
    case SMBHSTDAT1: state_.dat1 = value; break;
    case SMBAUXCTL: state_.auxctl = value & (SMBAUXCTL_CRC | SMBAUXCTL_E32B); break;
  }
}

SmbusFault SmbusHost::faultFor(uint64_t transaction) const {
  if (config_.fault == SmbusFault::None) return SmbusFault::None;
  bool listed = config_.faultAt.empty() ||
                std::find(config_.faultAt.begin(), config_.faultAt.end(), transaction) != config_.faultAt.end();
  return listed ? config_.fault : SmbusFault::None;
}

void SmbusHost::start() {
  uint64_t number = ++state_.transactions;
  SmbusFault fault = faultFor(number);
  state_.busy = true;
  state_.sts |= SMBHSTSTS_HOST_BUSY;
  state_.readDone = false;
  state_.readData = 0;
  state_.hung = fault == SmbusFault::Hang;
  // A hang never reaches the bus. Its outcome is set now for timeOut() to post; kill() replaces
  // it.
  if (state_.hung) {
    state_.outcome = SMBHSTSTS_DEV_ERR;
    notify(number);
    if (config_.timeoutMs) state_.timeout = clock_.after(config_.timeoutMs, [this] { timeOut(); });
    return;
  }
  // The outcome must be known before notify(), which copies it for the observers.
  state_.outcome = transfer(fault);
  notify(number);
  state_.pollsLeft = config_.busyPolls;
  // With busyPolls at 0 the transaction is over before the control write returns.
  if (state_.pollsLeft == 0) finish();
}

uint8_t SmbusHost::transfer(SmbusFault fault) {
  switch (fault) {
    case SmbusFault::DeviceError: return SMBHSTSTS_DEV_ERR;
    case SmbusFault::BusError: return SMBHSTSTS_BUS_ERR;
    case SmbusFault::Failed: return SMBHSTSTS_FAILED;
    default: break;
  }
  // Only the byte-data protocols are wired to the bus; others end as an invalid command.
  if ((state_.cnt & SMBHSTCNT_SMB_CMD_MASK) != SMBHSTCNT_BYTE_DATA) return SMBHSTSTS_DEV_ERR;
  // The low bit of the register is the direction: 0x41 gives address 0x20.
  uint8_t address = state_.add >> 1;
  bool acked = false;
  if (std::find(config_.nack.begin(), config_.nack.end(), address) == config_.nack.end()) {
    if (state_.add & SMBHSTADD_READ) {
      acked = bus_.readByte(address, state_.cmd, state_.readData);
      // A read that is not acknowledged leaves readDone false, so finish() keeps the old dat0.
      state_.readDone = acked;
    } else {
      acked = bus_.writeByte(address, state_.cmd, state_.dat0);
    }
  }
  return acked ? SMBHSTSTS_INTR : SMBHSTSTS_DEV_ERR;
}

void SmbusHost::notify(uint64_t number) const {
  bool read = state_.add & SMBHSTADD_READ;
  // dat0 still holds its old byte during a read, so the data comes from readData. The status lacks
  // the SMBHSTSTS_INTR that finish() may add to an error.
  SmbusTransfer t{number,        uint8_t(state_.add >> 1), read, state_.cmd, read ? state_.readData : state_.dat0,
                  state_.outcome};
  for (const auto& o : observers_) o(t);
}

void SmbusHost::timeOut() {
  // This event has already fired; clearing its id keeps finish() from cancelling it.
  state_.timeout = 0;
  char text[64];
  std::snprintf(text, sizeof text, "smbus transaction to 0x%02x timed out", state_.add >> 1);
  events_(text);
  finish();
}

void SmbusHost::finish() {
  if (state_.timeout) clock_.cancel(state_.timeout);
  state_.timeout = 0;
  uint8_t outcome = state_.outcome;
  if ((outcome & SMBHSTSTS_ERROR_MASK) && config_.errorSetsIntr) outcome |= SMBHSTSTS_INTR;
  // Software sees the byte only now, and it replaces anything written to dat0 in the meantime.
  if (state_.readDone) state_.dat0 = state_.readData;
  state_.busy = false;
  state_.hung = false;
  state_.pollsLeft = 0;
  // The outcome is merged in, so the semaphore and any status bits not yet cleared survive.
  state_.sts = uint8_t((state_.sts & ~SMBHSTSTS_HOST_BUSY) | outcome);
}

// Drops a read's byte, but cannot undo a write, which reached the bus in start(). When idle it
// posts nothing.
void SmbusHost::kill() {
  if (!state_.busy) return;
  state_.outcome = SMBHSTSTS_FAILED;
  state_.readDone = false;
  finish();
}

bool SmbusHost::firmwareClaim() {
  if (inUse() || state_.busy) return false;
  state_.sts |= SMBHSTSTS_INUSE_STS;
  return true;
}

// Clears the bit whoever set it, so call it only after a successful firmwareClaim().
void SmbusHost::firmwareRelease() { state_.sts &= uint8_t(~SMBHSTSTS_INUSE_STS); }

void SmbusHost::firmwareOccupy(bool running) {
  // Kept apart from sts, which software can clear; firmwareVacate() uncovers whatever sts holds by
  // then.
  state_.firmwareHolds = true;
  state_.firmwareRunning = running;
}

void SmbusHost::firmwareVacate() { state_.firmwareHolds = state_.firmwareRunning = false; }

// Uses no host registers, transaction number, configured fault or observer. False means either a
// refused claim or no acknowledge.
bool SmbusHost::firmwareReadByte(uint8_t address, uint8_t command, uint8_t& value) {
  if (!firmwareClaim()) return false;
  bool acked = bus_.readByte(address, command, value);
  firmwareRelease();
  return acked;
}

bool SmbusHost::firmwareWriteByte(uint8_t address, uint8_t command, uint8_t value) {
  if (!firmwareClaim()) return false;
  bool acked = bus_.writeByte(address, command, value);
  firmwareRelease();
  return acked;
}

}  // namespace board
