// The rules a translated setup string keeps against its en-US text: its width on the
// 80-column setup screen, its % conversions and its blanks. Shared by the strings
// checker, the setup viewer and the translators' PO round trip.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace formsc {

// Screen columns: CJK and full-width characters take two.
size_t DisplayColumns(const std::u16string &text);
// Without the blanks at both ends, as the browser and the viewer draw a text.
std::u16string TrimBlanks(const std::u16string &text);
size_t LeadingBlanks(const std::u16string &text);
size_t TrailingBlanks(const std::u16string &text);

// The % conversions of a text in order ("%s", "%02d", ...); "%%" and a '%' that starts no
// conversion (e.g. "(%)") are plain text.
std::vector<std::string> FormatConversions(const std::u16string &text);

// Where the browser draws a text of a form on an 80-column screen: a question's prompt
// before the value column at 52, an option in the 50-column options pop-up, a title,
// subtitle or text line across the screen. Help texts are wrapped and have no limit.
constexpr int kPromptColumns = 50;
constexpr int kOptionColumns = 46;
constexpr int kLineColumns = 78;

// Pop-up texts (titles, lines, buttons of the question handlers' pop-ups and of the text
// editor) must fit the pop-up; other texts are wrapped by the browser and only have to
// stay in proportion to the English.
constexpr size_t kPopupColumns = 90;
bool IsPopupText(int id);
// Widest text a string allows wherever it is used, in screen columns, given its en-US text.
size_t ProportionLimit(int id, const std::u16string &english);

}  // namespace formsc
