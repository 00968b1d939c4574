#include "sim/variables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/platform.h"

namespace sim {

namespace {

constexpr uint32_t kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                      EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                      EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
constexpr uint32_t kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kRecordOverhead = kVariableRecordOverhead;
constexpr const char *kStoreHeader = "sim-nv-variables 2";
constexpr const char *kChecksumTag = "checksum ";

// Length of a NUL-terminated name read no further than max code units; npos when unterminated.
size_t BoundedLength(const CHAR16 *s, size_t max) {
  for (size_t i = 0; i < max; ++i)
    if (s[i] == 0) return i;
  return std::u16string::npos;
}

const char *kHex = "0123456789abcdef";

void PutHex(std::string &out, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

bool ParseHex(const std::string &s, size_t pos, size_t digits, uint64_t *out) {
  if (pos + digits > s.size()) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    char c = s[pos + i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  *out = v;
  return true;
}

std::string GuidText(const EFI_GUID &g) {
  std::string s;
  PutHex(s, g.Data1, 8);
  s.push_back('-');
  PutHex(s, g.Data2, 4);
  s.push_back('-');
  PutHex(s, g.Data3, 4);
  s.push_back('-');
  PutHex(s, g.Data4[0], 2);
  PutHex(s, g.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) PutHex(s, g.Data4[i], 2);
  return s;
}

bool ParseGuid(const std::string &s, EFI_GUID *g) {
  uint64_t v;
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  if (!ParseHex(s, 0, 8, &v)) return false;
  g->Data1 = static_cast<UINT32>(v);
  if (!ParseHex(s, 9, 4, &v)) return false;
  g->Data2 = static_cast<UINT16>(v);
  if (!ParseHex(s, 14, 4, &v)) return false;
  g->Data3 = static_cast<UINT16>(v);
  size_t at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ParseHex(s, at[i], 2, &v)) return false;
    g->Data4[i] = static_cast<UINT8>(v);
  }
  return true;
}

}  // namespace

// ---- NvStore ------------------------------------------------------------------------

NvStore::NvStore(std::string path) : path_(std::move(path)) {
  std::ifstream probe(path_, std::ios::binary);
  if (!probe) return;
  probe.close();
  if (!Load(path_)) {
    // The next change would overwrite it: keep the unreadable store for whoever looks.
    std::string aside = path_ + ".corrupt";
    if (std::rename(path_.c_str(), aside.c_str()) == 0) error_ += " (moved to " + aside + ")";
  }
}

bool NvStore::Replace(const std::vector<Variable> &records) {
  std::vector<Variable> copy(records);
  return Take(copy);
}

bool NvStore::Take(std::vector<Variable> &records) {
  std::string why;
  if (!Check(records, &why)) {
    error_ = "refused: " + why;
    return false;
  }
  records_.swap(records);
  if (!path_.empty()) return Save(path_);
  error_.clear();
  return true;
}

uint32_t NvStore::Crc32(const std::string &bytes) { return sim::Crc32(bytes.data(), bytes.size()); }

bool NvStore::Check(const std::vector<Variable> &records, std::string *error, Contents contents) {
  const uint32_t required = contents == Contents::NonVolatile ? EFI_VARIABLE_NON_VOLATILE : 0;
  // Every write of a non-volatile variable checks the whole store, so repeated names are
  // found through a hash of GUID and name, sorted, and only records of equal hashes are
  // compared. dup is the first record that repeats an earlier one's name and GUID.
  // The pass over each name for its hash also finds the first record with a NUL inside
  // its name, for the checks below (which stop at the first record that fails).
  std::vector<std::pair<uint64_t, size_t>> hashes(records.size());
  size_t firstNul = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    // FNV-1a style, the GUID as two words and the name a character at a time (only equal
    // records need equal hashes).
    uint64_t h = 0xcbf29ce484222325u;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001b3u, h ^= h >> 29; };
    uint64_t g[2];
    static_assert(sizeof g == sizeof(EFI_GUID));
    std::memcpy(g, &records[i].guid, sizeof g);
    mix(g[0]), mix(g[1]);
    bool nul = false;
    for (char16_t c : records[i].name) {
      mix(c);
      nul |= c == 0;
    }
    if (nul && firstNul == records.size()) firstNul = i;
    hashes[i] = {h, i};
  }
  std::sort(hashes.begin(), hashes.end());
  size_t dup = records.size();
  for (size_t k = 0; k < hashes.size();) {
    size_t run = k + 1;
    while (run < hashes.size() && hashes[run].first == hashes[k].first) ++run;
    // A run is in record order: its first record equal to an earlier one of the run is
    // the run's first repeat.
    bool found = false;
    for (size_t a = k + 1; a < run && !found; ++a)
      for (size_t b = k; b < a && !found; ++b) {
        const Variable &x = records[hashes[a].second], &y = records[hashes[b].second];
        if (GuidEquals(x.guid, y.guid) && x.name == y.name) {
          dup = std::min(dup, hashes[a].second);
          found = true;
        }
      }
    k = run;
  }
  size_t used = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Variable &v = records[i];
    auto fail = [&](const std::string &why) {
      *error = "record " + std::to_string(i + 1) + ": " + why;
      return false;
    };
    if (v.name.empty()) return fail("empty name");
    if (i == firstNul) return fail("NUL inside the name");
    // What SetVariable would have stored for a non-volatile variable, nothing else.
    uint32_t a = v.attributes;
    if ((a & ~kKnownAttributes) ||
        (a & (EFI_VARIABLE_APPEND_WRITE | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
              EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) ||
        (a & required) != required || !(a & EFI_VARIABLE_BOOTSERVICE_ACCESS) ||
        ((a & EFI_VARIABLE_HARDWARE_ERROR_RECORD) && (a & kAccess) != kAccess))
      return fail("attributes a non-volatile variable cannot have");
    size_t size = (v.name.size() + 1) * sizeof(CHAR16) + v.data.size();
    if (size > kMaxVariableSize) return fail("larger than a variable may be");
    used += kRecordOverhead + size;
    if (used > kMaxStorageSize) return fail("beyond the store's capacity");
    if (i == dup) return fail("second record of the same name and GUID");
  }
  return true;
}

