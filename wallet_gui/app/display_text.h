#pragma once
// An observable display value: a text or a number that any number of widgets
// show. Setting it updates every bound widget; a widget the user edits writes
// back into it. Tests read the values by the names the window gives them.

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <vector>

#include "wallet_gui/services/dashboard_texts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSpinBox;

namespace lumora::app {

class DisplayValue : public QObject {
  Q_OBJECT
 public:
  DisplayValue(const QString& name, QVariant initial, QObject* parent);

  [[nodiscard]] QString text() const { return value_.toString(); }
  [[nodiscard]] double number() const { return value_.toDouble(); }
  [[nodiscard]] const QVariant& value() const { return value_; }
  void set(const QVariant& value);
  void set(const QString& text) { set(QVariant(text)); }
  void set(const char* text) { set(QVariant(QString::fromUtf8(text))); }
  void set(const std::string& text) { set(QVariant(QString::fromStdString(text))); }
  // A text and the longer form a bound label shows as its tooltip (empty:
  // none), for texts cut to fit.
  void set(const QString& text, const QString& tooltip);
  [[nodiscard]] const QString& tooltip() const { return tooltip_; }

  void bind(QLabel* label);
  void bind(QLineEdit* entry);           // two-way: typing writes back
  void bind(QComboBox* combo);           // shows the value as the current choice
  void bind(QSpinBox* spin);             // two-way
  void bind(QProgressBar* bar);          // 0 to 100, as a number

 signals:
  void changed(const QVariant& value);
  void tooltip_changed(const QString& tooltip);

 private:
  QVariant value_;
  QString tooltip_;
};

// The window's display values by name: made once when the window is built,
// bound by the tabs, set by the actions, read by tests.
class DisplayValues {
 public:
  explicit DisplayValues(QObject* owner) : owner_(owner) {}
  DisplayValue* add(const char* name, QVariant initial);
  // The value of that name; nullptr when there is none.
  [[nodiscard]] DisplayValue* find(const QString& name) const { return values_.value(name, nullptr); }
  // The value of a name the window made (a name it does not know is a fault).
  DisplayValue& operator[](const char* name) const;
  // Sets each text, with its tooltip, to the value of its name.
  void set(const std::vector<services::DisplayText>& texts) const;

 private:
  QObject* owner_;
  QHash<QString, DisplayValue*> values_;
};

}  // namespace lumora::app
