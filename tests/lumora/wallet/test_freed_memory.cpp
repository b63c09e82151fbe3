// What a wallet write and a send leave in freed memory. This program's
// operator delete looks into every block given back while a test watches for
// a text.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../../services/services_test_support.h"
#include "wallet_gui/services/payments.h"
#include "wallet_test_support.h"

namespace {

std::atomic<bool> watching{false};
const char* watched = nullptr;
std::size_t watched_size = 0;
std::atomic<int> sightings{0};

void look_into(void* block) noexcept {
  if (block == nullptr || !watching.load()) return;
  const std::size_t size = malloc_usable_size(block);
  if (memmem(block, size, watched, watched_size) != nullptr) sightings.fetch_add(1);
}

}  // namespace

// Kept out of line: inlined beside the program's own new expressions, the
// pairing of malloc and free would look mismatched to the compiler.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
  look_into(block);
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t /*size*/) noexcept {
  look_into(block);
  std::free(block);
}

namespace lumora {
namespace {

using namespace lumora::testing;

TEST(FreedMemory, AWalletWriteFreesNoBlockHoldingTheSeed) {
  TempDir dir;
  Json wallet = create_wallet();
  for (int i = 0; i < 3; ++i) wallet = generate_receive_address(wallet).first;
  // Long labels written after the seed make the file text outgrow any
  // first guess of its size.
  for (const char* list : {"receive_addresses", "mining_addresses"}) {
    for (Json& record : wallet.at(list).as_array()) record.set("label", std::string(6000, 'L'));
  }
  const std::string seed = wallet.at("master_seed").as_string();
  watched = seed.data();
  watched_size = seed.size();
  sightings = 0;
  watching = true;
  _write_json_atomic(wallet, dir / "w.wallet.json");
  watching = false;
  EXPECT_EQ(sightings.load(), 0);
  // The watch itself works: a plain string holding the seed is seen.
  watching = true;
  { std::string copy = "seed " + seed + std::string(100, ' '); }
  watching = false;
  EXPECT_GE(sightings.load(), 1);
}

TEST(FreedMemory, ARecoveryPhraseAndItsSeedLeaveNoFreedBlockHoldingThem) {
  const Json wallet = create_wallet();
  const SecureBytes seed = _master_seed_bytes(wallet);
  const std::string phrase(recovery_phrase_from_seed(seed).view());
  const std::string seed_bytes(seed.begin(), seed.end());
  for (const std::string* secret : {&phrase, &seed_bytes}) {
    // The first words of the phrase (a run no other text holds), or the seed's bytes.
    watched = secret->data();
    watched_size = secret == &phrase ? phrase.find(' ', phrase.find(' ', phrase.find(' ') + 1) + 1) : secret->size();
    sightings = 0;
    watching = true;
    {
      const SecretString shown = wallet_recovery_phrase(wallet);
      const RecoveryWords words = recovery_words_from_seed(seed);
      const SecureBytes read = seed_from_recovery_phrase(shown.view());
      EXPECT_FALSE(recovery_phrase_problem(shown.view()).has_value());
      EXPECT_EQ(read, seed);
    }
    watching = false;
    EXPECT_EQ(sightings.load(), 0);
  }
}

TEST(FreedMemory, ASendFreesNoBlockHoldingTheSeed) {
  // A send reads the wallet (unlocked when it is encrypted), asks the node,
  // derives and saves change, signs and submits; whether it ends so or is
  // refused on the way, no block it gave back holds the seed.
  constexpr std::int64_t LUMA = 100000000;
  struct Case {
    const char* name;
    bool encrypted;
    std::int64_t funds;
    const char* amount;
  };
  const Case cases[] = {
      {"plaintext, with change", false, 10 * LUMA, "1"},
      {"encrypted, with change", true, 10 * LUMA, "1"},
      {"plaintext, the exact amount", false, LUMA + 100000, "1"},
      {"encrypted, not enough funds", true, LUMA, "5"},
      {"plaintext, an amount that is not one", false, 10 * LUMA, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "w.wallet.json";
    const Json wallet = _base_wallet(fixture_seed());
    const std::string seed = wallet.at("master_seed").as_string();
    if (c.encrypted) {
      save_encrypted_wallet(with_cheap_cost(wallet), path, test_password());
    } else {
      save_wallet(wallet, path);
    }
    FakeNode node;
    const Json utxos = Json::object(
        {{"utxos",
          Json::array({Json::object({{"txid", std::string(64, 'a')}, {"vout", 0}, {"amount", c.funds}})})}});
    node.json_prefix("GET", "/utxos/", [&](const std::string&) { return utxos; });
    node.json("POST", "/tx", Json::object({{"txid", std::string(64, 'b')}}));
    const auto password = c.encrypted ? std::optional<std::string_view>(test_password()) : std::nullopt;

    watched = seed.data();
    watched_size = seed.size();
    sightings = 0;
    watching = true;
    try {
      services::build_and_submit_transaction(path, outside_address(1), c.amount, password, endpoint(node));
    } catch (const Error&) {
      // Refusals are part of the table.
    }
    watching = false;
    EXPECT_EQ(sightings.load(), 0);
  }
}

}  // namespace
}  // namespace lumora
