/*
 * Builds a table of config strings that must be refused, each with the status and the character
 * offset expected of the refusal. One good header is cut into its GUID, NAME and PATH pieces, and
 * rows are made by editing or rejoining them, usually followed by a valid element so that a single
 * fault remains. Header faults come first, then element faults, then offsets that wrap around. The
 * response flag adds values to the elements and picks the rows that apply to one direction.
 */
#include "sim/hii/testing/malformed_config.h"

#include "sim/hii/config_string.h"

namespace sim::hiitest {
namespace {

std::u16string A(const char *s) { return ConfigAscii(s); }

}  // namespace

// H must be a complete header with nothing after PATH, its name at least two characters long and
// starting with an ASCII letter. storeSize must be at least 1, since the last valid offset is
// derived from it.
std::vector<MalformedConfig> MalformedConfigCatalogue(const std::u16string &H, const std::u16string &otherPath,
                                                      uint16_t storeSize, bool response) {
  // These offsets point at the '&' that opens each pair. With "GUID=" and 32 digits before it,
  // nameAt is 37, and the name's digits begin six characters later.
  const size_t nameAt = H.find(u"&NAME="), pathAt = H.find(u"&PATH="), h = H.size();
  const std::u16string G = H.substr(0, nameAt), N = H.substr(nameAt, pathAt - nameAt), P = H.substr(pathAt);
  // The smallest valid element: 17 characters in a request, 26 with its value. Expected offsets
  // below are built on these lengths.
  const std::u16string e1 = response ? A("&OFFSET=0&WIDTH=1&VALUE=00") : A("&OFFSET=0&WIDTH=1");
  const std::u16string size = ConfigNumberText(storeSize), last = ConfigNumberText(storeSize - 1u);
  // A block outside the store has a different status in each direction.
  const EFI_STATUS outside = response ? EFI_BUFFER_TOO_SMALL : EFI_DEVICE_ERROR;
  std::vector<MalformedConfig> rows;
  // routingOnly marks the two rows that run on into a second request.
  auto add = [&](std::string name, std::u16string text, EFI_STATUS st, size_t at, bool routingOnly = false) {
    rows.push_back({std::move(name), std::move(text), st, at, routingOnly});
  };
  // Takes s by value, so H stays intact. A count of 0 inserts, and an empty replacement deletes.
  auto with = [](std::u16string s, size_t at, size_t n, const std::u16string &by) { return s.replace(at, n, by); };
  // Each name character is four hex digits. An 'S' is 0053, and flipping bit 0x20 gives 0x73, 's'.
  std::u16string nameDigits = N.substr(6);
  std::u16string firstCase = nameDigits.substr(0, 4);
  {
    // The same name with the case of its first letter flipped.
    unsigned c = std::stoul(std::string(firstCase.begin(), firstCase.end()), nullptr, 16) ^ 0x20;
    firstCase = ConfigNumberText(c);
  }

  // Headers.
  add("empty string", u"", EFI_INVALID_PARAMETER, 0);
  add("only GUID=", A("GUID="), EFI_INVALID_PARAMETER, 0);
  add("GUID of 31 digits", with(H, 5, 1, u"") + e1, EFI_INVALID_PARAMETER, 0);
  add("GUID of 33 digits", with(H, 5, 0, u"0") + e1, EFI_INVALID_PARAMETER, 0);
  add("GUID with a non-hex digit", with(H, 20, 1, u"g") + e1, EFI_INVALID_PARAMETER, 0);
  add("keyword guid= in lower case", with(H, 0, 4, u"guid") + e1, EFI_INVALID_PARAMETER, 0);
  // Built by count because a plain literal would end at the NUL. Text follows it, yet the string
  // must be taken to end inside the GUID.
  add("NUL inside the GUID", with(H, 12, 1, std::u16string(1, u'\0')) + e1, EFI_INVALID_PARAMETER, 0);
  add("no NAME pair", G + P + e1, EFI_INVALID_PARAMETER, nameAt);
  add("NAME of 3 digits too few", with(H, pathAt - 3, 3, u"") + e1, EFI_INVALID_PARAMETER, nameAt);
  add("NAME with a non-hex digit", with(H, nameAt + 7, 1, u"x") + e1, EFI_INVALID_PARAMETER, nameAt);
  add("keyword name= in lower case", with(H, nameAt + 1, 4, u"name") + e1, EFI_INVALID_PARAMETER, nameAt);
  // Six characters of keyword and eight digits make a complete two-character name, so the expected
  // stop is at the NUL, where PATH should begin, not at the NAME pair.
  add("NUL after two NAME characters", H.substr(0, nameAt + 6 + 8) + std::u16string(1, u'\0') + H.substr(nameAt + 14) + e1,
      EFI_INVALID_PARAMETER, nameAt + 14);
  add("no PATH pair", G + N + e1, EFI_INVALID_PARAMETER, pathAt);
  add("PATH of odd length", with(H, h - 1, 1, u"") + e1, EFI_INVALID_PARAMETER, pathAt);
  add("empty PATH", G + N + A("&PATH=") + e1, EFI_INVALID_PARAMETER, pathAt);
  add("PATH with a non-hex digit", with(H, pathAt + 9, 1, u"z") + e1, EFI_INVALID_PARAMETER, pathAt);
  add("header cut after PATH=", G + N + A("&PATH="), EFI_INVALID_PARAMETER, pathAt);
  // Dropping the '&' runs "OFFSET" into the path's digits, so the fault belongs to the PATH pair.
  add("no '&' before the first element", H + e1.substr(1), EFI_INVALID_PARAMETER, pathAt);
  // From here the headers are well formed but match no store, hence "not found" at offset 0. The
  // replacement depends on the present digit so that the GUID is sure to change.
  add("unknown GUID", with(H, 5, 2, H[5] == u'0' ? u"11" : u"00") + e1, EFI_NOT_FOUND, 0);
  add("unknown NAME", with(H, pathAt - 1, 1, H[pathAt - 1] == u'1' ? u"2" : u"1") + e1, EFI_NOT_FOUND, 0);
  add("NAME in another case", with(H, nameAt + 6, 4, firstCase) + e1, EFI_NOT_FOUND, 0);
  // The four zeros are valid digits, so the name parses, but it is one character longer than the
  // store's; a comparison stopping at NUL would wrongly match.
  add("NAME with a NUL character", with(H, pathAt, 0, u"0000") + e1, EFI_NOT_FOUND, 0);
  add("empty NAME", G + A("&NAME=") + P + e1, EFI_NOT_FOUND, 0);
  add("PATH of another device", G + N + A("&PATH=") + otherPath + e1, EFI_NOT_FOUND, 0);
  // Eight digits are the four bytes of an end node. The rest is still whole bytes, so it parses
  // and just differs from the device's path.
  add("PATH without its end node", with(H, h - 8, 8, u"") + e1, EFI_NOT_FOUND, 0);
  add("NAME of 100000 characters", G + A("&NAME=") + std::u16string(400000, u'A') + P + e1, EFI_NOT_FOUND, 0);
  {
    std::u16string huge = H;
    while (huge.size() <= kMaxConfigChars) huge += e1;
    // The repeated elements are valid, so length is the only fault, and it is expected at the
    // start, not where the bound is crossed.
    add("longer than the routing's bound", huge, EFI_INVALID_PARAMETER, 0);
  }

  // Elements.
  add("OFFSET= without digits", H + A("&OFFSET=&WIDTH=1") + (response ? A("&VALUE=00") : u""), EFI_INVALID_PARAMETER, h);
  add("OFFSET with a non-hex digit", H + A("&OFFSET=x&WIDTH=1"), EFI_INVALID_PARAMETER, h);
  add("OFFSET past 64 bits", H + A("&OFFSET=10000000000000000&WIDTH=1"), EFI_INVALID_PARAMETER, h);
  // "&OFFSET=0" is nine characters, so h + 9 is where WIDTH should start; faults in WIDTH itself
  // are expected there too.
  add("OFFSET without WIDTH", H + A("&OFFSET=0"), EFI_INVALID_PARAMETER, h + 9);
  add("WIDTH= without digits", H + A("&OFFSET=0&WIDTH="), EFI_INVALID_PARAMETER, h + 9);
  add("WIDTH of 0", H + A("&OFFSET=0&WIDTH=0"), EFI_INVALID_PARAMETER, h + 9);
  add("WIDTH with a trailing letter", H + A("&OFFSET=0&WIDTH=1x"), EFI_INVALID_PARAMETER, h + 9);
  // The offset's digits run into 'W', so OFFSET is the faulty pair.
  add("missing '&' before WIDTH", H + A("&OFFSET=0WIDTH=1"), EFI_INVALID_PARAMETER, h);
  add("doubled '&'", H + A("&&OFFSET=0&WIDTH=1"), EFI_INVALID_PARAMETER, h);
  add("WIDTH before OFFSET", H + A("&WIDTH=1&OFFSET=0"), EFI_INVALID_PARAMETER, h);
  add("trailing '&'", H + e1 + A("&"), EFI_INVALID_PARAMETER, h + e1.size());
  add("name/value element", H + (response ? A("&Label=12") : A("&Label")), EFI_INVALID_PARAMETER, h);
  // A syntax fault is placed at the '&' before the second request; the unknown GUID in the next
  // row is placed one further, at the header itself.
  add("second request cut after GUID=", H + e1 + A("&GUID="), EFI_INVALID_PARAMETER, h + e1.size(), true);
  // The first request (a bare header: the whole store, or nothing to change) is served.
  add("second request for an unknown GUID", H + u"&" + with(H, 5, 2, H[5] == u'0' ? u"11" : u"00") + e1,
      EFI_NOT_FOUND, h + 1, true);
  if (!response) {
    add("VALUE in a request", H + A("&OFFSET=0&WIDTH=1&VALUE=00"), EFI_INVALID_PARAMETER, h + 17);
    add("OFFSET at the store's end", H + A("&OFFSET=") + size + A("&WIDTH=1"), outside, h);
    // Starts on the last byte, so one byte lies inside and one outside.
    add("WIDTH past the store's end", H + A("&OFFSET=") + last + A("&WIDTH=2"), outside, h);
    add("huge WIDTH", H + A("&OFFSET=0&WIDTH=FFFFFFFFFFFFFFFF"), outside, h);
    // The sum wraps to 1, which a plain comparison of offset plus width with the store size would
    // accept.
    add("OFFSET + WIDTH past 64 bits", H + A("&OFFSET=FFFFFFFFFFFFFFFF&WIDTH=2"), outside, h);
    add("second block past the store", H + e1 + A("&OFFSET=") + size + A("&WIDTH=1"), outside, h + e1.size());
  } else {
    add("block without VALUE", H + A("&OFFSET=0&WIDTH=1"), EFI_INVALID_PARAMETER, h + 17);
    add("VALUE= without digits", H + A("&OFFSET=0&WIDTH=1&VALUE="), EFI_INVALID_PARAMETER, h + 17);
    add("VALUE of one digit", H + A("&OFFSET=0&WIDTH=1&VALUE=1"), EFI_INVALID_PARAMETER, h + 17);
    add("VALUE longer than WIDTH", H + A("&OFFSET=0&WIDTH=1&VALUE=0102"), EFI_INVALID_PARAMETER, h + 17);
    add("VALUE with non-hex digits", H + A("&OFFSET=0&WIDTH=1&VALUE=zz"), EFI_INVALID_PARAMETER, h + 17);
    // "&OFFSET=0&WIDTH=FFFFFFFF" is 24 characters. The mismatch between VALUE and WIDTH is
    // expected ahead of any check against the store.
    add("huge WIDTH, short VALUE", H + A("&OFFSET=0&WIDTH=FFFFFFFF&VALUE=00"), EFI_INVALID_PARAMETER, h + 24);
    add("VALUE twice", H + e1 + A("&VALUE=00"), EFI_INVALID_PARAMETER, h + e1.size());
    add("name/value element without a value", H + A("&Label"), EFI_INVALID_PARAMETER, h);
    add("OFFSET at the store's end", H + A("&OFFSET=") + size + A("&WIDTH=1&VALUE=00"), outside, h);
    // Four digits match a width of 2, leaving the store's end as the only fault.
    add("WIDTH past the store's end", H + A("&OFFSET=") + last + A("&WIDTH=2&VALUE=0000"), outside, h);
    add("OFFSET + WIDTH past 64 bits", H + A("&OFFSET=FFFFFFFFFFFFFFFF&WIDTH=1&VALUE=00"), outside, h);
    // The first block is valid, so the expected offset is the start of the second.
    add("second block past the store", H + e1 + A("&OFFSET=") + size + A("&WIDTH=1&VALUE=ff"), outside, h + e1.size());
  }
  // Blocks that a firmware's lax reading takes for one that wraps around into the store
  // (fffffffffffffff0 + 0x20 = 0x10): a non-hex digit read as 0, 17 digits cut to 64 bits.
  const std::u16string value32 = response ? A("&VALUE=") + std::u16string(64, u'0') : u"";
  // In a response the 64 zeros are 0x20 bytes, matching WIDTH, so the refusal can come only from
  // OFFSET.
  add("OFFSET that wraps, its last digit not hex", H + A("&OFFSET=fffffffffffffffZ&WIDTH=20") + value32,
      EFI_INVALID_PARAMETER, h);
  add("OFFSET that wraps, 17 digits", H + A("&OFFSET=1fffffffffffffff0&WIDTH=20") + value32, EFI_INVALID_PARAMETER, h);
  return rows;
}

}  // namespace sim::hiitest
