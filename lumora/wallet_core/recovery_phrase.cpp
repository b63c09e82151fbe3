/*
 * Turns a 32-byte seed into 24 words and back, and explains what is wrong with a phrase that does
 * not decode. Reading goes through decode, which splits the text, looks up each word, repacks the
 * indices into bits and compares the checksum; one public function throws the problem it finds,
 * another returns it. Lookup and suggestions both rely on the word list being sorted and in lower
 * case. Buffers that hold seed bits, indices or digests are wiped on every way out.
 */
#include "lumora/wallet_core/recovery_phrase.h"

#include <openssl/crypto.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "lumora/errors.h"
#include "lumora/unicode_space.h"
#include "lumora/wallet_core/format.h"
#include "lumora/wallet_core/keys.h"

namespace lumora {

namespace {

// A word's position is its 11-bit value, so reordering the list would change the meaning of every
// phrase. 2^11 = 2048, so any 11-bit group is a legal index.
constexpr std::array<std::string_view, RECOVERY_WORD_LIST_SIZE> WORDS = {
#include "lumora/recovery_words.inc"
};

// 264 bits: the 32 seed bytes and the checksum byte.
constexpr std::size_t PHRASE_BYTES = RECOVERY_SEED_BYTES + 1;
constexpr std::size_t BITS_PER_WORD = 11;
// 33 * 8 = 24 * 11 = 264: the words fill the buffer exactly, with no padding bits to handle.
static_assert(PHRASE_BYTES * 8 == RECOVERY_PHRASE_WORDS * BITS_PER_WORD);

// Secrets kept on the stack for one call: wiped however the call ends.
template <typename T>
struct Wiped {
  // Starts as zeros, which decode needs because it only ORs one-bits into its buffer.
  T value{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  // A plain memset of an object about to die may be optimized away; OPENSSL_cleanse is not. It
  // overwrites raw bytes, so T must be a flat type such as std::array.
  ~Wiped() { OPENSSL_cleanse(&value, sizeof(value)); }
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// a < b, with a compared in lower case (the list is lower case).
int compare_folded(std::string_view typed, std::string_view word) {
  const std::size_t n = std::min(typed.size(), word.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char a = lower(typed[i]);
    // Compared as unsigned bytes, the order std::string_view sorts by; with a signed char, a
    // non-ASCII byte would sort before the letters.
    if (a != word[i]) return static_cast<unsigned char>(a) < static_cast<unsigned char>(word[i]) ? -1 : 1;
  }
  if (typed.size() == word.size()) return 0;
  return typed.size() < word.size() ? -1 : 1;
}

// The index of a typed word in the list, any letter case; -1 when it is none.
int word_index(std::string_view typed) {
  std::size_t lo = 0;
  std::size_t hi = WORDS.size();
  // The word, if listed, lies in [lo, hi). The range at least halves each round, so 2,048 words
  // take at most 12 comparisons.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_folded(typed, WORDS[mid]);
    if (c == 0) return static_cast<int>(mid);
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

// Edit distance with swaps of neighbours (optimal string alignment), typed
// word folded to lower case; stops early above `limit` (returns limit + 1).
std::size_t edit_distance(std::string_view typed, std::string_view word, std::size_t limit) {
  const std::size_t n = typed.size();
  const std::size_t m = word.size();
  // The distance is at least the difference in length, so such pairs need no table.
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  // Three rows of the distance table: i - 2, i - 1 and i. The oldest is kept for swaps, which look
  // two letters back.
  std::vector<std::size_t> before(m + 1);
  std::vector<std::size_t> row(m + 1);
  std::vector<std::size_t> next(m + 1);
  for (std::size_t j = 0; j <= m; ++j) row[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    next[0] = i;
    std::size_t best = next[0];
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = lower(typed[i - 1]) == word[j - 1] ? 0 : 1;
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + cost});
      // Typed "cta" against "cat": at i = j = 3 the last two letters are crossed, so the cost is
      // before[1] + 1 = 1 instead of two substitutions.
      if (i > 1 && j > 1 && lower(typed[i - 1]) == word[j - 2] && lower(typed[i - 2]) == word[j - 1]) {
        next[j] = std::min(next[j], before[j - 2] + 1);
      }
      best = std::min(best, next[j]);
    }
    // Later rows cannot get back under the limit: the row before this one is at least `limit`
    // throughout, and a swap starting from it adds 1.
    if (best > limit) return limit + 1;
    // Rotates the rows and reuses the oldest as scratch space. The finished row is then in `row`,
    // which is why the result is read from there.
    before.swap(row);
    row.swap(next);
  }
  return row[m];
}

// The words of a phrase: the runs of text between Unicode white space. Bytes
// that are not valid UTF-8 count as text.
std::vector<std::string_view> split_words(std::string_view phrase) {
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const std::uint8_t*>(phrase.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(phrase.size(), INT32_MAX));
  std::int32_t i = 0;
  std::int32_t start = -1;
  while (i < length) {
    // U8_NEXT moves i past the whole character, so a word must end at `at`. With a three-byte
    // space after "ab", at is 2 and i becomes 5.
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    const bool space = c >= 0 && is_unicode_space(static_cast<char32_t>(c));
    if (space && start >= 0) {
      words.push_back(phrase.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) words.push_back(phrase.substr(static_cast<std::size_t>(start)));
  return words;
}

std::string in_quotes(std::string_view word) { return "\u201c" + std::string(word) + "\u201d"; }

std::string not_in_list(std::size_t position, std::string_view typed) {
  std::string text = "The recovery phrase is not valid: word " + std::to_string(position) + " is not in the list";
  // Holds at most two words; when it is empty the sentence ends without a hint.
  const std::vector<std::string_view> near = recovery_word_suggestions(typed);
  if (near.size() == 1) text += " (did you mean " + in_quotes(near[0]) + "?)";
  if (near.size() == 2) text += " (did you mean " + in_quotes(near[0]) + " or " + in_quotes(near[1]) + "?)";
  return text;
}

// The seed of a phrase, or the sentence of its first problem.
struct Decoded {
  SecureBytes seed;
  // When this is set, the seed is empty.
  std::optional<std::string> problem;
};

Decoded decode(std::string_view phrase) {
  const std::vector<std::string_view> typed = split_words(phrase);
  if (typed.empty()) return {{}, "The recovery phrase is empty: enter its 24 words."};
  Wiped<std::array<std::uint16_t, RECOVERY_PHRASE_WORDS>> indices;
  // Looks up words past the 24th too, so an unknown word is reported before a wrong count; only
  // the first 24 are stored.
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const int index = word_index(typed[i]);
    if (index < 0) return {{}, not_in_list(i + 1, typed[i])};
    if (i < RECOVERY_PHRASE_WORDS) indices.value[i] = static_cast<std::uint16_t>(index);
  }
  // Must come before the packing: missing words would otherwise count as index 0.
  if (typed.size() != RECOVERY_PHRASE_WORDS) {
    return {{},
            "The recovery phrase is not valid: it has " + std::to_string(typed.size()) +
                (typed.size() == 1 ? " word" : " words") + ", and a recovery phrase has 24."};
  }
  Wiped<std::array<std::uint8_t, PHRASE_BYTES>> bits;
  std::size_t bit = 0;
  for (const std::uint16_t index : indices.value) {
    for (std::size_t k = BITS_PER_WORD; k-- > 0; ++bit) {
      // The top bit of the second word (k = 10) is bit 11 overall: byte 1, mask 0x80 >> 3 = 0x10.
      if (((index >> k) & 1U) != 0) bits.value[bit / 8] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
    }
  }
  SecureBytes seed(bits.value.begin(), bits.value.begin() + RECOVERY_SEED_BYTES);
  Wiped<Digest> digest;
  digest.value = sha256(seed);
  if (digest.value[0] != bits.value[RECOVERY_SEED_BYTES]) {
    return {{},
            "The recovery phrase is not valid: its checksum does not match, so a word is wrong or two words are "
            "in the wrong order."};
  }
  return {std::move(seed), std::nullopt};
}

}  // namespace

std::span<const std::string_view, RECOVERY_WORD_LIST_SIZE> recovery_word_list() { return WORDS; }

RecoveryWords recovery_words_from_seed(ByteView seed) {
  // Also protects the copy below, which has room for 32 bytes and the checksum byte.
  if (seed.size() != RECOVERY_SEED_BYTES) throw InvalidValueError("A recovery phrase is made from a 32-byte master seed");
  Wiped<std::array<std::uint8_t, PHRASE_BYTES>> bits;
  std::copy(seed.begin(), seed.end(), bits.value.begin());
  {
    Wiped<Digest> digest;
    digest.value = sha256(seed);
    bits.value[RECOVERY_SEED_BYTES] = digest.value[0];
  }
  RecoveryWords words;
  words.reserve(RECOVERY_PHRASE_WORDS);
  for (std::size_t w = 0; w < RECOVERY_PHRASE_WORDS; ++w) {
    std::size_t index = 0;
    for (std::size_t k = 0; k < BITS_PER_WORD; ++k) {
      const std::size_t bit = w * BITS_PER_WORD + k;
      // The reverse of the packing in decode: the second word takes the low five bits of byte 1,
      // then the high six of byte 2.
      index = (index << 1) | ((bits.value[bit / 8] >> (7 - bit % 8)) & 1U);
    }
    words.push_back(WORDS[index]);
  }
  return words;
}

SecretString recovery_phrase_from_seed(ByteView seed) {
  const RecoveryWords words = recovery_words_from_seed(seed);
  SecretString phrase;
  // Eight letters at most and a separator per word, so the buffer does not have to grow while the
  // phrase is built.
  phrase.reserve(RECOVERY_PHRASE_WORDS * 9);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) phrase.append(" ");
    phrase.append(words[i]);
  }
  return phrase;
}

