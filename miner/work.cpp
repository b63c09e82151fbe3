/*
 * Tests nonces for one block header by double SHA-256. The header's canonical text is cut at the
 * nonce; init absorbs the first part once, and hash copies that state, adds the nonce and the
 * rest, then hashes the result again. meets compares the outcome with the target. The calls on one
 * object overwrite the same contexts, so it must not be used from two threads at once.
 */
#include "miner/work.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>

#include "lumora/consensus.h"

namespace lumora::miner {

struct HeaderWork::State {
  EVP_MD_CTX* base = nullptr;  // has absorbed the prefix
  EVP_MD_CTX* work = nullptr;
  EVP_MD_CTX* outer = nullptr;
  const EVP_MD* md = nullptr;
  ~State() {
    EVP_MD_CTX_free(base);
    EVP_MD_CTX_free(work);
    EVP_MD_CTX_free(outer);
    // A fetched digest is owned by the caller and has to be freed like the contexts.
    EVP_MD_free(const_cast<EVP_MD*>(md));
  }
};

Digest target_bytes(const BigInt& difficulty_units) {
  const BigInt target = target_for_difficulty(difficulty_units);
  Digest out{};
  std::vector<std::uint8_t> bytes;
  boost::multiprecision::export_bits(target, std::back_inserter(bytes), 8, true);
  if (bytes.size() > 32) {
    out.fill(0xFF);  // at or above the largest hash: every hash meets it
    return out;
  }
  // The export has no leading zero bytes, so the number is moved to the right end: a 30-byte
  // target fills places 2 to 31 after two zeros.
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(32 - bytes.size()));
  return out;
}

namespace {
std::string canonical_value(const Json& v) { return write_json(v, JsonLayout::Canonical); }
}  // namespace

HeaderWork::HeaderWork(const Json& block) {
  const Json header = block_header(block);
  // Canonical member order: difficulty, height, merkle_root, nonce, prev_hash,
  // timestamp, version.
  prefix_ = "{\"difficulty\":" + canonical_value(header.at("difficulty")) +
            ",\"height\":" + canonical_value(header.at("height")) +
            ",\"merkle_root\":" + canonical_value(header.at("merkle_root")) + ",\"nonce\":";
  suffix_ = ",\"prev_hash\":" + canonical_value(header.at("prev_hash")) +
            ",\"timestamp\":" + canonical_value(header.at("timestamp")) +
            ",\"version\":" + canonical_value(header.at("version")) + "}";
  target_ = target_bytes(header.at("difficulty").as_bigint());
  init();
}

HeaderWork::HeaderWork(std::string prefix, std::string suffix, const Digest& target)
    : prefix_(std::move(prefix)), suffix_(std::move(suffix)), target_(target) {
  init();
}

HeaderWork::~HeaderWork() = default;

// Both constructors end here, once prefix_ is set. state_ owns what has been created so far, so
// the throw below leaks nothing.
void HeaderWork::init() {
  state_ = std::make_unique<State>();
  state_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  state_->base = EVP_MD_CTX_new();
  state_->work = EVP_MD_CTX_new();
  state_->outer = EVP_MD_CTX_new();
  if (state_->md == nullptr || state_->base == nullptr || state_->work == nullptr || state_->outer == nullptr ||
      EVP_DigestInit_ex2(state_->base, state_->md, nullptr) != 1 ||
      EVP_DigestUpdate(state_->base, prefix_.data(), prefix_.size()) != 1) {
    throw RuntimeError("Could not prepare SHA-256 for mining");
  }
}

Digest HeaderWork::hash(std::uint64_t nonce) {
  char tail[32 + 256];
  // Plain decimal digits, as JSON writes the number. The largest 64-bit value has 20 digits and
  // fits.
  char* end = std::to_chars(tail, tail + 32, nonce).ptr;
  const std::size_t digits = static_cast<std::size_t>(end - tail);
  Digest first{};
  Digest out{};
  unsigned int len = 0;
  // Copying leaves base untouched for the next nonce.
  EVP_MD_CTX_copy_ex(state_->work, state_->base);
  EVP_DigestUpdate(state_->work, tail, digits);
  EVP_DigestUpdate(state_->work, suffix_.data(), suffix_.size());
  EVP_DigestFinal_ex(state_->work, first.data(), &len);
  EVP_DigestInit_ex2(state_->outer, state_->md, nullptr);
  EVP_DigestUpdate(state_->outer, first.data(), first.size());
  EVP_DigestFinal_ex(state_->outer, out.data(), &len);
  return out;
}

bool HeaderWork::meets(std::uint64_t nonce) {
  const Digest h = hash(nonce);
  // Both sides are big-endian and equally long, so byte order is numeric order. A hash equal to
  // the target meets it.
  return std::memcmp(h.data(), target_.data(), h.size()) <= 0;
}

}  // namespace lumora::miner
