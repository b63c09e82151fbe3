/*
 * Sends payments from a wallet file to a fake node and checks both the transaction that arrives
 * and what is left in the file. The fixture answers requests for unspent outputs from a map the
 * test fills, and keeps the last transaction submitted. A send reads the file, asks the node about
 * the wallet's addresses, reads the file again, saves a new change address if there is change, and
 * submits last. Tests that need something to happen in the middle of a send put it in the node's
 * answer about outputs. The tests at the end cover the largest sendable amount and wallet actions
 * without a node.
 */
#include "services_test_support.h"
#include "wallet_gui/services/payments.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::services {
namespace {

using namespace lumora::testing;
namespace fs = std::filesystem;

// Atoms in one LUMA. The fee in these tests is 100000 atoms, or 0.001 LUMA.
constexpr std::int64_t LUMA = 100000000;

// GoogleTest makes a new fixture object for each test, so no wallet file, node or output map
// carries over. The folder is declared before the path because members are initialised in order of
// declaration and the path is built from it.
class Payments : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "w.wallet.json";
  FakeNode node;
  // Holds the latest transaction posted to the standard /tx handler. A test that replaces that
  // handler leaves this untouched.
  Json submitted;
  // Filled by the test before it sends. An address that is not in the map gets an empty list, not
  // an error.
  std::map<std::string, Json> utxos;  // by address

  void SetUp() override {
    save_wallet(_base_wallet(fixture_seed()), path);
    node.on("GET", "/utxos/", [this](const FakeNode::Request& r) {
      // "/utxos/" is seven characters long, so what follows position 7 is the address asked about.
      const auto it = utxos.find(r.target.substr(7));
      const Json list = it == utxos.end() ? Json::array() : it->second;
      return FakeNode::Reply{200, write_json(Json::object({{"utxos", list}}), JsonLayout::Compact)};
    }, true);
    node.on("POST", "/tx", [this](const FakeNode::Request& r) {
      submitted = parse_json(r.body).at("tx");
      return FakeNode::Reply{200, write_json(Json::object({{"txid", submitted.at("txid")}}), JsonLayout::Compact)};
    });
  }

  // Reads the file without a password, which also works once the wallet is encrypted, because its
  // addresses stay readable.
  std::string receive0() { return load_wallet(path).at("address").as_string(); }
  // The transaction id is one letter repeated 64 times, so a test can tell by the letter which
  // output was spent. The spendable field is left out unless given, and an output without it can
  // be spent.
  static Json utxo(char id, std::int64_t amount, std::optional<bool> spendable = std::nullopt) {
    Json u = Json::object({{"txid", std::string(64, id)}, {"vout", 1}, {"amount", amount}});
    if (spendable) u.set("spendable", *spendable);
    return u;
  }
  std::string send(const std::string& to, const std::string& amount, std::optional<std::string_view> password = {}) {
    return build_and_submit_transaction(path, to, amount, password, endpoint(node));
  }
  // Returns the text of the exception. If nothing is thrown it returns "no error", so a comparison
  // with the expected sentence fails and shows why.
  static std::string error_of_send(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
};

// Outputs are taken in the node's order until they cover payment and fee: 3 + 5 LUMA are spent for
// a payment of 4, although the third output of 10 would have been enough alone. The change is 8 -
// 4 - 0.001 = 3.999 LUMA, or 399900000 atoms.
TEST_F(Payments, SelectsInOrderAndPaysChangeToANewAddress) {
  utxos[receive0()] = Json::array({utxo('a', 3 * LUMA), utxo('b', 5 * LUMA), utxo('c', 10 * LUMA)});
  const std::string to = outside_address(1);
  const std::string txid = send("  " + to + "\t", "4");
  EXPECT_EQ(txid, submitted.at("txid").as_string());
  EXPECT_EQ(tx_id(submitted), txid);
  const JsonArray& inputs = submitted.at("inputs").as_array();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].at("txid").as_string(), std::string(64, 'a'));
  EXPECT_EQ(inputs[1].at("txid").as_string(), std::string(64, 'b'));
  // Every input carries its own signature, so each one is verified separately.
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(verify_signature(submitted, i)) << i;
  const JsonArray& outputs = submitted.at("outputs").as_array();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0], output(to, 4 * LUMA));
  const Json saved = load_wallet(path);
  // The change address in the transaction must be the one saved in the file; otherwise the wallet
  // would lose track of its own money.
  EXPECT_EQ(outputs[1], output(address_of(saved, "change_addresses"), 399900000));
  EXPECT_EQ(saved.at("next_change_index"), Json(1));
  EXPECT_EQ(saved.at("change_addresses").as_array()[0].at("label").as_string(), "Change 0");
  // The node was asked for every address before anything was sent.
  const auto targets = node.targets();
  EXPECT_EQ(targets.size(), 3u);  // receive 0, mining 0, then the submission
  EXPECT_EQ(targets.back(), "POST /tx");
}