SecretString wallet_recovery_phrase(const Json& wallet) {
  Json normalized = normalize_wallet(wallet);
  // Wipes the normalized document, not the caller's. Declared after it, so it runs while the
  // document still exists, and also when reading the seed throws.
  const WalletSecretsGuard guard(normalized);
  return recovery_phrase_from_seed(_master_seed_bytes(normalized));
}

SecureBytes seed_from_recovery_phrase(std::string_view phrase) {
  Decoded decoded = decode(phrase);
  if (decoded.problem) throw InvalidValueError(*decoded.problem);
  // A member of a local is not moved implicitly; without std::move the seed would be copied.
  return std::move(decoded.seed);
}

std::optional<std::string> recovery_phrase_problem(std::string_view phrase) { return decode(phrase).problem; }

std::vector<std::string_view> recovery_word_suggestions(std::string_view typed) {
  if (const int index = word_index(typed); index >= 0) return {WORDS[static_cast<std::size_t>(index)]};
  if (typed.size() >= 4) {
    // The list's words differ within their first four letters, so at most one
    // begins with these four.
    const std::string_view head = typed.substr(0, 4);
    // The predicate means "word sorts before head". compare_folded folds only its first argument,
    // so head goes first and the sign is turned round. "abandn" gives head "aban" and lands on
    // "abandon".
    const auto* it = std::lower_bound(WORDS.begin(), WORDS.end(), head, [&](std::string_view word, std::string_view) {
      return compare_folded(head, word.substr(0, std::min<std::size_t>(4, word.size()))) > 0;
    });
    if (it != WORDS.end() && compare_folded(head, it->substr(0, std::min<std::size_t>(4, it->size()))) == 0) {
      return {*it};
    }
  }
  // No list word is longer than 8 letters: a much longer text is near none.
  const std::size_t limit = typed.size() <= 4 ? 1 : 2;
  // With limit 2, 11 bytes are already 3 edits away from an 8-letter word.
  if (typed.size() > 8 + limit) return {};
  // Starts just above the limit, the value edit_distance returns for "too far", so such words are
  // never taken as nearest. A closer word replaces the list and a tie extends it.
  std::size_t best = limit + 1;
  std::vector<std::string_view> nearest;
  for (const std::string_view word : WORDS) {
    const std::size_t d = edit_distance(typed, word, limit);
    if (d < best) {
      best = d;
      nearest.assign(1, word);
    } else if (d == best && d <= limit) {
      nearest.push_back(word);
    }
  }
  if (best > limit || nearest.size() > 2) return {};
  return nearest;
}

}  // namespace lumora
