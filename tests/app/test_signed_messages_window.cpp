// Signed messages in the window: sign with one of the wallet's addresses and
// get the one-line signature (the independent fixture's, byte for byte),
// verify it, and every sentence of a signature that does not hold.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "../lumora/fixtures.h"
#include "wallet_actions_support.h"
#include "wallet_gui/app/message_dialogs.h"
#include "wallet_gui/app/pages.h"

namespace lumora::testing {
namespace {

// Signs and verifies messages through the window, with dialog entries queued in advance, and
// compares each result with signatures stored in a fixture file. Signing asks for the address and
// message, then for a password if the wallet is encrypted, and ends in a dialog that shows the
// signature. Verifying asks for address, message and signature and answers with a single box. The
// last test builds the signature dialog directly, without a wallet or a window, to check its copy
// button.
class SignedMessagesWindow : public WalletWindow {
 protected:
  // The fixture seed's signatures, from the independent generator.
  static const Json& vector(std::size_t i) {
    // Static, so the file is parsed once and the returned reference stays valid after the call.
    static const Json vectors = parse_json(read_test_file("message_vectors.json"));
    return vectors.at("vectors").as_array()[i];
  }
  static QString q(const Json& text) { return QString::fromStdString(text.as_string()); }
  // The entry is wrapped in an optional because an empty one stands for a cancelled dialog.
  void answer_sign(const QString& address, const QString& message) {
    prompter_.answer(std::optional<app::SignEntry>(app::SignEntry{address, message}));
  }
  void answer_verify(const QString& address, const QString& message, const QString& signature) {
    prompter_.answer(std::optional<app::VerifyEntry>(app::VerifyEntry{address, message, signature}));
  }
};

TEST_F(SignedMessagesWindow, SignThenVerifyAndEverySignatureThatDoesNotHold) {
  install("locked_v3.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  const QString address = q(vector(0).at("address"));
  const QString message = q(vector(0).at("message"));
  const QString expected = q(vector(0).at("signature_text"));

  answer_sign(address, message);
  prompter_.answer(typed(fixture_password()));
  w.sign_message();
  // Three dialogs in order: the sign form, the password prompt and the signature. The assertion
  // guards the indexing that follows.
  ASSERT_EQ(prompter_.seen().size(), 3u) << ::testing::PrintToString(transcript());
  EXPECT_EQ(prompter_.seen()[0].kind, "sign");
  EXPECT_TRUE(prompter_.seen()[0].text.startsWith(QStringLiteral("Receive \u00b7 ")));
  // The form's text offers the addresses one per line; the receive address of the first vector
  // must lead the list.
  EXPECT_TRUE(prompter_.seen()[0].text.split(QLatin1Char('\n')).front().endsWith(address));
  EXPECT_EQ(transcript()[1], "text: Unlock Wallet to Sign / Wallet password:");
  // An exact match is possible only because signing the same message with the same key gives the
  // same signature each time.
  EXPECT_EQ(transcript()[2], "signature: Sign Message / " + expected.toStdString());

  struct Case {
    QString address;
    QString message;
    QString signature;
    std::string box;
  };
  const std::string not_valid = "warning: Signature Not Valid / ";
  // Blanks around the address and upper-case hex digits are tolerated; toUpper also changes the
  // prefix, so replace puts that back in lower case. The message is not trimmed: one added space
  // breaks the signature. Cutting to 40 characters leaves the 14 of the prefix with its colon and
  // only 26 of the 64 key digits.
  const Case cases[] = {
      {address, message, expected, "information: Signature Valid / The signature is valid for this address."},
      {QStringLiteral(" ") + address + QStringLiteral("\n"), message, expected.toUpper().replace(QStringLiteral("LUMORA-SIG-V1"), QStringLiteral("lumora-sig-v1")),
       "information: Signature Valid / The signature is valid for this address."},
      {address, message + QStringLiteral(" "), expected,
       not_valid + "The signature is not valid: it does not match this message."},
      {q(vector(1).at("address")), message, expected,
       not_valid + "The signature is not valid for this address: it was made with the key of another address."},
      {address, message, expected.left(40),
       not_valid + "The signature text is malformed: it must be \u201clumora-sig-v1:\u201d followed by a public key of "
                   "64 hexadecimal digits, a colon and a signature of 128 hexadecimal digits."},
      {QStringLiteral("M123"), message, expected, not_valid + "The address is not a valid Lumora address."},
  };
  for (const Case& c : cases) {
    prompter_.clear();
    answer_verify(c.address, c.message, c.signature);
    w.verify_message();
    // Exactly two dialogs: verifying needs no password, even though the selected wallet is
    // encrypted.
    EXPECT_EQ(transcript(), (std::vector<std::string>{"verify: Verify Message / ", c.box}));
  }

  // A wrong password is said; cancelling is silent.
  prompter_.clear();
  answer_sign(address, message);
  prompter_.answer(typed("wrong password 123"));
  w.sign_message();
  EXPECT_EQ(transcript().back(),
            "error: Sign Message Failed / Incorrect wallet password or encrypted wallet data is corrupted");
  prompter_.clear();
  // An empty optional acts as the user closing the dialog, and no password prompt or error may
  // follow.
  prompter_.answer(std::optional<app::SignEntry>());
  w.sign_message();
  prompter_.answer(std::optional<app::VerifyEntry>());
  w.verify_message();
  // The sign form's title and text are taken from what was seen, so for that entry only its kind
  // is really checked; the point is that there are two dialogs and no more.
  EXPECT_EQ(transcript(), (std::vector<std::string>{"sign: " + prompter_.seen()[0].title.toStdString() + " / " +
                                                        prompter_.seen()[0].text.toStdString(),
                                                    "verify: Verify Message / "}));
}

TEST_F(SignedMessagesWindow, APlaintextWalletSignsAnyTextWithoutAPassword) {
  install("plain_v2.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  // Non-ASCII text and a line break, exactly as typed.
  answer_sign(q(vector(2).at("address")), q(vector(2).at("message")));
  w.sign_message();
  // Only the form and the signature appear, with no password prompt between them.
  ASSERT_EQ(prompter_.seen().size(), 2u) << ::testing::PrintToString(transcript());
  EXPECT_EQ(transcript()[1], "signature: Sign Message / " + vector(2).at("signature_text").as_string());

  // No wallet: nothing to sign with.
  fs::remove(in_wallets("wallet_001.wallet.json"));
  // Reloading makes the window notice that its only wallet file is gone; signing then stops at a
  // warning before the form opens.
  w.reload_wallets();
  prompter_.clear();
  w.sign_message();
  EXPECT_EQ(transcript(), std::vector<std::string>{"warning: No Wallet / Select or create a wallet first."});
}

TEST_F(SignedMessagesWindow, TheSignatureIsOneCopyableLineAndItsCopyButtonSaysCopied) {
  const QString signature = q(vector(0).at("signature_text"));
  app::SignatureDialog dialog(nullptr, QStringLiteral("Sign Message"), signature);
  auto* line = dialog.findChild<QPlainTextEdit*>(QStringLiteral("signature_entry"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->toPlainText(), signature);
  EXPECT_FALSE(signature.contains(QLatin1Char('\n')));
  EXPECT_TRUE(line->isReadOnly());
  // A known text goes in first, so the later comparison can succeed only if the button really
  // replaced the clipboard.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  EXPECT_TRUE(dialog.copied_note()->text().isEmpty());
  // The button is clicked without showing the dialog, and the note is read at once because click()
  // runs its handlers before returning.
  dialog.copy_button()->click();
  EXPECT_EQ(QApplication::clipboard()->text(), signature);
  EXPECT_EQ(dialog.copied_note()->text(), "Copied");
  // For a moment only.
  EXPECT_TRUE(wait_until([&] { return dialog.copied_note()->text().isEmpty(); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace lumora::testing
