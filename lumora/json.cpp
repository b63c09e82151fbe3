#include "lumora/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumora {

namespace mp = boost::multiprecision;

// ---- JsonObject -------------------------------------------------------------

JsonObject::JsonObject(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const auto& m : members) set(m.first, m.second);
}

const Json* JsonObject::find(std::string_view name) const {
  for (const auto& m : members_) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

Json* JsonObject::find(std::string_view name) {
  for (auto& m : members_) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

const Json& JsonObject::at(std::string_view name) const {
  if (const Json* v = find(name)) return *v;
  throw MissingMemberError("Missing member: " + std::string(name));
}

Json& JsonObject::at(std::string_view name) {
  if (Json* v = find(name)) return *v;
  throw MissingMemberError("Missing member: " + std::string(name));
}

Json& JsonObject::set(std::string name, Json value) {
  if (Json* existing = find(name)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(std::move(name), std::move(value));
  return members_.back().second;
}

Json& JsonObject::append_new(std::string name, Json value) {
  members_.emplace_back(std::move(name), std::move(value));
  return members_.back().second;
}

bool JsonObject::erase(std::string_view name) {
  auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == name; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

bool operator==(const JsonObject& a, const JsonObject& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, value] : a) {
    const Json* other = b.find(name);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

// ---- Json -------------------------------------------------------------------

static_assert(sizeof(Json) == 16, "a JSON value takes 16 bytes");

Json::Json(const BigInt& v) {
  if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max()) {
    value_ = v.convert_to<std::int64_t>();
  } else {
    value_ = BigBox(v);
  }
}

Json::Type Json::type() const {
  switch (value_.index()) {
    case 0:
      return Type::Null;
    case 1:
      return Type::Bool;
    case 2:
    case 3:
      return Type::Integer;
    case 4:
      return Type::Double;
    case 5:
      return Type::String;
    case 6:
      return Type::Array;
    default:
      return Type::Object;
  }
}

namespace {
[[noreturn]] void wrong_type(const char* expected) {
  throw InvalidValueError(std::string("JSON value is not ") + expected);
}
}  // namespace

bool Json::as_bool() const {
  if (const bool* b = std::get_if<bool>(&value_)) return *b;
  wrong_type("a boolean");
}

std::int64_t Json::as_int64() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  if (std::holds_alternative<BigBox>(value_)) throw InvalidValueError("JSON integer does not fit in 64 bits");
  wrong_type("an integer");
}

BigInt Json::as_bigint() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return BigInt(*i);
  if (const auto* b = std::get_if<BigBox>(&value_)) return b->get();
  wrong_type("an integer");
}

double Json::as_double() const {
  if (const auto* d = std::get_if<double>(&value_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  if (const auto* b = std::get_if<BigBox>(&value_)) return b->get().convert_to<double>();
  wrong_type("a number");
}

const std::string& Json::as_string() const {
  if (const auto* s = std::get_if<StringBox>(&value_)) return s->get();
  wrong_type("text");
}

std::string& Json::as_string() {
  if (auto* s = std::get_if<StringBox>(&value_)) return s->get();
  wrong_type("text");
}

const JsonArray& Json::as_array() const {
  if (const auto* a = std::get_if<ArrayBox>(&value_)) return a->get();
  wrong_type("an array");
}

JsonArray& Json::as_array() {
  if (auto* a = std::get_if<ArrayBox>(&value_)) return a->get();
  wrong_type("an array");
}

const JsonObject& Json::as_object() const {
  if (const auto* o = std::get_if<ObjectBox>(&value_)) return o->get();
  wrong_type("an object");
}

JsonObject& Json::as_object() {
  if (auto* o = std::get_if<ObjectBox>(&value_)) return o->get();
  wrong_type("an object");
}

const Json* Json::find(std::string_view name) const {
  if (const auto* o = std::get_if<ObjectBox>(&value_)) return o->get().find(name);
  return nullptr;
}

Json* Json::find(std::string_view name) {
  if (auto* o = std::get_if<ObjectBox>(&value_)) return o->get().find(name);
  return nullptr;
}

std::size_t Json::size() const {
  if (const auto* a = std::get_if<ArrayBox>(&value_)) return a->get().size();
  if (const auto* o = std::get_if<ObjectBox>(&value_)) return o->get().size();
  return 0;
}

bool operator==(const Json& a, const Json& b) {
  return a.value_ == b.value_;
}

bool identical(const Json& a, const Json& b) {
  if (a.value_.index() != b.value_.index()) return false;
  switch (a.value_.index()) {
    case 0:
      return true;
    case 1:
      return std::get<bool>(a.value_) == std::get<bool>(b.value_);
    case 2:
      return std::get<std::int64_t>(a.value_) == std::get<std::int64_t>(b.value_);
    case 5: {
      const std::string& x = std::get<Json::StringBox>(a.value_).get();
      const std::string& y = std::get<Json::StringBox>(b.value_).get();
      return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
    }
    case 4:
      return std::bit_cast<std::uint64_t>(std::get<double>(a.value_)) ==
             std::bit_cast<std::uint64_t>(std::get<double>(b.value_));
    case 6: {
      const JsonArray& x = std::get<Json::ArrayBox>(a.value_).get();
      const JsonArray& y = std::get<Json::ArrayBox>(b.value_).get();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!identical(x[i], y[i])) return false;
      }
      return true;
    }
    case 7: {
      const JsonObject& x = std::get<Json::ObjectBox>(a.value_).get();
      const JsonObject& y = std::get<Json::ObjectBox>(b.value_).get();
      if (x.size() != y.size()) return false;
      auto it = y.begin();
      for (const auto& [name, value] : x) {
        if (name != it->first || !identical(value, it->second)) return false;
        ++it;
      }
      return true;
    }
    default:
      return a.value_ == b.value_;  // large whole numbers
  }
}

// ---- Reading ----------------------------------------------------------------

namespace {

using nlohmann_json = nlohmann::json;

// nlohmann's message minus its "[json.exception...]" tag and minus the
// "last read" token, which would quote the input.
std::string describe_parse_error(std::string_view what) {
  if (const auto tag = what.find("] "); what.substr(0, 1) == "[" && tag != std::string_view::npos) {
    what.remove_prefix(tag + 2);
  }
  // nlohmann quotes the offending input ("last read: '...'", "parsing '...'");
  // everything from the first quote on is dropped.
  for (std::string_view marker : {"; last read:", " parsing '"}) {
    if (const auto cut = what.find(marker); cut != std::string_view::npos) what = what.substr(0, cut);
  }
  return std::string(what);
}

std::string too_deep() {
  return "nesting is deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
}

// The second pass: builds a Json straight from nlohmann's SAX events, so
// integers beyond 64 bits (which the lexer reports as floats together with
// their raw text) stay exact.
class JsonBuilder {
 public:
  using number_integer_t = nlohmann_json::number_integer_t;
  using number_unsigned_t = nlohmann_json::number_unsigned_t;
  using number_float_t = nlohmann_json::number_float_t;
  using string_t = nlohmann_json::string_t;
  using binary_t = nlohmann_json::binary_t;

  // `sizes` (the room of each container, in the order they open) outlives it.
  explicit JsonBuilder(const std::vector<std::size_t>& sizes) : sizes_(sizes) {}

  bool null() { return add(Json()); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(static_cast<std::int64_t>(v))); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(static_cast<std::uint64_t>(v))); }
  bool number_float(number_float_t v, const string_t& raw) {
    if (raw.find_first_of(".eE") == string_t::npos) {
      // A whole number too large for 64 bits.
      BigInt big;
      if (parse_decimal_integer(raw, big)) return add(Json(big));
    }
    return add(Json(static_cast<double>(v)));
  }
  // Texts and names are copied, not moved: `v` is the lexer's own buffer,
  // which would otherwise regrow from nothing for every text.
  bool string(string_t& v) { return add(Json(std::string(v))); }
  bool text(std::string_view v) { return add(Json(std::string(v))); }
  bool binary(binary_t& /*unused*/) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t /*unused*/) {
    JsonObject object;
    object.reserve(next_size());
    return open(Json(std::move(object)));
  }
  bool key(string_t& k) {
    key_.assign(k);
    return true;
  }
  void name(std::string_view k) { key_.assign(k); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*unused*/) {
    JsonArray array;
    array.reserve(next_size());
    return open(Json(std::move(array)));
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    error_ = describe_parse_error(ex.what());
    return false;
  }

  Json take() { return std::move(root_); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::size_t next_size() { return next_ < sizes_.size() ? sizes_[next_++] : 0; }

  Json* add_slot(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->as_array().push_back(std::move(v));
      return &top->as_array().back();
    }
    return &top->as_object().set(std::move(key_), std::move(v));
  }
  bool add(Json v) {
    add_slot(std::move(v));
    return true;
  }
  bool open(Json container) {
    if (static_cast<int>(stack_.size()) >= MAX_JSON_DEPTH) {
      error_ = too_deep();
      return false;
    }
    stack_.push_back(add_slot(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  const std::vector<std::size_t>& sizes_;
  std::size_t next_ = 0;
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

// The first of two passes counts the elements of every array and the members
// of every object, in the order they open, so the second pass gives each
// container exactly the room it needs. (Growing them as elements arrive would
// leave up to half of every large array unused, and moving one to a larger
// block briefly needs both.) It reads only the structure (brackets, commas and
// the extent of texts) and checks nothing, which is many times faster than a
// full lexer; the second pass checks the text. On text that fails there, the
// counts were only wrong room hints, bounded by the text's length. Scanning
// stops past the nesting limit, which the second pass reports.
std::vector<std::size_t> scan_container_sizes(std::string_view text) {
  struct Open {
    std::size_t index;
    bool has_content;
  };
  std::vector<std::size_t> sizes;
  std::vector<Open> open;
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto mark_content = [&] {
    if (!open.empty()) open.back().has_content = true;
  };
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case ' ':
      case '\n':
      case '\r':
      case '\t':
      case ':':
        break;
      case '{':
      case '[':
        mark_content();
        if (static_cast<int>(open.size()) >= MAX_JSON_DEPTH) return sizes;
        open.push_back({sizes.size(), false});
        sizes.push_back(0);
        break;
      case '}':
      case ']':
        if (!open.empty()) {
          if (open.back().has_content) ++sizes[open.back().index];
          open.pop_back();
        }
        break;
      case ',':
        if (!open.empty()) ++sizes[open.back().index];
        break;
      case '"':
        mark_content();
        // To the closing quote, stepping over escapes.
        while (p < end) {
#if defined(__SSE2__)
          const __m128i quote = _mm_set1_epi8('"');
          const __m128i backslash = _mm_set1_epi8('\\');
          while (end - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash))));
            if (mask != 0) {
              p += __builtin_ctz(mask);
              break;
            }
            p += 16;
          }
#endif
          while (p < end && *p != '"' && *p != '\\') ++p;
          if (p >= end) break;
          if (*p == '"') {
            ++p;
            break;
          }
          p = end - p >= 2 ? p + 2 : end;  // a backslash and the byte it escapes
        }
        break;
      default:
        mark_content();
        break;
    }
  }
  return sizes;
}

