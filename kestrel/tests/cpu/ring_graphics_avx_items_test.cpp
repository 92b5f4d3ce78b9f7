// The ring, graphics and AVX items on the processor's model: their ranges from the part, the
// MSR, mailbox and register traffic of each write, the stored graphics ratio, and what the items
// do when the processor lacks the feature.
#include "kestrel/cpu/ring_graphics_avx_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/cpu/gt_registers.h"
#include "board/firmware/acpi_tables.h"
#include "board/firmware/variable_store.h"
#include "kestrel/cpu/cpu_catalogue.h"
#include "kestrel/cpu/oc_mailbox.h"
#include "kestrel/items/graphics_flags.h"
#include "kestrel/tests/cpu/cpu_item_fixture.h"
#include "regs/cpu_regs.h"

using namespace cpu;
using namespace kestrel;

namespace {

struct RatioItemTest : CpuItemTest {
  explicit RatioItemTest(std::vector<std::string> settings = {}) : CpuItemTest(std::move(settings)) {}
  uint64_t Msr(uint32_t index) { return b.machine().cpu().msr(index); }
  uint8_t StoredGraphicsRatio() {
    board::UefiVariable* v =
        b.firmware().variables().find(u"VARSTORE_OCMR_SETTINGS_NAME", board::guidFromText(board::OCMR_GUID));
    return v ? v->data.at(0x32) : 0xEE;
  }
  // Constructor traces of one item, between its "to initialize" and "register" lines.
  std::vector<std::string> BuildTrace(const char* id) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : win32::traceLines()) {
      std::string text = line.substr(0, line.find('\r'));
      if (text == std::string("to initialize item ") + id)
        in = true;
      else if (in && text.find(id) != std::string::npos)
        return out;
      else if (in)
        out.push_back(text);
    }
    return out;
  }
};

struct LockedBinsTest : RatioItemTest {
  LockedBinsTest() : RatioItemTest({"cpu.oc_bins=3"}) {}
};
struct LockedOcTest : RatioItemTest {
  LockedOcTest() : RatioItemTest({"cpu.oc_locked=true"}) {}
};
// A part without integrated graphics, whose ring cannot be overclocked and which takes no AVX
// offset: the graphics and ring items are built but not registered; the AVX offset is registered
// and fails.
struct LackingFeaturesTest : RatioItemTest {
  LackingFeaturesTest()
      : RatioItemTest({"igd.present=false", "cpu.oc_mailbox.ratio_oc_domains=0x21", "cpu.avx_offset_supported=false"}) {
  }
};

}  // namespace

TEST_F(RatioItemTest, ItemsRegisterInCatalogueOrderWithTheirRanges) {
  std::vector<uint32_t> mine;
  const std::vector<uint32_t> ids = {0x03010060, 0x030600FD, 0x03060F0A, 0x030D0012,
                                     0x030D0022, 0x030D0026, 0x030D0028};
  for (const ITEM_INFO& info : Registered())
    if (std::find(ids.begin(), ids.end(), info.id) != ids.end()) mine.push_back(info.id);
  EXPECT_EQ(mine, ids);

  ITEM_INFO ring = Info(g_pCpuCacheRatio);
  EXPECT_EQ(ring.minimum, 8u);
  EXPECT_EQ(ring.count, 85u - 8 + 1) << "a fully unlocked part goes up to its overclocking limit";
  EXPECT_EQ(BuildTrace("030600FD"), (std::vector<std::string>{"C_RING_RATIO_ITEM::Constructor Start...",
                                                              "C_RING_RATIO_ITEM::Constructor End..."}));

  ITEM_INFO gt = Info(g_pCpuGraphicsFrequency);
  EXPECT_EQ(gt.flags, ITEM_FLAG_B27 | ITEM_FLAG_READ_ONLY);
  EXPECT_EQ(gt.defaultValue, 30 - 1);  // the part's highest graphics ratio
  EXPECT_EQ(gt.minimum, 0x02000001u);
  EXPECT_EQ(gt.count, 60u);
  EXPECT_EQ(IGD_OR_OGD, 1);
  std::vector<std::string> gtTrace = BuildTrace("03010060");
  ASSERT_GE(gtTrace.size(), 2u);
  EXPECT_EQ(gtTrace.front(), "GT_RATIO_ITEM::Constructor Start...");
  EXPECT_EQ(gtTrace.back(), "GT_RATIO_ITEM::Constructor End...");

  ITEM_INFO avx = Info(g_pAvxOffset);
  EXPECT_EQ(avx.flags, ITEM_FLAG_B27);
  EXPECT_EQ(avx.count, 31u);
}

