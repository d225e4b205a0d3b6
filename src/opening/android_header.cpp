#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "opening/android_crypt.h"

#include "platform/path_text.h"

namespace talvex {
namespace {

// crypt12: cipher version 00 01, key version, server salt, Google-ID salt, IV; then the
// ciphertext, the tag, an MD5 and four bytes we do not need.
constexpr std::size_t C12_SERVER_SALT_AT = 3, C12_GOOGLE_SALT_AT = 35, C12_IV_AT = 51,
                      C12_HEADER_SIZE = 67, C12_TRAILER_SIZE = 16 + 16 + 4;
// crypt14 and crypt15: a length-prefixed protobuf, the ciphertext, the tag and an MD5.
constexpr std::size_t PROTO_TRAILER_SIZE = 16 + 16;
// Real headers are a couple of hundred bytes; a length beyond this is garbage, not a header.
constexpr std::size_t MAX_HEADER_SIZE = 64 * 1024;
constexpr std::size_t MAX_PREFIX_SIZE = 10;

enum Wire { VARINT = 0, FIXED64 = 1, LEN = 2, FIXED32 = 5 };

struct Field {
  std::uint64_t number = 0;
  int wire = 0;
  std::uint64_t value = 0;  // VARINT
  const std::uint8_t* data = nullptr;  // LEN, FIXED64, FIXED32
  std::size_t size = 0;
};

// Walks the fields of one protobuf message held in memory. Every read is checked against the
// message's end; a varint longer than 64 bits counts as malformed.
class ProtoReader {
 public:
  ProtoReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool at_end() const { return p_ == end_; }

  // The next field, or absent when the bytes are not a well-formed field.
  std::optional<Field> next() {
    std::optional<std::uint64_t> tag = varint();
    if (!tag || (*tag >> 3) == 0) return std::nullopt;
    Field f;
    f.number = *tag >> 3;
    f.wire = static_cast<int>(*tag & 7);
    switch (f.wire) {
      case VARINT: {
        std::optional<std::uint64_t> v = varint();
        if (!v) return std::nullopt;
        f.value = *v;
        return f;
      }
      case FIXED64: return bytes(f, 8);
      case FIXED32: return bytes(f, 4);
      case LEN: {
        std::optional<std::uint64_t> n = varint();
        if (!n) return std::nullopt;
        return bytes(f, *n);
      }
      default: return std::nullopt;  // groups are not used by these headers
    }
  }

  std::optional<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return std::nullopt;
      std::uint8_t b = *p_++;
      if (shift == 63 && b > 1) return std::nullopt;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    return std::nullopt;
  }

  std::size_t consumed_from(const std::uint8_t* start) const {
    return static_cast<std::size_t>(p_ - start);
  }

