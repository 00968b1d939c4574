// Every handler of the table refuses a NULL record and a question ID that is not its own
// before it does anything.
#include "setup/questions/handler_table.h"

#include <gtest/gtest.h>

#include <set>

#include "common/globals.h"
#include "sim/platform.h"

namespace setup {
namespace {

TEST(QuestionHandlerTable, EveryHandlerRefusesANullRecordAndAForeignQuestion) {
  sim::Platform p;  // nothing installed: a handler that went further would fail differently
  BindSystemTable(p.SystemTable());
  std::set<UINT64> tableIds;
  for (const QuestionHandlerRow &row : kQuestionHandlerTable) tableIds.insert(row.QuestionId);
  std::set<UINT64> foreign = tableIds;
  foreign.insert({0x0000, 0x0FFF, 0x1000, 0x100F, 0x2001, 0x3000, 0xF000, 0xFFFF});
  size_t checked = 0;
  for (const QuestionHandlerRow &row : kQuestionHandlerTable) {
    SCOPED_TRACE(::testing::Message() << "row of question 0x" << std::hex << row.QuestionId);
    std::set<UINT64> own;
    for (const QuestionHandlerRow &other : kQuestionHandlerTable)
      if (other.Handler == row.Handler) own.insert(other.QuestionId);
    EXPECT_EQ(row.Handler(nullptr), EFI_INVALID_PARAMETER);
    for (UINT64 id : foreign) {
      if (own.count(id)) continue;
      SetupCallbackRecord record{};
      record.Action = row.DispatchAction;
      record.QuestionId = static_cast<EFI_QUESTION_ID>(id);
      EXPECT_EQ(row.Handler(&record), EFI_INVALID_PARAMETER) << "given 0x" << std::hex << id;
      ++checked;
    }
  }
  // 33 IDs per row less its own: the two tags, the two restore rows, five MUD fields,
  // sixteen single rows.
  EXPECT_EQ(checked, 25u * 33 - (2 * 2 + 2 * 2 + 5 * 5 + 16)) << "every foreign ID of every row";
  EXPECT_TRUE(p.Resets().empty());
  EXPECT_EQ(p.memory().OutstandingCount(), 0u);
  BindSystemTable(nullptr);
}

}  // namespace
}  // namespace setup
