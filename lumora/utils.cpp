#include "lumora/utils.h"

#include <openssl/evp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>

namespace lumora {

namespace mp = boost::multiprecision;

// ---- Hashing ------------------------------------------------------------------

namespace {

const EVP_MD* sha256_md() {
  // Fetched once; an implicit fetch on every call costs more than hashing a
  // block header.
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) throw RuntimeError("SHA-256 is not available from OpenSSL");
    return fetched;
  }();
  return md;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* thread_ctx() {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) throw RuntimeError("Could not create an OpenSSL digest context");
  return ctx.get();
}

void sha256_into(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
  EVP_MD_CTX* ctx = thread_ctx();
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
      EVP_DigestFinal_ex(ctx, out, &len) != 1) {
    throw RuntimeError("SHA-256 computation failed");
  }
}

}  // namespace

Digest sha256(ByteView data) {
  Digest out{};
  sha256_into(data.data(), data.size(), out.data());
  return out;
}

Digest sha256d(ByteView data) {
  Digest first{};
  sha256_into(data.data(), data.size(), first.data());
  Digest out{};
  sha256_into(first.data(), first.size(), out.data());
  return out;
}

std::string hex_encode(ByteView data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(data.size() * 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool hex_decode(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  Bytes bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  out = std::move(bytes);
  return true;
}

// ---- Canonical hashing ----------------------------------------------------------

std::string canonical_json(const Json& value) {
  return write_json(value, JsonLayout::Canonical);
}

namespace {
// The 64 lowercase hexadecimal digits of a digest.
void digest_text(const Digest& d, char* text) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: split into nibbles, interleave them high first,
  // and add '0', or 'a' - 10 where the nibble is above 9.
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero_digit = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  const auto digits = [&](__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit), letters);
  };
  for (std::size_t half = 0; half < 2; ++half) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + 16 * half));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low_nibble);
    const __m128i low = _mm_and_si128(x, low_nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 32 * half), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 32 * half + 16), digits(_mm_unpackhi_epi8(high, low)));
  }
#else
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < d.size(); ++i) {
    text[2 * i] = digits[d[i] >> 4];
    text[2 * i + 1] = digits[d[i] & 15];
  }
#endif
}

std::string hash_text_of(std::string_view bytes) {
  char text[64];
  digest_text(sha256d(as_bytes(bytes)), text);
  return std::string(text, sizeof text);
}
}  // namespace

namespace {
// Per-thread room for canonical bytes that are hashed and dropped, so hot paths
// neither regrow nor clear a buffer on every call. Only public data passes
// through it (transactions, headers, wallet metadata); secrets are written
// elsewhere.
std::string& hashing_room() {
  thread_local std::string room;
  return room;
}

// SHA-256d of a value's canonical text, hashed piece by piece as it is
// written, so the text is never held whole.
std::string canonical_hash_text(const Json& value, const TopLevelFilter& filter) {
  EVP_MD_CTX* ctx = thread_ctx();
  if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1) throw RuntimeError("SHA-256 computation failed");
  bool ok = true;
  struct Feed {
    EVP_MD_CTX* ctx;
    bool* ok;
  } feed{ctx, &ok};
  write_canonical(
      value, hashing_room(),
      [](void* context, std::string_view piece) {
        auto* f = static_cast<Feed*>(context);
        if (EVP_DigestUpdate(f->ctx, piece.data(), piece.size()) != 1) *f->ok = false;
      },
      &feed, filter);
  Digest first{};
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx, first.data(), &len) != 1)
    throw RuntimeError("SHA-256 computation failed");
  Digest d{};
  sha256_into(first.data(), first.size(), d.data());
  char text[64];
  digest_text(d, text);
  return std::string(text, sizeof text);
}

}  // namespace

std::string hash_hex(const Json& value) {
  return canonical_hash_text(value, {});
}

std::string tx_id(const Json& transaction) {
  if (!transaction.is_object()) throw InvalidValueError("Transaction must be a JSON object");
  return canonical_hash_text(transaction, {.skip_name = "txid", .skip_named = true});
}

