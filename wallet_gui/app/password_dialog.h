#pragma once
// The dialog of a new password: a masked entry with the estimate of the
// password's strength under it, updated as the user types. Only the estimate
// is kept between key presses, never the text.

#include <QDialog>

class QLabel;
class QLineEdit;

namespace lumora::app {

class NewPasswordDialog final : public QDialog {
  Q_OBJECT

 public:
  NewPasswordDialog(QWidget* parent, const QString& title, const QString& prompt);
  ~NewPasswordDialog() override;

  [[nodiscard]] QLineEdit* entry() const { return entry_; }
  [[nodiscard]] QLabel* strength_label() const { return strength_; }
  // What the entry holds; the entry is emptied.
  QString take_text();

 private:
  void show_strength();

  QLineEdit* entry_ = nullptr;
  QLabel* strength_ = nullptr;
};

}  // namespace lumora::app
