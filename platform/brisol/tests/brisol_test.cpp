#include "brisol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisol_native.h"

namespace {

std::vector<std::string> calls;
void BRISOL_CALLBACK_CONV describeA(void*) { calls.push_back("describe A"); }
void BRISOL_CALLBACK_CONV getA(void*) { calls.push_back("get A"); }
void BRISOL_CALLBACK_CONV setA(void*) { calls.push_back("set A"); }
void BRISOL_CALLBACK_CONV describeB(void*) { calls.push_back("describe B"); }

}  // namespace

TEST(Brisol, HostCallsTheCallbacksOfEachItemInRegistrationOrder) {
  brisol::reset();
  calls.clear();
  EXPECT_EQ(Register(describeA, getA, setA), 1u);
  EXPECT_EQ(Register(describeB, getA, setA), 1u);
  EXPECT_EQ(Register(nullptr, getA, setA), 0u);
  ASSERT_EQ(Brisol_ItemCount(), 2u);
  int record = 0;
  EXPECT_EQ(Brisol_Describe(1, &record), 1u);
  EXPECT_EQ(Brisol_GetItem(0, &record), 1u);
  EXPECT_EQ(Brisol_SetItem(0, &record), 1u);
  EXPECT_EQ(Brisol_Describe(0, &record), 1u);
  EXPECT_EQ(Brisol_GetItem(2, &record), 0u);   // no such item
  EXPECT_EQ(Brisol_Describe(0, nullptr), 0u);  // no record to fill
  EXPECT_EQ(calls, (std::vector<std::string>{"describe B", "get A", "set A", "describe A"}));
}
