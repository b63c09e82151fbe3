/*
 * Provides two dialogs for a wallet's recovery phrase, one that shows the words and one that takes
 * them typed. The first keeps each word in a string whose buffer its label shares, so overwriting
 * the string also blanks the label; this happens on closing and again on destruction. The second
 * checks the phrase at each change and enables Restore while it is valid. Its caller collects the
 * phrase with take_entry before the dialog goes, since the destructor clears the entry.
 */
#include "wallet_gui/app/recovery_dialogs.h"

#include <QByteArray>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <openssl/crypto.h>

#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/style.h"

namespace lumora::app {

namespace {

constexpr int kWordColumns = 4;

QLabel* wrapped(const QString& text, QWidget* owner, int points, bool bold, const char* colour) {
  auto* label = new QLabel(text, owner);
  style::set_font(label, style::kUiFamily, points, bold);
  style::set_colour(label, colour);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---- Showing the words

RecoveryWordsDialog::RecoveryWordsDialog(QWidget* parent, const QString& title, const services::PhraseWords& words)
    : QDialog(parent) {
  // The labels, grid and buttons become children of the dialog and are deleted with it.
  // word_labels_ therefore holds plain pointers, which stay good through the destructor's body.
  setObjectName("recovery_words_dialog");
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 14);
  column->setSpacing(10);
  column->addWidget(wrapped(QStringLiteral("Write these 24 words on paper, in this order, and keep the paper "
                                           "somewhere safe. They bring this wallet back on any computer."),
                            this, 10, true, style::kInk));
  auto* warning = wrapped(QStringLiteral("Anyone who sees these words can take every coin of this wallet. Never "
                                         "type them into a website, photograph them or send them to anyone."),
                          this, 10, true, "#b91c1c");
  warning->setObjectName("recovery_words_warning");
  column->addWidget(warning);

  auto* box = new QFrame(this);
  box->setObjectName("recovery_words_box");
  // The rule names the box by its id because QLabel is itself a QFrame: a bare QFrame rule would
  // also put the border and background on each number and word inside.
  box->setStyleSheet(QStringLiteral("QFrame#recovery_words_box { background: %1; border: 1px solid #fde68a; }")
                         .arg(QString::fromUtf8(style::kSoftAmber)));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(16, 12, 16, 12);
  grid->setHorizontalSpacing(22);
  grid->setVerticalSpacing(8);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Words run along the rows, and each takes two grid columns, number then word. The sixth word
    // has i = 5, so row 1 and col 1, which puts its number in grid column 2 and the word in column
    // 3.
    const int row = static_cast<int>(i) / kWordColumns;
    const int col = static_cast<int>(i) % kWordColumns;
    auto* number = new QLabel(QStringLiteral("%1.").arg(i + 1), box);
    style::set_font(number, style::kUiFamily, 10, false);
    style::set_colour(number, style::kMuted);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for two digits on each number, so that "1." and "24." take the same width and the words
    // line up.
    number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("24.")));
    // Kept as a member because wipe needs a handle on the very buffer that the label displays.
    words_.push_back(QString::fromUtf8(words[i].data(), static_cast<qsizetype>(words[i].size())));
    auto* word = new QLabel(box);
    word->setObjectName(QStringLiteral("recovery_word_%1").arg(i + 1));
    word->setTextFormat(Qt::PlainText);
    word->setTextInteractionFlags(Qt::NoTextInteraction);  // nothing to select and copy
    style::set_font(word, style::kMonoFamily, 12, true);
    style::set_colour(word, style::kInk);
    // Eight letters of room in a monospaced font: shorter words leave the columns equally wide.
    word->setMinimumWidth(word->fontMetrics().horizontalAdvance(QStringLiteral("mmmmmmmm")));
    // The label must be given this same QString. Qt shares the buffer between the two, whereas a
    // second conversion from words[i] would leave the label a copy that wipe does not overwrite.
    word->setText(words_.back());
    word_labels_.push_back(word);
    grid->addWidget(number, row, col * 2);
    grid->addWidget(word, row, col * 2 + 1);
  }
  column->addWidget(box);
  column->addWidget(wrapped(QStringLiteral("The words are not copied anywhere, and they are wiped from this window "
                                           "when you close it."),
                            this, 9, false, style::kMuted));
  auto* buttons = new QDialogButtonBox(this);
  auto* done_button = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
  done_button->setObjectName("recovery_words_done");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  column->addWidget(buttons);
}

// Covers a dialog destroyed without done() having run. After done() the list is already empty and
// the labels are clear, so a second wipe changes nothing.
RecoveryWordsDialog::~RecoveryWordsDialog() { wipe(); }

// Reads the labels, not words_, so it tells what is on the screen, and is empty after a wipe. The
// strings returned share the labels' buffers: a list still held when wipe runs turns to blanks,
// unless its strings were changed and so detached.
QStringList RecoveryWordsDialog::shown_words() const {
  QStringList out;
  for (const QLabel* label : word_labels_) {
    if (!label->text().isEmpty()) out << label->text();
  }
  return out;
}

