// Wallet-core benchmarks, each beside its floor: the raw OpenSSL / libargon2
// work that no implementation can skip.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <filesystem>

#include "lumora/wallet_core.h"

namespace {

using lumora::Json;

// Byte i is i * 7 + 3, running from 3 to 220 without wrapping. Wallets, derivations and floors all
// start from this one seed, so repeated runs do the same work and a benchmark stays comparable
// with its floor.
lumora::Bytes bench_seed() {
  lumora::Bytes seed(32);
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return seed;
}

// The least any implementation must do for one record: HMAC-SHA-512, the
// Ed25519 public key, SHA-256 of it.
void raw_derivation(const lumora::Bytes& seed, std::uint32_t index) {
  // The label fills bytes 0 to 18, its terminating zero at 19 is overwritten with 1, and the index
  // takes bytes 20 to 27.
  std::uint8_t message[28] = "Lumora-HD-Wallet-v1";
  message[19] = 1;
  // Writes the index big-endian: 999 (0x3E7) ends in 03 E7 after six zero bytes. Widening to 64
  // bits first matters, since shifting a 32-bit value by 56 is undefined.
  for (int i = 0; i < 8; ++i) message[20 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(index) >> (56 - 8 * i));
  const auto mac = lumora::hmac_sha512(seed, message);
  // Only the first 32 of the 64 MAC bytes become the private key.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, mac.data(), 32);
  std::uint8_t pub[32];
  std::size_t len = 32;
  EVP_PKEY_get_raw_public_key(key, pub, &len);
  EVP_PKEY_free(key);
  benchmark::DoNotOptimize(lumora::sha256(lumora::ByteView(pub, 32)));
}

void BM_DeriveRecord(benchmark::State& state) {
  const lumora::Bytes seed = bench_seed();
  std::uint32_t index = 0;
  // The index cycles through 0 to 999, the same range as the floor, so both average over the same
  // indices.
  for (auto _ : state) benchmark::DoNotOptimize(lumora::_record(seed, "change", index++ % 1000));
}
BENCHMARK(BM_DeriveRecord);

void BM_DeriveRecordFloor(benchmark::State& state) {
  const lumora::Bytes seed = bench_seed();
  std::uint32_t index = 0;
  for (auto _ : state) raw_derivation(seed, index++ % 1000);
}
BENCHMARK(BM_DeriveRecordFloor);

// A plaintext wallet of 1,000 records: 600 receive, 300 change, 100 mining.
Json wallet_1000() {
  const lumora::Bytes seed = bench_seed();
  Json wallet = lumora::_base_wallet(seed, "bench");
  const std::pair<const char*, int> branches[] = {{"receive", 600}, {"change", 300}, {"mining", 100}};
  for (const auto& [branch, count] : branches) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(lumora::_record(seed, branch, i));
    wallet.set(std::string(branch) + "_addresses", list);
    // Records 0 to count - 1 exist at this point, so the next free index equals count.
    wallet.set(std::string("next_") + branch + "_index", count);
  }
  return lumora::normalize_wallet(wallet);
}

// 128 inputs spending from 25 addresses of the wallet, and each input's owner.
std::pair<Json, std::vector<std::string>> transaction_from(const Json& wallet) {
  const lumora::JsonArray records = lumora::all_wallet_key_records(wallet);
  Json inputs = Json::array();
  std::vector<std::string> owners;
  for (int i = 0; i < 128; ++i) {
    // Steps of 37 spread the 25 owners over the list; the highest position is 24 * 37 = 888, so at
    // least 889 records are needed. Input 25 returns to record 0, so owners repeat.
    const Json& record = records[static_cast<std::size_t>((i % 25) * 37)];
    owners.push_back(record.at("address").as_string());
    // The txid is the hash of the input's number in decimal, which makes every input distinct
    // without any real earlier transaction.
    inputs.push_back(Json::object({{"txid", lumora::hex_encode(lumora::sha256(lumora::as_bytes(std::to_string(i))))},
                                   {"vout", i % 4},
                                   {"pubkey", record.at("public_key")},
                                   {"signature", ""}}));
  }
  Json tx = Json::object({{"timestamp", 1767312345},
                          {"inputs", inputs},
                          {"outputs", Json::array({Json::object({{"address", owners[0]}, {"amount", 5}})})}});
  return {tx, owners};
}

