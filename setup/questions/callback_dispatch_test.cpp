#include "setup/questions/callback_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/globals.h"
#include "common/setup_variables.h"
#include "platform/question_registry/question_registry.h"
#include "setup/questions/config_access.h"
#include "setup/questions/handler_table.h"
#include "sim/platform.h"

namespace {

using namespace setup;

// The record is copied by value, because the one Callback passes lives on its stack and is gone
// when it returns.
struct Call {
  int handler;
  SetupCallbackRecord record;
};
std::vector<Call> gCalls;
std::vector<EFI_STATUS> gAnswers;  // handler i answers gAnswers[i]

// The registry holds bare function pointers with no context, so the number is a template argument:
// each N is a separate function that knows its own place in the log.
template <int N>
EFI_STATUS EFIAPI TestHandler(SetupCallbackRecord *Record) {
  gCalls.push_back({N, *Record});
  // A handler past the end of the list succeeds, so with gAnswers empty all of them do.
  return N < (int)gAnswers.size() ? gAnswers[N] : EFI_SUCCESS;
}

constexpr EFI_QUESTION_ID kForeignQuestion = 0x7777;  // another driver's question
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class CallbackDispatchTest : public ::testing::Test {
 protected:
  // Without the two resets, the registry pointer cached by an earlier test would still be used,
  // and its table would count as already registered.
  void SetUp() override {
    BindSystemTable(platform.SystemTable());
    ResetQuestionDispatch();
    platform::ResetQuestionRegistry();
    gCalls.clear();
    gAnswers.clear();
  }
  void TearDown() override {
    // Leaks are checked while the platform is still bound; the global binding is dropped
    // afterwards, before the platform member is destroyed.
    EXPECT_EQ(platform.memory().OutstandingCount(), 0u) << platform.memory().LeakReport();
    BindSystemTable(nullptr);
  }
  // Left out of SetUp because the tests for a missing registry and for an endless one must start
  // without it.
  void InstallRegistry() { ASSERT_EQ(platform::InstallQuestionRegistry(platform.BootServices()), EFI_SUCCESS); }
  EFI_STATUS Fire(EFI_BROWSER_ACTION action, EFI_QUESTION_ID id) {
    return Callback(&access, action, id, EFI_IFR_TYPE_BOOLEAN, &value, &request);
  }
  sim::Platform platform;
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{};
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
};

TEST_F(CallbackDispatchTest, BeforeTheRegistryTheLookupErrorThenAllRowsRegisteredOnce) {
  // The lookup for registration fails quietly and leaves the flag at 0; the EFI_NOT_FOUND comes
  // from the second lookup, after the gates.
  EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, 0x1001), EFI_NOT_FOUND);
  EXPECT_EQ(gQuestionDispatch.HandlersRegistered, 0);
  InstallRegistry();
  platform::QuestionRegistry &r = platform::QuestionRegistryInstance();
  // No handler is entered for this question, so registering the table is the only effect of the
  // call.
  Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion);
  // Must hold before the loop, which reads that many entries.
  ASSERT_EQ(r.Registrations, kQuestionHandlerRowCount);
  for (UINTN i = 0; i < kQuestionHandlerRowCount; ++i) {
    EXPECT_EQ(r.Entries[i].QuestionId, kQuestionHandlerTable[i].QuestionId);
    EXPECT_EQ(r.Entries[i].Handler, kQuestionHandlerTable[i].Handler);
  }
  Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion);
  EXPECT_EQ(r.Registrations, kQuestionHandlerRowCount) << "registered once per boot";
}

