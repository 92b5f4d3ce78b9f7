// The dashboard's list of items over the simulated board: requests that wait for the board share
// the read that began after they came, and no request is answered with a read older than itself.
#include "tools/kestrel/serve/board_items.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "board/board.h"
#include "halvek_board.h"

namespace {

using kestrel_serve::BoardItems;
using nlohmann::json;

class ItemList : public ::testing::Test {
 protected:
  void SetUp() override {
    halvek::attach(board_);
    std::string error;
    ASSERT_TRUE(kestrel_tool::LoadCatalogue(false, registrar_, error)) << error;
    items_.emplace(registrar_);
  }
  void TearDown() override { halvek::detach(); }

  // The processor's registers read since MARK (the mailboxes, the ratios and their limits): each
  // read of the list reads the same ones.
  size_t MsrReadsSince(size_t mark) { return board_.machine().log().count(board::AccessKind::MsrRead, mark); }
  size_t Mark() { return board_.machine().log().mark(); }

  static json ValueOf(const json& list, const std::string& name) {
    for (const json& item : list)
      if (item["name"] == name) return item["value"];
    return nullptr;
  }

  board::Board board_{board::BoardOptions{}};
  kestrel_tool::Registrar registrar_{};
  std::optional<BoardItems> items_;
};

TEST_F(ItemList, RequestsThatWaitedForTheBoardShareOneReadAndLaterOnesReadAgain) {
  items_->List();
  size_t mark = Mark();
  json alone = items_->List();
  size_t oneRead = MsrReadsSince(mark);
  ASSERT_GT(oneRead, 10u);

  // Three requests come while the board is busy (an update, another request): they wait, then
  // the board is read once for all of them.
  std::vector<json> answers(3);
  std::vector<std::thread> clients;
  {
    std::lock_guard<std::mutex> busy(items_->Lock());
    for (json& answer : answers) clients.emplace_back([this, &answer] { answer = items_->List(); });
    while (items_->ListRequests() < 2 + answers.size()) std::this_thread::yield();
    mark = Mark();
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(MsrReadsSince(mark), oneRead);
  for (const json& answer : answers) EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(answers[0].size(), alone.size());

  // One that comes after that read is read anew, and sees a change made in between.
  json set = items_->Set("Fast Boot", "Auto", ITEM_OP_SAVE).body;
  ASSERT_EQ(set["option"], "Auto") << set.dump();
  mark = Mark();
  json after = items_->List();
  EXPECT_EQ(MsrReadsSince(mark), oneRead);
  EXPECT_EQ(ValueOf(after, "Fast Boot"), set["value"]);
  EXPECT_NE(ValueOf(after, "Fast Boot"), ValueOf(answers[0], "Fast Boot"));
}

}  // namespace
