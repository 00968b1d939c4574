/*
 * Checks the layout code against synthetic images. One table of cases drives two parameterised
 * tests: the first parses each whole image, the second parses many truncated copies in exactly
 * sized buffers. Separate tests cover pointers that leave the body, the multi-bank kinds, the bank
 * header conversion and the byte-order helpers. A new row in the table is picked up by both
 * parameterised tests without further registration.
 */
#include "camera/flash/image_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camera/flash/testing/image_builder.h"

namespace camera {
namespace {

using testing::ImageBuilder;

// One row of the table. Rows whose parse is expected to fail carry zeros for the identity, which
// is compared as well.
struct ImageCase {
  std::string Name;
  // A function rather than a finished image, so each test builds its own copy when it runs.
  std::function<std::vector<uint8_t>()> Make;
  char Family;
  EFI_STATUS Status;
  uint16_t Vid, Pid, Version;
  // Offset just past the marker that decides the family: a body cut before it must not
  // be taken for this family.
  size_t MarkerEnd;
};

// Pointer chain of families 'g', 'l', 'i': BE16 at 4 = p; BE16 at p + link = q; identity at q + 0x0A.
std::vector<uint8_t> PointerImage(uint8_t Second, size_t Link) {
  // With Link 0x16, offset 4 gives 0x40, offset 0x56 gives 0x200, and the identity lies at 0x20A.
  // Link has to match the one the parser uses for the family that Second selects.
  return ImageBuilder(0x400)
      .Bytes(0, {0x89, Second})
      .Be16(4, 0x0040)
      .Be16(0x40 + Link, 0x0200)
      .Identity(0x20A, 0x04F2, 0xB6D9, 0x0105)
      .Take();
}

// Family 'n' base block: 95 27 at base + 0x100, "VEKO" at base + t, identity at base + 0x88.
ImageBuilder SignedImage(size_t Size, size_t Base, uint32_t Trailer) {
  ImageBuilder b(Size);
  // The 95 27 mark goes to absolute 0x100 whatever Base is, because the classifier looks there.
  // The other fields move with Base: for 0x3000 the trailer is at 0x3124, the "VEKO" pointer at
  // 0x3128 and the text itself at 0x7000.
  b.Bytes(0x100, {0x95, 0x27}).Be32(Base + 0x124, Trailer).Be32(Base + 0x128, 0x4000).Text(Base + 0x4000, "VEKO");
  b.Identity(Base + 0x88, 0x5986, 0x2113, 0x0312);
  return b;
}

// The list is built on first use and then shared, so an index stays valid for the whole run and
// the returned reference does not dangle.
const std::vector<ImageCase> &Cases() {
  static const std::vector<ImageCase> cases = {
      {"n_kind0_veko", [] { return SignedImage(0x10000, 0, 0x00820006).Take(); }, 'n', EFI_SUCCESS, 0x5986,
       0x2113, 0x0312, 0x102},
      {"n_kind1_veko", [] { return SignedImage(0x10000, 0, 0).Take(); }, 'n', EFI_SUCCESS, 0x5986, 0x2113, 0x0312,
       0x102},
      {"n_kind3_base_0x3000",
       [] {
         // The 95 28 header makes this kind 3, so the parser reads the identity at 0x3088 instead
         // of 0x88. The family is still decided by the mark at 0x100.
         ImageBuilder b = SignedImage(0x10000, 0x3000, 0x00820006);
         return b.Bytes(0, {0x95, 0x28}).Bytes(7, {0x00}).Take();
       },
       'n', EFI_SUCCESS, 0x5986, 0x2113, 0x0312, 0x102},
      {"n_beats_0x89_start",
       [] { return SignedImage(0x10000, 0, 0).Bytes(0, {0x89, 0x19}).Take(); }, 'n', EFI_SUCCESS, 0x5986, 0x2113,
       0x0312, 0x102},
      {"n_two_descriptors_byte_fa_1_first",
       [] {
         // The non-zero trailer makes this kind 0 with base 0, so byte 0xFA is read at its plain
         // offset; the value 1 ends the search at the descriptor at 0x800.
         return ImageBuilder(0x10000)
             .Bytes(0x100, {0x95, 0x27})
             .Bytes(0x124, {0, 0, 0, 1})
             .Bytes(0xFA, {1})
             .HighSpeedDescriptor(0x800, 0x1111, 0x2222, 0x0101)
             .HighSpeedDescriptor(0x900, 0x3333, 0x4444, 0x0202)
             .Take();
       },
       'n', EFI_SUCCESS, 0x1111, 0x2222, 0x0101, 0x102},
      {"n_two_descriptors_byte_fa_0_second",
       [] {
         return ImageBuilder(0x10000)
             .Bytes(0x100, {0x95, 0x27})
             .Bytes(0x124, {0, 0, 0, 1})
             .HighSpeedDescriptor(0x800, 0x1111, 0x2222, 0x0101)
             .HighSpeedDescriptor(0x900, 0x3333, 0x4444, 0x0202, 0x01)
             .HighSpeedDescriptor(0xA00, 0x5555, 0x6666, 0x0303)  // past the second: not read
             .Take();
       },
       'n', EFI_SUCCESS, 0x3333, 0x4444, 0x0202, 0x102},
      {"n_two_descriptors_byte_fa_2_second",
       [] {
         // Together with the row above, this shows that 1 is the special value: 0 and 2 both let
         // the search go on to the second hit.
         return ImageBuilder(0x10000)
             .Bytes(0x100, {0x95, 0x27})
             .Bytes(0xFA, {2})
             .HighSpeedDescriptor(0x800, 0x1111, 0x2222, 0x0101)
             .HighSpeedDescriptor(0x900, 0x3333, 0x4444, 0x0202)
             .Take();
       },
       'n', EFI_SUCCESS, 0x3333, 0x4444, 0x0202, 0x102},
      {"l_pointer_chain", [] { return PointerImage(0x19, 0x16); }, 'l', EFI_SUCCESS, 0x04F2, 0xB6D9, 0x0105, 2},
      {"l_0x1b", [] { return PointerImage(0x1B, 0x16); }, 'l', EFI_SUCCESS, 0x04F2, 0xB6D9, 0x0105, 2},
      {"g_0x17", [] { return PointerImage(0x17, 0x16); }, 'g', EFI_SUCCESS, 0x04F2, 0xB6D9, 0x0105, 2},
      {"g_0x18", [] { return PointerImage(0x18, 0x16); }, 'g', EFI_SUCCESS, 0x04F2, 0xB6D9, 0x0105, 2},
      {"i_pointer_chain_0x1a", [] { return PointerImage(0x26, 0x1A); }, 'i', EFI_SUCCESS, 0x04F2, 0xB6D9, 0x0105, 2},
      {"h_as_g", [] { return PointerImage(0x16, 0x16); }, 'h', EFI_SUCCESS, 0x04F2, 0xB6D9, 0x0105, 2},
      {"e_with_89_16",
       [] {
         // A cut before 0x6782 still starts with 89 16 and is classified as 'h', which is why the
         // deciding marker ends there and not at 2.
         return ImageBuilder(0x7000).Bytes(0, {0x89, 0x16}).Bytes(0x6781, {0x12}).Identity(0x678A, 0x1BCF, 0x2C6B, 0x0009).Take();
       },
       'e', EFI_SUCCESS, 0x1BCF, 0x2C6B, 0x0009, 0x6782},
      {"e_without_89_16_load_error",
       [] { return ImageBuilder(0x7000).Bytes(0x6781, {0x12}).Take(); }, 'e', EFI_LOAD_ERROR, 0, 0, 0, 0x6782},
      {"c_load_error", [] { return ImageBuilder(0x9000).Bytes(0x8000, {0x12}).Take(); }, 'c', EFI_LOAD_ERROR, 0, 0,
       0, 0x8001},
      {"d_fixed_offsets",
       [] { return ImageBuilder(0xC000).Bytes(0xB701, {0x12}).Identity(0xB70A, 0x0BDA, 0x5846, 0x0021).Take(); }, 'd',
       EFI_SUCCESS, 0x0BDA, 0x5846, 0x0021, 0xB702},
      {"j_2630_super_speed",
       [] {
         // The descriptor sits inside the searched range, 0x1000 to 0x4FFF, so the pointer chain
         // is not consulted.
         return ImageBuilder(0x6000).Text(0x0B, "2630").SuperSpeedDescriptor(0x1800, 0x0C45, 0x6366, 0x0110).Take();
       },
       'j', EFI_SUCCESS, 0x0C45, 0x6366, 0x0110, 0x0F},
      {"j_12345678_erased_gap",
       [] {
         // The other way into 'j': none of bytes 0 to 3 is 0xFF and bytes 6 to 10 all are. Bytes 4
         // and 5 play no part, and the decision needs 11 bytes.
         return ImageBuilder(0x6000)
             .Bytes(0, {0x12, 0x34, 0x56, 0x78})
             .Bytes(6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
             .SuperSpeedDescriptor(0x4000, 0x0C45, 0x6367, 0x0111)
             .Take();
       },
       'j', EFI_SUCCESS, 0x0C45, 0x6367, 0x0111, 11},
      {"j_without_descriptor_as_i",
       [] {
         // The search finds nothing, so the chain is followed: 0x40 from offset 4, 0x200 from
         // offset 0x5A, identity at 0x20A.
         return ImageBuilder(0x6000)
             .Text(0x0B, "2630")
             .Be16(4, 0x0040)
             .Be16(0x40 + 0x1A, 0x0200)
             .Identity(0x20A, 0x0C45, 0x6368, 0x0112)
             .Take();
       },
       'j', EFI_SUCCESS, 0x0C45, 0x6368, 0x0112, 0x0F},
      {"k_one_part_veko",
       [] { return ImageBuilder(0x6000).Text(0x100, "CY").Text(0x2000, "VEKO").Identity(0x2088, 0x04CA, 0x7070, 0x0203).Take(); },
       'k', EFI_SUCCESS, 0x04CA, 0x7070, 0x0203, 0x102},
      {"k_veko_zero_vendor_falls_back_to_descriptor",
       [] {
         // Product and version are set, but the zero vendor alone rejects the identity at 0x2088.
         // The descriptor at 0x3000 then overwrites all three fields.
         return ImageBuilder(0x6000)
             .Text(0x100, "CY")
             .Text(0x2000, "VEKO")
             .Identity(0x2088, 0x0000, 0x7070, 0x0203)
             .HighSpeedDescriptor(0x3000, 0x04CA, 0x7071, 0x0204)
             .Take();
       },
       'k', EFI_SUCCESS, 0x04CA, 0x7071, 0x0204, 0x102},
      {"k_two_part",
       [] {
         // The three markers select the second part at 0x8000. "VEKO" at 0xA000 is 0x8000 +
         // 0x2000, and finding it confirms the identity already taken from 0x7028.
         return ImageBuilder(0x10000)
             .Text(0x100, "CY")
             .Text(0x7000, "CY")
             .Text(0x8100, "DZ")
             .Identity(0x7028, 0x04CA, 0x7072, 0x0205)
             .Text(0xA000, "VEKO")
             .Take();
       },
       'k', EFI_SUCCESS, 0x04CA, 0x7072, 0x0205, 0x102},
      {"k_zero_then_cy_at_0x6100",
       [] { return ImageBuilder(0x7000).Text(0x6100, "CY").HighSpeedDescriptor(0x400, 0x04CA, 0x7073, 0x0206).Take(); },
       'k', EFI_SUCCESS, 0x04CA, 0x7073, 0x0206, 0x6102},
      {"k_dz_descriptor_byte_fa_0_first",
       [] {
         // Byte 0xFA is left unset here and selects the first descriptor, the reverse of family
         // 'n'.
         return ImageBuilder(0x6000)
             .Text(0x100, "DZ")
             .HighSpeedDescriptor(0x400, 0x04CA, 0x1001, 0x0001)
             .HighSpeedDescriptor(0x500, 0x04CA, 0x1002, 0x0002)
             .Take();
       },
       'k', EFI_SUCCESS, 0x04CA, 0x1001, 0x0001, 0x102},
      {"k_dz_descriptor_byte_fa_1_second",
       [] {
         return ImageBuilder(0x6000)
             .Text(0x100, "DZ")
             .Bytes(0xFA, {1})
             .HighSpeedDescriptor(0x400, 0x04CA, 0x1001, 0x0001)
             .HighSpeedDescriptor(0x500, 0x04CA, 0x1002, 0x0002)
             .HighSpeedDescriptor(0x600, 0x04CA, 0x1003, 0x0003)  // past the second: not read
             .Take();
       },
       'k', EFI_SUCCESS, 0x04CA, 0x1002, 0x0002, 0x102},
      {"o_zeros", [] { return ImageBuilder(0x10000).Take(); }, 'o', EFI_UNSUPPORTED, 0, 0, 0, 0},
      {"o_erased", [] { return ImageBuilder(0x10000, 0xFF).Take(); }, 'o', EFI_UNSUPPORTED, 0, 0, 0, 0},
  };
  return cases;
}

// The parameter is an index into Cases(), not the case itself.
class ImageParse : public ::testing::TestWithParam<size_t> {};

TEST_P(ImageParse, FamilyAndIdentity) {
  const ImageCase &c = Cases()[GetParam()];
  std::vector<uint8_t> image = c.Make();
  EXPECT_EQ(ClassifyCameraImage(image.data(), image.size()), c.Family);
  // Starts zeroed as the parser expects; for the failing rows the comparisons below also show that
  // nothing was written.
  ImageInfo info{};
  EXPECT_EQ(ParseCameraImage(image.data(), image.size(), &info), c.Status);
  EXPECT_EQ(info.VendorId, c.Vid);
  EXPECT_EQ(info.ProductId, c.Pid);
  EXPECT_EQ(info.FirmwareVersion, c.Version);
}

// Every cut of the body is parsed from a buffer of exactly that size, so a read past the
// end is caught by the address sanitizer; a cut before the family's marker is never
// taken for that family.
TEST_P(ImageParse, CutBodiesStayInBoundsAndLoseTheirFamily) {
  const ImageCase &c = Cases()[GetParam()];
  const std::vector<uint8_t> image = c.Make();
  std::vector<size_t> lengths;
  // Every length up to 0x140 is tried, which covers the low markers and header fields. Beyond
  // that, steps of 251 sample the rest, and the windows below add each length within 16 bytes of
  // the offsets where parsing changes. Repeated lengths do no harm.
  for (size_t l = 0; l <= std::min<size_t>(image.size(), 0x140); ++l) lengths.push_back(l);
  for (size_t l = 0x140; l < image.size(); l += 251) lengths.push_back(l);
  for (size_t around : {c.MarkerEnd, (size_t)0x3000, (size_t)0x3001, (size_t)0x2090, (size_t)0x7030,
                        (size_t)0xB710, (size_t)0x678F})
    for (size_t l = around > 16 ? around - 16 : 0; l <= around + 16 && l <= image.size(); ++l) lengths.push_back(l);
  for (size_t l : lengths) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + (ptrdiff_t)l);
    // data() of an empty vector need not be null, so the null image is passed explicitly for
    // length 0.
    const UINT8 *data = cut.empty() ? nullptr : cut.data();
    CHAR8 family = ClassifyCameraImage(data, l);
    ImageInfo info{};
    EFI_STATUS status = ParseCameraImage(data, l, &info);
    // Nothing is demanded of the family once the marker is present. The 'o' rows are left out
    // because they have no marker to lose.
    if (l < c.MarkerEnd && c.Family != 'o') {
      EXPECT_NE(family, c.Family) << "length " << l;
    }
    // Only 'o' fixes the status; for other families it depends on which fields the cut removed.
    if (family == 'o') {
      EXPECT_EQ(status, EFI_UNSUPPORTED) << "length " << l;
    }
  }
}

// Range excludes its end, so the last index is size() - 1. Name becomes part of the test name, so
// it must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, ImageParse, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return Cases()[info.param].Name; });

TEST(ImageParseShortBody, PointerPastTheBodyIsAnErrorNotAnIdentity) {
  // 'l' whose second pointer leads past the end of a 0x100-byte body.
  std::vector<uint8_t> image = ImageBuilder(0x100).Bytes(0, {0x89, 0x19}).Be16(4, 0x0040).Be16(0x56, 0x00F8).Take();
  // The first pointer leads to 0x40 + 0x16 = 0x56, which is readable and holds 0xF8. The identity
  // would start at 0x102, past the 0x100 bytes, so only the last step fails.
  ImageInfo info{};
  EXPECT_EQ(ParseCameraImage(image.data(), image.size(), &info), EFI_BAD_BUFFER_SIZE);
  // 0xB705 bytes include the marker at 0xB701 but not the identity at 0xB70A.
  std::vector<uint8_t> d = ImageBuilder(0xB705).Bytes(0xB701, {0x12}).Take();
  EXPECT_EQ(ParseCameraImage(d.data(), d.size(), &info), EFI_BAD_BUFFER_SIZE);
}

struct KindCase {
  const char *Name;
  std::vector<uint8_t> Image;
  // The length handed to GetImageKind; the image is trimmed to it when longer.
  size_t Length;
  EFI_STATUS Status;
  uint8_t Kind;
};

TEST(GetImageKind, Table) {
  auto header = [](uint8_t active) { return ImageBuilder(0x3001).Bytes(0, {0x95, 0x28}).Bytes(7, {active}).Take(); };
  // The first two rows differ by one byte of length, on either side of the 0x3001 threshold; the
  // third shows that an active bank gives kind 3 at any length. The cut-off trailer ends after two
  // of its four bytes.
  const KindCase cases[] = {
      {"no_active_0x3000_is_kind2", header(0xFF), 0x3000, EFI_SUCCESS, 2},
      {"no_active_0x3001_is_kind3", header(0xFF), 0x3001, EFI_SUCCESS, 3},
      {"active_bank_short_is_kind3", header(0x01), 0x1000, EFI_SUCCESS, 3},
      {"signed_with_trailer_kind0", ImageBuilder(0x200).Bytes(0x100, {0x95, 0x27}).Bytes(0x127, {6}).Take(), 0x200,
       EFI_SUCCESS, 0},
      {"signed_without_trailer_kind1", ImageBuilder(0x200).Bytes(0x100, {0x95, 0x27}).Take(), 0x200, EFI_SUCCESS, 1},
      {"trailer_cut_off", ImageBuilder(0x126).Bytes(0x100, {0x95, 0x27}).Take(), 0x126, EFI_UNSUPPORTED, 0xAA},
      {"nothing", ImageBuilder(0x200).Take(), 0x200, EFI_UNSUPPORTED, 0xAA},
  };
  for (const KindCase &c : cases) {
    // A value no kind can have: failing rows expect it back, which proves that Kind is not written
    // on error.
    uint8_t kind = 0xAA;
    // The buffer holds no more than Length bytes, so a read beyond them can be caught; min keeps
    // the end iterator within the image.
    std::vector<uint8_t> exact(c.Image.begin(), c.Image.begin() + (ptrdiff_t)std::min(c.Length, c.Image.size()));
    EXPECT_EQ(GetImageKind(exact.data(), &kind, c.Length), c.Status) << c.Name;
    EXPECT_EQ(kind, c.Kind) << c.Name;
  }
}

TEST(NormalizeBankHeader, ReversesFieldsOfEachRecordAndIsItsOwnInverse) {
  // Byte 6 announces two records, placed at 12 and 12 + 44 = 56. Fields are written big-endian, as
  // they are in flash.
  std::vector<uint8_t> h = ImageBuilder(100)
                               .Bytes(0, {0x95, 0x28})
                               .Be32(2, 0x01020304)
                               .Bytes(6, {2, 0xFF, 0x01, 0, 0, 1})
                               .Be32(12, 0x00000105)
                               .Be32(16, 0x00010000)
                               .Be32(20, 0x000000FF)
                               .Be32(56, 0x00000106)
                               .Be32(60, 0x00020000)
                               .Be32(64, 0x00000001)
                               .Take();
  std::vector<uint8_t> original = h;
  ASSERT_EQ(NormalizeBankHeader(h.data()), EFI_SUCCESS);
  EXPECT_EQ(h[0], 0x28);
  EXPECT_EQ(h[1], 0x95);
  uint32_t version, start, flags2;
  // Copied because offset 2 is not aligned for a 32-bit load. The expected values hold on a
  // little-endian host.
  memcpy(&version, &h[2], 4);
  memcpy(&start, &h[16], 4);
  memcpy(&flags2, &h[64], 4);
  EXPECT_EQ(version, 0x01020304u);
  EXPECT_EQ(start, 0x00010000u);
  EXPECT_EQ(flags2, 0x00000001u);
  EXPECT_EQ(h[24], original[24]);  // the 32 uninterpreted bytes stay
  ASSERT_EQ(NormalizeBankHeader(h.data()), EFI_SUCCESS);
  EXPECT_EQ(h, original);
}

TEST(NormalizeBankHeader, RefusesMoreRecordsThanTheHeaderHolds) {
  // Three records would need 12 + 3 * 44 = 144 bytes. Comparing the whole header afterwards shows
  // that the refusal comes before the first swap.
  std::vector<uint8_t> h = ImageBuilder(100).Bytes(0, {0x95, 0x28}).Bytes(6, {3}).Take();
  std::vector<uint8_t> original = h;
  EXPECT_EQ(NormalizeBankHeader(h.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(h, original);
}

TEST(ByteOrder, SwapAndBigEndianRead) {
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  // Base 1 plus Offset 1 lands on 0xDE at index 2; the zeros on both sides would expose a read
  // that is off by one.
  const uint8_t buf[] = {0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0};
  EXPECT_EQ(ReadBigEndian32(buf, 1, 1), 0xDEADBEEFu);
}

}  // namespace
}  // namespace camera