TEST_F(CallbackDispatchTest, TheRecordCarriesTheCallsArguments) {
  InstallRegistry();
  platform::QuestionRegistryInstance().Protocol.RegisterQuestionHandler(kForeignQuestion, TestHandler<0>);
  // Separate from the fixture's value and request, so that the pointer checks prove these very
  // arguments were handed on.
  EFI_IFR_TYPE_VALUE v{};
  EFI_BROWSER_ACTION_REQUEST req = 0;
  EXPECT_EQ(Callback(&access, EFI_BROWSER_ACTION_CHANGED, kForeignQuestion, EFI_IFR_TYPE_NUM_SIZE_16, &v, &req),
            EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 1u);
  const SetupCallbackRecord &rec = gCalls[0].record;
  // Packed fields are copied out before they are compared.
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *self = rec.This;
  EFI_BROWSER_ACTION action = rec.Action;
  EFI_QUESTION_ID id = rec.QuestionId;
  UINT8 type = rec.Type;
  EFI_IFR_TYPE_VALUE *valuePointer = rec.Value;
  EFI_BROWSER_ACTION_REQUEST *requestPointer = rec.ActionRequest;
  EXPECT_EQ(self, &access);
  EXPECT_EQ(action, (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(id, kForeignQuestion);
  EXPECT_EQ(type, EFI_IFR_TYPE_NUM_SIZE_16);
  EXPECT_EQ(valuePointer, &v);
  EXPECT_EQ(requestPointer, &req);
}

// answers[i] is what handler i returns, and result is what Callback must make of the whole chain.
struct ChainCase {
  const char *what;
  std::vector<EFI_STATUS> answers;
  EFI_STATUS result;
};

TEST_F(CallbackDispatchTest, HandlerChains) {
  const ChainCase cases[] = {
      {"three handlers, the last one's status", {EFI_SUCCESS, EFI_SUCCESS, EFI_WARN_UNKNOWN_GLYPH}, EFI_WARN_UNKNOWN_GLYPH},
      {"the third one's error", {EFI_SUCCESS, EFI_SUCCESS, EFI_ACCESS_DENIED}, EFI_ACCESS_DENIED},
      {"an earlier error, then successes: the last one's success", {EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_SUCCESS}, EFI_SUCCESS},
      {"the last of two errors", {EFI_SUCCESS, EFI_NOT_READY, EFI_ABORTED}, EFI_ABORTED},
  };
  InstallRegistry();
  auto &reg = platform::QuestionRegistryInstance().Protocol;
  reg.RegisterQuestionHandler(kForeignQuestion, TestHandler<0>);
  reg.RegisterQuestionHandler(kForeignQuestion, TestHandler<1>);
  reg.RegisterQuestionHandler(kForeignQuestion, TestHandler<2>);
  for (const ChainCase &c : cases) {
    SCOPED_TRACE(c.what);
    gCalls.clear();
    gAnswers = c.answers;
    EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion), c.result);
    ASSERT_EQ(gCalls.size(), 3u) << "every handler of the chain runs";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gCalls[i].handler, i);
  }
  gCalls.clear();
  EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, 0x4321), EFI_SUCCESS) << "no handler for the ID";
  EXPECT_TRUE(gCalls.empty());
}

// A registry that never stops answering EFI_VOLUME_FULL.
EFI_STATUS EFIAPI EndlessGet(UINT64, QuestionHandler *Handler) {
  *Handler = TestHandler<0>;
  // With a handler handed out each time, every pass of the loop makes one call, which lets the
  // test count the passes.
  return EFI_VOLUME_FULL;
}
EFI_STATUS EFIAPI AcceptRegister(UINT64, QuestionHandler) { return EFI_SUCCESS; }

TEST_F(CallbackDispatchTest, AnEndlessChainIsCutAtTheBound) {
  QuestionHandlerRegistryProtocol endless = {AcceptRegister, nullptr, EndlessGet};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&h, &QuestionHandlerRegistryProtocolGuid, EFI_NATIVE_INTERFACE, &endless),
            EFI_SUCCESS);
  EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion), EFI_ABORTED);
  EXPECT_EQ(gCalls.size(), kMaxHandlersPerCallback);
  gCalls.clear();
  gAnswers = {EFI_DEVICE_ERROR};
  EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion), EFI_ABORTED) << "cut at the bound whatever they said";
}

TEST_F(CallbackDispatchTest, TextModeDriverGate) {
  InstallRegistry();
  platform::QuestionRegistryInstance().Protocol.RegisterQuestionHandler(kForeignQuestion, TestHandler<0>);
  platform.variables().Put(u"ZV_IsTextModeUefiDriver", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
  EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion), EFI_UNSUPPORTED);
  EXPECT_TRUE(gCalls.empty());
  platform.variables().Put(u"ZV_IsTextModeUefiDriver", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0});
  EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 1u);
  gCalls.clear();
  platform.variables().Put(u"ZV_IsTextModeUefiDriver", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 1});  // not one byte: unread
  EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 1u);
  gCalls.clear();
  // Honoured only as the platform leaves it, boot-services only: a copy with runtime
  // access may be the OS's, which would switch every callback off.
  const struct {
    UINT32 attributes;
    bool honoured;
  } copies[] = {{EFI_VARIABLE_BOOTSERVICE_ACCESS, true},
                {EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, true},
                {kBsRt, false},
                {EFI_VARIABLE_NON_VOLATILE | kBsRt, false}};
  for (const auto &c : copies) {
    SCOPED_TRACE(c.attributes);
    platform.variables().Put(u"ZV_IsTextModeUefiDriver", SetupVariableGuid, c.attributes, {1});
    EXPECT_EQ(Fire(EFI_BROWSER_ACTION_CHANGED, kForeignQuestion), c.honoured ? EFI_UNSUPPORTED : EFI_SUCCESS);
    EXPECT_EQ(gCalls.size(), c.honoured ? 0u : 1u);
    gCalls.clear();
  }
}

