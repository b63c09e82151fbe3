/*
 * Builds the widgets that tabs and window are assembled from and hands them back as raw pointers,
 * styled and named. Fonts, colours and looks come from the style module; labels that show a
 * display value are tied to it through its bind call. Several widgets start without a parent, so
 * they belong to the caller until a layout installed on a parent widget adopts them. Tables carry
 * a delegate that reads a row's tag at paint time, so rows can be added later without styling each
 * cell.
 */
#include "wallet_gui/app/pages.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string_view>

#include "wallet_gui/app/style.h"

namespace lumora::app::pages {

namespace {

// Aligns each column as its heading and paints a row in the background of
// its tag (kept in the first cell), so filling a table sets only the texts.
class RowLookDelegate final : public QStyledItemDelegate {
 public:
  RowLookDelegate(std::vector<Qt::Alignment> alignments, QObject* parent)
      : QStyledItemDelegate(parent), alignments_(std::move(alignments)) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call fills the option from the model, so it has to run first: afterwards it would
    // overwrite the alignment and background set below.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() >= 0 && static_cast<std::size_t>(index.column()) < alignments_.size()) {
      option->displayAlignment = alignments_[static_cast<std::size_t>(index.column())];
    }
    // The tag is looked up in column 0 whichever cell is painted, so one tag colours the whole
    // row; without a tag the background the base call chose stays.
    const QString tag = index.sibling(index.row(), 0).data(Qt::UserRole).toString();
    if (!tag.isEmpty()) option->backgroundBrush = style::tag_background(tag);
  }

 private:
  // One entry per column in table order; a column beyond the end keeps the alignment the model
  // gives it.
  std::vector<Qt::Alignment> alignments_;
};

}  // namespace

QLabel* caption(const QString& text, QWidget* owner) {
  auto* label = new QLabel(text, owner);
  style::set_font(label, style::kUiFamily, 10, true);
  style::set_colour(label, style::kInk);
  return label;
}

QLabel* text_label(const QString& text, int points, bool bold, const char* colour, const char* family) {
  auto* label = new QLabel(text);
  style::set_font(label, family == nullptr ? style::kUiFamily : family, points, bold);
  style::set_colour(label, colour);
  return label;
}

QLabel* bound_label(DisplayValue& value, int points, bool bold, const char* colour, const char* family) {
  auto* label = text_label(QString(), points, bold, colour, family);
  label->setObjectName(value.objectName());
  value.bind(label);
  // An explicit minimum overrides the one a label derives from its text, so the layout may shrink
  // the label below the width of a long value.
  label->setMinimumWidth(1);
  return label;
}

QPushButton* button(const QString& text, const char* look, const char* name, QWidget* owner) {
  auto* b = new QPushButton(text, owner);
  if (look != nullptr) style::set_look(b, look);
  b->setObjectName(QString::fromUtf8(name));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

CopiedNote::CopiedNote(const char* name, QWidget* parent) : QLabel(parent), timer_(new QTimer(this)) {
  setObjectName(QString::fromUtf8(name));
  // The font is set before the width below is measured; in the other order the reserved room would
  // be that of the default font.
  style::set_font(this, style::kUiFamily, 9, true);
  style::set_colour(this, "#15803d");
  setAlignment(Qt::AlignCenter);
  // Room for the word from the start: it appears without moving anything.
  setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("Copied")) + 10);
  timer_->setSingleShot(true);
  timer_->setInterval(kShownMs);
  connect(timer_, &QTimer::timeout, this, [this] { clear(); });
}

void CopiedNote::flash() {
  setText(QStringLiteral("Copied"));
  // Starting a running timer restarts it: a second copy 1000 ms after the first keeps the word
  // until 2500 ms, not 1500.
  timer_->start();
}

QFrame* panel(const char* look) {
  auto* frame = new QFrame;
  frame->setObjectName(QString::fromUtf8(look));
  style::set_look(frame, look);
  return frame;
}

void make_page(QWidget* tab, const char* name) {
  tab->setObjectName(QString::fromUtf8(name));
  // A dynamic property the style sheet can select on, so one rule covers every page whatever its
  // object name.
  tab->setProperty("page", true);
  tab->setAutoFillBackground(true);
  // A page is a widget class of its own: the style sheet paints it only when asked to.
  tab->setAttribute(Qt::WA_StyledBackground, true);
}