std::string merkle_root(const std::vector<std::string>& ids) {
  if (ids.empty()) return hash_text_of({});
  std::vector<Bytes> level;
  level.reserve(ids.size() + 1);
  for (const std::string& id : ids) {
    Bytes b;
    if (!hex_decode(id, b)) throw InvalidValueError("Transaction id is not valid hexadecimal");
    level.push_back(std::move(b));
  }
  Bytes pair;
  while (level.size() > 1) {
    if (level.size() % 2 != 0) level.push_back(level.back());
    std::vector<Bytes> next;
    next.reserve(level.size() / 2 + 1);
    for (std::size_t i = 0; i < level.size(); i += 2) {
      pair.assign(level[i].begin(), level[i].end());
      pair.insert(pair.end(), level[i + 1].begin(), level[i + 1].end());
      const Digest d = sha256d(pair);
      next.emplace_back(d.begin(), d.end());
    }
    level = std::move(next);
  }
  return hex_encode(level.front());
}

namespace {

enum class HeaderKind { Whole, Text };
struct HeaderMember {
  std::string_view name;
  HeaderKind kind;
};
// In the canonical (sorted) order, which is the order hashed.
constexpr HeaderMember HEADER_SORTED[] = {
    {"difficulty", HeaderKind::Whole}, {"height", HeaderKind::Whole},   {"merkle_root", HeaderKind::Text},
    {"nonce", HeaderKind::Whole},      {"prev_hash", HeaderKind::Text}, {"timestamp", HeaderKind::Whole},
    {"version", HeaderKind::Whole},
};
// In the order a header object is built.
constexpr std::string_view HEADER_ORDER[] = {"version",    "height",      "prev_hash", "timestamp",
                                             "difficulty", "merkle_root", "nonce"};

const Json& header_source(const Json& block, std::string_view name) {
  if (!block.is_object()) throw InvalidValueError("Block must be a JSON object");
  const Json* v = block.find(name);
  if (v == nullptr) throw MissingMemberError("Block header member is missing: " + std::string(name));
  return *v;
}

// The header member's value as the header holds it. `scratch` keeps a converted
// value alive; the returned reference points either at it or into the block.
const Json& header_value(const Json& block, const HeaderMember& m, Json& scratch) {
  const Json& v = header_source(block, m.name);
  if (m.kind == HeaderKind::Text) {
    if (!v.is_string()) throw InvalidValueError("Block " + std::string(m.name) + " must be text");
    return v;
  }
  if (v.is_integer()) return v;
  // Besides a whole JSON number, only text of base-10 digits names a number
  // here: no sign, no space, no fraction, no true or false. Anything looser
  // would let two different blocks share one hash.
  if (v.is_string()) {
    const std::string& text = v.as_string();
    BigInt number;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
        parse_decimal_integer(text, number)) {
      scratch = Json(number);
      return scratch;
    }
  }
  throw InvalidValueError("Block " + std::string(m.name) + " must be a whole number");
}

const HeaderMember& header_member(std::string_view name) {
  for (const auto& m : HEADER_SORTED) {
    if (m.name == name) return m;
  }
  throw InvalidValueError("Unknown header member");  // unreachable: names are fixed
}

}  // namespace

Json block_header(const Json& block) {
  JsonObject header;
  header.reserve(7);
  for (std::string_view name : HEADER_ORDER) {
    Json scratch;
    header.set(std::string(name), header_value(block, header_member(name), scratch));
  }
  return Json(std::move(header));
}

namespace {
// Text that canonical JSON writes as it is, between quotes.
// Eight bytes at a time: a byte below a space, a quote, a backslash or a high
// bit sets the high bit of its lane (a borrow can only spread from a lane that
// is set anyway).
bool plain_text(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto flagged = [](std::uint64_t x) {
    const std::uint64_t q = x ^ (ones * '"');
    const std::uint64_t b = x ^ (ones * '\\');
    return (((x - ones * 0x20) | (q - ones) | (b - ones)) & ~x) | x;
  };
  std::size_t i = 0;
  std::uint64_t any = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, text.data() + i, 8);
    any |= flagged(x);
  }
  if (i < text.size()) {
    std::uint64_t x = ones * 'a';
    std::memcpy(&x, text.data() + i, text.size() - i);
    any |= flagged(x);
  }
  return (any & highs) == 0;
}
}  // namespace

