#pragma once
// The SMBus host interface engine: the registers behind the controller's I/O base, running one
// transaction at a time on the bus. The PCI function around it (smbus_controller.h) places it in
// I/O space; this part knows nothing of PCI.
//
// A started transaction keeps SMBHSTSTS_HOST_BUSY set for a number of status reads, as the real
// controller does for the microseconds the transfer takes, then posts its outcome. A transaction
// that hangs (a slave stretching the clock) ends with a device time-out once the board's clock
// has moved on by the time-out, or when software kills it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/devices/smbus/smbus_bus.h"
#include "board/machine/clock.h"
#include "regs/smbus_regs.h"

namespace board {

// Faults a transaction can meet, chosen by the controller's knobs.
enum class SmbusFault { None, DeviceError, BusError, Failed, Hang };

struct SmbusHostConfig {
  uint32_t busyPolls = 2;                         // status reads that still see HOST_BUSY after a start
  uint32_t timeoutMs = smbus::SMBUS_TTIMEOUT_MS;  // a hung transaction's device time-out; 0: it hangs until killed
  bool errorSetsIntr = true;                      // an error is posted together with SMBHSTSTS_INTR
  SmbusFault fault = SmbusFault::None;
  std::vector<uint64_t> faultAt;  // transaction numbers (1 = first since power-on); empty: all
  std::vector<uint64_t> nack;     // 7-bit addresses that do not acknowledge
};

// One transaction software started through the host interface, as the bus saw it.
struct SmbusTransfer {
  uint64_t number;  // 1 = first since power-on
  uint8_t address;  // 7-bit
  bool read;
  uint8_t command;
  uint8_t data;    // written, or read when acknowledged
  uint8_t status;  // the outcome bits, posted once the transaction ends
};

class SmbusHost {
 public:
  using Observer = std::function<void(const SmbusTransfer&)>;

  using EventSink = std::function<void(std::string)>;
  SmbusHost(Clock& clock, SmbusBus& bus, const SmbusHostConfig& config, EventSink events)
      : clock_(clock), bus_(bus), config_(config), events_(std::move(events)) {}

  void reset();
  // offset is relative to the I/O base; byte registers.
  uint8_t read(uint16_t offset);
  void write(uint16_t offset, uint8_t value);

  // The firmware as a second master (SMM code reaches the controller without the driver, so
  // nothing of this shows in the access log). It takes the in-use semaphore the way software
  // does; false when the semaphore is taken or a transaction is running.
  bool firmwareClaim();
  void firmwareRelease();
  // The firmware keeps the host for a while (SMM code mid-sequence): the semaphore reads as taken
  // whatever software writes, and with running set its own transaction shows as HOST_BUSY and a
  // start from software is ignored.
  void firmwareOccupy(bool running);
  void firmwareVacate();
  bool firmwareReadByte(uint8_t address, uint8_t command, uint8_t& value);
  bool firmwareWriteByte(uint8_t address, uint8_t command, uint8_t value);

  // Called as each software transaction is started, so that another agent (the firmware with
  // the ACPI global lock, for one) can check what it holds at that moment.
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

  uint8_t status() const { return state_.sts; }
  bool inUse() const { return state_.firmwareHolds || (state_.sts & smbus::SMBHSTSTS_INUSE_STS) != 0; }
  bool busy() const { return state_.busy; }
  uint64_t transactions() const { return state_.transactions; }

 private:
  struct State {
    uint8_t sts = 0, cnt = 0, cmd = 0, add = 0, dat0 = 0, dat1 = 0, auxctl = 0;
    bool busy = false;
    bool hung = false;  // never completes by itself
    bool firmwareHolds = false;
    bool firmwareRunning = false;
    uint32_t pollsLeft = 0;
    uint8_t outcome = 0;   // status bits posted when the transaction ends
    uint8_t readData = 0;  // the byte a read brings back
    bool readDone = false;
    Clock::EventId timeout = 0;
    uint64_t transactions = 0;
  };

  void start();
  SmbusFault faultFor(uint64_t transaction) const;
  uint8_t transfer(SmbusFault fault);  // runs the protocol on the bus; returns the status to post
  void notify(uint64_t number) const;
  void timeOut();
  void finish();
  void kill();

  Clock& clock_;
  SmbusBus& bus_;
  const SmbusHostConfig& config_;
  EventSink events_;
  State state_;
  std::vector<Observer> observers_;
};

}  // namespace board
