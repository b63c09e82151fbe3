#pragma once
// The one helper every tab and the window frame are built from: pages,
// cards and boxes, labels (plain or bound to a display value), buttons in
// their looks, value cards and tables.

#include <QLabel>
#include <QString>
#include <vector>

#include "wallet_gui/app/display_text.h"

class QFrame;
class QGridLayout;
class QPushButton;
class QTimer;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace lumora::app::pages {

// A label in the UI family (or `family`), point size, weight and colour.
// A dialog or panel caption: bold ink at 10 points, owned by `owner`.
QLabel* caption(const QString& text, QWidget* owner);
QLabel* text_label(const QString& text, int points, bool bold, const char* colour, const char* family = nullptr);

// A label that shows a display value, named after it; however long the text
// gets, it is cut on screen rather than widening the window.
QLabel* bound_label(DisplayValue& value, int points, bool bold, const char* colour, const char* family = nullptr);

// A button in a look of the style sheet (nullptr: the plain one), named.
QPushButton* button(const QString& text, const char* look, const char* name, QWidget* owner);

// The note beside a copy button: it holds its room from the start, so that
// saying "Copied" moves nothing, and says it for a moment after each copy.
class CopiedNote final : public QLabel {
 public:
  static constexpr int kShownMs = 1500;
  // Named `name`; empty until the first copy.
  explicit CopiedNote(const char* name, QWidget* parent = nullptr);
  // Shows "Copied" for kShownMs (again from the start when already shown).
  void flash();

 private:
  QTimer* timer_;
};

// A panel in a look of the style sheet ("header", "card-pink", "box-status",
// ...), named after it.
QFrame* panel(const char* look);

// Makes a tab's page: its name, and the window's background behind it.
void make_page(QWidget* tab, const char* name);

// The page of a tab that holds one card: the page's margins, the card with
// its 2-pixel border in the accent's colour, its grid, and the title across
// `span` columns. The caller fills the grid from row 1 and ends the page with
// column->addStretch(1) (after anything it puts under the card).
struct CardPage {
  QVBoxLayout* column;
  QFrame* card;
  QGridLayout* grid;
};
CardPage card_page(QWidget* tab, const char* accent, const QString& title, const char* title_colour, int span,
                   int horizontal_spacing, int vertical_spacing);

// One value card of the Overview: its title above the value it shows.
QFrame* value_card(QGridLayout* grid, const QString& title, DisplayValue& variable, const char* accent, int column);

// A table with headings only: each column's key, heading, width in pixels,
// alignment and whether it stretches; a row's tag (kept in its first cell)
// paints its background. `visible_rows` rows of 28 pixels fit under the
// headings.
struct Column {
  const char* key;
  const char* heading;
  int width;
  Qt::Alignment alignment;
  bool stretches;
};
QTreeWidget* table(const char* name, const std::vector<Column>& columns, int visible_rows, bool horizontal_bar);

}  // namespace lumora::app::pages