// The quick reader, for the shape nearly every text here has: texts of
// printable ASCII without escapes, and whole numbers that fit 64 bits. It
// feeds the builder the very events the full reader would. At anything else
// (an escape, a byte outside printable ASCII, a fraction or exponent, a
// number past 64 bits, or any fault) it gives up, and the full reader reads
// the text again from the start: what it takes it reads exactly as the full
// reader does, and every fault is described by the full reader.
class QuickReader {
 public:
  QuickReader(std::string_view text, JsonBuilder& builder)
      : p_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

  bool read() {
    skip_space();
    if (!value()) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The text between quotes, the opening quote already passed.
  bool plain_text(std::string_view& out) {
    const char* const start = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++p_;
    }
    return false;
  }
  bool number() {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t magnitude = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        ++p_;
      }
    }
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) return false;
    if (!negative) return builder_.number_unsigned(magnitude);
    constexpr std::uint64_t most = std::uint64_t{1} << 63;
    if (magnitude > most) return false;
    return builder_.number_integer(magnitude == most ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude));
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': {
        ++p_;
        if (!builder_.start_object(0)) return false;
        skip_space();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          return builder_.end_object();
        }
        while (true) {
          std::string_view name;
          if (p_ == end_ || *p_ != '"') return false;
          ++p_;
          if (!plain_text(name)) return false;
          skip_space();
          if (p_ == end_ || *p_ != ':') return false;
          ++p_;
          skip_space();
          builder_.name(name);
          if (!value()) return false;
          skip_space();
          if (p_ == end_) return false;
          if (*p_ == '}') {
            ++p_;
            return builder_.end_object();
          }
          if (*p_ != ',') return false;
          ++p_;
          skip_space();
        }
      }
      case '[': {
        ++p_;
        if (!builder_.start_array(0)) return false;
        skip_space();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          return builder_.end_array();
        }
        while (true) {
          if (!value()) return false;
          skip_space();
          if (p_ == end_) return false;
          if (*p_ == ']') {
            ++p_;
            return builder_.end_array();
          }
          if (*p_ != ',') return false;
          ++p_;
          skip_space();
        }
      }
      case '"': {
        ++p_;
        std::string_view text;
        return plain_text(text) && builder_.text(text);
      }
      case 't':
        return word("true") && builder_.boolean(true);
      case 'f':
        return word("false") && builder_.boolean(false);
      case 'n':
        return word("null") && builder_.null();
      default:
        return number();
    }
  }

  const char* p_;
  const char* const end_;
  JsonBuilder& builder_;
};