TEST_F(LockedBinsTest, RingRangeEndsAtTheFusedRingRatio) {
  EXPECT_EQ(Info(g_pCpuCacheRatio).count, 33u);  // ratios 8 ... 40
}

TEST_F(RatioItemTest, RingRatioSetsBothLimitsAndTheMailbox) {
  struct Case {
    int32_t value;
    uint8_t ratio;
  } cases[] = {{0, 8}, {42, 50}, {77, 85}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Remark();
    EXPECT_EQ(Set(g_pCpuCacheRatio, c.value).status, ITEM_STATUS_DONE);
    EXPECT_EQ(Msr(MSR_RING_RATIO_LIMIT) & 0x7F7F, uint64_t(c.ratio) << 8 | c.ratio);
    EXPECT_EQ(b.ocMailbox().vf(OC_DOMAIN_RING).maxOcRatio, c.ratio);
    EXPECT_EQ(MailboxCommands(), (std::vector<uint8_t>{OC_CMD_GET_VF_SETTINGS, OC_CMD_SET_VF_SETTINGS}));
    EXPECT_EQ(Get(g_pCpuCacheRatio).value, c.value);
  }
  // Outside the range: refused before the hardware is touched, not wrapped into another ratio.
  for (int32_t value : {-1, 78, 256 + 42}) {
    Remark();
    EXPECT_EQ(Set(g_pCpuCacheRatio, value).status, ITEM_STATUS_FAILED) << value;
    EXPECT_TRUE(Log(board::AccessKind::MsrWrite).empty()) << value;
  }
}

TEST_F(LockedOcTest, RingLimitsStayWrittenWhenTheMailboxRefuses) {
  EXPECT_EQ(Set(g_pCpuCacheRatio, 2).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Msr(MSR_RING_RATIO_LIMIT) & 0x7F7F, 10u << 8 | 10);
  EXPECT_EQ(Traced().back(),
            "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x1 ");
  // The AVX offset reports the refusal instead of success.
  EXPECT_EQ(Set(g_pAvxOffset, 3).status, ITEM_STATUS_FAILED);
}

TEST_F(RatioItemTest, GraphicsRatioAppliesStoresOnSaveAndReadsBack) {
  // No mailbox ratio and no request: the part's highest ratio.
  ITEM_STATUS s = Get(g_pCpuGraphicsFrequency);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 29);
  EXPECT_EQ(Traced().back(), "[GT_RATIO_ITEM::GetItem]pStatus->value = 30 ");

  uint8_t stored = StoredGraphicsRatio();
  s = Set(g_pCpuGraphicsFrequency, 39);  // no save: applied, not stored
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 39);
  EXPECT_EQ(s.operation, ITEM_OP_APPLY);
  EXPECT_EQ(b.ocMailbox().vf(OC_DOMAIN_GT).maxOcRatio, 40);
  EXPECT_EQ(b.gtRegisters().request(), 40);
  EXPECT_EQ(StoredGraphicsRatio(), stored);
  EXPECT_EQ(Traced().back(), "[GT_RATIO_ITEM::SetItem]pStatus->value = 27 ");

  s = Set(g_pCpuGraphicsFrequency, 44, ITEM_OP_SAVE);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.operation, ITEM_OP_SAVE | ITEM_OP_APPLY);
  EXPECT_EQ(StoredGraphicsRatio(), 45);
  EXPECT_EQ(Get(g_pCpuGraphicsFrequency).value, 44);

  Remark();
  EXPECT_EQ(Set(g_pCpuGraphicsFrequency, 60).status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(MailboxCommands().empty());
}