CardPage card_page(QWidget* tab, const char* accent, const QString& title, const char* title_colour, int span,
                   int horizontal_spacing, int vertical_spacing) {
  CardPage page{};
  page.column = new QVBoxLayout(tab);
  page.column->setContentsMargins(6, 10, 6, 6);
  // The joined name is a temporary that lives until panel returns, long enough for the pointer
  // passed in.
  page.card = panel((std::string("card-") + accent).c_str());
  page.grid = new QGridLayout(page.card);
  page.grid->setContentsMargins(18, 14, 18, 16);
  page.grid->setHorizontalSpacing(horizontal_spacing);
  page.grid->setVerticalSpacing(vertical_spacing);
  // Row 0 belongs to the title, which is why callers fill the grid from row 1; `span` should equal
  // the number of columns they use.
  page.grid->addWidget(text_label(title, 18, true, title_colour), 0, 0, 1, span);
  page.column->addWidget(page.card);
  return page;
}

QFrame* value_card(QGridLayout* grid, const QString& title, DisplayValue& variable, const char* accent, int column) {
  auto* card = panel((std::string("card-") + accent).c_str());
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(14, 10, 14, 12);
  box->addWidget(text_label(title, 9, true, style::kMuted));
  auto* value = text_label(QString(), 16, true, style::kInk);
  value->setObjectName(variable.objectName());
  variable.bind(value);
  // Long values ("Blocks mined by wallet: 1,234") wrap rather than clip.
  value->setWordWrap(true);
  // With the horizontal size hint ignored, the width comes from the grid column alone, so a long
  // value wraps instead of pushing its card wider than the others.
  value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  box->addWidget(value);
  box->addStretch(1);
  grid->addWidget(card, 0, column);
  return card;
}

// The returned tree has no parent and no rows. Its minimum height follows from `visible_rows`: for
// 12 rows it is 30 + 28 * 12 = 366 pixels.
QTreeWidget* table(const char* name, const std::vector<Column>& columns, int visible_rows, bool horizontal_bar) {
  auto* tree = new QTreeWidget;
  tree->setObjectName(QString::fromUtf8(name));
  style::set_font(tree, style::kUiFamily, 10, false);
  tree->setColumnCount(static_cast<int>(columns.size()));
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setUniformRowHeights(true);
  tree->setAlternatingRowColors(false);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A bar that is always there keeps the room for the columns constant when rows come and go.
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->setHorizontalScrollBarPolicy(horizontal_bar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  QStringList headings;
  for (const auto& c : columns) headings << QString::fromUtf8(c.heading);
  tree->setHeaderLabels(headings);
  std::vector<Qt::Alignment> alignments;
  for (const auto& c : columns) alignments.push_back(c.alignment | Qt::AlignVCenter);
  // A view does not take ownership of its delegate, so the tree is passed as the parent that
  // deletes it.
  tree->setItemDelegate(new RowLookDelegate(alignments, tree));
  auto* header = tree->header();
  // Qt would otherwise stretch the last column; here only columns marked `stretches` take up spare
  // width.
  header->setStretchLastSection(false);
  header->setSectionsMovable(false);
  header->setMinimumSectionSize(40);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const auto& c = columns[static_cast<std::size_t>(i)];
    // The key is stored beside the visible heading, so code can identify a column without
    // comparing heading texts.
    tree->headerItem()->setData(i, Qt::UserRole, QString::fromUtf8(c.key));
    tree->headerItem()->setTextAlignment(i, c.alignment | Qt::AlignVCenter);
    int width = c.width;
    if (std::string_view(c.key) == "amount") {
      // Where the named face is missing the stand-in may be wider: the column
      // still fits a large amount.
      const QFontMetrics metrics(tree->font());
      // The wider of the two wins: if the sample measures 160 pixels and the column asks for 150,
      // it gets 160 + 14 = 174.
      width = std::max(width, metrics.horizontalAdvance(QStringLiteral("+00000.00000000 LUMA")) + 14);
    }
    header->resizeSection(i, width);
    header->setSectionResizeMode(i, c.stretches ? QHeaderView::Stretch : QHeaderView::Interactive);
  }
  // Headings plus the named number of 28-pixel rows.
  tree->setMinimumHeight(30 + 28 * visible_rows);
  return tree;
}

}  // namespace lumora::app::pages