std::string NvStore::Encode(const std::vector<Variable> &records) {
  std::string out = std::string(kStoreHeader) + "\n";
  for (auto &v : records) {
    out += GuidText(v.guid);
    out.push_back(' ');
    PutHex(out, v.attributes, 8);
    out.push_back(' ');
    for (char16_t c : v.name) PutHex(out, c, 4);
    out.push_back(' ');
    if (v.data.empty()) out.push_back('-');
    for (uint8_t b : v.data) PutHex(out, b, 2);
    out.push_back('\n');
  }
  uint32_t crc = Crc32(out);
  out += kChecksumTag;
  PutHex(out, crc, 8);
  out.push_back('\n');
  return out;
}

bool NvStore::Decode(const std::string &text, std::vector<Variable> *records, std::string *error,
                     Contents contents) {
  // The checksum first: a damaged file is refused for what it is, whatever else it holds.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  size_t lastLine = text.rfind('\n', end == 0 ? 0 : end - 1);
  lastLine = (lastLine == std::string::npos || end == 0) ? 0 : lastLine + 1;
  std::string last = text.substr(lastLine, end - lastLine);
  if (end == 0) {
    *error = "empty file";
    return false;
  }
  if (text.compare(0, std::strlen(kStoreHeader), kStoreHeader) != 0 ||
      (text.size() > std::strlen(kStoreHeader) && text[std::strlen(kStoreHeader)] != '\n' &&
       text[std::strlen(kStoreHeader)] != '\r')) {
    *error = std::string("line 1: not a variable store (expected \"") + kStoreHeader + "\")";
    return false;
  }
  uint64_t stored = 0;
  if (last.compare(0, std::strlen(kChecksumTag), kChecksumTag) != 0 ||
      last.size() != std::strlen(kChecksumTag) + 8 || !ParseHex(last, std::strlen(kChecksumTag), 8, &stored)) {
    *error = "no checksum line at the end (cut short, or not written by this store)";
    return false;
  }
  if (static_cast<uint32_t>(stored) != Crc32(text.substr(0, lastLine))) {
    *error = "checksum mismatch: the store is damaged";
    return false;
  }

  std::istringstream in(text.substr(0, lastLine));
  std::string line;
  std::vector<Variable> out;
  size_t lineNo = 0;
  bool header = false;
  auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      header = true;  // checked above
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string guid, attrs, name, data, extra;
    if (!(f >> guid >> attrs >> name >> data) || (f >> extra)) return fail("expected 4 fields");
    Variable v;
    uint64_t x;
    if (!ParseGuid(guid, &v.guid)) return fail("bad GUID");
    if (attrs.size() != 8 || !ParseHex(attrs, 0, 8, &x)) return fail("bad attributes");
    v.attributes = static_cast<uint32_t>(x);
    if (name.size() % 4 != 0 || name.size() / 4 * sizeof(CHAR16) > kMaxVariableSize) return fail("bad name");
    for (size_t i = 0; i < name.size(); i += 4) {
      if (!ParseHex(name, i, 4, &x) || x == 0) return fail("bad name");
      v.name.push_back(static_cast<char16_t>(x));
    }
    if (data != "-") {
      if (data.size() % 2 != 0) return fail("bad data");
      if (data.size() / 2 > kMaxVariableSize) return fail("larger than a variable may be");
      for (size_t i = 0; i < data.size(); i += 2) {
        if (!ParseHex(data, i, 2, &x)) return fail("bad data");
        v.data.push_back(static_cast<uint8_t>(x));
      }
    }
    out.push_back(std::move(v));
  }
  if (!Check(out, error, contents)) return false;
  *records = std::move(out);
  return true;
}