// Runs one SAX pass; InvalidValueError with the handler's reason when it fails.
template <typename Handler>
void sax_pass(std::string_view text, Handler& handler) {
  bool ok = false;
  try {
    ok = nlohmann_json::sax_parse(text.begin(), text.end(), &handler, nlohmann_json::input_format_t::json,
                                  /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    throw InvalidValueError("Invalid JSON: " +
                            (handler.error().empty() ? std::string("malformed text") : handler.error()));
  }
}

}  // namespace

namespace {

Json read_json(std::string_view text, bool quick_first) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    throw InvalidValueError("Invalid JSON: a byte-order mark is not allowed");
  }
  const std::vector<std::size_t> sizes = scan_container_sizes(text);
  if (quick_first) {
    JsonBuilder quick(sizes);
    if (QuickReader(text, quick).read()) return quick.take();
  }
  JsonBuilder builder(sizes);
  sax_pass(text, builder);
  return builder.take();
}

}  // namespace

Json parse_json(std::string_view text) { return read_json(text, true); }

Json detail::parse_json_thoroughly(std::string_view text) { return read_json(text, false); }

// ---- Writing ----------------------------------------------------------------

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

template <typename Out>
void append_u_escape(Out& out, unsigned unit) {
  char buf[6] = {'\\',
                 'u',
                 HEX_DIGITS[(unit >> 12) & 15],
                 HEX_DIGITS[(unit >> 8) & 15],
                 HEX_DIGITS[(unit >> 4) & 15],
                 HEX_DIGITS[unit & 15]};
  out.append(buf, 6);
}

