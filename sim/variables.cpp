#include "sim/variables.h"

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
// Bytes a record costs in the store besides its name and data (header of the record).
constexpr size_t kRecordOverhead = 32;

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

void NvStore::Replace(std::vector<Variable> records) {
  records_ = std::move(records);
  if (!path_.empty()) Save(path_);
}

std::string NvStore::Encode(const std::vector<Variable> &records) {
  std::string out = "sim-nv-variables 1\n";
  for (auto &v : records) {
    out += GuidText(v.guid);
    out.push_back(' ');
    PutHex(out, v.attributes, 8);
    out.push_back(' ');
    if (v.name.empty()) out.push_back('-');
    for (char16_t c : v.name) PutHex(out, c, 4);
    out.push_back(' ');
    if (v.data.empty()) out.push_back('-');
    for (uint8_t b : v.data) PutHex(out, b, 2);
    out.push_back('\n');
  }
  return out;
}

bool NvStore::Decode(const std::string &text, std::vector<Variable> *records, std::string *error) {
  std::istringstream in(text);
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
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      if (line != "sim-nv-variables 1") return fail("not a variable store (expected \"sim-nv-variables 1\")");
      header = true;
      continue;
    }
    std::istringstream f(line);
    std::string guid, attrs, name, data, extra;
    if (!(f >> guid >> attrs >> name >> data) || (f >> extra)) return fail("expected 4 fields");
    Variable v;
    uint64_t x;
    if (!ParseGuid(guid, &v.guid)) return fail("bad GUID");
    if (attrs.size() != 8 || !ParseHex(attrs, 0, 8, &x)) return fail("bad attributes");
    v.attributes = static_cast<uint32_t>(x);
    if (name != "-") {
      if (name.size() % 4 != 0) return fail("bad name");
      for (size_t i = 0; i < name.size(); i += 4) {
        if (!ParseHex(name, i, 4, &x) || x == 0) return fail("bad name");
        v.name.push_back(static_cast<char16_t>(x));
      }
    }
    if (data != "-") {
      if (data.size() % 2 != 0) return fail("bad data");
      for (size_t i = 0; i < data.size(); i += 2) {
        if (!ParseHex(data, i, 2, &x)) return fail("bad data");
        v.data.push_back(static_cast<uint8_t>(x));
      }
    }
    out.push_back(std::move(v));
  }
  if (!header) return fail("empty file");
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

Variable *Variables::Lookup(const std::u16string &name, const EFI_GUID &guid) {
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

void Variables::Persist() {
  std::vector<Variable> nv;
  for (auto &v : vars_)
    if (v.attributes & EFI_VARIABLE_NON_VOLATILE) nv.push_back(v);
  nv_->Replace(std::move(nv));
  if (!nv_->Error().empty()) platform_.RecordFault("nv-store", nv_->Error());
}

EFI_STATUS Variables::Get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data) {
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  size_t len = BoundedLength(name, maxVariable_ / 2 + 1);
  if (len == std::u16string::npos) return EFI_NOT_FOUND;  // longer than any stored name
  if (len == 0) return EFI_NOT_FOUND;
  Variable *v = Lookup(std::u16string(name, len), *guid);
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

  std::u16string key(name, len);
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
    vars_.push_back(Variable{key, *guid, stored, std::vector<uint8_t>(bytes, bytes + size)});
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
