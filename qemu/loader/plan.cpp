/*
 * Turns the plan text into steps in one pass: each line is trimmed, split into verb, name and
 * argument, checked, and only then appended to Out. Parsing stops at the first bad line. Steps
 * stored before it stay in Out, so the contents count only when ParsePlan returns TRUE.
 */
#include "qemu/loader/plan.h"

namespace {

BOOLEAN IsBlank(CHAR8 c) { return c == ' ' || c == '\t' || c == '\r'; }

BOOLEAN IsNameChar(CHAR8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Text is a slice without a terminator, so once its characters match, Word must end there too:
// "star" stops at the second 't' of "start" and is refused.
BOOLEAN Matches(const CHAR8 *Text, UINTN Length, const CHAR8 *Word) {
  UINTN i = 0;
  for (; i < Length; ++i)
    if (Word[i] != Text[i]) return FALSE;
  return Word[i] == 0;
}

BOOLEAN Fail(Plan *Out, UINTN Line, const CHAR8 *Reason) {
  Out->ErrorLine = Line;
  Out->ErrorReason = Reason;
  return FALSE;
}

}  // namespace

BOOLEAN ParsePlan(const CHAR8 *Text, UINTN Length, Plan *Out) {
  Out->Count = 0;
  Out->ErrorLine = 0;
  Out->ErrorReason = nullptr;
  if (Length > PLAN_MAX_BYTES) return Fail(Out, 0, "plan too large");

  UINTN pos = 0, line = 0;
  while (pos < Length) {
    ++line;
    UINTN end = pos;
    while (end < Length && Text[end] != '\n') ++end;
    // On a last line without a newline this is Length + 1, which still ends the loop.
    UINTN next = end + 1;
    while (pos < end && IsBlank(Text[pos])) ++pos;
    while (end > pos && IsBlank(Text[end - 1])) --end;
    if (pos == end || Text[pos] == '#') {
      pos = next;
      continue;
    }

    UINTN verb = pos;
    while (pos < end && !IsBlank(Text[pos])) ++pos;
    UINTN verbLength = pos - verb;
    while (pos < end && IsBlank(Text[pos])) ++pos;
    UINTN name = pos;
    while (pos < end && !IsBlank(Text[pos])) ++pos;
    UINTN nameLength = pos - name;
    while (pos < end && IsBlank(Text[pos])) ++pos;
    // The argument is the whole rest of the trimmed line, so a second word brings an inner blank
    // with it and fails the character check below.
    UINTN argument = pos;
    UINTN argumentLength = end - argument;

    UINT32 kind = 0;
    if (Matches(Text + verb, verbLength, "start")) kind = PLAN_START;
    if (Matches(Text + verb, verbLength, "platform")) kind = PLAN_PLATFORM;
    if (Matches(Text + verb, verbLength, "setup")) kind = PLAN_SETUP;
    if (kind == 0) return Fail(Out, line, "unknown step");
    if (kind == PLAN_START && argumentLength != 0) return Fail(Out, line, "start takes one file name");
    if (nameLength == 0 || nameLength > PLAN_MAX_NAME || argumentLength > PLAN_MAX_NAME)
      return Fail(Out, line, "bad file name length");
    for (UINTN i = 0; i < nameLength; ++i)
      if (!IsNameChar(Text[name + i])) return Fail(Out, line, "bad character in file name");
    for (UINTN i = 0; i < argumentLength; ++i)
      if (!IsNameChar(Text[argument + i])) return Fail(Out, line, "bad character in argument");
    // Tested before the slot is taken, so Count stays within Steps.
    if (Out->Count == PLAN_MAX_STEPS) return Fail(Out, line, "too many steps");

    PlanStep *step = &Out->Steps[Out->Count++];
    step->Kind = kind;
    for (UINTN i = 0; i < nameLength; ++i) step->Name[i] = (CHAR16)Text[name + i];
    step->Name[nameLength] = 0;
    for (UINTN i = 0; i < argumentLength; ++i) step->Argument[i] = (CHAR16)Text[argument + i];
    step->Argument[argumentLength] = 0;
    pos = next;
  }
  if (Out->Count == 0) return Fail(Out, line, "no steps");
  return TRUE;
}