// Decodes one UTF-8 sequence starting at s[i] (a byte >= 0x80). Returns its
// length and stores the code point, or returns 0 for an ill-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp) {
  unsigned char c = s[i];
  std::size_t len = 0;
  char32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// True when none of the eight bytes needs attention: no control character, no
// '"' or '\\', nothing at or above 0x7F. Bit tricks on one 64-bit word; a
// borrow can only flag a byte next to one that is flagged anyway.
inline bool plain_chunk(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const std::uint64_t below_space = (x - ones * 0x20) & ~x;
  const std::uint64_t q = x ^ (ones * '"');
  const std::uint64_t quote = (q - ones) & ~q;
  const std::uint64_t b = x ^ (ones * '\\');
  const std::uint64_t backslash = (b - ones) & ~b;
  const std::uint64_t high = x | (x + ones);
  return ((below_space | quote | backslash | high) & highs) == 0;
}

template <typename Out>
void write_string(Out& out, std::string_view text, bool ascii_only) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, s + i, 8);
      if (!plain_chunk(chunk)) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case 0x7F:
          if (ascii_only) {
            append_u_escape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
          break;
        default:
          append_u_escape(out, c);
          break;
      }
      ++i;
    } else {
      char32_t cp = 0;
      const std::size_t len = decode_utf8(s, n, i, cp);
      if (len == 0) {
        throw InvalidValueError("JSON text is not valid UTF-8 (it may hold an unpaired surrogate)");
      }
      if (!ascii_only) {
        out.append(text.data() + i, len);
      } else if (cp > 0xFFFF) {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
        append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        append_u_escape(out, static_cast<unsigned>(cp));
      }
      i += len;
    }
    run = i;
  }
  out.append(text.data() + run, n - run);
  out.push_back('"');
}