namespace {

// Each header member's opening as written: the separator, the quoted name and
// the colon, padded to sixteen bytes so it is copied in one move.
struct MemberOpening {
  char bytes[16] = {};
  std::size_t size = 0;
};

constexpr std::array<MemberOpening, std::size(HEADER_SORTED)> member_openings() {
  std::array<MemberOpening, std::size(HEADER_SORTED)> all{};
  for (std::size_t k = 0; k < all.size(); ++k) {
    MemberOpening& o = all[k];
    o.bytes[o.size++] = k == 0 ? '{' : ',';
    o.bytes[o.size++] = '"';
    for (char c : HEADER_SORTED[k].name) o.bytes[o.size++] = c;
    o.bytes[o.size++] = '"';
    o.bytes[o.size++] = ':';
  }
  return all;
}
constexpr auto MEMBER_OPENINGS = member_openings();
static_assert(std::all_of(MEMBER_OPENINGS.begin(), MEMBER_OPENINGS.end(),
                          [](const MemberOpening& o) { return o.size <= sizeof o.bytes; }));

// The header from member `from` on, through the general writer, after the
// members already written in `head`.
[[gnu::noinline]] std::string hash_header_in_general(const Json& block, const Json* const* found,
                                                     std::size_t from, std::string_view head) {
  thread_local std::string general;
  general.assign(head);
  for (std::size_t k = from; k < std::size(HEADER_SORTED); ++k) {
    const HeaderMember& m = HEADER_SORTED[k];
    if (found[k] == nullptr)
      throw MissingMemberError("Block header member is missing: " + std::string(m.name));
    general.append(MEMBER_OPENINGS[k].bytes, MEMBER_OPENINGS[k].size);
    Json scratch;
    write_json(header_value(block, m, scratch), JsonLayout::Canonical, general);
  }
  general.push_back('}');
  return hash_text_of(general);
}

}  // namespace

std::string block_hash(const Json& block) {
  // Writes the canonical header directly; the result is identical to
  // hash_hex(block_header(block)) without building the intermediate object.
  // One pass over the block finds the seven members; they are then checked
  // and written in sorted order, so the first bad one in that order is the
  // one reported. A usual header (whole numbers, short plain texts) is
  // written on the stack; anything else goes through the general writer.
  if (!block.is_object()) throw InvalidValueError("Block must be a JSON object");
  constexpr std::size_t members = std::size(HEADER_SORTED);
  const Json* found[members] = {};
  for (const auto& member : block.as_object()) {
    const std::string& name = member.first;
    // By length first: only prev_hash and timestamp share one.
    static_assert(HEADER_SORTED[0].name == "difficulty" && HEADER_SORTED[1].name == "height" &&
                  HEADER_SORTED[2].name == "merkle_root" && HEADER_SORTED[3].name == "nonce" &&
                  HEADER_SORTED[4].name == "prev_hash" && HEADER_SORTED[5].name == "timestamp" &&
                  HEADER_SORTED[6].name == "version");
    // clang-format off
    // Each name is compared at its fixed length, which compiles to a few
    // loads instead of a call.
    const auto is = [&name]<std::size_t N>(const char (&wanted)[N]) {
      return std::memcmp(name.data(), wanted, N - 1) == 0;
    };
    std::size_t k = members;
    switch (name.size()) {
      case 10: k = is("difficulty") ? 0 : members; break;
      case 6: k = is("height") ? 1 : members; break;
      case 11: k = is("merkle_root") ? 2 : members; break;
      case 5: k = is("nonce") ? 3 : members; break;
      case 9: k = is("prev_hash") ? 4 : (is("timestamp") ? 5 : members); break;
      case 7: k = is("version") ? 6 : members; break;
      default: continue;
    }
    if (k != members && found[k] == nullptr) found[k] = &member.second;
    // clang-format on
  }
  char stack[512];
  char* p = stack;
  const char* const end = stack + sizeof stack;
  for (std::size_t k = 0; k < members; ++k) {
    const HeaderMember& m = HEADER_SORTED[k];
    if (found[k] == nullptr)
      throw MissingMemberError("Block header member is missing: " + std::string(m.name));
    const Json& v = *found[k];
    // Room for the opening, the value and the closing brace.
    if (m.kind == HeaderKind::Whole && v.is_int64() && end - p >= 16 + 24 + 1) {
      std::memcpy(p, MEMBER_OPENINGS[k].bytes, 16);
      p = std::to_chars(p + MEMBER_OPENINGS[k].size, p + MEMBER_OPENINGS[k].size + 24, v.as_int64()).ptr;
      continue;
    }
    if (m.kind == HeaderKind::Text && v.is_string()) {
      const std::string& t = v.as_string();
      if (static_cast<std::size_t>(end - p) >= 16 + t.size() + 2 + 1 && plain_text(t)) {
        std::memcpy(p, MEMBER_OPENINGS[k].bytes, 16);
        p += MEMBER_OPENINGS[k].size;
        *p++ = '"';
        std::memcpy(p, t.data(), t.size());
        p += t.size();
        *p++ = '"';
        continue;
      }
    }
    return hash_header_in_general(block, found, k,
                                  std::string_view(stack, static_cast<std::size_t>(p - stack)));
  }
  *p++ = '}';
  return hash_text_of(std::string_view(stack, static_cast<std::size_t>(p - stack)));
}

