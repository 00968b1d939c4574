/*
 * Prints the structure of a capsule or a bare camera image and reduces what it finds to one exit
 * code and message. Inspect settles the kind of input; a capsule is then taken apart from the
 * outside in, through its header, an optional signed head and a run of sub-images, whose camera
 * and companion bodies go to their own inspectors. They share one Report, which keeps the first
 * structural problem and the first failed verification and lets the structural one win. Sizes are
 * checked before the part they describe is read, so the inner functions rely on the checks of
 * their callers.
 */
#include "tools/capsule/examine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camera/core/guids.h"
#include "camera/flash/image_layout.h"
#include "platform/companion_updater/companion_updater.h"
#include "sim/crypto/crypto_service.h"
#include "sim/crypto/rsa_keys.h"
#include "uefi/platform/companion_updater.h"
#include "uefi/platform/crypto_service.h"

namespace capsule_tool {
namespace {

// A 16-byte GUID and three 32-bit fields. The sub-image header has a fourth field, the version,
// which makes it 32.
constexpr size_t kCapsuleHeaderSize = 28;
constexpr size_t kSubImageHeaderSize = 32;
constexpr size_t kSignedHeadSize = 1024;
// The signature fills the first 256 bytes of the signed head. The other 768 bytes of the head are
// part of the signed data.
constexpr size_t kSignatureSize = 256;
constexpr size_t kSignatureAreaSize = 160;
// A run longer than this is not walked further: no real image holds so many sub-images.
constexpr size_t kMaxSubImages = 4096;

// Declared separately to carry the format attribute, with which the compiler checks the arguments
// against the format string.
std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  // Text beyond 511 characters is cut off, not written past the buffer.
  std::vsnprintf(buffer, sizeof(buffer), format, ap);
  va_end(ap);
  return buffer;
}

// Assembled byte by byte, so it works at any alignment: 1C 00 00 00 gives 28. The top byte is
// widened to unsigned first, because shifting it as an int could reach the sign bit.
uint32_t Le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Copied out because the bytes may lie at any alignment. The caller must have 16 of them.
EFI_GUID GuidAt(const uint8_t *p) {
  EFI_GUID g;
  std::memcpy(&g, p, sizeof(g));
  return g;
}

// The first three groups are printed as numbers, so they look reversed against the file: the bytes
// 78 56 34 12 appear as 12345678.
std::string GuidText(const EFI_GUID &g) {
  return Fmt("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
             g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

const char *StatusName(EFI_STATUS s) {
  switch (s) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_LOAD_ERROR: return "EFI_LOAD_ERROR";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BAD_BUFFER_SIZE: return "EFI_BAD_BUFFER_SIZE";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_SECURITY_VIOLATION: return "EFI_SECURITY_VIOLATION";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_NOT_READY: return "EFI_NOT_READY";
    default: return "error";
  }
}

// Collects what is printed and the first problem found.
class Report {
 public:
  explicit Report(std::ostream &out) : out_(out) {}
  // Values line up in column 20, with two spaces for each indent level. A label that already
  // reaches the column is followed by one space.
  void Line(int indent, const std::string &label, const std::string &value = {}) {
    std::string text(size_t(indent) * 2, ' ');
    text += label;
    if (!value.empty()) {
      size_t width = 20;
      if (text.size() < width) text.append(width - text.size(), ' ');
      else text += ' ';
      text += value;
    }
    out_ << text << '\n';
  }
  // Keeps the first reason only, since later problems are often consequences of it.
  void Malformed(const std::string &why) {
    if (malformed_.empty()) malformed_ = why;
  }
  void Unverified(const std::string &why) {
    if (unverified_.empty()) unverified_ = why;
  }
  // Called once, at the end, because it also prints the closing line. A structural problem
  // outranks a failed verification, and with neither the message stays empty and reads as ok.
  InspectResult Result() {
    InspectResult r;
    if (!malformed_.empty()) r = {kExitMalformed, malformed_};
    else if (!unverified_.empty()) r = {kExitUnverified, unverified_};
    out_ << "result              " << (r.message.empty() ? "ok" : r.message) << '\n';
    return r;
  }

 private:
  std::ostream &out_;
  std::string malformed_;
  std::string unverified_;
};

// Offsets count from the start of the block, not of the file. The last row may be shorter than 16
// bytes.
void HexBlock(Report &r, int indent, const uint8_t *data, size_t size) {
  for (size_t row = 0; row < size; row += 16) {
    std::string line = Fmt("%04zX ", row);
    for (size_t i = row; i < row + 16 && i < size; ++i) line += Fmt(" %02X", data[i]);
    r.Line(indent, line);
  }
}

void InspectBankHeader(Report &r, int indent, const uint8_t *image, size_t length) {
  if (length < BANK_HEADER_SIZE) {
    r.Line(indent, "bank header", Fmt("cut short: %zu of 100 bytes", length));
    r.Malformed(Fmt("bank header cut short (%zu of 100 bytes)", length));
    return;
  }
  uint8_t header[BANK_HEADER_SIZE];
  // NormalizeBankHeader works in place and the input is const, so it gets a copy. The fields below
  // are read from that normalized copy.
  std::memcpy(header, image, sizeof(header));
  if (EFI_ERROR(camera::NormalizeBankHeader(header))) {
    r.Line(indent, "bank header", Fmt("%u records do not fit in 100 bytes", header[6]));
    r.Malformed(Fmt("bank header counts %u records; 100 bytes hold %u", header[6], BANK_HEADER_MAX_RECORDS));
    return;
  }
  uint16_t marker;
  uint32_t version;
  std::memcpy(&marker, header, 2);
  std::memcpy(&version, header + 2, 4);
  std::string active = header[7] == BANK_NO_ACTIVE ? "none" : Fmt("%u", header[7]);
  r.Line(indent, "bank header",
         Fmt("marker %04X, header version %u, %u records, active %s, previous %u, options %02X %02X %02X", marker,
             version, header[6], active.c_str(), header[8], header[9], header[10], header[11]));
  // The error return above has dealt with counts that do not fit, so the records stay inside the
  // 100 bytes.
  for (unsigned i = 0; i < header[6]; ++i) {
    const uint8_t *rec = header + 12 + i * BANK_RECORD_SIZE;
    uint32_t v, address, flags;
    std::memcpy(&v, rec, 4);
    std::memcpy(&address, rec + 4, 4);
    std::memcpy(&flags, rec + 8, 4);
    // Only the low byte of the flags decides the remark: 0x00000100 is marked not writable,
    // 0x00000001 is not.
    r.Line(indent + 1, Fmt("bank %u", i),
           Fmt("version 0x%08X, address 0x%08X, flags 0x%08X%s", v, address, flags,
               (flags & 0xFF) == 0 ? " (not writable)" : ""));
  }
}

// Once the family is recognised, an unreadable identity is recorded but does not stop the listing,
// so the bank header and signature area are still shown.
void InspectCamera(Report &r, int indent, const uint8_t *image, size_t length) {
  char family = camera::ClassifyCameraImage(image, length);
  if (family == CAMERA_IMAGE_NOT_CAMERA) {
    r.Line(indent, "camera image", "not a camera image (family 'o')");
    r.Malformed("not a camera image (family 'o')");
    return;
  }
  UINT8 kind = 0;
  // Whether a kind is found also decides below if the end of the image is shown as a signature
  // area.
  bool hasKind = !EFI_ERROR(camera::GetImageKind(image, &kind, length));
  r.Line(indent, "camera image", Fmt("family '%c', kind %s, %zu bytes", family, hasKind ? Fmt("%u", kind).c_str() : "none",
                                     length));
  camera::ImageInfo info{};
  EFI_STATUS status = camera::ParseCameraImage(image, length, &info);
  if (EFI_ERROR(status)) {
    r.Line(indent, "USB identity", Fmt("not readable (%s)", StatusName(status)));
    r.Malformed(Fmt("camera image identity not readable (%s)", StatusName(status)));
  } else {
    r.Line(indent, "USB identity", Fmt("%04X:%04X", info.VendorId, info.ProductId));
    r.Line(indent, "firmware version", Fmt("0x%04X", info.FirmwareVersion));
  }
  if (length >= 2 && image[0] == 0x95 && image[1] == 0x28) InspectBankHeader(r, indent, image, length);
  // The length test keeps the subtraction from wrapping. A 65536-byte image has its area at
  // 0xFF60, and one of exactly 160 bytes at 0.
  if (hasKind && length >= kSignatureAreaSize) {
    r.Line(indent, "signature area", Fmt("last 160 bytes, at offset 0x%zX", length - kSignatureAreaSize));
    HexBlock(r, indent + 1, image + length - kSignatureAreaSize, kSignatureAreaSize);
  }
}

void InspectCompanion(Report &r, int indent, const uint8_t *body, size_t length, uint32_t subVersion) {
  UINT32 bits = platform::CheckCompanionImage(body, length);
  // The header is printed even when the image fails its check, provided that it is long enough and
  // of the right type, so a damaged image still shows its version and checksum.
  if (length >= sizeof(platform::CompanionImageHeader) && (bits & IMAGE_UPDATABLE_INVALID_TYPE) == 0) {
    platform::CompanionImageHeader h;
    std::memcpy(&h, body, sizeof(h));
    r.Line(indent, "companion image",
           Fmt("version 0x%08X, payload %u bytes, CRC-32 %08X", h.Version, h.PayloadLength, h.PayloadCrc32));
    // Differing versions are only noted and do not change the result.
    if (h.Version != subVersion)
      r.Line(indent, "note", Fmt("the sub-image header says version 0x%08X", subVersion));
  }
  if ((bits & IMAGE_UPDATABLE_VALID) == 0) {
    const char *why = (bits & IMAGE_UPDATABLE_INVALID_TYPE) ? "not a companion image" : "companion image is damaged";
    r.Line(indent, "check", why);
    r.Malformed(why);
  } else {
    r.Line(indent, "check", "valid");
  }
}

// The driver's own sequence: modulus out of the key data through the crypto service, its
// bytes reversed, then VerifyImageSignature of type 2 over payload bytes 256 to the end.
EFI_STATUS VerifyHead(const std::vector<uint8_t> &keyData, const uint8_t *payload, size_t length) {
  // Holds a service of its own only when none is current, and only for the length of this call.
  std::optional<sim::CryptoService> own;
  sim::CryptoService *service = sim::CryptoService::Current();
  if (service == nullptr) service = &own.emplace();
  PLATFORM_CRYPTO_PROTOCOL *p = service->Protocol();
  VOID *context = p->CreateRsaContext();
  if (context == nullptr) return EFI_OUT_OF_RESOURCES;
  std::vector<uint8_t> modulus;
  bool ok = p->LoadRsaPublicKey(keyData.data(), keyData.size(), &context);
  if (ok) {
    UINTN size = 0;
    // The first call passes no buffer and serves to learn the size. Its result is ignored because
    // a size left at zero is caught below.
    p->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, nullptr, &size);
    modulus.resize(size);
    ok = size != 0 && p->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, modulus.data(), &size);
  }
  // Freed before the check of ok, so the failure path does not leak it. The modulus has been
  // copied out by then.
  p->FreeRsaContext(context);
  if (!ok) return EFI_INVALID_PARAMETER;
  std::reverse(modulus.begin(), modulus.end());
  const VOID *data[1] = {payload + kSignatureSize};
  // The caller guarantees more than 256 bytes, so this cannot wrap. For a payload of 5000 bytes,
  // 4744 are covered.
  UINTN lengths[1] = {length - kSignatureSize};
  return p->VerifyImageSignature(data, lengths, 1, modulus.data(), modulus.size(), payload, kSignatureSize,
                                 PLATFORM_CRYPTO_SIGNATURE_TYPE_RSA2048_SHA256);
}