template <typename Out>
void write_double(Out& out, double d) {
  if (!std::isfinite(d)) throw InvalidValueError("JSON cannot hold an infinite or NaN number");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

// The members of an object that a filter lets through, as pointers in the
// object's own order; small objects need no allocation.
struct MemberList {
  MemberList(const JsonObject& o, const TopLevelFilter* filter) {
    if (o.size() > 16) {
      large.resize(o.size());
      order = large.data();
    }
    for (const auto& m : o) {
      if (filter != nullptr) {
        if (filter->skip_named && m.first == filter->skip_name) continue;
        if (filter->skip_underscored && !m.first.empty() && m.first.front() == '_') continue;
      }
      order[count++] = &m;
    }
  }
  MemberList(const MemberList&) = delete;
  MemberList& operator=(const MemberList&) = delete;

  const JsonObject::Member* small[16];
  std::vector<const JsonObject::Member*> large;
  const JsonObject::Member** order = small;
  std::size_t count = 0;
};

template <typename Out>
struct Writer {
  JsonLayout layout;
  Out& out;

  [[nodiscard]] bool sorted() const {
    return layout == JsonLayout::Canonical || layout == JsonLayout::Indented;
  }
  [[nodiscard]] bool ascii() const { return layout != JsonLayout::Canonical; }

  void newline(int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  void separator(int depth) {
    out.push_back(',');
    if (layout == JsonLayout::Spaced) out.push_back(' ');
    if (layout == JsonLayout::Indented) newline(depth);
  }
  void colon() {
    out.push_back(':');
    if (layout == JsonLayout::Spaced || layout == JsonLayout::Indented) out.push_back(' ');
  }

  void value(const Json& v, int depth, const TopLevelFilter* filter) {
    switch (v.type()) {
      case Json::Type::Null:
        out.append("null");
        return;
      case Json::Type::Bool:
        out.append(v.as_bool() ? "true" : "false");
        return;
      case Json::Type::Integer:
        if (v.is_int64()) {
          char buf[24];
          auto res = std::to_chars(buf, buf + sizeof buf, v.as_int64());
          out.append(buf, res.ptr);
        } else {
          out.append(v.as_bigint().str());
        }
        return;
      case Json::Type::Double:
        if (layout == JsonLayout::Canonical) {
          throw InvalidValueError("Canonical JSON cannot hold a number with a fraction");
        }
        write_double(out, v.as_double());
        return;
      case Json::Type::String:
        write_string(out, v.as_string(), ascii());
        return;
      case Json::Type::Array:
        array(v.as_array(), depth);
        return;
      case Json::Type::Object:
        object(v.as_object(), depth, filter);
        return;
    }
  }

  void array(const JsonArray& a, int depth) {
    out.push_back('[');
    if (a.empty()) {
      out.push_back(']');
      return;
    }
    if (layout == JsonLayout::Indented) newline(depth + 1);
    bool first = true;
    for (const Json& item : a) {
      if (!first) separator(depth + 1);
      first = false;
      value(item, depth + 1, nullptr);
    }
    if (layout == JsonLayout::Indented) newline(depth);
    out.push_back(']');
  }

  void object(const JsonObject& o, int depth, const TopLevelFilter* filter) {
    // Member order: the object's own, or sorted by name (byte order of UTF-8,
    // which is code point order).
    MemberList members(o, filter);
    const JsonObject::Member** order = members.order;
    const std::size_t count = members.count;
    if (sorted()) {
      std::sort(order, order + count,
                [](const JsonObject::Member* a, const JsonObject::Member* b) { return a->first < b->first; });
    }
    out.push_back('{');
    if (count == 0) {
      out.push_back('}');
      return;
    }
    if (layout == JsonLayout::Indented) newline(depth + 1);
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) separator(depth + 1);
      write_string(out, order[i]->first, ascii());
      colon();
      value(order[i]->second, depth + 1, nullptr);
    }
    if (layout == JsonLayout::Indented) newline(depth);
    out.push_back('}');
  }
};

// The canonical layout, written in one pass into one growing buffer. The
// buffer is a std::string used as raw room: its size is the room, `p_` the
// write position, and the owner trims or keeps the room when done. Texts are
// copied sixteen bytes at a time and looked at only where a byte needs an
// escape or is not ASCII.
class CanonicalWriter {
 public:
  CanonicalWriter(std::string& room, std::size_t start) : room_(room) {
    if (room_.size() < start + 64) room_.resize(start + 64);
    base_ = room_.data();
    p_ = base_ + start;
    end_ = base_ + room_.size();
  }

  // Streams instead: whenever the room runs short, what is written so far
  // goes to `sink` and the room is used again from its start. The room is
  // kept small enough to stay in the first-level cache.
  CanonicalWriter(std::string& room, CanonicalSink sink, void* context) : CanonicalWriter(room, 0) {
    if (room_.size() < STREAM_ROOM) {
      room_.resize(STREAM_ROOM);
      base_ = p_ = room_.data();
      end_ = base_ + room_.size();
    }
    sink_ = sink;
    sink_context_ = context;
  }