// ---- Base58 -------------------------------------------------------------------

namespace {

constexpr std::array<std::int8_t, 128> make_alphabet_index() {
  std::array<std::int8_t, 128> index{};
  for (auto& v : index) v = -1;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    index[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return index;
}
constexpr auto ALPHABET_INDEX = make_alphabet_index();

enum class DecodeStatus { Ok, Empty, NotAscii, BadCharacter };

DecodeStatus try_b58decode(std::string_view text, Bytes& out) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return DecodeStatus::NotAscii;
  }
  if (text.empty()) return DecodeStatus::Empty;
  BigInt n;
  for (char c : text) {
    const int v = ALPHABET_INDEX[static_cast<unsigned char>(c)];
    if (v < 0) return DecodeStatus::BadCharacter;
    n = n * 58 + v;
  }
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  Bytes result(zeros, 0);
  if (n != 0) mp::export_bits(n, std::back_inserter(result), 8, true);
  out = std::move(result);
  return DecodeStatus::Ok;
}

}  // namespace

std::string b58encode(ByteView data) {
  BigInt n;
  if (!data.empty()) mp::import_bits(n, data.begin(), data.end(), 8, true);
  std::string digits;
  while (n > 0) {
    BigInt q;
    BigInt r;
    mp::divide_qr(n, BigInt(58), q, r);
    digits.push_back(ALPHABET[r.convert_to<std::size_t>()]);
    n = std::move(q);
  }
  if (digits.empty()) digits.push_back('1');
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  std::string out(zeros, '1');
  out.append(digits.rbegin(), digits.rend());
  return out;
}

Bytes b58decode(std::string_view text) {
  Bytes out;
  switch (try_b58decode(text, out)) {
    case DecodeStatus::Ok:
      return out;
    case DecodeStatus::Empty:
      throw InvalidValueError("Empty base58 value");
    case DecodeStatus::NotAscii:
      throw InvalidValueError("Base58 value must be ASCII text");
    case DecodeStatus::BadCharacter:
      break;
  }
  throw InvalidValueError("Invalid base58 character");
}

namespace {
std::array<std::uint8_t, 4> checksum_of(const std::uint8_t* payload) {
  const Digest d = sha256d(ByteView(payload, 20));
  return {d[0], d[1], d[2], d[3]};
}
}  // namespace

std::string address_from_pubkey(ByteView public_key) {
  const Digest h = sha256(public_key);
  std::array<std::uint8_t, 24> raw{};
  std::copy_n(h.begin(), 20, raw.begin());
  const auto check = checksum_of(raw.data());
  std::copy(check.begin(), check.end(), raw.begin() + 20);
  return ADDRESS_PREFIX + b58encode(raw);
}

bool validate_address(std::string_view text) noexcept {
  try {
    if (text.size() < 2 || text.front() != ADDRESS_PREFIX) return false;
    Bytes raw;
    if (try_b58decode(text.substr(1), raw) != DecodeStatus::Ok) return false;
    if (raw.size() != 24) return false;
    const auto check = checksum_of(raw.data());
    if (!std::equal(check.begin(), check.end(), raw.begin() + 20)) return false;
    const std::string again = b58encode(raw);
    return again.size() == text.size() - 1 && text.substr(1) == again;
  } catch (...) {
    return false;
  }
}

bool validate_address(const Json& value) noexcept {
  return value.is_string() && validate_address(std::string_view(value.as_string()));
}

}  // namespace lumora
