/*
 * Builds the chain's first block from fixed values and hands out one shared copy, made on the
 * first call. Its id and hashes are computed rather than written down, each after the members it
 * needs: txid, then merkle root, then block hash.
 */
#include "lumora/genesis.h"

#include "lumora/utils.h"

namespace lumora {

namespace {
constexpr std::int64_t GENESIS_NONCE = 6191;
constexpr std::string_view GENESIS_MESSAGE = "Lumora Zazadod genesis: every key from one seed";

Json build_genesis() {
  Json coinbase = Json::object({
      {"coinbase", Json::object({{"height", 0}, {"message", GENESIS_MESSAGE}})},
      {"inputs", Json::array()},
      {"outputs", Json::array()},
      {"timestamp", GENESIS_TIMESTAMP},
  });
  coinbase.set("txid", tx_id(coinbase));
  Json block = Json::object({
      {"version", 2},
      {"height", 0},
      {"prev_hash", std::string(64, '0')},
      {"timestamp", GENESIS_TIMESTAMP},
      {"difficulty", GENESIS_DIFFICULTY},
      {"merkle_root", merkle_root({coinbase.at("txid").as_string()})},
      {"nonce", GENESIS_NONCE},
  });
  block.set("hash", block_hash(block));
  // Added only after block_hash has run, so the hash is taken from a block without this member.
  block.set("transactions", Json::array({coinbase}));
  return block;
}
}  // namespace

const Json& genesis_block() {
  static const Json block = build_genesis();
  return block;
}

}  // namespace lumora
