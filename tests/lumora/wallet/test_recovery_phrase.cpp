/*
 * Checks the two-way conversion between a 32-byte master seed and its 24-word recovery phrase, and
 * the sentences given when a phrase cannot be read. Expected phrases, seeds and digests come from
 * a JSON vector file that is parsed once. The word list is pinned first, because encoding,
 * decoding and suggestions take their words from it. The later tests then cover exact vectors,
 * random round trips, tolerated spellings, refusals and the phrase of a stored wallet.
 */
#include <random>

#include "wallet_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;

const Json& recovery_vectors() {
  static const Json vectors = parse_json(read_test_file("recovery_vectors.json"));
  return vectors;
}

std::string hex_of(const SecureBytes& bytes) { return hex_encode(ByteView(bytes.data(), bytes.size())); }

std::string published_phrase(std::size_t i) {
  return recovery_vectors().at("vectors").as_array().at(i).at("phrase").as_string();
}

std::vector<std::string> split(const std::string& phrase) {
  std::vector<std::string> words;
  std::istringstream in(phrase);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string join(const std::vector<std::string>& words, const std::string& separator = " ") {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? separator : "") + words[i];
  return out;
}

// Decoding reports a problem by throwing; recovery_phrase_problem returns the same sentence
// instead, and the tests hold the two against each other.
std::string problem_of(const std::string& phrase) {
  return error_of<InvalidValueError>([&] { seed_from_recovery_phrase(phrase); });
}

TEST(RecoveryPhrase, TheEmbeddedListIsTheStandardEnglishList) {
  const auto words = recovery_word_list();
  std::string text;
  // Each word ends in a line break, the last one too, which is the byte form that the digest
  // covers; the text file must match it exactly, line ends included.
  for (const std::string_view w : words) text += std::string(w) + "\n";
  const std::string digest = recovery_vectors().at("word_list_sha256").as_string();
  EXPECT_EQ(hex_encode(sha256(as_bytes(text))), digest);
  // The data file in the repository is the same list.
  const std::string file = read_text(std::filesystem::path(LUMORA_TEST_DATA_DIR) / ".." / ".." / "lumora" /
                                     "wallet_core" / "wordlist" / "english.txt");
  EXPECT_EQ(hex_encode(sha256(as_bytes(file))), digest);
  EXPECT_EQ(words.front(), recovery_vectors().at("first_word").as_string());
  EXPECT_EQ(words.back(), recovery_vectors().at("last_word").as_string());
  // What the reading relies on: sorted, and unique in the first four letters.
  for (std::size_t i = 1; i < words.size(); ++i) {
    // Strict order also rules out duplicates. Comparing neighbours is enough for the four-letter
    // rule, because in a sorted list words with the same beginning stand next to each other.
    EXPECT_LT(words[i - 1], words[i]);
    EXPECT_NE(words[i - 1].substr(0, 4), words[i].substr(0, 4));
  }
}

TEST(RecoveryPhrase, PublishedVectorsEncodeAndDecode) {
  for (const Json& v : recovery_vectors().at("vectors").as_array()) {
    const Bytes entropy = hex_bytes(v.at("entropy").as_string());
    const std::string phrase = v.at("phrase").as_string();
    EXPECT_EQ(recovery_phrase_from_seed(entropy).view(), phrase);
    const RecoveryWords words = recovery_words_from_seed(entropy);
    ASSERT_EQ(words.size(), RECOVERY_PHRASE_WORDS);
    EXPECT_EQ(join(std::vector<std::string>(words.begin(), words.end())), phrase);
    EXPECT_EQ(hex_of(seed_from_recovery_phrase(phrase)), v.at("entropy").as_string());
    EXPECT_EQ(recovery_phrase_problem(phrase), std::nullopt);
  }
}

TEST(RecoveryPhrase, RandomSeedsGoRoundTrip) {
  // The fixed start value gives the same 200 seeds on each run, so a failure can be repeated.
  std::mt19937_64 random(31);
  for (int n = 0; n < 200; ++n) {
    Bytes seed(32);
    for (auto& b : seed) b = static_cast<std::uint8_t>(random());
    const SecretString phrase = recovery_phrase_from_seed(seed);
    EXPECT_EQ(hex_of(seed_from_recovery_phrase(phrase.view())), hex_encode(seed));
  }
  // One byte short is refused, not padded, since padding would yield a phrase for a different
  // seed.
  EXPECT_EQ(error_of<InvalidValueError>([] { recovery_phrase_from_seed(Bytes(31, 1)); }),
            "A recovery phrase is made from a 32-byte master seed");
}

TEST(RecoveryPhrase, AnyLetterCaseAndWhiteSpaceReadTheSame) {
  const std::string phrase = published_phrase(4);  // hamster diagram private ...
  const std::string seed = recovery_vectors().at("vectors").as_array().at(4).at("entropy").as_string();
  std::vector<std::string> words = split(phrase);
  std::string upper = phrase;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> mixed = words;
  // These must stay the first and last words of entry 4 in another letter case; with a different
  // entry the phrase would decode to other bytes or fail its checksum.
  mixed[0] = "HaMsTeR";
  mixed[23] = "LENGTH";
  // The Unicode spaces take two or three bytes in UTF-8, so a reader that splits on ASCII white
  // space alone would take them for parts of words.
  const std::vector<std::string> forms = {
      upper,
      join(mixed),
      "  \t" + join(words, "\n") + "\r\n",
      join(words, "   "),
      join(words, "\u00a0"),            // no-break space
      join(words, " \u3000 "),          // ideographic space
      "\u2003" + join(words, "\u2029"),  // em space, paragraph separator
  };
  for (const std::string& form : forms) {
    EXPECT_EQ(hex_of(seed_from_recovery_phrase(form)), seed) << form;
  }
}