const char *TypeName(const EFI_GUID &type) {
  if (GuidEquals(type, camera::CameraImageTypeGuid)) return "camera";
  if (GuidEquals(type, CompanionImageTypeGuid)) return "companion";
  return "unknown type (the driver skips it)";
}

// Reads 16 bytes without checking, so callers test the remaining length first.
bool IsSubImageType(const uint8_t *p) {
  EFI_GUID g = GuidAt(p);
  return GuidEquals(g, camera::CameraImageTypeGuid) || GuidEquals(g, CompanionImageTypeGuid);
}

// Needs a total above zero, because the loop body runs before the test. InspectCapsule rejects an
// empty payload and takes a head off only if at least 16 bytes follow it.
void InspectRun(Report &r, const uint8_t *run, size_t total, size_t runOffset) {
  size_t sum = 0;
  size_t index = 0;
  do {
    ++index;
    const uint8_t *p = run + sum;
    size_t remaining = total - sum;
    std::string where = Fmt("sub-image %zu at payload offset 0x%zX", index, runOffset + sum);
    if (index > kMaxSubImages) {
      r.Malformed(Fmt("more than %zu sub-images", kMaxSubImages));
      return;
    }
    // Also catches leftovers: after an 80-byte sub-image in a run of 100, the last 20 bytes are
    // reported as stray.
    if (remaining < kSubImageHeaderSize) {
      r.Line(0, Fmt("sub-image %zu", index), Fmt("%zu stray bytes, less than a sub-image header", remaining));
      r.Malformed(Fmt("%s: only %zu bytes left, less than a sub-image header", where.c_str(), remaining));
      return;
    }
    EFI_GUID type = GuidAt(p);
    uint32_t headerSize = Le32(p + 16), flags = Le32(p + 20), imageSize = Le32(p + 24), version = Le32(p + 28);
    r.Line(0, Fmt("sub-image %zu", index), Fmt("%s, at payload offset 0x%zX", TypeName(type), runOffset + sum));
    r.Line(1, "TypeGuid", GuidText(type));
    r.Line(1, "HeaderSize", Fmt("%u", headerSize));
    r.Line(1, "Flags", Fmt("0x%08X", flags));
    r.Line(1, "ImageSize", Fmt("%u", imageSize));
    r.Line(1, "Version", Fmt("0x%08X", version));
    // The driver's walk ends at a sub-image that does not fit; so does this one.
    if (headerSize < kSubImageHeaderSize) {
      r.Malformed(Fmt("%s: HeaderSize %u is smaller than the 32-byte header", where.c_str(), headerSize));
      return;
    }
    // With the test before it, this ensures that the body length cannot go negative and that each
    // round advances by at least 32 bytes.
    if (imageSize < headerSize) {
      r.Malformed(Fmt("%s: ImageSize %u is smaller than its HeaderSize %u", where.c_str(), imageSize, headerSize));
      return;
    }
    if (imageSize > remaining) {
      r.Malformed(Fmt("%s: ImageSize %u runs past the payload (%zu bytes left)", where.c_str(), imageSize, remaining));
      return;
    }
    // The body starts after the stated header size, which may be larger than 32, so a longer
    // header is skipped correctly.
    const uint8_t *body = p + headerSize;
    size_t bodyLength = imageSize - headerSize;
    r.Line(1, "body", Fmt("%zu bytes", bodyLength));
    if (GuidEquals(type, camera::CameraImageTypeGuid)) InspectCamera(r, 1, body, bodyLength);
    if (GuidEquals(type, CompanionImageTypeGuid)) InspectCompanion(r, 1, body, bodyLength, version);
    // ImageSize was held to what remained, so the sum can reach the total but not pass it. A
    // sub-image of another type is stepped over the same way.
    sum += imageSize;
  } while (sum < total);
}

