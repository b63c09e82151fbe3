/*
 * Keeps named values and the widgets showing them in step through Qt signals. A binding first
 * copies the present value into the widget, then follows the changed signal; the line edit and
 * spin box also write edits back through set, which ignores an equal value and so ends the echo.
 * The registry looks values up by name and applies batches of texts with their tooltips.
 */
#include "wallet_gui/app/display_text.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <cmath>
#include <stdexcept>

namespace lumora::app {

// The progress bar counts in hundredths so a fractional percentage shows.
constexpr int kProgressScale = 100;

DisplayValue::DisplayValue(const QString& name, QVariant initial, QObject* parent)
    : QObject(parent), value_(std::move(initial)) {
  setObjectName(name);
}

void DisplayValue::set(const QVariant& value) {
  // QVariant holds the numbers 0 and 0.0 equal, so the type is compared too and a change from int
  // to double is still stored and announced.
  if (value == value_ && value.typeId() == value_.typeId()) return;
  value_ = value;
  emit changed(value_);
}

void DisplayValue::set(const QString& text, const QString& tooltip) {
  set(QVariant(text));
  // The tooltip is compared on its own, so a new one reaches the label even when the shortened
  // text stayed the same.
  if (tooltip == tooltip_) return;
  tooltip_ = tooltip;
  emit tooltip_changed(tooltip_);
}

void DisplayValue::bind(QLabel* label) {
  label->setText(text());
  label->setToolTip(tooltip_);
  connect(this, &DisplayValue::changed, label, [label](const QVariant& v) { label->setText(v.toString()); });
  connect(this, &DisplayValue::tooltip_changed, label, [label](const QString& t) { label->setToolTip(t); });
}

void DisplayValue::bind(QLineEdit* entry) {
  entry->setText(text());
  connect(this, &DisplayValue::changed, entry, [entry](const QVariant& v) {
    if (entry->text() != v.toString()) entry->setText(v.toString());
  });
  connect(entry, &QLineEdit::textChanged, this, [this](const QString& t) { set(t); });
}

void DisplayValue::bind(QComboBox* combo) {
  const auto show = [combo](const QVariant& v) {
    const QString text = v.toString();
    // Already showing it (a long list is not searched for nothing).
    if (combo->currentIndex() >= 0 && combo->currentText() == text) return;
    // A text the list does not hold gives -1, which clears the current choice.
    const int index = combo->findText(text);
    if (index != combo->currentIndex()) combo->setCurrentIndex(index);
  };
  show(value_);
  connect(this, &DisplayValue::changed, combo, show);
}

void DisplayValue::bind(QSpinBox* spin) {
  spin->setValue(value_.toInt());
  connect(this, &DisplayValue::changed, spin, [spin](const QVariant& v) {
    if (spin->value() != v.toInt()) spin->setValue(v.toInt());
  });
  connect(spin, &QSpinBox::valueChanged, this, [this](int v) { set(QVariant(v)); });
}

void DisplayValue::bind(QProgressBar* bar) {
  bar->setRange(0, 100 * kProgressScale);
  const auto show = [bar](const QVariant& v) {
    const double d = v.toDouble();
    // NaN and infinity show as an empty bar, since rounding them to an integer has no defined
    // result. 12.34 becomes 1234 of 10000, and 130 stops at the full 10000.
    const double clamped = std::isfinite(d) ? std::clamp(d, 0.0, 100.0) : 0.0;
    bar->setValue(static_cast<int>(std::lround(clamped * kProgressScale)));
  };
  show(value_);
  connect(this, &DisplayValue::changed, bar, show);
}

DisplayValue* DisplayValues::add(const char* name, QVariant initial) {
  // The owner is the QObject parent and deletes the value; the map only points to it.
  auto* value = new DisplayValue(QString::fromUtf8(name), std::move(initial), owner_);
  values_.insert(value->objectName(), value);
  return value;
}

DisplayValue& DisplayValues::operator[](const char* name) const {
  DisplayValue* value = find(QString::fromUtf8(name));
  if (value == nullptr) throw std::logic_error(std::string("no display value ") + name);
  return *value;
}

void DisplayValues::set(const std::vector<services::DisplayText>& texts) const {
  for (const auto& t : texts) {
    (*this)[t.name.c_str()].set(QString::fromStdString(t.text), QString::fromStdString(t.tooltip));
  }
}

}  // namespace lumora::app
