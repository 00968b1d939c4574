/*
 * Answers questions about one parsed form question from its op-code, width, flags and varstore id,
 * so that the browser and the screen text share one reading of them. The functions keep no state
 * and can be called in any order.
 */
#include "sim/hii/form_model.h"

#include "uefi/format/ifr.h"

namespace sim {

int QuestionWidth(const formsdump::Item &q) {
  // A question bound to no varstore has no bytes to read or write, whatever its op-code.
  if (q.kind != formsdump::Item::Question || q.varStore == EFI_VARSTORE_ID_INVALID) return 0;
  switch (q.opcode) {
    case EFI_IFR_CHECKBOX_OP: return 1;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: return q.width;
    default: return 0;
  }
}

uint8_t QuestionValueType(const formsdump::Item &q) {
  switch (q.opcode) {
    case EFI_IFR_CHECKBOX_OP: return EFI_IFR_TYPE_BOOLEAN;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      // Widths other than 1, 2 and 4 fall through to the 64-bit type.
      return q.width == 1 ? EFI_IFR_TYPE_NUM_SIZE_8 : q.width == 2 ? EFI_IFR_TYPE_NUM_SIZE_16
             : q.width == 4 ? EFI_IFR_TYPE_NUM_SIZE_32 : EFI_IFR_TYPE_NUM_SIZE_64;
    case EFI_IFR_DATE_OP: return EFI_IFR_TYPE_DATE;
    case EFI_IFR_TIME_OP: return EFI_IFR_TYPE_TIME;
    case EFI_IFR_ACTION_OP: return EFI_IFR_TYPE_ACTION;
    case EFI_IFR_REF_OP: return EFI_IFR_TYPE_REF;
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP: return EFI_IFR_TYPE_STRING;
    default: return EFI_IFR_TYPE_OTHER;
  }
}

std::optional<uint64_t> QuestionDefault(const formsdump::Item &q, uint16_t defaultStore) {
  // An explicit default for the store wins over the flags examined below.
  for (const auto &d : q.defaults)
    if (d.store == defaultStore) return d.value;
  // Without default op-codes the question's own flags carry it.
  if (q.opcode == EFI_IFR_CHECKBOX_OP && defaultStore == EFI_HII_DEFAULT_CLASS_STANDARD)
    return (q.flags & EFI_IFR_CHECKBOX_DEFAULT) ? 1 : 0;
  // Any store other than manufacturing looks for the standard flag here, and the first flagged
  // option decides.
  if (q.opcode == EFI_IFR_ONE_OF_OP)
    for (const auto &o : q.options)
      if (o.flags & (defaultStore == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? EFI_IFR_OPTION_DEFAULT_MFG
                                                                          : EFI_IFR_OPTION_DEFAULT))
        return o.value;
  return std::nullopt;
}

bool QuestionIsClock(const formsdump::Item &q) {
  // Date and time questions with a real varstore are not the clock's.
  return (q.opcode == EFI_IFR_DATE_OP || q.opcode == EFI_IFR_TIME_OP) && q.varStore == EFI_VARSTORE_ID_INVALID;
}

}  // namespace sim
