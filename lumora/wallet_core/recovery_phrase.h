#pragma once
// Recovery phrases: a wallet's 32-byte master seed written as 24 words of the
// standard 2,048-word English list, and read back.
//
// The encoding is the standard one for 32 bytes of entropy: the 32 seed bytes,
// then the first byte of their SHA-256 (8 checksum bits), 264 bits in all, cut
// into 24 groups of 11 bits, most significant bit first; each group is the
// index of one word of the list (wallet_core/wordlist/english.txt, embedded at
// build time).
//
// Reading a phrase accepts any letter case and any Unicode white space between
// and around the words; every word must be a word of the list, there must be
// 24, and the checksum must match. Each failure is one sentence, an
// InvalidValueError, that names the first problem found.
//
// The seed and the words are secrets: they live only in wiped buffers, and
// nothing here logs.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"
#include "lumora/utils.h"
#include "lumora/wallet_core/secure.h"

namespace lumora {

inline constexpr std::size_t RECOVERY_PHRASE_WORDS = 24;
inline constexpr std::size_t RECOVERY_WORD_LIST_SIZE = 2048;
inline constexpr std::size_t RECOVERY_SEED_BYTES = 32;

// The standard English list, in its order (sorted; unique in the first four
// letters).
std::span<const std::string_view, RECOVERY_WORD_LIST_SIZE> recovery_word_list();

// The words of a phrase, each a view into the word list; the vector's memory
// (which word is where) is wiped when it is freed.
using RecoveryWords = std::vector<std::string_view, CleansingAllocator<std::string_view>>;

// The 24 words of a 32-byte seed. InvalidValueError "A recovery phrase is made
// from a 32-byte master seed" for any other length.
RecoveryWords recovery_words_from_seed(ByteView seed);
// The same words joined by single spaces.
SecretString recovery_phrase_from_seed(ByteView seed);
// The recovery phrase of a plaintext or unlocked wallet document (its master
// seed). A locked document fails with WalletLockedError "Wallet is locked.
// Enter the wallet password to use private keys."; every master-seed error of
// the document can come out too.
SecretString wallet_recovery_phrase(const Json& wallet);

// The 32-byte seed a phrase writes. InvalidValueError with the sentence of the
// first problem:
//   "The recovery phrase is empty: enter its 24 words."
//   "The recovery phrase is not valid: word 7 is not in the list" and, when a
//     word of the list is near, " (did you mean “abandon”?)" or
//     " (did you mean “cat” or “car”?)"
//   "The recovery phrase is not valid: it has 23 words, and a recovery phrase has 24."
//   "The recovery phrase is not valid: its checksum does not match, so a word is
//     wrong or two words are in the wrong order."
// Words are checked first (the first one not in the list is reported), then
// their number, then the checksum.
SecureBytes seed_from_recovery_phrase(std::string_view phrase);
// The sentence seed_from_recovery_phrase would raise, or nothing for a valid
// phrase (for a dialog that checks as the user types).
std::optional<std::string> recovery_phrase_problem(std::string_view phrase);

// Words of the list near a typed word that is not one (any letter case): the
// word of the list that begins with the same four letters, when the typed word
// has four or more; otherwise the one or two words at the smallest edit
// distance (insertions, deletions, substitutions and swaps of neighbours) when
// that distance is at most 1 (typed words of up to four letters) or 2 (longer
// ones). Empty when nothing is that near, or more than two words tie. A word
// of the list gives itself.
std::vector<std::string_view> recovery_word_suggestions(std::string_view typed);

}  // namespace lumora