bool NvStore::Save(const std::string &path) const {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << Encode(records_);
    if (!f.flush()) {
      error_ = "cannot write " + tmp;
      return false;
    }
  }
  // Replace in one step so a reader never sees half a store.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    error_ = "cannot rename " + tmp;
    return false;
  }
  error_.clear();
  return true;
}

bool NvStore::Load(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error_ = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::vector<Variable> records;
  std::string err;
  if (!Decode(ss.str(), &records, &err)) {
    error_ = path + ": " + err;
    return false;
  }
  records_ = std::move(records);
  error_.clear();
  return true;
}

// ---- Variables ----------------------------------------------------------------------

Variables::Variables(Platform &p, std::shared_ptr<NvStore> nv) : platform_(p), nv_(std::move(nv)) {
  for (auto &v : nv_->Records())
    if (v.attributes & EFI_VARIABLE_NON_VOLATILE) vars_.push_back(v);
}

// A view: GetVariable and SetVariable look names up straight from the caller's text.
Variable *Variables::Lookup(std::u16string_view name, const EFI_GUID &guid) {
  for (auto &v : vars_)
    if (v.name == name && GuidEquals(v.guid, guid)) return &v;
  return nullptr;
}

bool Variables::Visible(const Variable &v) const { return !runtime_ || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS); }