void InspectCapsule(Report &r, const uint8_t *data, size_t size, const InspectOptions &options) {
  if (size < kCapsuleHeaderSize) {
    r.Malformed(Fmt("%zu bytes: shorter than a capsule header (28)", size));
    return;
  }
  uint32_t headerSize = Le32(data + 16), flags = Le32(data + 20), imageSize = Le32(data + 24);
  r.Line(0, "capsule header");
  r.Line(1, "CapsuleGuid", GuidText(GuidAt(data)));
  r.Line(1, "HeaderSize", Fmt("%u", headerSize));
  r.Line(1, "Flags", Fmt("0x%08X", flags));
  r.Line(1, "CapsuleImageSize", Fmt("%u", imageSize));
  if (headerSize < kCapsuleHeaderSize) {
    r.Malformed(Fmt("HeaderSize %u is smaller than the 28-byte capsule header", headerSize));
    return;
  }
  if (imageSize < headerSize) {
    r.Malformed(Fmt("CapsuleImageSize %u is smaller than HeaderSize %u", imageSize, headerSize));
    return;
  }
  // After these three tests the payload lies wholly inside the input, and its length can be
  // computed without wrapping.
  if (imageSize > size) {
    r.Malformed(Fmt("CapsuleImageSize %u runs past the end of the file (%zu bytes)", imageSize, size));
    return;
  }
  if (imageSize < size) r.Line(0, "note", Fmt("%zu bytes after the capsule are not part of it", size - imageSize));
  const uint8_t *payload = data + headerSize;
  size_t length = imageSize - headerSize;
  r.Line(0, "payload", Fmt("%zu bytes at offset %u", length, headerSize));
  if (length == 0) {
    r.Malformed("the payload is empty");
    return;
  }

  size_t runOffset = 0;
  // The 16 extra bytes are the GUID being looked at, so a payload under 1040 bytes counts as
  // having no head.
  if (length >= kSignedHeadSize + 16 && IsSubImageType(payload + kSignedHeadSize)) {
    r.Line(0, "signed head", "present (a sub-image type at payload offset 1024)");
    HexBlock(r, 1, payload, 32);
    r.Line(1, "...");
    if (!options.keyData) {
      // Without a key the signature is neither confirmed nor counted as a failure.
      r.Line(1, "signature", "not checked (no --key)");
    } else {
      EFI_STATUS status = VerifyHead(*options.keyData, payload, length);
      if (status == EFI_SUCCESS) {
        r.Line(1, "signature", "verifies against " + options.keyName);
      } else {
        r.Line(1, "signature", Fmt("does not verify against %s (%s)", options.keyName.c_str(), StatusName(status)));
        r.Unverified(Fmt("signature does not verify against %s", options.keyName.c_str()));
      }
    }
    // Set whatever the verification said, so the sub-images behind a bad signature are still
    // listed.
    runOffset = kSignedHeadSize;
  } else {
    r.Line(0, "signed head", "none");
    // Giving a key asks for verification, so an unsigned capsule cannot end as ok.
    if (options.keyData) r.Unverified("the image carries no signed head to verify");
  }
  InspectRun(r, payload + runOffset, length - runOffset, runOffset);
}