// Signs input by input. The cache is emptied with the timer paused, so each iteration starts cold,
// but whatever the first calls cache stays available to the later ones of the same iteration.
void BM_SignTx128In1000(benchmark::State& state) {
  const Json wallet = wallet_1000();
  const auto [tx, owners] = transaction_from(wallet);
  for (auto _ : state) {
    state.PauseTiming();
    lumora::clear_record_cache();
    state.ResumeTiming();
    for (std::size_t i = 0; i < owners.size(); ++i) {
      benchmark::DoNotOptimize(lumora::sign_transaction_input(tx, i, wallet, owners[i]));
    }
  }
}
BENCHMARK(BM_SignTx128In1000)->Unit(benchmark::kMillisecond);

// Same wallet, transaction and cold start as the one-by-one benchmark, but a single call receives
// all 128 owners, so the difference between the two is the gain from batching.
void BM_SignTx128In1000Batch(benchmark::State& state) {
  const Json wallet = wallet_1000();
  const auto [tx, owners] = transaction_from(wallet);
  for (auto _ : state) {
    state.PauseTiming();
    lumora::clear_record_cache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(lumora::sign_transaction_inputs(tx, wallet, owners));
  }
}
BENCHMARK(BM_SignTx128In1000Batch)->Unit(benchmark::kMillisecond);

void BM_SignTx128In1000Floor(benchmark::State& state) {
  const lumora::Bytes seed = bench_seed();
  // Signatures over messages as long as this transaction's (about 23 KB:
  // Ed25519 hashes the whole message twice per signature).
  const std::string message(lumora::signing_message(transaction_from(wallet_1000()).first, 0).size(), 'm');
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 1000; ++i) raw_derivation(seed, i);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
    for (int i = 0; i < 128; ++i) {
      std::uint8_t sig[64];
      // EVP_DigestSign reads len as the buffer's capacity and overwrites it with the signature's
      // length, so it is set anew for each signature.
      std::size_t len = 64;
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      // The digest argument stays null because Ed25519 does its own hashing; OpenSSL rejects a
      // separate digest here.
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
      EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
      EVP_MD_CTX_free(ctx);
      benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_SignTx128In1000Floor)->Unit(benchmark::kMillisecond);

// On Linux ru_maxrss is in KiB, so 262144 gives 256.0. It is the high-water mark of the whole
// process and never falls, so a benchmark also reports memory peaks left by those run before it.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Holds an encrypted wallet on disk for the lifetime of the object. The folder is named by process
// id and removed whole, so two objects alive together would share it and the first destroyed would
// delete the other's file.
struct EncryptedFile {
  std::filesystem::path dir;
  std::filesystem::path path;
  EncryptedFile(const Json& wallet, const char* name) {
    dir = std::filesystem::temp_directory_path() / ("lumora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = dir / name;
    lumora::save_encrypted_wallet(wallet, path, "benchmark password");
  }
  ~EncryptedFile() {
    std::error_code ec;
    // The error_code overload reports file errors through ec; an exception leaving a destructor
    // would end the process.
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_Unlock(benchmark::State& state) {
  const EncryptedFile file(lumora::create_wallet("bench"), "unlock.wallet.json");
  // The password must match the one EncryptedFile saved with.
  for (auto _ : state) benchmark::DoNotOptimize(lumora::load_wallet(file.path, std::string("benchmark password")));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// Wall time is used because key derivation may run its lanes on several threads, and CPU time by
// default counts only the main thread.
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnlockFloor(benchmark::State& state) {
  const std::string password = "benchmark password";
  const std::uint8_t salt[16] = {1, 2, 3};
  std::uint8_t key[32];
  for (auto _ : state) {
    // Same cost constants as the wallet code, with no file reading, decryption or parsing around
    // them.
    argon2id_hash_raw(lumora::KDF_ITERATIONS, lumora::KDF_MEMORY_KIB, lumora::KDF_LANES, password.data(),
                      password.size(), salt, sizeof salt, key, sizeof key);
    benchmark::DoNotOptimize(key);
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_UnlockFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadLocked1000(benchmark::State& state) {
  Json wallet = wallet_1000();
  wallet.set("_encrypted_storage",
             Json::object({{"wallet_id", ""}, {"iterations", 1}, {"lanes", 1}, {"memory_cost_kib", 8192}}));
  const EncryptedFile file(wallet, "locked1000.wallet.json");
  // No password is passed, unlike in BM_Unlock, so this times opening a 1,000-record file that
  // stays locked. The file is written once, before timing starts.
  for (auto _ : state) benchmark::DoNotOptimize(lumora::load_wallet(file.path));
}
BENCHMARK(BM_LoadLocked1000)->Unit(benchmark::kMillisecond);

}  // namespace
