/*
 * Joins head, style, data and script into one HTML string. The data element is written before the
 * viewer script, so it is already in the document when that script runs.
 */
#include "tools/formsview/page_writer.h"

#include "tools/formsview/page_assets.h"

namespace formsview {

std::string WritePage(const std::string &data) {
  std::string page;
  // The extra 1024 bytes leave room for the fixed markup, so the appends need not reallocate.
  page.reserve(data.size() + kViewerStyle.size() + kViewerScript.size() + 1024);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
          "script-src 'unsafe-inline'; img-src data:\">\n"
          "<title>Setup viewer</title>\n<style>\n";
  page += kViewerStyle;
  page += "</style>\n</head>\n<body>\n";
  // The data is JSON with '<' escaped, so it cannot end this element early.
  page += "<script type=\"application/json\" id=\"setup-data\">";
  page += data;
  page += "</script>\n<script>\n";
  page += kViewerScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace formsview