TEST_F(Payments, TheFeeCanNeedOneMoreInput) {
  // 3 + 2 LUMA cover the payment but not the fee: the third output goes in too.
  utxos[receive0()] = Json::array({utxo('a', 3 * LUMA), utxo('b', 2 * LUMA), utxo('c', LUMA)});
  // Three inputs make 6 LUMA, so the change is 6 - 5 - 0.001 = 0.999 LUMA, or 99900000 atoms.
  send(outside_address(1), "5");
  const JsonArray& inputs = submitted.at("inputs").as_array();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[2].at("txid").as_string(), std::string(64, 'c'));
  const Json saved = load_wallet(path);
  EXPECT_EQ(submitted.at("outputs"),
            Json::array({output(outside_address(1), 5 * LUMA), output(address_of(saved, "change_addresses"), 99900000)}));
}

TEST_F(Payments, ExactAmountMakesNoChangeAndLeavesTheFileAlone) {
  // The only output equals payment plus fee to the atom. Nothing is left over, so no change
  // address is needed and the file must stay the same byte for byte.
  utxos[receive0()] = Json::array({utxo('a', LUMA + 100000)});
  const std::string before = read_text(path);
  send(receive0(), "1");  // paying oneself is allowed
  EXPECT_EQ(submitted.at("outputs").size(), 1u);
  EXPECT_EQ(read_text(path), before);
}

TEST_F(Payments, Refusals) {
  // The output of 5 LUMA is marked as not spendable. It is neither selected nor counted in the
  // sentence, which reports just the other 1 LUMA as available.
  utxos[receive0()] = Json::array({utxo('a', 5 * LUMA, false), utxo('b', LUMA, true)});
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "2"); }),
            "Insufficient spendable funds. Available: 1.00000000 LUMA; fee: 0.00100000 LUMA");
  utxos.clear();
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "2"); }),
            "Insufficient spendable funds. Available: 0.00000000 LUMA; fee: 0.00100000 LUMA");
  EXPECT_EQ(error_of_send([&] { send("Mnot-an-address", "2"); }), "Destination is not a valid Lumora address.");
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "1,5"); }), "Enter a valid amount.");
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "0"); }), "Amount must be greater than 0.");
  EXPECT_TRUE(node.targets().empty() || node.targets().back() != "POST /tx");
}

// The change address is saved before the transaction is submitted, so it stays in the file when
// the node refuses. The next attempt takes a new one, which moves the index from 1 to 2.
TEST_F(Payments, ANodeRefusalKeepsTheChangeAddress) {
  utxos[receive0()] = Json::array({utxo('a', 10 * LUMA)});
  // Replaces the /tx handler set up by the fixture.
  node.on("POST", "/tx", [](const FakeNode::Request&) {
    return FakeNode::Reply{400, R"({"error": "Input already spent."})"};
  });
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "1"); }), "Input already spent.");
  EXPECT_EQ(load_wallet(path).at("next_change_index"), Json(1));
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "1"); }), "Input already spent.");
  EXPECT_EQ(load_wallet(path).at("next_change_index"), Json(2));
}