TEST(RecoveryPhrase, EachProblemIsOneSentence) {
  std::vector<std::string> words = split(published_phrase(4));
  // Positions count from 1 as in the messages: with(7, word) replaces words[6]. Each call edits a
  // copy, so the cases do not add up.
  const auto with = [&](std::size_t position, const std::string& word) {
    std::vector<std::string> changed = words;
    changed[position - 1] = word;
    return join(changed);
  };
  std::vector<std::string> missing_one(words.begin(), words.end() - 1);
  std::vector<std::string> one_more = words;
  one_more.push_back("abandon");
  const std::string twelve = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                             "abandon about";  // a valid phrase of the 12-word kind
  const std::string bad = "The recovery phrase is not valid: ";
  // Punctuation does not separate words, so "slide," is an unknown word with a suggestion. An
  // unknown word outranks the count: 23 words plus two unknown ones make 25, and word 24 is
  // reported. The twelve-word phrase is refused for its length, though its own checksum is right.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "The recovery phrase is empty: enter its 24 words."},
      {" \t\n\u00a0", "The recovery phrase is empty: enter its 24 words."},
      {with(7, "privte"), bad + "word 7 is not in the list (did you mean \u201cprivate\u201d?)"},
      {with(7, "PRIVTE"), bad + "word 7 is not in the list (did you mean \u201cprivate\u201d?)"},
      {with(1, "monkye"), bad + "word 1 is not in the list (did you mean \u201cmonkey\u201d?)"},
      {with(24, "cta"), bad + "word 24 is not in the list (did you mean \u201ccat\u201d?)"},
      {with(3, "wrld"), bad + "word 3 is not in the list (did you mean \u201cwild\u201d or \u201cworld\u201d?)"},
      {with(3, "qqqq"), bad + "word 3 is not in the list"},
      {with(5, "caus\u00e9"), bad + "word 5 is not in the list (did you mean \u201ccause\u201d?)"},
      {with(9, "slide,"), bad + "word 9 is not in the list (did you mean \u201cslide\u201d?)"},
      {with(2, "7"), bad + "word 2 is not in the list"},
      // The first word not in the list is the one reported, before the count.
      {join(missing_one) + " zzzz qqqq", bad + "word 24 is not in the list"},
      {join(missing_one), bad + "it has 23 words, and a recovery phrase has 24."},
      {join(one_more), bad + "it has 25 words, and a recovery phrase has 24."},
      {"abandon", bad + "it has 1 word, and a recovery phrase has 24."},
      {twelve, bad + "it has 12 words, and a recovery phrase has 24."},
  };
  for (const auto& [phrase, sentence] : cases) {
    EXPECT_EQ(problem_of(phrase), sentence) << phrase;
    EXPECT_EQ(recovery_phrase_problem(phrase), sentence) << phrase;
  }
  const std::string checksum = bad +
                               "its checksum does not match, so a word is wrong or two words are in the wrong "
                               "order.";
  for (const Json& phrase : recovery_vectors().at("bad_checksums").as_array()) {
    // These phrases pass the word and count checks, so only the checksum can refuse them.
    EXPECT_EQ(problem_of(phrase.as_string()), checksum) << phrase.as_string();
  }
}

TEST(RecoveryPhrase, SuggestionsForNearMisses) {
  // An exact word suggests itself, and aban is completed from its four-letter beginning. Otherwise
  // words one letter away are offered: wrld is one replaced letter from wild and one missing
  // letter from world. The text zo gives zoo but not zone, which is two letters away.
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"abandon", {"abandon"}}, {"Abandon", {"abandon"}}, {"abandn", {"abandon"}},  {"aban", {"abandon"}},
      {"hamstr", {"hamster"}},  {"lemn", {"lemon"}},      {"zoos", {"zoo"}},        {"zo", {"zoo"}},
      {"wrld", {"wild", "world"}}, {"qqqq", {}},          {"", {}},                 {std::string(40, 'a'), {}},
  };
  for (const auto& [typed, expected] : cases) {
    EXPECT_EQ(recovery_word_suggestions(typed), expected) << typed;
  }
}

TEST(RecoveryPhrase, AWalletsPhraseIsItsMasterSeed) {
  const Json plain = load_wallet(wallet_fixture_path("plain_v2.wallet.json"));
  const std::string seed = wallet_vectors().at("seed").as_string();
  const SecretString phrase = wallet_recovery_phrase(plain);
  EXPECT_EQ(hex_of(seed_from_recovery_phrase(phrase.view())), seed);
  // The last vector has to be the phrase of the fixture wallet's seed, so new vectors belong
  // before it.
  EXPECT_EQ(phrase.view(), recovery_vectors().at("vectors").as_array().back().at("phrase").as_string());

  const std::string locked_path = wallet_fixture_path("locked_v3.wallet.json");
  // A locked file still loads without a password; the error comes when the phrase is asked for.
  EXPECT_EQ(error_of<WalletLockedError>([&] { wallet_recovery_phrase(load_wallet(locked_path)); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  const Json unlocked = load_wallet(locked_path, wallet_vectors().at("password").as_string());
  EXPECT_EQ(wallet_recovery_phrase(unlocked).view(), phrase.view());
}

}  // namespace
}  // namespace lumora
