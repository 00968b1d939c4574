/*
 * Drives the registry through its protocol table, as a driver would, and checks look-up order, the
 * table limit and removal. The registry is one static object, so SetUp resets it before each test
 * to keep entries and the cursor from leaking between them.
 */
#include "platform/question_registry/question_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> gRuns;
// Each N yields a distinct function, so comparing pointers tells which registration was handed
// out.
template <int N>
EFI_STATUS EFIAPI Handler(SetupCallbackRecord *) {
  gRuns.push_back(N);
  return EFI_SUCCESS;
}

class QuestionRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetQuestionRegistry(); }
  // The reference stays valid across resets, because a reset assigns into the same static object.
  QuestionHandlerRegistryProtocol &r = platform::QuestionRegistryInstance().Protocol;
};

TEST_F(QuestionRegistryTest, HandsOutEveryHandlerOfAnIdInOrderThenStartsOver) {
  r.RegisterQuestionHandler(7, Handler<1>);
  r.RegisterQuestionHandler(8, Handler<9>);
  r.RegisterQuestionHandler(7, Handler<2>);
  QuestionHandler h = nullptr;
  EXPECT_EQ(r.GetQuestionHandler(7, &h), EFI_VOLUME_FULL);
  EXPECT_EQ(h, Handler<1>);
  EXPECT_EQ(r.GetQuestionHandler(7, &h), EFI_SUCCESS);
  EXPECT_EQ(h, Handler<2>);
  EXPECT_EQ(r.GetQuestionHandler(7, &h), EFI_VOLUME_FULL) << "the next look-up starts from the first";
  EXPECT_EQ(h, Handler<1>);
  // This call comes midway through the look-up for 7 and abandons it, so the next call for 7
  // starts again at Handler<1>.
  EXPECT_EQ(r.GetQuestionHandler(8, &h), EFI_SUCCESS) << "another ID starts its own look-up";
  EXPECT_EQ(h, Handler<9>);
  EXPECT_EQ(r.GetQuestionHandler(7, &h), EFI_VOLUME_FULL);
  EXPECT_EQ(h, Handler<1>);
  EXPECT_EQ(r.GetQuestionHandler(6, &h), EFI_NOT_FOUND);
  EXPECT_EQ(r.GetQuestionHandler(7, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(QuestionRegistryTest, BoundsAndRemoval) {
  EXPECT_EQ(r.RegisterQuestionHandler(1, nullptr), EFI_INVALID_PARAMETER);
  for (UINTN i = 0; i < platform::QuestionRegistry::kMaxEntries; ++i)
    ASSERT_EQ(r.RegisterQuestionHandler(i % 3, Handler<0>), EFI_SUCCESS);
  EXPECT_EQ(r.RegisterQuestionHandler(5, Handler<0>), EFI_OUT_OF_RESOURCES);
  // Taken before the removal: i % 3 over 256 entries gives ID 1 85 of them, so 171 must remain.
  UINTN ones = platform::QuestionHandlerCount(1);
  EXPECT_EQ(r.UnregisterQuestionHandlers(1), EFI_SUCCESS);
  EXPECT_EQ(platform::QuestionHandlerCount(1), 0u);
  EXPECT_EQ(platform::QuestionRegistryInstance().Count, platform::QuestionRegistry::kMaxEntries - ones);
  EXPECT_EQ(r.UnregisterQuestionHandlers(1), EFI_NOT_FOUND);
}

}  // namespace
