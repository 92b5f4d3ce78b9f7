// What reaches the firmware from outside, made of random bytes: request blocks behind every
// SMI it serves and the stored variable file. Nothing may crash, read or write out of bounds
// (the sanitizers watch), or change the flash through anything but a well-formed request.
#include <gtest/gtest.h>

#include <random>

#include "board/board.h"
#include "board/tests/firmware_driver.h"

using namespace board;
using namespace board::test;

namespace {

// Addresses a random request tends to name: the firmware's buffers, their edges, the flash
// window, unclaimed space, or anything at all.
uint32_t anAddress(std::mt19937& rng) {
  static const uint32_t interesting[] = {uint32_t(RAMB_ADDRESS),
                                         FW_VAR_COMMAND_ADDRESS,
                                         FW_VAR_HEADER_ADDRESS,
                                         FW_VAR_NAME_ADDRESS,
                                         FW_VAR_DATA_ADDRESS,
                                         FW_FLASH_DATA_ADDRESS,
                                         FW_FLASH_PARAMS_ADDRESS,
                                         FW_CHUNK_DATA_ADDRESS,
                                         uint32_t(FLASH_BASE),
                                         0xFFFFFFF0u,
                                         0x7FFFFFF0u,
                                         0x80000000u,
                                         uint32_t(DRIVER_POOL_BASE + DRIVER_POOL_SIZE - 8),
                                         0};
  if (rng() % 4 == 0) return uint32_t(rng());
  return interesting[rng() % (sizeof interesting / sizeof interesting[0])] + uint32_t(rng() % 16);
}

void scribble(Machine& m, uint64_t physical, uint32_t size, std::mt19937& rng) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(rng());
  // Fields that hold addresses get addresses the firmware might follow.
  for (uint32_t at = 0; at + 4 <= size; at += 4)
    if (rng() % 3 == 0) putLe32(&bytes[at], anAddress(rng));
  writePhysical(m, physical, bytes.data(), size);
}

}  // namespace

TEST(FirmwareFuzz, RandomRequestsBehindEverySmi) {
  Board b({.settings = {"flash.fail_write_nth=7"}});
  Machine& m = b.machine();
  std::mt19937 rng(12345);
  const uint8_t values[] = {SMI_VARIABLE_MAILBOX,     SMI_VARIABLE_SERVICE, SMI_FLASH_BEGIN, SMI_FLASH_READ,
                            SMI_FLASH_ERASE,          SMI_FLASH_WRITE,      SMI_FLASH_END,   SMI_SECURE_QUERY,
                            SMI_SECURE_CAPSULE_CHUNK, SMI_SECURE_VERIFY};
  for (int round = 0; round < 3000; ++round) {
    scribble(m, RAMB_ADDRESS, MAILBOX_REQUEST_SIZE, rng);
    scribble(m, FW_VAR_COMMAND_ADDRESS, 128, rng);
    scribble(m, FW_VAR_HEADER_ADDRESS, 128, rng);
    scribble(m, FW_FLASH_PARAMS_ADDRESS, sizeof(FlashParams), rng);
    scribble(m, FW_CHUNK_REQUEST_ADDRESS, 256, rng);
    // The variable service only answers its own code; give it one now and then.
    if (rng() % 2) writePhysical(m, FW_VAR_COMMAND_ADDRESS, "\xEF", 1);
    std::array<uint32_t, 7> regs{};
    for (auto& r : regs) r = rng() % 2 ? anAddress(rng) : uint32_t(rng());
    raiseSmi(m, values[rng() % sizeof values], regs);
  }
  // Whatever happened, the store still saves and loads whole.
  std::vector<UefiVariable> back;
  EXPECT_TRUE(VariableStore::deserialize(VariableStore::serialize(b.firmware().variables().all()), back));
}

TEST(FirmwareFuzz, RandomlyDamagedVariableFilesAreRejectedOrReadWhole) {
  std::vector<uint8_t> good = VariableStore::serialize(VariableStore::defaults());
  std::mt19937 rng(777);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = good;
    for (int flips = 1 + int(rng() % 8); flips > 0; --flips) bytes[rng() % bytes.size()] = uint8_t(rng());
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    std::vector<UefiVariable> out;
    if (VariableStore::deserialize(bytes, out)) {
      EXPECT_EQ(VariableStore::serialize(out), bytes);
    }
  }
}
