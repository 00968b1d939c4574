// The setup viewer page: one self-contained HTML file (style, script and data inline; no
// network, no external fonts) around the document of page_model.h.
#pragma once

#include <string>

namespace formsview {

std::string WritePage(const std::string &data);

}  // namespace formsview
