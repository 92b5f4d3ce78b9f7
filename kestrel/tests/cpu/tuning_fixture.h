#pragma once
// The catalogue loaded on a board with scenario knobs, with the regulator transfers the bus saw
// (software only: the firmware's own pass through the controller's firmware path).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/firmware/variable_store.h"
#include "kestrel/cpu/cpu_catalogue.h"
#include "kestrel/items/chain.h"
#include "kestrel/items/graphics_flags.h"
#include "kestrel/tests/item_calls.h"
#include "kestrel/tests/items/catalogue_fixture.h"
#include "regs/smbus_regs.h"
#include "regs/vr_regs.h"

struct Transfer {
  uint8_t address;
  bool read;
  uint8_t command, data;
  bool operator==(const Transfer&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Transfer& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%s 0x%02X[0x%02X] 0x%02X", t.read ? "R" : "W", t.address, t.command, t.data);
  return out << text;
}
inline Transfer R(uint8_t address, uint8_t command, uint8_t data) { return {address, true, command, data}; }
inline Transfer W(uint8_t address, uint8_t command, uint8_t data) { return {address, false, command, data}; }

struct TuningTest : CatalogueTest {
  explicit TuningTest(std::vector<std::string> settings = {}) : CatalogueTest(std::move(settings)) {
    b.smbus().host().observe([this](const board::SmbusTransfer& t) {
      if (!(t.status & smbus::SMBHSTSTS_ERROR_MASK)) transfers.push_back({t.address, t.read, t.command, t.data});
      if (t.address == vr::VR_SMBUS_ADDRESS) regulatorLockStates.push_back(SoftwareHoldsLock());
    });
  }
  std::vector<Transfer> transfers;
  std::vector<bool> regulatorLockStates;  // at each transfer to the regulator: software held the lock

  void TearDown() override {
    kestrel::IGD_OR_OGD = 1;
    CatalogueTest::TearDown();
  }

  void Load() {
    CatalogueTest::Load();
    Clear();
  }
  void Clear() {
    transfers.clear();
    regulatorLockStates.clear();
  }

  bool SoftwareHoldsLock() {
    uint32_t word = __atomic_load_n(b.firmware().acpi().globalLockWord(), __ATOMIC_SEQ_CST);
    return (word & board::GLOBAL_LOCK_OWNED) && b.firmware().lock().phase() != board::GlobalLockAgent::Phase::Holding;
  }
  bool LockFree() { return !(__atomic_load_n(b.firmware().acpi().globalLockWord(), __ATOMIC_SEQ_CST) & 3u); }

  static ITEM_STATUS Get(kestrel::C_ITEM* item) { return CallGetItem(item); }
  static ITEM_STATUS Set(kestrel::C_ITEM* item, int32_t value, uint32_t operation) {
    return CallSetItem(item, value, operation);
  }
  static ITEM_INFO Info(kestrel::C_ITEM* item) {
    ITEM_INFO info{};
    item->GetInfo(&info);
    return info;
  }
  std::vector<uint8_t>& Ocmr() {
    board::UefiVariable* v =
        b.firmware().variables().find(u"VARSTORE_OCMR_SETTINGS_NAME", board::guidFromText(board::OCMR_GUID));
    EXPECT_NE(v, nullptr);
    static std::vector<uint8_t> none;
    return v ? v->data : none;
  }
  // Transactions software started through the host's ports since the log mark, as the access log has them.
  size_t StartedTransactions(size_t mark) {
    size_t n = 0;
    for (const board::Access& a : b.machine().log().of(board::AccessKind::PortWrite, mark))
      n += a.address == smbus::SMBUS_DEFAULT_BASE + smbus::SMBHSTCNT && (a.value & smbus::SMBHSTCNT_START);
    return n;
  }
  uint8_t Vr(uint8_t command) { return b.vrController().reg(command); }
  void SetVr(uint8_t command, uint8_t value) { ASSERT_TRUE(b.vrController().writeByte(command, value)); }
  // The next software transaction (and only it) meets a device error; needs smbus.fault=dev_err.
  void FailNextTransfer(uint64_t after = 0) {
    ASSERT_EQ(b.machine().knobs().set("smbus.fault_at", std::to_string(b.smbus().host().transactions() + 1 + after)),
              "");
  }
};