TEST_F(Payments, EncryptedWallets) {
  save_encrypted_wallet(with_cheap_cost(load_wallet(path)), path, test_password());
  const std::string wallet_id = parse_json(read_text(path)).at("wallet_id").as_string();
  utxos[receive0()] = Json::array({utxo('a', 10 * LUMA)});
  // Both the password and the destination are wrong here, and the password error is the one
  // reported, so the password is checked first.
  EXPECT_EQ(error_of_send([&] { send("bad", "1", std::string_view("wrong password!!")); }),
            "Incorrect wallet password or encrypted wallet data is corrupted");
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "1"); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  send(outside_address(1), "1", test_password());
  EXPECT_TRUE(verify_signature(submitted, 0));
  const Json file = parse_json(read_text(path));
  // Saving the change address rewrites the encrypted file, and the wallet must keep its identity
  // through that.
  EXPECT_EQ(file.at("wallet_id").as_string(), wallet_id);
  // The change address can be counted in the raw file, without decrypting anything.
  EXPECT_EQ(file.at("change_addresses").size(), 1u);
  EXPECT_EQ(load_wallet(path, test_password()).at("next_change_index"), Json(1));
}

TEST_F(Payments, AReceiveAddressMadeDuringASendIsKept) {
  utxos[receive0()] = Json::array({utxo('a', 10 * LUMA)});
  // While the send asks the node for outputs (after its first read of the
  // file), another action adds a receive address to the same file.
  std::string added;
  node.on("GET", "/utxos/", [&](const FakeNode::Request& r) {
    // The send asks about more than one address, so this handler runs several times; the check for
    // an empty string lets only the first run add an address.
    if (added.empty()) added = add_receive_address(path, "", std::nullopt).at("address").as_string();
    const auto it = utxos.find(r.target.substr(7));
    const Json list = it == utxos.end() ? Json::array() : it->second;
    return FakeNode::Reply{200, write_json(Json::object({{"utxos", list}}), JsonLayout::Compact)};
  }, true);
  send(outside_address(1), "1");
  const Json saved = load_wallet(path);
  // The send has to read the file again before it saves its change address. Writing back the copy
  // from its first read would erase the receive address added meanwhile and put next_receive_index
  // back to 1.
  EXPECT_EQ(address_of(saved, "receive_addresses", 1), added);
  EXPECT_EQ(saved.at("next_receive_index"), Json(2));
  EXPECT_EQ(saved.at("change_addresses").size(), 1u);
  EXPECT_EQ(submitted.at("outputs").as_array()[1].at("address").as_string(), address_of(saved, "change_addresses"));
}

TEST_F(Payments, APasswordChangedDuringASendStopsItBeforeSigning) {
  save_encrypted_wallet(with_cheap_cost(load_wallet(path)), path, test_password());
  utxos[receive0()] = Json::array({utxo('a', 10 * LUMA)});
  bool changed = false;
  node.on("GET", "/utxos/", [&](const FakeNode::Request& r) {
    // The change must happen once only: a second run would use the old password, which no longer
    // opens the file.
    if (!changed) {
      change_wallet_password(path, test_password(), "a brand new password");
      changed = true;
    }
    const auto it = utxos.find(r.target.substr(7));
    const Json list = it == utxos.end() ? Json::array() : it->second;
    return FakeNode::Reply{200, write_json(Json::object({{"utxos", list}}), JsonLayout::Compact)};
  }, true);
  // The old password was right at the first read and fails at the second, after the node has
  // answered about outputs. The send stops there, so nothing is submitted and no change address is
  // written.
  EXPECT_EQ(error_of_send([&] { send(outside_address(1), "1", test_password()); }),
            "Incorrect wallet password or encrypted wallet data is corrupted");
  for (const std::string& t : node.targets()) EXPECT_NE(t, "POST /tx");
  EXPECT_EQ(load_wallet(path, std::string("a brand new password")).at("change_addresses").size(), 0u);
}