 private:
  std::optional<Field> bytes(Field& f, std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - p_)) return std::nullopt;
    f.data = p_;
    f.size = static_cast<std::size_t>(n);
    p_ += n;
    return f;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

template <std::size_t N>
bool take(const Field& f, std::optional<std::array<std::uint8_t, N>>& out) {
  if (f.wire != LEN || f.size != N) return false;
  out.emplace();
  std::copy_n(f.data, N, out->begin());
  return true;
}

struct Prefix {
  std::optional<std::array<std::uint8_t, 16>> crypt14_iv, crypt15_iv;
  std::optional<std::array<std::uint8_t, 32>> server_salt;
  std::optional<std::array<std::uint8_t, 16>> google_id_salt;
  std::string app_version;
  bool passkey = false;
};

// Calls `on_field` for every field of the message; false when the message is malformed or
// `on_field` refused a field.
template <typename F>
bool for_each_field(const Field& message, F on_field) {
  if (message.wire != LEN) return false;
  ProtoReader r(message.data, message.size);
  while (!r.at_end()) {
    std::optional<Field> f = r.next();
    if (!f || !on_field(*f)) return false;
  }
  return true;
}

bool parse_crypt14_key(const Field& m, Prefix& out) {
  return for_each_field(m, [&](const Field& f) {
    if (f.number == 3) return take(f, out.server_salt);
    if (f.number == 4) return take(f, out.google_id_salt);
    if (f.number == 5) return take(f, out.crypt14_iv);
    return true;
  });
}

bool parse_crypt15_key(const Field& m, Prefix& out) {
  return for_each_field(m, [&](const Field& f) {
    return f.number != 1 || take(f, out.crypt15_iv);
  });
}

bool parse_metadata(const Field& m, Prefix& out) {
  return for_each_field(m, [&](const Field& f) {
    if (f.number == 1 && f.wire == LEN)
      out.app_version.assign(reinterpret_cast<const char*>(f.data), f.size);
    return true;
  });
}

// The BackupPrefix message, or absent when the bytes are not one.
std::optional<Prefix> parse_prefix(const std::uint8_t* data, std::size_t size) {
  Prefix out;
  Field whole{0, LEN, 0, data, size};
  bool ok = for_each_field(whole, [&](const Field& f) {
    switch (f.number) {
      case 2: return parse_crypt14_key(f, out);
      case 3: return parse_crypt15_key(f, out);
      case 4: return parse_metadata(f, out);
      case 5: out.passkey = true; return f.wire == LEN;
      default: return true;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

struct Candidate {
  std::size_t start;  // where the protobuf begins
  std::size_t length;
};

// The two readings of the length prefix seen in the wild: a protobuf varint (writeDelimitedTo),
// and a single length byte optionally followed by a 0x01 feature flag. They agree on every
// header we know of; the second is tried only when the first does not give a header.
std::vector<Candidate> candidates(const std::vector<std::uint8_t>& buf) {
  std::vector<Candidate> out;
  ProtoReader r(buf.data(), std::min(buf.size(), MAX_PREFIX_SIZE));
  if (std::optional<std::uint64_t> n = r.varint())
    out.push_back({r.consumed_from(buf.data()),
                   static_cast<std::size_t>(std::min<std::uint64_t>(*n, MAX_HEADER_SIZE + 1))});
  if (!buf.empty()) {
    std::size_t start = buf.size() > 1 && buf[1] == 0x01 ? 2 : 1;
    out.push_back({start, buf[0]});
  }
  return out;
}

AndroidContainer crypt12_header(const std::vector<std::uint8_t>& buf, const std::string& label) {
  if (buf.size() < C12_HEADER_SIZE)
    throw AndroidFormatError(label + " is cut off inside its header.");
  AndroidContainer c;
  c.format = AndroidFormat::crypt12;
  std::copy_n(buf.data() + C12_IV_AT, c.iv.size(), c.iv.begin());
  c.server_salt.emplace();
  std::copy_n(buf.data() + C12_SERVER_SALT_AT, c.server_salt->size(), c.server_salt->begin());
  c.google_id_salt.emplace();
  std::copy_n(buf.data() + C12_GOOGLE_SALT_AT, c.google_id_salt->size(),
              c.google_id_salt->begin());
  c.data_offset = C12_HEADER_SIZE;
  c.trailer_size = C12_TRAILER_SIZE;
  return c;
}

AndroidContainer container_of(const Prefix& p, std::size_t data_offset) {
  AndroidContainer c;
  c.format = p.crypt15_iv ? AndroidFormat::crypt15 : AndroidFormat::crypt14;
  c.iv = p.crypt15_iv ? *p.crypt15_iv : *p.crypt14_iv;
  if (c.format == AndroidFormat::crypt14) {
    c.server_salt = p.server_salt;
    c.google_id_salt = p.google_id_salt;
  }
  c.app_version = p.app_version;
  c.data_offset = data_offset;
  c.trailer_size = PROTO_TRAILER_SIZE;
  return c;
}

AndroidContainer protobuf_header(const std::vector<std::uint8_t>& buf, const std::string& label) {
  bool cut_off = false, too_long = false, passkey = false;
  for (const Candidate& c : candidates(buf)) {
    if (c.length > MAX_HEADER_SIZE) {
      too_long = true;
      continue;
    }
    if (c.start + c.length > buf.size()) {
      cut_off = true;
      continue;
    }
    std::optional<Prefix> p = parse_prefix(buf.data() + c.start, c.length);
    if (!p) continue;
    // A header with both key blocks is contradictory, not a guess we should make.
    if (p->crypt14_iv.has_value() != p->crypt15_iv.has_value())
      return container_of(*p, c.start + c.length);
    passkey = passkey || (p->passkey && !p->crypt14_iv && !p->crypt15_iv);
  }
  if (passkey)
    throw AndroidUnsupportedBackup(
        AndroidUnsupportedBackup::Kind::passkey,
        label + " is protected with a passkey, which this program cannot open. Turn on the "
                "64-digit key in WhatsApp and back up again.");
  if (cut_off) throw AndroidFormatError(label + " is cut off inside its header.");
  if (too_long) throw AndroidFormatError(label + " has an impossible header length.");
  throw AndroidFormatError(label + " is not a WhatsApp backup container that this program can "
                           "read.");
}

std::vector<std::uint8_t> read_up_to(std::istream& in, std::size_t n) {
  std::vector<std::uint8_t> buf(n);
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(n));
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return buf;
}

}  // namespace

std::string_view format_name(AndroidFormat format) {
  switch (format) {
    case AndroidFormat::crypt12: return "crypt12";
    case AndroidFormat::crypt14: return "crypt14";
    case AndroidFormat::crypt15: return "crypt15";
  }
  return "crypt";
}

std::optional<AndroidFormat> android_format_from_name(const fs::path& file) {
  const std::string ext = path_text(file.extension());
  for (AndroidFormat f : {AndroidFormat::crypt12, AndroidFormat::crypt14, AndroidFormat::crypt15})
    if (ext.size() > 1 && ext[0] == '.' && std::string_view(ext).substr(1) == format_name(f))
      return f;
  return std::nullopt;
}

AndroidContainer read_android_header(std::istream& in, std::optional<AndroidFormat> expected,
                                     const std::string& file_label) {
  const std::istream::pos_type start = in.tellg();
  std::vector<std::uint8_t> buf = read_up_to(in, MAX_PREFIX_SIZE + MAX_HEADER_SIZE);
  if (in.bad()) throw std::system_error(std::make_error_code(std::errc::io_error), file_label);
  if (buf.empty()) throw AndroidFormatError(file_label + " is empty.");
  // A protobuf length of 0 would be an empty header, so a leading 00 01 is crypt12's cipher
  // version and nothing else.
  AndroidContainer c = buf.size() >= 2 && buf[0] == 0x00 && buf[1] == 0x01
                           ? crypt12_header(buf, file_label)
                           : protobuf_header(buf, file_label);
  if (expected && *expected != c.format)
    throw AndroidFormatError(file_label + " is named as a " + std::string(format_name(*expected)) +
                             " backup but holds a " + std::string(format_name(c.format)) +
                             " container.");
  in.clear();
  in.seekg(start + static_cast<std::streamoff>(c.data_offset));
  if (!in) throw std::system_error(std::make_error_code(std::errc::io_error), file_label);
  return c;
}

}  // namespace talvex
