// Platform access: buffers of the firmware's or our own, the flash requests' records and the
// variable channel's bounds.
#include <cstring>

#include "board/devices/acpi_pm.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "board_identity.h"
#include "tamarack/internal.h"
#include "tamarack_fixture.h"

using namespace board;

namespace {

const uint16_t* U16(const char16_t* text) { return reinterpret_cast<const uint16_t*>(text); }

using Platform = TamarackTest;

TEST_F(Platform, WithoutKpfbTheLibraryAllocatesItsBuffers) {
  Boot({}, {"acpi.publish_kpfb=0"});
  ASSERT_EQ(flash_channel_open().code, 0u);
  std::vector<uint32_t> sizes;
  for (const auto& a : Of(AccessKind::Alloc)) sizes.push_back(a.width);
  // The FADT copy of the search, the four secure buffers, the data buffer and parameter block.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 512, 256, 0x10000, 256, 0x20000, 17}));
  Mark();
  flash_channel_close();
  std::vector<uint32_t> freed;
  for (const auto& a : Of(AccessKind::Free)) freed.push_back(a.width);
  EXPECT_EQ(freed, (std::vector<uint32_t>{0x20000, 17}));
  // With the record, nothing is allocated for the flash service.
  Boot();
  ASSERT_EQ(flash_channel_open().code, 0u);
  EXPECT_EQ(Of(AccessKind::Alloc).size(), 1u);  // the FADT copy only
  flash_channel_close();
}

TEST_F(Platform, RefusedMappingsAndAllocations) {
  for (const char* knob : {"memory.fail_map_at=0xFF000000", "memory.fail_alloc_nth=2"}) {
    Boot({}, {"acpi.publish_kpfb=0", knob});
    STATUS status = flash_channel_open();
    EXPECT_EQ(status.code, ZUNA_ERR_PLATFORM) << knob;
    EXPECT_STREQ(status.message, "Driver shell error.");
    EXPECT_EQ(b->machine().openMappings(), 0u) << knob;
  }
}

TEST_F(Platform, RequestRecordsAndClearNv) {
  Boot();
  ASSERT_EQ(flash_channel_open().code, 0u);
  Bytes zeroSum(4096, 0);
  EXPECT_EQ(flash_checksum(zeroSum.data(), 4096), 0xFFFFFFFFu);
  uint32_t words[2] = {0x80000000, 0x80000001};
  EXPECT_EQ(flash_checksum(reinterpret_cast<uint8_t*>(words), 8), ~1u);

  flash_callback_record = {1, 2, 3, 4, 5};
  Mark();
  EXPECT_EQ(flash_clear_nv(), FLASH_SERVED_OK);
  EXPECT_EQ(flash_callback_record.offset, 2u);
  EXPECT_EQ(flash_callback_record.command, 5);
  auto smis = Smis();
  ASSERT_EQ(smis.size(), 1u);
  EXPECT_EQ(smis[0].value, SMI_FLASH_READ);
  EXPECT_EQ(smis[0].registers[board::REG_EBX], FW_FLASH_PARAMS_ADDRESS);
  for (const auto& a : Of(AccessKind::PortWrite)) EXPECT_NE(a.address, board::FLASH_COMMAND_PORT);
  EXPECT_EQ(0, std::memcmp(flash_data_buffer(), "ClearNV", 8));
  flash_channel_close();
}

TEST_F(Platform, VariableChannelBounds) {
  Boot();
  Guid guid = guidFromText("C61C31A3-CB5D-46DD-9FE5-8A82BBC72483");
  ASSERT_TRUE(b->firmware().variables().set(u"Probe", guid, 7, Bytes(64, 0x5A)));
  ASSERT_TRUE(var_channel_open());
  // A smaller buffer is refused with the firmware's size; nothing lands in it.
  uint8_t small[8] = {};
  uint64_t size = 4;
  uint32_t attributes = 0;
  EXPECT_EQ(get_firmware_variable(U16(u"Probe"), guid.data(), &attributes, &size, small), 0x8000000000000005ull);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(Bytes(small, small + 8), Bytes(8, 0));
  Bytes whole(80, 0);
  size = whole.size();
  EXPECT_EQ(get_firmware_variable(U16(u"Probe"), guid.data(), &attributes, &size, whole.data()), 0u);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(attributes, 7u);
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 65), [] {
    Bytes v(64, 0x5A);
    v.push_back(0);
    return v;
  }());
  EXPECT_EQ(get_firmware_variable(U16(u"Absent"), guid.data(), nullptr, &size, small), 0x800000000000000Eull);
  EXPECT_EQ(get_firmware_variable(nullptr, guid.data(), nullptr, &size, small), VAR_INVALID_PARAMETER);
  EXPECT_EQ(get_firmware_variable(U16(u"Probe"), guid.data(), nullptr, nullptr, small), VAR_INVALID_PARAMETER);
  EXPECT_EQ(set_firmware_variable(U16(u"Probe"), guid.data(), 7, 1, nullptr), VAR_INVALID_PARAMETER);
  // A name longer than the 512-byte name buffer is cut to what it holds with a terminator.
  std::u16string longName(600, u'N');
  uint8_t one = 1;
  set_firmware_variable(U16(longName.c_str()), guid.data(), 7, 1, &one);
  const char16_t* sent = reinterpret_cast<const char16_t*>(b->machine().memory().bytesAt(FW_VAR_NAME_ADDRESS, 512));
  EXPECT_EQ(std::u16string(sent), std::u16string(255, u'N'));
  EXPECT_TRUE(var_channel_close());
  EXPECT_EQ(b->machine().openMappings(), 0u);
  // The command block's address rides in ESI.
  auto smis = Smis(SMI_VARIABLE_SERVICE);
  ASSERT_FALSE(smis.empty());
  EXPECT_EQ(smis[0].registers[board::REG_ESI], FW_VAR_COMMAND_ADDRESS);
}

// A variable longer than the firmware takes is cut, and the firmware is told the size it got.
TEST_F(Platform, LongVariableIsCutToWhatTheFirmwareReceives) {
  Boot();
  Guid guid = guidFromText("C61C31A3-CB5D-46DD-9FE5-8A82BBC72483");
  Bytes data(0x1B000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 4096);
  ASSERT_TRUE(var_channel_open());
  EXPECT_EQ(set_firmware_variable(U16(u"Long"), guid.data(), 7, data.size(), data.data()), 0u);
  EXPECT_TRUE(var_channel_close());
  UefiVariable* v = b->firmware().variables().find(u"Long", guid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, Bytes(data.begin(), data.begin() + 0x1A000));
}

}  // namespace

namespace {

TEST(DataExports, DescribeThisBoard) {
  EXPECT_STREQ(ZUNA_mb, board_identity::MODEL_NAME);
  EXPECT_STREQ(ZUNA_Model_String, board_identity::MODEL_STRING);
  EXPECT_STREQ(ZUNA_customer, "VEXA");
  EXPECT_STREQ(ZUNA_major_version, "01");
  EXPECT_STREQ(ZUNA_minor_version, "04");
  EXPECT_EQ(std::strlen(ZUNA_date), 10u);
  EXPECT_EQ(ZUNA_flash_size, 0x1000000u);
  EXPECT_EQ(ZUNA_pmbase, board::PMBASE);
  EXPECT_EQ(ZUNA_product, 0);
  EXPECT_EQ(ZUNA_boot_block_version, 0u);
  EXPECT_EQ(ZUNA_check_bios_sw_version(), 4u);
}

}  // namespace
