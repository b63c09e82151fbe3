#pragma once
// lumora::Json, the one JSON value type of the project.
//
// Whole numbers stay exact at any size (a 64-bit fast path, a big integer beyond
// it); numbers with a fraction or exponent are doubles; texts are UTF-8; objects
// keep their members in insertion order, and setting a name that is already there
// replaces the value in place.
//
// A value takes 16 bytes: null, booleans, 64-bit whole numbers and doubles are
// held inline, everything else in a box of its own on the heap, so a long array
// of small numbers costs 16 bytes per element.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/errors.h"
#include "lumora/wiping_allocator.h"

namespace lumora {

using BigInt = boost::multiprecision::cpp_int;

class Json;
using JsonArray = std::vector<Json>;

namespace detail {

// A value on the heap with value semantics: copying copies the value. Only
// Json holds these, and a moved-from Json becomes null, so an empty box is
// never read.
template <typename T>
class Boxed {
 public:
  explicit Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : p_(std::make_unique<T>(*other.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  T& get() { return *p_; }
  const T& get() const { return *p_; }
  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace detail

// An object: members in insertion order, unique names.
class JsonObject {
 public:
  using Member = std::pair<std::string, Json>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  JsonObject() = default;
  JsonObject(std::initializer_list<Member> members);

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  iterator begin();
  iterator end();
  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;

  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  [[nodiscard]] const Json* find(std::string_view name) const;
  Json* find(std::string_view name);
  // The member's value; MissingMemberError when it is absent.
  [[nodiscard]] const Json& at(std::string_view name) const;
  Json& at(std::string_view name);
  // Sets a member: an existing one keeps its position, a new one goes last.
  Json& set(std::string name, Json value);
  // Appends a member whose name the caller knows is not there yet.
  Json& append_new(std::string name, Json value);
  // Removes a member; true when it was there.
  bool erase(std::string_view name);
  void reserve(std::size_t n);

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  std::vector<Member> members_;
};

class Json {
 public:
  enum class Type { Null, Bool, Integer, Double, String, Array, Object };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool v) : value_(v) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>,
                             int> = 0>
  Json(T v) {
    if constexpr (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)) {
      value_ = static_cast<std::int64_t>(v);
    } else {
      if (v <= static_cast<T>(INT64_MAX)) {
        value_ = static_cast<std::int64_t>(v);
      } else {
        value_ = BigBox(BigInt(v));
      }
    }
  }
  Json(const BigInt& v);
  Json(double v) : value_(v) {}
  Json(const char* v) : value_(StringBox(std::string(v))) {}
  Json(std::string v) : value_(StringBox(std::move(v))) {}
  Json(std::string_view v) : value_(StringBox(std::string(v))) {}
  Json(JsonArray v) : value_(ArrayBox(std::move(v))) {}
  Json(JsonObject v) : value_(ObjectBox(std::move(v))) {}

  Json(const Json&) = default;
  Json& operator=(const Json&) = default;
  // The source is left null.
  Json(Json&& other) noexcept : value_(std::move(other.value_)) { other.value_ = std::monostate{}; }
  Json& operator=(Json&& other) noexcept {
    // Taken out first, so a value may be replaced by one of its own members.
    Json taken(std::move(other));
    value_.swap(taken.value_);
    return *this;
  }
  ~Json() = default;

  static Json array(std::initializer_list<Json> items = {}) { return Json(JsonArray(items)); }
  static Json object(std::initializer_list<JsonObject::Member> members = {}) {
    return Json(JsonObject(members));
  }

  [[nodiscard]] Type type() const;
  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
  [[nodiscard]] bool is_bool() const { return std::holds_alternative<bool>(value_); }
  [[nodiscard]] bool is_integer() const {
    return std::holds_alternative<std::int64_t>(value_) || std::holds_alternative<BigBox>(value_);
  }
  // A whole number that fits in 64 signed bits.
  [[nodiscard]] bool is_int64() const { return std::holds_alternative<std::int64_t>(value_); }
  [[nodiscard]] bool is_double() const { return std::holds_alternative<double>(value_); }
  [[nodiscard]] bool is_number() const { return is_integer() || is_double(); }
  [[nodiscard]] bool is_string() const { return std::holds_alternative<StringBox>(value_); }
  [[nodiscard]] bool is_array() const { return std::holds_alternative<ArrayBox>(value_); }
  [[nodiscard]] bool is_object() const { return std::holds_alternative<ObjectBox>(value_); }

  // Typed access; InvalidValueError when the value has another type.
  [[nodiscard]] bool as_bool() const;
  [[nodiscard]] std::int64_t as_int64() const;
  [[nodiscard]] BigInt as_bigint() const;
  [[nodiscard]] double as_double() const;
  [[nodiscard]] const std::string& as_string() const;
  std::string& as_string();
  [[nodiscard]] const JsonArray& as_array() const;
  JsonArray& as_array();
  [[nodiscard]] const JsonObject& as_object() const;
  JsonObject& as_object();

  // Object conveniences. find() gives nullptr for a missing member or a non-object.
  [[nodiscard]] const Json* find(std::string_view name) const;
  Json* find(std::string_view name);
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  [[nodiscard]] const Json& at(std::string_view name) const { return as_object().at(name); }
  Json& at(std::string_view name) { return as_object().at(name); }
  Json& set(std::string name, Json value) { return as_object().set(std::move(name), std::move(value)); }
  bool erase(std::string_view name) { return as_object().erase(name); }
  // Array convenience.
  void push_back(Json value) { as_array().push_back(std::move(value)); }
  [[nodiscard]] std::size_t size() const;

  friend bool operator==(const Json& a, const Json& b);
  // Stricter than ==: object members must also come in the same order, and
  // doubles must match bit for bit, so two identical values are written and
  // read identically in every layout.
  friend bool identical(const Json& a, const Json& b);

 private:
  using BigBox = detail::Boxed<BigInt>;
  using StringBox = detail::Boxed<std::string>;
  using ArrayBox = detail::Boxed<JsonArray>;
  using ObjectBox = detail::Boxed<JsonObject>;
  std::variant<std::monostate, bool, std::int64_t, BigBox, double, StringBox, ArrayBox, ObjectBox> value_;
};

// JsonObject's small members need Json complete (the element type of its vector).
inline std::size_t JsonObject::size() const {
  return members_.size();
}
inline bool JsonObject::empty() const {
  return members_.empty();
}
inline JsonObject::iterator JsonObject::begin() {
  return members_.begin();
}
inline JsonObject::iterator JsonObject::end() {
  return members_.end();
}
inline JsonObject::const_iterator JsonObject::begin() const {
  return members_.begin();
}
inline JsonObject::const_iterator JsonObject::end() const {
  return members_.end();
}
inline void JsonObject::reserve(std::size_t n) {
  members_.reserve(n);
}

// ---- Reading ---------------------------------------------------------------

// Maximum nesting of arrays and objects the reader accepts.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses one JSON value from UTF-8 text. Every malformed input (invalid UTF-8,
// an unpaired surrogate escape, trailing text, a byte-order mark, nesting deeper
// than MAX_JSON_DEPTH) fails with an InvalidValueError naming the problem. The
// messages never quote the input, which may hold secrets.
Json parse_json(std::string_view text);

namespace detail {
// The same reading without the quick path for plain texts, which parse_json
// takes first: what both accept they read identically, and they fail alike.
// For tests that hold the two side by side.
Json parse_json_thoroughly(std::string_view text);
}  // namespace detail

// ---- Writing ---------------------------------------------------------------

enum class JsonLayout {
  // One line, no spaces, members sorted by name, non-ASCII written as UTF-8.
  Canonical,
  // ", " and ": ", members in their own order, non-ASCII and U+007F escaped.
  Spaced,
  // "," and ":", members in their own order, non-ASCII and U+007F escaped.
  Compact,
  // Two-space indentation, members sorted by name, non-ASCII and U+007F escaped,
  // empty arrays and objects as [] and {}. No final line break.
  Indented,
};

// Writes a value. Fails with InvalidValueError on a text that is not valid
// UTF-8 (a lone surrogate included), and on a non-finite double. The canonical
// layout also refuses any double: a number with a fraction has no canonical form.
std::string write_json(const Json& value, JsonLayout layout);
// Which top-level members of an object are left out when writing.
struct TopLevelFilter {
  std::string_view skip_name;  // this member, when skip_named is set
  bool skip_named = false;
  bool skip_underscored = false;  // members whose names begin with "_"
};
// Appends the written value to out.
void write_json(const Json& value, JsonLayout layout, std::string& out, const TopLevelFilter& filter = {});
// The canonical layout written from the start of `room`, which serves only as
// storage: it grows when needed, is never shrunk or cleared, and keeps bytes
// past the returned text. Meant for a buffer kept between calls whose bytes
// are hashed and dropped; the view is valid until the buffer is next used.
std::string_view write_canonical(const Json& value, std::string& room, const TopLevelFilter& filter = {});
// The canonical layout handed to `sink` in consecutive pieces, in order, with
// `room` as the working buffer (as above). On an error, pieces already handed
// on stay handed on.
using CanonicalSink = void (*)(void* context, std::string_view piece);
void write_canonical(const Json& value, std::string& room, CanonicalSink sink, void* context,
                     const TopLevelFilter& filter = {});
// The same into a buffer that is wiped whenever it is freed (texts that carry
// a seed or a private key).
void write_json(const Json& value, JsonLayout layout, WipedString& out, const TopLevelFilter& filter = {});

// ---- The project's conversions ----------------------------------------------

// Reads a value as a whole number: a JSON integer; a number with a fraction
// truncated toward zero; text holding an optionally signed base-ten integer with
// optional surrounding whitespace; false and true as 0 and 1. Anything else fails
// with InvalidValueError carrying `message`.
BigInt whole_number(const Json& value, std::string_view message);
// The same, for values that must fit in 64 bits; a value outside fails with
// `message` too.
std::int64_t whole_number_i64(const Json& value, std::string_view message);

// Reads optionally signed base-ten digits with optional surrounding ASCII
// whitespace into out; false (out untouched) when the text is not such a number.
bool parse_decimal_integer(std::string_view text, BigInt& out);

// Counts the code points of UTF-8 text; false when the text is not valid UTF-8
// (lone surrogates included).
bool utf8_code_points(std::string_view text, std::size_t& count);

// The truth value a JSON value has in a condition: null, false, zero, empty
// text, an empty array and an empty object are false; everything else is true.
bool json_truthy(const Json& value);

// Correctly rounded num / den as a double (den > 0). OverflowError with `message`
// when the quotient is too large for a double.
double exact_ratio_to_double(const BigInt& num, const BigInt& den, std::string_view message);

}  // namespace lumora