size_t Variables::Used(bool nonVolatile) const {
  size_t n = 0;
  for (auto &v : vars_)
    if (((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == nonVolatile)
      n += kRecordOverhead + (v.name.size() + 1) * 2 + v.data.size();
  return n;
}

// Built element by element over the store's previous records (Take hands them back), so
// that a write copies each record once and allocates only for what grew.
void Variables::Persist() {
  size_t n = 0;
  for (auto &v : vars_) {
    if (!(v.attributes & EFI_VARIABLE_NON_VOLATILE)) continue;
    if (n < persisted_.size())
      persisted_[n] = v;
    else
      persisted_.push_back(v);
    ++n;
  }
  persisted_.resize(n);
  if (!nv_->Take(persisted_)) platform_.RecordFault("nv-store", nv_->Error());
}

EFI_STATUS Variables::Get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data) {
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  size_t len = BoundedLength(name, maxVariable_ / 2 + 1);
  if (len == std::u16string::npos) return EFI_NOT_FOUND;  // longer than any stored name
  if (len == 0) return EFI_NOT_FOUND;
  Variable *v = Lookup(std::u16string_view(name, len), *guid);
  if (v == nullptr || !Visible(*v)) return EFI_NOT_FOUND;
  if (*size < v->data.size()) {
    *size = v->data.size();
    if (attributes) *attributes = v->attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, v->data.data(), v->data.size());
  *size = v->data.size();
  if (attributes) *attributes = v->attributes;
  return EFI_SUCCESS;
}

EFI_STATUS Variables::Set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size,
                          const VOID *data) {
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  size_t len = BoundedLength(name, maxVariable_ / 2 + 1);
  if (len == std::u16string::npos) return EFI_INVALID_PARAMETER;
  if (len == 0) return EFI_INVALID_PARAMETER;
  if (size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  if (failCount_ != 0) {
    --failCount_;
    return failStatus_;
  }
  if (attributes & ~kKnownAttributes) return EFI_INVALID_PARAMETER;
  // Authenticated variables are not part of this platform.
  if (attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS))
    return EFI_UNSUPPORTED;
  if ((attributes & kAccess) == EFI_VARIABLE_RUNTIME_ACCESS) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) &&
      (attributes & (EFI_VARIABLE_NON_VOLATILE | kAccess)) != (EFI_VARIABLE_NON_VOLATILE | kAccess))
    return EFI_INVALID_PARAMETER;

  std::u16string_view key(name, len);
  Variable *v = Lookup(key, *guid);
  if (runtime_) {
    if (v && !(v->attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_WRITE_PROTECTED;
    if (attributes != 0 && (attributes & (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS)) !=
                               (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS))
      return EFI_INVALID_PARAMETER;
  }
  uint32_t stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // Rewriting with other attributes is refused, except a delete (no access attributes at
  // all) and the append flag.
  if (v && attributes != 0 && stored != v->attributes) return EFI_INVALID_PARAMETER;
  bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;

  if ((attributes & kAccess) == 0 || (!append && size == 0)) {
    if (v == nullptr) return EFI_NOT_FOUND;
    bool nv = (v->attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    vars_.erase(vars_.begin() + (v - vars_.data()));
    if (nv) Persist();
    return EFI_SUCCESS;
  }
  if (append && size == 0) return EFI_SUCCESS;

  size_t oldSize = v ? v->data.size() : 0;
  size_t newSize = append ? oldSize + size : size;
  if ((len + 1) * 2 + newSize > maxVariable_) return EFI_INVALID_PARAMETER;
  bool nv = (stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  size_t used = Used(nv) - (v ? kRecordOverhead + (len + 1) * 2 + oldSize : 0);
  if (used + kRecordOverhead + (len + 1) * 2 + newSize > maxStorage_) return EFI_OUT_OF_RESOURCES;

  auto bytes = static_cast<const uint8_t *>(data);
  if (v == nullptr) {
    vars_.push_back(Variable{std::u16string(key), *guid, stored, std::vector<uint8_t>(bytes, bytes + size)});
  } else if (append) {
    v->data.insert(v->data.end(), bytes, bytes + size);
  } else {
    v->data.assign(bytes, bytes + size);
  }
  if (nv) Persist();
  return EFI_SUCCESS;
}

EFI_STATUS Variables::Next(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  size_t len = BoundedLength(name, *nameSize / sizeof(CHAR16));
  if (len == std::u16string::npos) return EFI_INVALID_PARAMETER;
  size_t start = 0;
  if (len != 0) {
    std::u16string cur(name, len);
    size_t i = 0;
    for (; i < vars_.size(); ++i)
      if (vars_[i].name == cur && GuidEquals(vars_[i].guid, *guid) && Visible(vars_[i])) break;
    if (i == vars_.size()) return EFI_INVALID_PARAMETER;
    start = i + 1;
  }
  for (size_t i = start; i < vars_.size(); ++i) {
    if (!Visible(vars_[i])) continue;
    UINTN need = (vars_[i].name.size() + 1) * sizeof(CHAR16);
    if (*nameSize < need) {
      *nameSize = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(name, vars_[i].name.c_str(), need);
    *guid = vars_[i].guid;
    *nameSize = need;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Variables::QueryInfo(UINT32 attributes, UINT64 *maxStorage, UINT64 *remaining, UINT64 *maxVariable) {
  if (maxStorage == nullptr || remaining == nullptr || maxVariable == nullptr || attributes == 0)
    return EFI_INVALID_PARAMETER;
  if ((attributes & kAccess) == EFI_VARIABLE_RUNTIME_ACCESS || (attributes & ~kKnownAttributes))
    return EFI_INVALID_PARAMETER;
  size_t used = Used((attributes & EFI_VARIABLE_NON_VOLATILE) != 0);
  *maxStorage = maxStorage_;
  *remaining = used > maxStorage_ ? 0 : maxStorage_ - used;
  *maxVariable = maxVariable_;
  return EFI_SUCCESS;
}

std::optional<Variable> Variables::Find(const std::u16string &name, const EFI_GUID &guid) const {
  for (auto &v : vars_)
    if (v.name == name && GuidEquals(v.guid, guid)) return v;
  return std::nullopt;
}

void Variables::Put(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                    std::vector<uint8_t> data) {
  // No service could find or step past a nameless variable.
  if (name.empty()) {
    platform_.RecordFault("variables", "Put of a variable without a name");
    return;
  }
  Variable *v = Lookup(name, guid);
  bool wasNv = v && (v->attributes & EFI_VARIABLE_NON_VOLATILE);
  if (v) {
    v->attributes = attributes;
    v->data = std::move(data);
  } else {
    vars_.push_back(Variable{name, guid, attributes, std::move(data)});
  }
  if (wasNv || (attributes & EFI_VARIABLE_NON_VOLATILE)) Persist();
}

bool Variables::Erase(const std::u16string &name, const EFI_GUID &guid) {
  Variable *v = Lookup(name, guid);
  if (v == nullptr) return false;
  bool nv = v->attributes & EFI_VARIABLE_NON_VOLATILE;
  vars_.erase(vars_.begin() + (v - vars_.data()));
  if (nv) Persist();
  return true;
}

}  // namespace sim