// Applied at once; a save the variable did not take still fails the set.
TEST_F(RatioItemTest, GraphicsRatioSaveTheVariableRefusesFails) {
  uint8_t stored = StoredGraphicsRatio();
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(board::RAMB_ADDRESS)), "");
  EXPECT_EQ(Set(g_pCpuGraphicsFrequency, 39, ITEM_OP_SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(b.ocMailbox().vf(OC_DOMAIN_GT).maxOcRatio, 40);
  EXPECT_EQ(StoredGraphicsRatio(), stored);
  EXPECT_EQ(Set(g_pCpuGraphicsFrequency, 39).status, ITEM_STATUS_DONE) << "no save, no variable";
}

TEST_F(RatioItemTest, AvxOffsetIsReadAndWrittenWithOneCommandAndKeepsTheOtherField) {
  // An AVX-512 offset set beforehand stays as it is.
  uint32_t completion = 0;
  ASSERT_EQ(OcMailboxWrite(OC_CMD_AVX_RATIO_OFFSET, 5u << OC_AVX512_RATIO_OFFSET_SHIFT, &completion), 0u);
  Remark();
  ITEM_STATUS s = Set(g_pAvxOffset, 3);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(MailboxCommands(), (std::vector<uint8_t>{OC_CMD_AVX_RATIO_OFFSET, OC_CMD_AVX_RATIO_OFFSET}));
  EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), 3u << OC_AVX2_RATIO_OFFSET_SHIFT | 5u << OC_AVX512_RATIO_OFFSET_SHIFT);
  s = Get(g_pAvxOffset);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 3);
  EXPECT_EQ(Traced().back(), "C_AVX_OFFSET_ITEM::GetItem");

  // 32 would spill into the AVX-512 field.
  Remark();
  EXPECT_EQ(Set(g_pAvxOffset, 32).status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(MailboxCommands().empty());
  EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), 3u << OC_AVX2_RATIO_OFFSET_SHIFT | 5u << OC_AVX512_RATIO_OFFSET_SHIFT);

  // Back to 0 with both offsets 0: the write still reaches the processor.
  ASSERT_EQ(OcMailboxWrite(OC_CMD_AVX_RATIO_OFFSET, OC_AVX_OFFSETS_REPORTED, &completion), 0u);
  ASSERT_EQ(Set(g_pAvxOffset, 4).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Set(g_pAvxOffset, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), 0u);
}

TEST_F(LackingFeaturesTest, GraphicsAndRingAreInternalAndAvxOffsetFails) {
  for (uint32_t id : {0x03010060u, 0x030600FDu}) EXPECT_FALSE(IsRegistered(id)) << std::hex << id;
  for (C_ITEM* item : {g_pCpuGraphicsFrequency, g_pCpuCacheRatio}) {
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(Info(item).flags & ITEM_FLAG_INTERNAL);
  }
  EXPECT_TRUE(IsRegistered(0x03060F0A));
  EXPECT_EQ(Info(g_pAvxOffset).flags, ITEM_FLAG_B27);
  ITEM_STATUS s = CallGetItem(g_pAvxOffset, 7);
  EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
  EXPECT_EQ(s.value, 7);
  EXPECT_EQ(Set(g_pAvxOffset, 3).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), 0u);
  // The constructors stop at the probe that failed.
  std::vector<std::string> gtTrace = BuildTrace("03010060");
  EXPECT_EQ(gtTrace.front(), "GT_RATIO_ITEM::Constructor Start...");
  EXPECT_EQ(std::count(gtTrace.begin(), gtTrace.end(), "GT_RATIO_ITEM::Constructor End..."), 0);
  EXPECT_EQ(BuildTrace("030600FD"), std::vector<std::string>{"C_RING_RATIO_ITEM::Constructor Start..."});
  EXPECT_EQ(IGD_OR_OGD, 0);
  IGD_OR_OGD = 1;
}
