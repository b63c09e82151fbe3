/*
 * Asks for a new password in a modal dialog and rates it while it is typed. Each change of the
 * entry runs show_strength, which estimates the text and rewrites the label's words and colour. OK
 * accepts whatever was typed, weak or empty, so the caller has to judge the text. After acceptance
 * take_text hands it over and empties the entry, so a second call returns an empty string.
 */
#include "wallet_gui/app/password_dialog.h"

#include <QByteArray>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <openssl/crypto.h>

#include "wallet_gui/services/password_strength.h"

namespace lumora::app {

namespace {

const char* level_colour(services::PasswordLevel level) {
  switch (level) {
    case services::PasswordLevel::very_weak: return "#b91c1c";
    case services::PasswordLevel::weak: return "#c2410c";
    case services::PasswordLevel::good: return "#0369a1";
    case services::PasswordLevel::strong: return "#15803d";
  }
  // Reached only for a value outside the enumerators; it gets the colour of the weakest level.
  return "#b91c1c";
}

}  // namespace

NewPasswordDialog::NewPasswordDialog(QWidget* parent, const QString& title, const QString& prompt)
    : QDialog(parent) {
  setObjectName("new_password_dialog");
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  auto* label = new QLabel(prompt, this);
  column->addWidget(label);
  entry_ = new QLineEdit(this);
  entry_->setObjectName("new_password_entry");
  entry_->setEchoMode(QLineEdit::Password);
  // The password echo character of the platform style varies; show "*".
  entry_->setStyleSheet("lineedit-password-character: 42;");
  entry_->setMinimumWidth(320);
  label->setBuddy(entry_);
  column->addWidget(entry_);
  strength_ = new QLabel(this);
  strength_->setObjectName("password_strength");
  column->addWidget(strength_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  connect(entry_, &QLineEdit::textChanged, this, [this] { show_strength(); });
  // An untouched entry has sent no textChanged, so the label for the empty state is filled in
  // here.
  show_strength();
}

// The child widgets are still alive here, since the QObject base deletes them later; clearing a
// filled entry may therefore still run show_strength.
NewPasswordDialog::~NewPasswordDialog() { entry_->clear(); }

void NewPasswordDialog::show_strength() {
  QByteArray utf8 = entry_->text().toUtf8();
  const std::string_view typed(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  const services::PasswordStrength strength = services::estimate_password_strength(typed);
  // The wipe waits until the estimate has read the bytes. After it `typed` still has its length
  // but no longer its content, so only empty() is asked of it below.
  OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
  strength_->setText(QString::fromStdString(services::password_strength_text(strength, typed.empty())));
  strength_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;")
                               .arg(QString::fromUtf8(typed.empty() ? "#64748b" : level_colour(strength.level))));
}

QString NewPasswordDialog::take_text() {
  QString text = entry_->text();
  entry_->clear();
  return text;
}

}  // namespace lumora::app