  [[nodiscard]] std::size_t length() const { return static_cast<std::size_t>(p_ - base_); }

  void finish() {
    if (sink_ != nullptr && p_ != base_) sink_(sink_context_, {base_, length()});
    p_ = base_;
  }

  void value(const Json& v, const TopLevelFilter* filter) {
    switch (v.type()) {
      case Json::Type::Null:
        put("null", 4);
        return;
      case Json::Type::Bool:
        if (v.as_bool()) {
          put("true", 4);
        } else {
          put("false", 5);
        }
        return;
      case Json::Type::Integer:
        if (v.is_int64()) {
          reserve(24);
          p_ = std::to_chars(p_, p_ + 24, v.as_int64()).ptr;
        } else {
          const std::string digits = v.as_bigint().str();
          put(digits.data(), digits.size());
        }
        return;
      case Json::Type::Double:
        throw InvalidValueError("Canonical JSON cannot hold a number with a fraction");
      case Json::Type::String:
        text(v.as_string());
        return;
      case Json::Type::Array:
        array(v.as_array());
        return;
      case Json::Type::Object:
        object(v.as_object(), filter);
        return;
    }
  }

 private:
  static constexpr std::size_t STREAM_ROOM = 8192;

  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) make_room(n);
  }
  void make_room(std::size_t n) {
    if (sink_ != nullptr && p_ != base_) {
      sink_(sink_context_, {base_, length()});
      p_ = base_;
      if (static_cast<std::size_t>(end_ - p_) >= n) return;
    }
    grow(n);
  }
  void grow(std::size_t n) {
    const std::size_t used = length();
    room_.resize(std::max(room_.size() * 2, used + n + 64));
    base_ = room_.data();
    p_ = base_ + used;
    end_ = base_ + room_.size();
  }
  void put(char c) {
    reserve(1);
    *p_++ = c;
  }
  void put(const char* data, std::size_t n) {
    reserve(n);
    std::memcpy(p_, data, n);
    p_ += n;
  }

  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  // One byte that is not plain, at text[i]: its escape, or the whole UTF-8
  // sequence it starts (checked). Returns the number of text bytes used.
  std::size_t special(std::string_view t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t len = decode_utf8(reinterpret_cast<const unsigned char*>(t.data()), t.size(), i, cp);
      if (len == 0)
        throw InvalidValueError("JSON text is not valid UTF-8 (it may hold an unpaired surrogate)");
      std::memcpy(p_, t.data() + i, len);
      p_ += len;
      return len;
    }
    char e = 0;
    switch (c) {
      case '"':
        e = '"';
        break;
      case '\\':
        e = '\\';
        break;
      case '\b':
        e = 'b';
        break;
      case '\f':
        e = 'f';
        break;
      case '\n':
        e = 'n';
        break;
      case '\r':
        e = 'r';
        break;
      case '\t':
        e = 't';
        break;
      default:
        break;
    }
    if (e != 0) {
      p_[0] = '\\';
      p_[1] = e;
      p_ += 2;
    } else {
      const char u[6] = {'\\', 'u', '0', '0', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 15]};
      std::memcpy(p_, u, 6);
      p_ += 6;
    }
    return 1;
  }

  // Room: always at least the rest of the text plus 18 bytes (the closing
  // quote and one 16-byte store past the end of what is kept); an escape
  // takes at most 6 bytes for one text byte, so the room is topped up after
  // each one.
  void text(std::string_view t) {
    const std::size_t n = t.size();
    const char* s = t.data();
    reserve(n + 24);
    // The position is kept in a local between escapes: stores through a char
    // pointer could alias the member, which would then be reloaded per byte.
    char* p = p_;
    *p++ = '"';
    std::size_t i = 0;
    // Output since text[verbatim] is a byte-for-byte copy of the text.
    std::size_t verbatim = 0;
    while (i < n) {
#if defined(__SSE2__)
      const __m128i space = _mm_set1_epi8(0x20);
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      // Bytes that need a look: signed comparison puts 0x80 and above below a space.
      const auto flagged = [&](__m128i x) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmplt_epi8(x, space), _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)))));
      };
      while (n - i >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
        const unsigned mask = flagged(x);
        if (mask != 0) {
          const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
          i += k;
          p += k;
          goto look;
        }
        i += 16;
        p += 16;
      }
      if (i == 0 && n >= 4 && n < 16) {
        // A short text (most names): two overlapping loads cover it. They go
        // straight into registers; a narrow store read back wide would stall.
        if (n >= 8) {
          const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
          const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 8));
          if (flagged(_mm_unpacklo_epi64(lo, hi)) == 0) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + n - 8), hi);
            p += n;
            i = n;
          }
        } else {
          std::uint32_t lo = 0;
          std::uint32_t hi = 0;
          std::memcpy(&lo, s, 4);
          std::memcpy(&hi, s + n - 4, 4);
          const __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(lo)),
                                                  _mm_cvtsi32_si128(static_cast<int>(hi)));
          if ((flagged(both) & 0xFFu) == 0) {
            std::memcpy(p, &lo, 4);
            std::memcpy(p + n - 4, &hi, 4);
            p += n;
            i = n;
          }
        }
      }
      if (i < n && n - verbatim >= 16) {
        // The short end of a text: its last sixteen bytes, written over the
        // identical copy just made of the ones before `i`.
        const std::size_t back = 16 - (n - i);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p - back), x);
        const unsigned mask = flagged(x) >> back;
        if (mask != 0) {
          const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
          i += k;
          p += k;
          goto look;
        }
        p += n - i;
        i = n;
      }