// Four threads add a receive address and four send, all on one file. If reading, changing and
// saving were not one step, two threads could start from the same copy and the later save would
// drop the earlier address.
TEST_F(Payments, ConcurrentActionsOnOneFileAllLand) {
  // Many receive addresses and sends at once: every change is kept.
  utxos[receive0()] = Json::array({utxo('a', 10 * LUMA)});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { add_receive_address(path, "", std::nullopt); });
    // Each send pays 1 LUMA out of the same output of 10, as the fake node does not track
    // spending, so each needs a change address. An exception leaving a thread function would end
    // the whole test program.
    threads.emplace_back([&] { send(outside_address(1), "1"); });
  }
  // All threads must be joined before the file is read, and before the vector is destroyed, since
  // destroying a thread that is still joinable ends the program.
  for (auto& t : threads) t.join();
  const Json saved = load_wallet(path);
  // One receive address from the start plus four added make 5.
  EXPECT_EQ(saved.at("receive_addresses").size(), 5u);
  EXPECT_EQ(saved.at("change_addresses").size(), 4u);
}

// A balance that only covers the fee gives no amount rather than zero: 100000 atoms yield nothing,
// 100001 yield 1.
TEST(MaxSend, IsTheSpendableBalanceLessTheFee) {
  const std::vector<std::pair<BigInt, std::optional<BigInt>>> cases = {
      {0, std::nullopt},
      {-5, std::nullopt},
      {99999, std::nullopt},
      {100000, std::nullopt},  // the fee alone
      {100001, BigInt(1)},
      {10 * LUMA, BigInt(999900000)},
      {BigInt("2100000000000000"), BigInt("2099999999900000")},
  };
  for (const auto& [spendable, amount] : cases) EXPECT_EQ(max_send_amount(spendable), amount) << spendable;
}

TEST(WalletActions, SaveAfterSecretAction) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  save_encrypted_wallet(with_cheap_cost(create_wallet()), path, test_password());
  const Json locked = load_wallet(path);
  // A wallet read without its password lacks the secret part, so saving it must fail instead of
  // writing a file without that part.
  EXPECT_EQ(error_of<WalletPasswordError>([&] { save_wallet_after_secret_action(locked, path, std::nullopt); }),
            "Wallet password is required to save encrypted wallet changes.");
  const Json record = add_receive_address(path, "shop", test_password());
  EXPECT_EQ(record.at("label").as_string(), "shop");
  // Choosing the current address takes no password even though the file is encrypted, and the
  // added address must still be there afterwards.
  select_receive_address(path, 0);
  EXPECT_EQ(load_wallet(path).at("current_receive_index"), Json(0));
  EXPECT_EQ(load_wallet(path, test_password()).at("receive_addresses").size(), 2u);
}

TEST(WalletActions, AnActionKeepsTheFilesOwnKeyDerivationSettings) {
  // The independent fixture uses 2 lanes and 8192 KiB, not the defaults.
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  fs::copy_file(wallet_fixture_path("locked_v3.wallet.json"), path);
  const Json& cost = wallet_vectors().at("cost");
  // The fixture's settings must differ from the defaults; if they were equal, an action that wrote
  // the defaults over them would go unnoticed.
  ASSERT_NE(cost.at("lanes"), Json(KDF_LANES));
  ASSERT_NE(cost.at("memory_cost_kib"), Json(KDF_MEMORY_KIB));
  const std::size_t before = parse_json(read_text(path)).at("receive_addresses").size();
  add_receive_address(path, "shop", wallet_vectors().at("password").as_string());
  const Json file = parse_json(read_text(path));
  EXPECT_EQ(file.at("receive_addresses").size(), before + 1);
  for (const char* setting : {"iterations", "lanes", "memory_cost_kib"}) {
    EXPECT_EQ(file.at("encryption").at(setting), cost.at(setting)) << setting;
  }
}

}  // namespace
}  // namespace lumora::services