// Overwrites first and releases afterwards. The const_cast matters: the non-const data() of a
// shared QString detaches, and the fill would then blank a fresh copy while the label kept the
// word.
void RecoveryWordsDialog::wipe() {
  for (QString& word : words_) {
    // The label shares this buffer: overwriting it in place overwrites the
    // label's text too, before either lets it go.
    auto* chars = const_cast<QChar*>(word.constData());
    std::fill(chars, chars + word.size(), QChar(u' '));
  }
  // The labels now hold spaces; clearing them drops their share of the buffers and makes
  // shown_words return an empty list.
  for (QLabel* label : word_labels_) label->clear();
  words_.clear();
}

// QDialog sends accept, reject, Escape and the window's close button through done(), so one
// override covers these ways out. The wipe comes first, while the dialog is still open.
void RecoveryWordsDialog::done(int result) {
  wipe();
  QDialog::done(result);
}

// ---- Restoring from a phrase

RestoreDialog::RestoreDialog(QWidget* parent, const QString& title) : QDialog(parent) {
  setObjectName("restore_dialog");
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 14);
  column->setSpacing(8);
  column->addWidget(wrapped(QStringLiteral("Type the 24 words of the recovery phrase in their order, separated by "
                                           "spaces or new lines:"),
                            this, 10, true, style::kInk));
  phrase_ = new QPlainTextEdit(this);
  phrase_->setObjectName("restore_phrase_entry");
  // No undo history: the words live in the entry alone.
  phrase_->setUndoRedoEnabled(false);
  // The Tab key moves on to the name instead of entering a tab. Pasted text can still contain
  // tabs, and check_phrase counts them as blank.
  phrase_->setTabChangesFocus(true);
  style::set_font(phrase_, style::kMonoFamily, 11, false);
  phrase_->setMinimumWidth(560);
  phrase_->setFixedHeight(phrase_->fontMetrics().lineSpacing() * 4 + 16);
  column->addWidget(phrase_);
  feedback_ = wrapped(QString(), this, 9, true, style::kMuted);
  feedback_->setObjectName("restore_phrase_feedback");
  // Two lines of room from the start: a longer sentence moves nothing below it.
  feedback_->setFixedHeight(feedback_->fontMetrics().lineSpacing() * 2 + 4);
  feedback_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(feedback_);

  column->addWidget(wrapped(QStringLiteral("Name of the restored wallet (empty: the next wallet_NNN):"), this, 10, true,
                            style::kInk));
  name_ = new QLineEdit(this);
  name_->setObjectName("restore_name_entry");
  // The entry takes 12 characters more than the limit, so it does not enforce it. The name is
  // checked after the dialog, when the restore is planned.
  name_->setMaxLength(static_cast<int>(services::MAX_WALLET_NAME_CHARS) + 12);
  name_->setPlaceholderText(QStringLiteral("for example: savings"));
  column->addWidget(name_);
  column->addWidget(wrapped(QStringLiteral("Next you choose a password for the restored wallet's file. Then the "
                                           "wallet looks through the local node's chain for the addresses it had "
                                           "used, so that its balance and history come back too."),
                            this, 9, false, style::kMuted));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  // Kept as a member because check_phrase switches it on and off with the validity of the phrase.
  restore_ = buttons->addButton(QStringLiteral("Restore"), QDialogButtonBox::AcceptRole);
  restore_->setObjectName("restore_button");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  // Connected after feedback_ and restore_ exist, as check_phrase uses both. The call below sets
  // the state for the empty entry, for which no textChanged has come.
  connect(phrase_, &QPlainTextEdit::textChanged, this, [this] { check_phrase(); });
  check_phrase();
}

// Clearing emits textChanged, so check_phrase runs once more here. That works because the widgets
// are deleted after this body has ended.
RestoreDialog::~RestoreDialog() { phrase_->clear(); }

// Runs at each change of the text. The phrase is turned into one UTF-8 buffer, judged through a
// view of it, and the buffer is overwritten before the result is shown.
void RestoreDialog::check_phrase() {
  QByteArray utf8 = phrase_->toPlainText().toUtf8();
  const std::string_view typed(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  const services::PhraseCheck check = services::check_typed_phrase(typed);
  // Must be worked out before the buffer is cleansed, since typed points into it. Spaces, tabs and
  // line ends alone count as empty.
  const bool empty = typed.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // OPENSSL_cleanse is made so that the compiler does not drop it, as it may a plain memset on a
  // buffer about to be freed.
  OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
  feedback_->setText(QString::fromStdString(check.text));
  // An empty entry stays muted even though it is not valid, so the dialog does not open with a red
  // message. A single typed word turns the text red, and a valid phrase turns it green.
  style::set_colour(feedback_, empty ? style::kMuted : (check.valid ? "#15803d" : "#b91c1c"));
  restore_->setEnabled(check.valid);
}

// The phrase is read before the entry is cleared, so a second call returns an empty phrase with
// the same name. From here the caller holds the phrase and is the one to move it into a wiped
// buffer.
RestoreEntry RestoreDialog::take_entry() {
  RestoreEntry entry{phrase_->toPlainText(), name_->text()};
  phrase_->clear();
  return entry;
}

}  // namespace lumora::app