#endif
      while (i < n && plain(static_cast<unsigned char>(s[i]))) *p++ = s[i++];
#if defined(__SSE2__)
    look:
#endif
      if (i >= n) break;
      p_ = p;
      i += special(t, i);
      verbatim = i;
      reserve(n - i + 24);
      p = p_;
    }
    *p++ = '"';
    p_ = p;
  }

  void array(const JsonArray& a) {
    put('[');
    bool first = true;
    for (const Json& item : a) {
      if (!first) put(',');
      first = false;
      value(item, nullptr);
    }
    put(']');
  }

  // Byte order; most names already differ in their first byte.
  static bool name_less(const std::string& a, const std::string& b) {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
      return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    }
    return a < b;
  }

  // Kept out of line so that value(), which every text and number passes
  // through, keeps a small frame.
  [[gnu::noinline]] void object(const JsonObject& o, const TopLevelFilter* filter) {
    // Sorted by name in byte order of UTF-8, which is code point order.
    // Objects are small; an insertion sort of pointers does it in place.
    MemberList members(o, filter);
    const JsonObject::Member** order = members.order;
    const std::size_t count = members.count;
    if (count > 16) {
      std::sort(order, order + count,
                [](const JsonObject::Member* a, const JsonObject::Member* b) { return a->first < b->first; });
    } else {
      for (std::size_t i = 1; i < count; ++i) {
        const JsonObject::Member* m = order[i];
        std::size_t j = i;
        for (; j > 0 && name_less(m->first, order[j - 1]->first); --j) order[j] = order[j - 1];
        order[j] = m;
      }
    }
    put('{');
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) put(',');
      text(order[i]->first);
      put(':');
      const Json& v = order[i]->second;
      if (v.is_string()) {
        text(v.as_string());
      } else {
        value(v, nullptr);
      }
    }
    put('}');
  }

  std::string& room_;
  char* base_ = nullptr;
  char* p_ = nullptr;
  char* end_ = nullptr;
  CanonicalSink sink_ = nullptr;
  void* sink_context_ = nullptr;
};

}  // namespace

std::string_view write_canonical(const Json& value, std::string& room, const TopLevelFilter& filter) {
  CanonicalWriter w(room, 0);
  w.value(value, &filter);
  return {room.data(), w.length()};
}

void write_canonical(const Json& value, std::string& room, CanonicalSink sink, void* context,
                     const TopLevelFilter& filter) {
  CanonicalWriter w(room, sink, context);
  w.value(value, &filter);
  w.finish();
}

void write_json(const Json& value, JsonLayout layout, std::string& out, const TopLevelFilter& filter) {
  if (layout == JsonLayout::Canonical) {
    const std::size_t start = out.size();
    try {
      CanonicalWriter w(out, start);
      w.value(value, &filter);
      out.resize(w.length());
    } catch (...) {
      out.resize(start);
      throw;
    }
    return;
  }
  Writer<std::string> w{layout, out};
  w.value(value, 0, &filter);
}