// A header whose sizes hold together marks a capsule, whatever its first bytes look like
// (the default capsule GUID itself starts 89 19, a camera family marker). A header that
// claims more than the file holds needs a sub-image type where the payload would start.
bool LooksLikeCapsule(const uint8_t *data, size_t size) {
  if (size < kCapsuleHeaderSize) return false;
  if (GuidEquals(GuidAt(data), camera::CameraFwClassGuid)) return true;  // what `capsule build` writes
  uint32_t headerSize = Le32(data + 16), imageSize = Le32(data + 24);
  // Refusing a header larger than the input also keeps the subtractions below from wrapping.
  if (headerSize < kCapsuleHeaderSize || headerSize > imageSize || headerSize > size) return false;
  if (imageSize <= size) return true;
  // For a capsule cut short, the type is looked for directly after the header and again 1024 bytes
  // on, behind a signed head.
  return (size - headerSize >= 16 && IsSubImageType(data + headerSize)) ||
         (size - headerSize >= kSignedHeadSize + 16 && IsSubImageType(data + headerSize + kSignedHeadSize));
}

}  // namespace

InspectResult Inspect(const uint8_t *data, size_t size, const InspectOptions &options, std::ostream &out) {
  Report r(out);
  InputKind kind = options.kind;
  // Input that matches neither form is treated as a capsule, so the messages then name what is
  // wrong with its capsule header.
  if (kind == InputKind::Auto)
    kind = LooksLikeCapsule(data, size) || camera::ClassifyCameraImage(data, size) == CAMERA_IMAGE_NOT_CAMERA
               ? InputKind::Capsule
               : InputKind::Camera;
  r.Line(0, "input", Fmt("%s, %zu bytes", kind == InputKind::Camera ? "camera image" : "capsule", size));
  if (kind == InputKind::Camera) {
    InspectCamera(r, 0, data, size);
  } else {
    InspectCapsule(r, data, size, options);
  }
  return r.Result();
}

// Tries the file as raw key data first and then as PEM, which is converted to the same form. An
// unreadable file and an unusable key both give nullopt.
std::optional<std::vector<uint8_t>> LoadVerificationKey(const std::string &path) {
  auto bytes = sim::ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  if (sim::ParseRsaKeyData(bytes->data(), bytes->size())) return bytes;
  auto key = sim::RsaKey::FromPem(std::string(bytes->begin(), bytes->end()));
  if (!key) return std::nullopt;
  return key->KeyData();
}

}  // namespace capsule_tool
