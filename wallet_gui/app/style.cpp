/*
 * Turns the palette into one Qt style sheet and offers small setters for what differs per widget.
 * A widget opts into a look through a dynamic property that the sheet's attribute selectors match,
 * so a name given to set_look must be spelled as in the sheet. style_sheet only returns text,
 * which takes effect once a caller applies it.
 */
#include "wallet_gui/app/style.h"

#include <QFont>
#include <QHash>
#include <QWidget>

namespace lumora::app::style {

// The table is built on the first call and kept. Case counts in the lookup, so "Pending" or an
// empty tag misses and gets the plain surface colour.
QColor tag_background(const QString& tag) {
  static const QHash<QString, QColor> backgrounds = {
      {"pending", QColor("#fffbeb")},
      {"mining", QColor("#f0fdf4")},
      {"sent", QColor("#fdf2f8")},
      {"received", QColor("#ecfeff")},
      {"ignored", QColor("#fef2f2")},
      {"syncing", QColor("#fffbeb")},
  };
  return backgrounds.value(tag, QColor(kSurface));
}

// The order of the pieces matters: between rules of equal weight Qt takes the later one.
// Placeholders are numbered per piece, so %1 is kBg in the first and kRed in the panels.
QString style_sheet() {
  // Button looks: background, text, active background (hover and pressed).
  struct Look {
    const char* name;
    const char* bg;
    const char* fg;
    const char* active;
  };
  static const Look looks[] = {
      {"pink", "#d946ef", "#ffffff", "#a21caf"},
      {"sky", "#38bdf8", "#10233f", "#0ea5e9"},
      {"purple", "#7c3aed", "#ffffff", "#5b21b6"},
      {"lime", "#84cc16", "#1a2e05", "#65a30d"},
  };
  QString css;
  css += QStringLiteral(
      "QMainWindow, QWidget#central { background: %1; }\n"
      "QWidget[page=\"true\"] { background: %1; }\n"
      "QLabel { color: %2; background: transparent; }\n"
      "QPushButton { font-family: 'Segoe UI'; font-size: 10pt; font-weight: bold; padding: 6px 14px;"
      " border: 1px solid #cbd5e1; border-radius: 3px; background: #f8fafc; color: %2; }\n"
      "QPushButton:hover { background: #e2e8f0; }\n"
      "QPushButton:pressed { background: #cbd5e1; }\n"
      "QPushButton:disabled { color: #94a3b8; }\n")
             .arg(kBg, kInk);
  // For the first row, %1 to %4 become pink, #d946ef, #ffffff and #a21caf: a #d946ef button with
  // white text and no border that turns #a21caf under hover and pressed. The attribute makes the
  // rule outweigh the plain QPushButton one above.
  for (const auto& look : looks) {
    css += QStringLiteral(
               "QPushButton[look=\"%1\"] { background: %2; color: %3; border: none; }\n"
               "QPushButton[look=\"%1\"]:hover, QPushButton[look=\"%1\"]:pressed { background: %4; }\n"
               "QPushButton[look=\"%1\"]:disabled { background: %2; color: %3; }\n")
               .arg(look.name, look.bg, look.fg, look.active);
  }
  // A disabled coloured button keeps its colour but fades.
  css += QStringLiteral(
      "QPushButton[look]:disabled { background: #e5e7eb; color: #9ca3af; }\n");
  // Panels: the header, the wallet bar, cards (2 px) and boxes (1 px).
  css += QStringLiteral(
      "QFrame[look=\"header\"] { background: #ffffff; border: 1px solid #f5d0fe; }\n"
      "QFrame[look=\"walletbar\"] { background: #ffffff; border: 1px solid #e0e7ff; }\n"
      "QLabel[look=\"banner\"] { background: %1; color: #ffffff; font-family: 'Segoe UI'; font-size: 10pt;"
      " font-weight: bold; padding: 6px; }\n"
      "QFrame[look=\"card-pink\"] { background: #ffffff; border: 2px solid %2; }\n"
      "QFrame[look=\"card-cyan\"] { background: #ffffff; border: 2px solid %3; }\n"
      "QFrame[look=\"card-purple\"] { background: #ffffff; border: 2px solid %4; }\n"
      "QFrame[look=\"card-amber\"] { background: #ffffff; border: 2px solid %5; }\n"
      "QFrame[look=\"card-lime\"] { background: #ffffff; border: 2px solid %6; }\n"
      "QFrame[look=\"box-status\"] { background: #ffffff; border: 1px solid #dbeafe; }\n"
      "QFrame[look=\"box-overview\"] { background: #ffffff; border: 1px solid #e9d5ff; }\n"
      "QFrame[look=\"box-activity\"] { background: #ffffff; border: 1px solid #ddd6fe; }\n"
      "QFrame[look=\"box-peers\"] { background: #ffffff; border: 1px solid #cffafe; }\n"
      "QFrame[look=\"stats\"] { background: %7; border: none; }\n"
      "QFrame[look=\"policy\"] { background: %8; border: 1px solid #fde68a; }\n"
      "QFrame[look] QLabel { border: none; }\n")
             .arg(kRed, kPink, kCyan, kPurple, kAmber, kLime, kSoftPurple, kSoftAmber);
  // Notebook tabs.
  css += QStringLiteral(
      "QTabWidget::pane { border: none; background: %1; }\n"
      "QTabBar::tab { background: #ede9fe; color: %2; font-family: 'Segoe UI'; font-size: 10pt;"
      " font-weight: bold; padding: 7px 16px; margin-right: 2px; border: none; }\n"
      "QTabBar::tab:selected { background: %3; color: #ffffff; }\n")
             .arg(kBg, kPurpleDark, kPink);
  // Tables: headings only, 28-pixel white rows, cyan selection.
  css += QStringLiteral(
      "QTreeWidget { background: #ffffff; color: %1; font-family: 'Segoe UI'; font-size: 10pt; border: none;"
      " selection-background-color: %2; selection-color: #10233f; }\n"
      "QTreeWidget::item { height: 28px; }\n"
      "QTreeWidget::item:selected { background: %2; color: #10233f; }\n"
      "QHeaderView::section { background: #ede9fe; color: %3; font-family: 'Segoe UI'; font-size: 9pt;"
      " font-weight: bold; border: none; border-right: 1px solid #ddd6fe; padding: 4px; }\n")
             .arg(kInk, kCyan, kPurpleDark);
  // Progress bar: trough, bar and border.
  css += QStringLiteral(
      "QProgressBar { background: #e0f2fe; border: 1px solid #bae6fd; border-radius: 2px; height: 14px; }\n"
      "QProgressBar::chunk { background: %1; }\n")
             .arg(kLime);
  // The read-only rule is the more specific one and names only a background, so such an entry
  // keeps the border and padding of the rule before it.
  css += QStringLiteral(
      "QLineEdit, QComboBox { background: #ffffff; color: %1; border: 1px solid #cbd5e1;"
      " padding: 3px; }\n"
      "QLineEdit:read-only { background: %2; }\n")
             .arg(kInk, kSoftCyan);
  return css;
}

// Qt matches the property when the widget is polished, so set the look before the widget is first
// shown; a later change needs the style unpolished and polished again.
void set_look(QWidget* widget, const char* look) { widget->setProperty("look", QString::fromUtf8(look)); }

void set_font(QWidget* widget, const char* family, int points, bool bold) {
  QFont font(QString::fromUtf8(family), points, bold ? QFont::Bold : QFont::Normal);
  // Both families are compared as text, not as pointers. The hint matters where the family is not
  // installed: it steers the choice of a substitute.
  if (QString::fromUtf8(family) == QLatin1String(kMonoFamily)) font.setStyleHint(QFont::Monospace);
  else font.setStyleHint(QFont::SansSerif);
  widget->setFont(font);
}

// Replaces the widget's whole own style sheet, so anything set there before is lost: on the Send
// tab's contact list it would drop the shading colour. The widget's own sheet beats the general
// one.
void set_colour(QWidget* widget, const char* colour) {
  widget->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromUtf8(colour)));
}

}  // namespace lumora::app::style
