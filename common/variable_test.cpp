#include "common/variable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/globals.h"
#include "common/pool.h"
#include "sim/testing/bound_platform.h"

namespace {

constexpr EFI_GUID kVendor = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
constexpr UINT32 kBsRt = 0x6;  // boot-services and runtime access

class GetVariableAllocTest : public sim::testing::BoundPlatformTest {};

TEST_F(GetVariableAllocTest, ReadsTheWholeVariableIntoPool) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
  platform.variables().Put(u"Sample", kVendor, kBsRt, data);
  // The odd starting values show that the call itself sets both outputs.
  VOID *buffer = (VOID *)1;
  UINTN size = 99;
  ASSERT_EQ(GetVariableAlloc(u"Sample", &kVendor, &buffer, &size), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(memcmp(buffer, data.data(), data.size()), 0);
  auto a = platform.memory().Find(buffer);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, EfiBootServicesData);
  PoolFree(buffer);
}

TEST_F(GetVariableAllocTest, SizeMayBeAbsent) {
  platform.variables().Put(u"Sample", kVendor, kBsRt, {0xAA});
  VOID *buffer = nullptr;
  ASSERT_EQ(GetVariableAlloc(u"Sample", &kVendor, &buffer, nullptr), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(*(UINT8 *)buffer, 0xAA);
  PoolFree(buffer);
}

TEST_F(GetVariableAllocTest, MissingVariableReturnsTheFirstStatus) {
  VOID *buffer = (VOID *)1;
  UINTN size = 99;
  EXPECT_EQ(GetVariableAlloc(u"Absent", &kVendor, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  // The size query already fails, so no buffer may have been requested.
  EXPECT_EQ(platform.memory().PoolAllocationCount(), 0u);
}

TEST_F(GetVariableAllocTest, AllocationFailureIsOutOfResources) {
  platform.variables().Put(u"Sample", kVendor, kBsRt, {1, 2, 3});
  // The first allocation is the data buffer, requested after the size query has succeeded.
  platform.memory().FailNthAllocation(1);
  VOID *buffer = (VOID *)1;
  UINTN size = 99;
  EXPECT_EQ(GetVariableAlloc(u"Sample", &kVendor, &buffer, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
}

// The variable grows between the size query and the read, as when another agent writes it.
decltype(EFI_RUNTIME_SERVICES::GetVariable) gRealGetVariable;
// Call 1 is the size query and call 2 the read. The count is global, so the test resets it before
// use.
int gGetVariableCalls;
EFI_STATUS EFIAPI GrowingGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                     VOID *Data) {
  // The swap to 64 bytes comes before the real service is asked, so the 3-byte buffer sized by
  // call 1 no longer fits.
  if (++gGetVariableCalls == 2)
    sim::Platform::Current().variables().Put(u"Sample", kVendor, kBsRt, std::vector<uint8_t>(64, 0x11));
  return gRealGetVariable(Name, Guid, Attributes, Size, Data);
}

TEST_F(GetVariableAllocTest, FailedSecondReadFreesTheBuffer) {
  platform.variables().Put(u"Sample", kVendor, kBsRt, {1, 2, 3});
  // The real service must be saved before the hook replaces it, because the hook forwards each
  // call to it.
  gRealGetVariable = gRT->GetVariable;
  gGetVariableCalls = 0;
  gRT->GetVariable = GrowingGetVariable;
  VOID *buffer = (VOID *)1;
  UINTN size = 99;
  EXPECT_EQ(GetVariableAlloc(u"Sample", &kVendor, &buffer, &size), EFI_BUFFER_TOO_SMALL);
  // Put back before the checks, so the table no longer points at the hook whatever they find.
  gRT->GetVariable = gRealGetVariable;
  EXPECT_EQ(gGetVariableCalls, 2);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(platform.memory().PoolAllocationCount(), 1u);  // allocated, then freed
}

}  // namespace