// Every row of the table, every action a browser sends: a handler of the test's own,
// entered for the row's question ID beside the driver's, runs only for the row's action.
TEST_F(CallbackDispatchTest, RowsRunOnlyForTheirAction) {
  InstallRegistry();
  Fire(EFI_BROWSER_ACTION_FORM_OPEN, kForeignQuestion);  // registers the table
  // In place of the driver's handlers (several reset): the test's own, one per row.
  for (const QuestionHandlerRow &row : kQuestionHandlerTable) {
    platform::QuestionRegistryInstance().Protocol.UnregisterQuestionHandlers(row.QuestionId);
    platform::QuestionRegistryInstance().Protocol.RegisterQuestionHandler(row.QuestionId, TestHandler<0>);
  }
  gAnswers = {EFI_WRITE_PROTECTED};
  const EFI_BROWSER_ACTION actions[] = {EFI_BROWSER_ACTION_CHANGING,     EFI_BROWSER_ACTION_CHANGED,
                                        EFI_BROWSER_ACTION_RETRIEVE,     EFI_BROWSER_ACTION_FORM_OPEN,
                                        EFI_BROWSER_ACTION_FORM_CLOSE,   EFI_BROWSER_ACTION_SUBMITTED,
                                        EFI_BROWSER_ACTION_DEFAULT_STANDARD, EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING};
  for (const QuestionHandlerRow &row : kQuestionHandlerTable) {
    for (EFI_BROWSER_ACTION action : actions) {
      SCOPED_TRACE(testing::Message() << "question 0x" << std::hex << row.QuestionId << " action " << action);
      gCalls.clear();
      EFI_STATUS s = Fire(action, static_cast<EFI_QUESTION_ID>(row.QuestionId));
      if (action == row.DispatchAction) {
        EXPECT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(s, EFI_WRITE_PROTECTED) << "the handler's answer";
      } else {
        EXPECT_TRUE(gCalls.empty());
        EXPECT_EQ(s, EFI_UNSUPPORTED);
      }
    }
  }
  // Another driver's question: every action reaches its handler, whose answer is the
  // result; without a handler every action is EFI_SUCCESS but a default one, which leaves
  // the form's default standing.
  for (EFI_BROWSER_ACTION action : actions) {
    SCOPED_TRACE(testing::Message() << "foreign question, action " << action);
    gCalls.clear();
    gAnswers = {EFI_SUCCESS, EFI_WARN_STALE_DATA};
    platform::QuestionRegistryInstance().Protocol.RegisterQuestionHandler(kForeignQuestion, TestHandler<1>);
    EXPECT_EQ(Fire(action, kForeignQuestion), EFI_WARN_STALE_DATA);
    ASSERT_EQ(gCalls.size(), 1u);
    EFI_BROWSER_ACTION delivered = gCalls[0].record.Action;  // packed: copied out first
    EXPECT_EQ(delivered, action);
    platform::QuestionRegistryInstance().Protocol.UnregisterQuestionHandlers(kForeignQuestion);
    gCalls.clear();
    bool isDefault = action >= EFI_BROWSER_ACTION_DEFAULT_STANDARD;
    EXPECT_EQ(Fire(action, kForeignQuestion), isDefault ? EFI_UNSUPPORTED : EFI_SUCCESS);
    EXPECT_TRUE(gCalls.empty());
  }
}

TEST_F(CallbackDispatchTest, TableRowsAreUnique) {
  for (UINTN i = 0; i < kQuestionHandlerRowCount; ++i) {
    // Comparing addresses finds duplicates: the lookup can return only one of two rows with the
    // same ID, so the check would fail for the other.
    EXPECT_EQ(FindQuestionHandlerRow(kQuestionHandlerTable[i].QuestionId), &kQuestionHandlerTable[i]);
    EXPECT_NE(kQuestionHandlerTable[i].Handler, nullptr);
  }
  EXPECT_EQ(FindQuestionHandlerRow(0x1000), nullptr);
}

}  // namespace