void write_json(const Json& value, JsonLayout layout, WipedString& out, const TopLevelFilter& filter) {
  Writer<WipedString> w{layout, out};
  w.value(value, 0, &filter);
}

std::string write_json(const Json& value, JsonLayout layout) {
  std::string out;
  write_json(value, layout, out);
  return out;
}

// ---- Conversions ------------------------------------------------------------

bool utf8_code_points(std::string_view text, std::size_t& count) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (s[i] < 0x80) {
      ++i;
    } else {
      char32_t cp = 0;
      const std::size_t len = decode_utf8(s, text.size(), i, cp);
      if (len == 0) return false;
      i += len;
    }
    ++n;
  }
  count = n;
  return true;
}

bool json_truthy(const Json& v) {
  switch (v.type()) {
    case Json::Type::Null:
      return false;
    case Json::Type::Bool:
      return v.as_bool();
    case Json::Type::Integer:
      return v.is_int64() ? v.as_int64() != 0 : true;
    case Json::Type::Double:
      return v.as_double() != 0.0;
    case Json::Type::String:
      return !v.as_string().empty();
    case Json::Type::Array:
    case Json::Type::Object:
      return v.size() != 0;
  }
  return false;
}

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An integral double as an exact big integer.
BigInt integral_double_to_bigint(double d) {
  const bool negative = d < 0;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(d), &exponent);  // |d| = fraction * 2^exponent
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  BigInt result(mantissa);
  const int shift = exponent - 53;
  if (shift >= 0) {
    result <<= shift;
  } else {
    result >>= -shift;
  }
  return negative ? BigInt(-result) : result;
}

}  // namespace

bool parse_decimal_integer(std::string_view text, BigInt& out) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  if (text.size() <= 18) {
    std::int64_t v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    out = negative ? -v : v;
    return true;
  }
  BigInt v;
  for (char c : text) v = v * 10 + (c - '0');
  out = negative ? BigInt(-v) : v;
  return true;
}

BigInt whole_number(const Json& value, std::string_view message) {
  switch (value.type()) {
    case Json::Type::Integer:
      return value.as_bigint();
    case Json::Type::Bool:
      return BigInt(value.as_bool() ? 1 : 0);
    case Json::Type::Double: {
      const double d = value.as_double();
      if (!std::isfinite(d)) break;
      return integral_double_to_bigint(std::trunc(d));
    }
    case Json::Type::String: {
      BigInt out;
      if (parse_decimal_integer(value.as_string(), out)) return out;
      break;
    }
    default:
      break;
  }
  throw InvalidValueError(std::string(message));
}

std::int64_t whole_number_i64(const Json& value, std::string_view message) {
  if (value.is_int64()) return value.as_int64();
  const BigInt v = whole_number(value, message);
  if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max()) {
    throw InvalidValueError(std::string(message));
  }
  return v.convert_to<std::int64_t>();
}

double exact_ratio_to_double(const BigInt& num_in, const BigInt& den, std::string_view message) {
  if (num_in == 0) return 0.0;
  const bool negative = num_in < 0;
  const BigInt num = negative ? BigInt(-num_in) : num_in;
  const auto num_bits = static_cast<long>(mp::msb(num)) + 1;
  const auto den_bits = static_cast<long>(mp::msb(den)) + 1;
  // Scale so the quotient has at least 64 significant bits.
  const long scale = 64 - (num_bits - den_bits);
  BigInt q;
  BigInt r;
  if (scale >= 0) {
    mp::divide_qr(BigInt(num << scale), den, q, r);
  } else {
    mp::divide_qr(num, BigInt(den << -scale), q, r);
  }
  const auto q_bits = static_cast<long>(mp::msb(q)) + 1;
  long excess = q_bits - 53;
  BigInt mantissa = q >> excess;
  const BigInt dropped = q - (mantissa << excess);
  const BigInt half = BigInt(1) << (excess - 1);
  if (dropped > half || (dropped == half && (r != 0 || (mantissa & 1) != 0))) {
    mantissa += 1;
    if (mp::msb(mantissa) == 53) {
      mantissa >>= 1;
      excess += 1;
    }
  }
  const long exponent = excess - scale;
  if (exponent + 53 > 1024) throw OverflowError(std::string(message));
  const double result =
      std::ldexp(static_cast<double>(mantissa.convert_to<std::uint64_t>()), static_cast<int>(exponent));
  if (std::isinf(result)) throw OverflowError(std::string(message));
  return negative ? -result : result;
}

}  // namespace lumora
