// The four password questions of the handler table.
#include "setup/questions/handlers.h"
#include "setup/questions/password_flows.h"

namespace setup {

namespace {

constexpr EFI_QUESTION_ID kCreateAdmin = 0x2027, kCreatePowerOn = 0x2028;
constexpr EFI_QUESTION_ID kChangeAdmin = 0x2015, kChangePowerOn = 0x2014;

// A failed jumper check returns before any password service is looked up or prompt shown.
EFI_STATUS CreateWithJumperCheck(const CHAR16 *Name) {
  EFI_STATUS status = CheckClearPasswordJumper();
  return status == EFI_SUCCESS ? CreatePassword(Name) : status;
}

}  // namespace

EFI_STATUS EFIAPI CreateAdminPasswordHandler(SetupCallbackRecord *Record) {
  // Each handler accepts only its own question id, so a handler wired to the wrong question
  // returns an error instead of opening the flow for the other password.
  if (Record == nullptr || Record->QuestionId != kCreateAdmin) return EFI_INVALID_PARAMETER;
  return CreateWithJumperCheck(u"AdminPW");
}

EFI_STATUS EFIAPI CreatePowerOnPasswordHandler(SetupCallbackRecord *Record) {
  if (Record == nullptr || Record->QuestionId != kCreatePowerOn) return EFI_INVALID_PARAMETER;
  return CreateWithJumperCheck(u"PowerOnPW");
}

EFI_STATUS EFIAPI ChangeAdminPasswordHandler(SetupCallbackRecord *Record) {
  if (Record == nullptr || Record->QuestionId != kChangeAdmin) return EFI_INVALID_PARAMETER;
  // Unlike creation, a change goes straight to its flow without the jumper check; there the old
  // password or the local user authorises it.
  return ChangePasswordFlow(u"AdminPW");
}

EFI_STATUS EFIAPI ChangePowerOnPasswordHandler(SetupCallbackRecord *Record) {
  if (Record == nullptr || Record->QuestionId != kChangePowerOn) return EFI_INVALID_PARAMETER;
  return ChangePasswordFlow(u"PowerOnPW");
}

}  // namespace setup
