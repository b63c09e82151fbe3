// The window's layout: header, wallet bar, banner, the six tabs and the footer.

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QFontMetrics>
#include <QStyledItemDelegate>
#include <functional>
#include <string_view>

#include "lumora/network.h"
#include "lumora/policy.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::app {

namespace {

// Built from pointer and length, so the version text needs no terminating null.
QString app_version() { return QString::fromUtf8(services::APP_VERSION.data(), services::APP_VERSION.size()); }

// A null family means the normal interface font. The label is made without a parent; the layout it
// is added to gives it one, and that parent then deletes it.
QLabel* text_label(const QString& text, const char* family, int points, bool bold, const char* colour) {
  auto* label = new QLabel(text);
  style::set_font(label, family == nullptr ? style::kUiFamily : family, points, bold);
  style::set_colour(label, colour);
  return label;
}

// A null look leaves the button in its default style. The app is the context of the connection, so
// Qt drops the handler when the window goes. The wrapping lambda discards the checked flag that
// clicked carries.
QPushButton* button(const QString& text, const char* look, QWidget* owner, std::function<void()> action,
                    WalletApp* app) {
  auto* b = new QPushButton(text, owner);
  if (look != nullptr) style::set_look(b, look);
  b->setCursor(Qt::PointingHandCursor);
  QObject::connect(b, &QPushButton::clicked, app, [action = std::move(action)] { action(); });
  return b;
}

// Lets a window method without parameters be named directly. It wraps the method in a function and
// passes it to the overload above, so both kinds of button are set up in one place.
QPushButton* button(const QString& text, const char* look, QWidget* owner, void (WalletApp::*action)(),
                    WalletApp* app) {
  return button(text, look, owner, std::function<void()>([app, action] { (app->*action)(); }), app);
}

// The look also serves as the object name, so panels of the same look share a name and cannot be
// told apart by it.
QFrame* panel(const char* look) {
  auto* frame = new QFrame;
  frame->setObjectName(QString::fromUtf8(look));
  style::set_look(frame, look);
  return frame;
}

QWidget* page(const char* name) {
  auto* w = new QWidget;
  w->setObjectName(QString::fromUtf8(name));
  w->setProperty("page", true);
  w->setAutoFillBackground(true);
  return w;
}

// Aligns each column as its heading and paints a row in the background of
// its tag (kept in the first cell), so filling a table sets only the texts.
class RowLookDelegate final : public QStyledItemDelegate {
 public:
  RowLookDelegate(std::vector<Qt::Alignment> alignments, QObject* parent)
      : QStyledItemDelegate(parent), alignments_(std::move(alignments)) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call comes first because it fills the option from the model, alignment and
    // background included; run later, it could overwrite what is set below.
    QStyledItemDelegate::initStyleOption(option, index);
    // A column without an entry in the list keeps the alignment the base class chose.
    if (index.column() >= 0 && static_cast<std::size_t>(index.column()) < alignments_.size()) {
      option->displayAlignment = alignments_[static_cast<std::size_t>(index.column())];
    }
    // The tag is read from column 0 whichever cell is being painted, so one stored string colours
    // the whole row. A row without a tag keeps the background it had.
    const QString tag = index.sibling(index.row(), 0).data(Qt::UserRole).toString();
    if (!tag.isEmpty()) option->backgroundBrush = style::tag_background(tag);
  }

 private:
  std::vector<Qt::Alignment> alignments_;
};

// Describes one column for table(). The key is stored in the header for code to use, while the
// heading is what the user reads. The width is in pixels and gives way to the layout when the
// column stretches.
struct Column {
  const char* key;
  const char* heading;
  int width;
  Qt::Alignment alignment;
  bool stretches;
};

// Builds an empty, flat table from the column list; rows are added elsewhere. visible_rows sets
// only a minimum height: 10 rows ask for 310 pixels and 16 for 478, and the layout may give more.
// The caller places the tree in a layout, which gives it a parent.
QTreeWidget* table(const char* name, const std::vector<Column>& columns, int visible_rows, bool horizontal_bar) {
  auto* tree = new QTreeWidget;
  tree->setObjectName(QString::fromUtf8(name));
  style::set_font(tree, style::kUiFamily, 10, false);
  tree->setColumnCount(static_cast<int>(columns.size()));
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  // Qt then takes the height of one row for all instead of measuring each, which keeps long tables
  // quick. It holds only while the rows really are equally high.
  tree->setUniformRowHeights(true);
  tree->setAlternatingRowColors(false);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A bar that is always there keeps the width left for columns constant, so the stretched ones do
  // not jump when the rows outgrow the view.
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->setHorizontalScrollBarPolicy(horizontal_bar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  QStringList headings;
  for (const auto& c : columns) headings << QString::fromUtf8(c.heading);
  tree->setHeaderLabels(headings);
  std::vector<Qt::Alignment> alignments;
  for (const auto& c : columns) alignments.push_back(c.alignment | Qt::AlignVCenter);
  // setItemDelegate does not take ownership, so the tree is also passed as the delegate's parent
  // and deletes it.
  tree->setItemDelegate(new RowLookDelegate(alignments, tree));
  auto* header = tree->header();
  // Turned off so that the stretches flag alone decides which columns take the spare width;
  // otherwise Qt would widen the last one whatever its flag says.
  header->setStretchLastSection(false);
  header->setSectionsMovable(false);
  header->setMinimumSectionSize(40);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const auto& c = columns[static_cast<std::size_t>(i)];
    // The key lies beside the heading under UserRole, so a column can be recognised without
    // depending on the text shown or on its position.
    tree->headerItem()->setData(i, Qt::UserRole, QString::fromUtf8(c.key));
    tree->headerItem()->setTextAlignment(i, c.alignment | Qt::AlignVCenter);
    int width = c.width;
    if (std::string_view(c.key) == "amount") {
      // Where the named face is missing the stand-in may be wider: the column
      // still fits a large amount.
      const QFontMetrics metrics(tree->font());
      // The larger width wins, with 14 pixels of room around the sample. For a column declared 150
      // wide, a sample measuring 145 gives 159, while one measuring 120 leaves it at 150. The
      // metrics come from the tree's font, so the font has to be set before this loop.
      width = std::max(width, metrics.horizontalAdvance(QStringLiteral("+00000.00000000 LUMA")) + 14);
    }
    header->resizeSection(i, width);
    // In Stretch mode the header works out the width itself and the size set above no longer
    // counts. In Interactive mode that size is the starting width, and the user can drag it.
    header->setSectionResizeMode(i, c.stretches ? QHeaderView::Stretch : QHeaderView::Interactive);
  }
  // Headings plus the named number of 28-pixel rows.
  tree->setMinimumHeight(30 + 28 * visible_rows);
  return tree;
}

}  // namespace

// Makes a label that follows the display value called name and carries the same object name. The
// pointer from var() is used at once, so the value has to exist before the part of the window
// showing it is built. A second label for the same value needs another object name to stay
// distinguishable.
QLabel* WalletApp::bound_label(const char* name, int points, bool bold, const char* colour, const char* family) {
  auto* label = text_label(QString(), family, points, bold, colour);
  label->setObjectName(QString::fromUtf8(name));
  var(QString::fromUtf8(name))->bind(label);
  // However long a text gets, it is cut on screen rather than widening the window.
  label->setMinimumWidth(1);
  return label;
}

// Stacks the parts of the window from top to bottom. The builders return widgets without a parent,
// and the layouts adopt them. They also fill members such as send_button and activity_tree, so
// code that uses those members can run only after this method.
void WalletApp::_build_ui() {
  auto* central = new QWidget;
  central->setObjectName("central");
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(12, 10, 12, 8);
  column->setSpacing(8);

  column->addWidget(_build_header());
  column->addWidget(_build_wallet_bar());

  auto* banner = new QLabel(QStringLiteral("LUMORA ZAZADOD - REAL NETWORK - VERIFY ADDRESSES AND BACK UP YOUR WALLET"));
  banner->setObjectName("warning_banner");
  style::set_look(banner, "banner");
  column->addWidget(banner);
  column->addWidget(_build_backup_reminder());

  notebook = new QTabWidget;
  notebook->setObjectName("notebook");
  notebook->setDocumentMode(true);
  // The pages are built first and added afterwards; the order of the addTab calls, not of the
  // builders, decides the order on screen and the tab indexes.
  overview_tab = _build_overview_tab();
  send_tab = _build_send_tab();
  receive_tab = _build_receive_tab();
  transactions_tab = _build_transactions_tab();
  mining_tab = _build_mining_tab();
  network_tab = _build_network_tab();
  notebook->addTab(overview_tab, QStringLiteral("Overview"));
  notebook->addTab(send_tab, QStringLiteral("Send"));
  notebook->addTab(receive_tab, QStringLiteral("Receive"));
  notebook->addTab(transactions_tab, QStringLiteral("Transactions"));
  notebook->addTab(mining_tab, QStringLiteral("Mining"));
  notebook->addTab(network_tab, QStringLiteral("Network"));
  // Only the notebook has a stretch factor, so it takes the height gained when the window grows,
  // while the bars above and the footer below keep theirs.
  column->addWidget(notebook, 1);

  auto* footer = text_label(QStringLiteral("ZAZADOD - 5 LUMA initial reward - ~10 year halvings - encrypted wallets. "
                                           "Network: %1.")
                                .arg(QString::fromUtf8(NETWORK_NAME.data(), NETWORK_NAME.size())),
                            nullptr, 8, false, style::kMuted);
  footer->setObjectName("footer");
  column->addWidget(footer);

  // The window takes ownership of the central widget here, and through it of everything placed in
  // the column above.
  setCentralWidget(central);
}

// Brand and version stand on the left, the node's state and its two buttons on the right. The
// stretch between them absorbs the spare width.
QWidget* WalletApp::_build_header() {
  auto* header = panel("header");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 8, 14, 8);
  auto* brand = text_label(QStringLiteral("LUMORA"), nullptr, 21, true, style::kPinkDark);
  auto* version = text_label(QStringLiteral("  ZAZADOD v") + app_version(), nullptr, 10, true, style::kCyanDark);
  // The version sits slightly lower than the brand, on its baseline.
  version->setContentsMargins(0, 8, 0, 0);
  row->addWidget(brand, 0, Qt::AlignBottom);
  row->addWidget(version, 0, Qt::AlignBottom);
  row->addStretch(1);
  row->addWidget(bound_label("node_var", 9, true, style::kPurpleDark));
  row->addSpacing(8);
  // start_node takes an argument, so it needs a lambda; stop_node takes none and is passed as a
  // method pointer.
  start_node_button = button(QStringLiteral("Start Node"), "sky", header, [this] { start_node(false); }, this);
  start_node_button->setObjectName("start_node_button");
  stop_node_button = button(QStringLiteral("Stop Node"), "purple", header, &WalletApp::stop_node, this);
  stop_node_button->setObjectName("stop_node_button");
  // Start is open and Stop closed until _update_node_buttons is called with what the first applied
  // refresh found.
  stop_node_button->setEnabled(false);
  row->addWidget(start_node_button);
  row->addWidget(stop_node_button);
  return header;
}

// The wallet selector takes the spare width, and the wallet actions follow it in the order of the
// table below.
QWidget* WalletApp::_build_wallet_bar() {
  auto* bar = panel("walletbar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 6, 10, 6);
  row->addWidget(text_label(QStringLiteral("Wallet"), nullptr, 10, true, style::kInk));
  wallet_combo = new QComboBox;
  wallet_combo->setObjectName("wallet_combo");
  wallet_combo->setEditable(false);
  wallet_combo->setMinimumContentsLength(34);
  // The width follows the 34 characters set above rather than the longest entry, so a long wallet
  // name cannot push the buttons out of the window.
  wallet_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  var("wallet_var")->bind(wallet_combo);
  // activated fires only when the user picks an entry, not when the binding moves the selection.
  // Setting wallet_var from code therefore updates the box without calling select_wallet again;
  // currentIndexChanged would not make that distinction.
  connect(wallet_combo, &QComboBox::activated, this, [this](int index) {
    // The combo binding only shows the value and never writes it, so the choice is stored here,
    // before select_wallet runs.
    var("wallet_var")->set(wallet_combo->itemText(index));
    select_wallet(true);
  });
  row->addWidget(wallet_combo, 1);
  // One row per button: text, look, action and object name. The actions share one signature
  // without parameters, which the method pointer requires; an action with arguments would need a
  // button of its own, as Start Node has.
  const struct {
    const char* text;
    const char* look;
    void (WalletApp::*action)();
    const char* name;
  } buttons[] = {
      {"Create New", "pink", &WalletApp::create_new_wallet, "create_wallet_button"},
      {"Import", nullptr, &WalletApp::import_wallet, "import_wallet_button"},
      {"Backup", nullptr, &WalletApp::backup_wallet, "backup_wallet_button"},
      {"Security", nullptr, &WalletApp::wallet_security, "security_button"},
      {"Wallet Folder", nullptr, &WalletApp::open_wallet_folder, "wallet_folder_button"},
      {"Refresh", nullptr, &WalletApp::refresh_async, "refresh_button"},
  };
  for (const auto& b : buttons) {
    auto* w = button(QString::fromUtf8(b.text), b.look, bar, b.action, this);
    w->setObjectName(QString::fromUtf8(b.name));
    row->addWidget(w);
  }
  return bar;
}

// Adds one titled card to row 0 of the grid and binds its large label to the variable. The accent
// completes the look, so "pink" gives "card-pink". The label takes the variable's object name, so
// the same value shown elsewhere needs a different name there.
QFrame* WalletApp::value_card(QGridLayout* grid, const QString& title, DisplayValue* variable, const char* accent,
                              int column) {
  const QString look = QStringLiteral("card-") + QString::fromUtf8(accent);
  auto* card = panel(look.toUtf8().constData());
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(14, 10, 14, 12);
  box->addWidget(text_label(title, nullptr, 9, true, style::kMuted));
  auto* value = text_label(QString(), nullptr, 16, true, style::kInk);
  value->setObjectName(variable->objectName());
  variable->bind(value);
  // Long values ("Blocks mined by wallet: 1,234") wrap rather than clip.
  value->setWordWrap(true);
  // Ignored keeps the text's own width out of the layout, so a long value wraps inside its card
  // and does not take width from the neighbours.
  value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  box->addWidget(value);
  box->addStretch(1);
  grid->addWidget(card, 0, column);
  return card;
}

// The grid has four columns: the cards fill row 0, and the status strip, the heading and the
// activity table each span the full width in rows 1 to 3.
QWidget* WalletApp::_build_overview_tab() {
  auto* tab = page("overview_tab");
  auto* grid = new QGridLayout(tab);
  grid->setContentsMargins(6, 10, 6, 6);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  value_card(grid, QStringLiteral("COMBINED BALANCE"), var("balance_var"), "pink", 0);
  value_card(grid, QStringLiteral("WALLET MINING"), var("wallet_mined_var"), "cyan", 1);
  value_card(grid, QStringLiteral("MINING REWARDS"), var("wallet_rewards_var"), "purple", 2);
  value_card(grid, QStringLiteral("CHAIN HEIGHT"), var("height_var"), "amber", 3);
  // Equal stretch factors share the spare width evenly between the four cards.
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);

  auto* strip = panel("box-status");
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(10, 6, 10, 6);
  // A widget can stand in only one place, so each call makes a new label.
  const auto separator = [] { return text_label(QStringLiteral("  |  "), nullptr, 10, false, style::kMuted); };
  row->addWidget(bound_label("sync_status_var", 10, true, "#15803d"));
  row->addWidget(separator());
  row->addWidget(bound_label("peer_count_var", 10, true, style::kCyanDark));
  row->addWidget(separator());
  row->addWidget(bound_label("wallet_pending_var", 10, true, style::kPurpleDark));
  row->addWidget(separator());
  auto* funds = bound_label("funds_status_var", 9, true, "#92400e");
  // The funds text is the longest of the strip: it wraps before anything clips.
  funds->setWordWrap(true);
  funds->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // With its own width ignored, the funds label lives on what the stretch factor gives it: the
  // space the other labels of the strip leave over.
  row->addWidget(funds, 1);
  node_detail_label_ = bound_label("node_detail_var", 9, false, style::kMuted);
  row->addWidget(node_detail_label_);
  grid->addWidget(strip, 1, 0, 1, 4);

  grid->addWidget(text_label(QStringLiteral("Recent wallet activity"), nullptr, 13, true, style::kPurpleDark), 2, 0,
                  1, 4);

  auto* box = panel("box-overview");
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(1, 1, 1, 1);
  // Only the date column stretches. The other four start at 95, 130, 150 and 110 pixels, 485
  // together, and the date takes the rest. With no horizontal bar, the columns have to fit the
  // width of the view.
  overview_tree = table("overview_tree",
                        {{"status", "Status", 95, Qt::AlignHCenter, false},
                         {"date", "Date / Time", 175, Qt::AlignLeft, true},
                         {"type", "Type", 130, Qt::AlignLeft, false},
                         {"amount", "Amount", 150, Qt::AlignRight, false},
                         {"confirmations", "Confirmations", 110, Qt::AlignHCenter, false}},
                        10, false);
  box_layout->addWidget(overview_tree);
  grid->addWidget(box, 3, 0, 1, 4);
  // The table's row takes the spare height, so the cards and the strip stay compact.
  grid->setRowStretch(3, 1);
  return tab;
}

// The form uses column 0 for captions and column 1, which stretches, for the entries; the contacts
// stand in column 2. The entries write into to_var and amount_var as the user types, so other code
// can work with those values instead of the widgets.
QWidget* WalletApp::_build_send_tab() {
  auto* tab = page("send_tab");
  auto* outer = new QVBoxLayout(tab);
  outer->setContentsMargins(6, 10, 6, 6);
  auto* card = panel("card-pink");
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(18, 14, 18, 16);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);
  grid->addWidget(text_label(QStringLiteral("Send LUMA"), nullptr, 18, true, style::kPinkDark), 0, 0, 1, 2);

  grid->addWidget(text_label(QStringLiteral("Recipient address"), nullptr, 10, true, style::kInk), 1, 0);
  auto* to_entry = new QLineEdit;
  to_entry->setObjectName("to_entry");
  style::set_font(to_entry, style::kUiFamily, 11, false);
  var("to_var")->bind(to_entry);
  to_entry->setPlaceholderText(QStringLiteral("An address, or a lumora: payment request"));
  grid->addWidget(to_entry, 1, 1);
  // Spans rows 0 to 4, from the title down to the fee note, so the panel stands beside the whole
  // form.
  grid->addWidget(_build_contacts_panel(card), 0, 2, 5, 1);

  grid->addWidget(text_label(QStringLiteral("Amount"), nullptr, 10, true, style::kInk), 2, 0);
  auto* amount_row = new QHBoxLayout;
  auto* amount_entry = new QLineEdit;
  amount_entry->setObjectName("amount_entry");
  style::set_font(amount_entry, style::kUiFamily, 11, false);
  amount_entry->setMaximumWidth(260);
  var("amount_var")->bind(amount_entry);
  amount_row->addWidget(amount_entry);
  amount_row->addSpacing(6);
  amount_row->addWidget(text_label(QStringLiteral("LUMA"), nullptr, 10, true, style::kPurpleDark));
  amount_row->addSpacing(10);
  amount_row->addWidget(_build_max_button(card));
  amount_row->addStretch(1);
  grid->addLayout(amount_row, 2, 1);

  send_button = button(QStringLiteral("Send LUMA"), "pink", card, &WalletApp::send_clicked, this);
  send_button->setObjectName("send_button");
  recipient_link_label = text_label(QString(), nullptr, 9, false, style::kPurpleDark);
  recipient_link_label->setObjectName("recipient_link_label");
  recipient_link_label->setWordWrap(true);
  // Listens to the value and not to the entry, so an address set by code is read just like a typed
  // one. Setting the same text again emits nothing and is not read twice. The text to_var holds
  // while the tab is built does not pass through here.
  connect(var("to_var"), &DisplayValue::changed, this, [this](const QVariant& v) { _read_recipient_link(v.toString()); });
  auto* send_row = new QHBoxLayout;
  send_row->addWidget(recipient_link_label, 1);
  send_row->addWidget(send_button, 0, Qt::AlignRight);
  grid->addLayout(send_row, 3, 1);

  auto* note = text_label(QStringLiteral("Default network fee: %1 LUMA. Fees are paid to the miner that confirms the "
                                         "transaction. A send is Pending until a miner includes it in a block.")
                              .arg(QString::fromStdString(services::format_amount(BigInt(DEFAULT_TRANSACTION_FEE)))),
                          nullptr, 10, false, style::kMuted);
  // Wrapping has to be on before the height is asked for below, because a label that does not wrap
  // reports no height for a width.
  note->setWordWrap(true);
  // The same 850 is used for the height measured below; the two must change together, or the
  // reserved height no longer matches the wrapped text.
  note->setMaximumWidth(850);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A wrapped label in a grid is laid out one line high unless it asks for the
  // height its wrapped text needs at the wrap width.
  note->setMinimumHeight(note->heightForWidth(850));
  grid->addWidget(note, 4, 0, 1, 2);
  outer->addWidget(card);
  outer->addStretch(1);
  return tab;
}

// Column 0 holds the address and the history selector and takes the spare width, the buttons sit
// in the columns beside it, and the QR part stands in column 3. The payment request panel follows
// below the card.
QWidget* WalletApp::_build_receive_tab() {
  auto* tab = page("receive_tab");
  auto* outer = new QVBoxLayout(tab);
  outer->setContentsMargins(6, 10, 6, 6);
  auto* card = panel("card-cyan");
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(18, 14, 18, 16);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 1);
  grid->addWidget(text_label(QStringLiteral("Receive LUMA"), nullptr, 18, true, style::kCyanDark), 0, 0, 1, 3);
  grid->addWidget(text_label(QStringLiteral("Current receive address"), nullptr, 9, true, style::kMuted), 1, 0, 1, 3);
  auto* address = new QLineEdit;
  address->setObjectName("address_entry");
  // The user can select and copy but not type. The binding is still two-way: a new address written
  // into the entry comes back through set, which finds it already stored and stops.
  address->setReadOnly(true);
  style::set_font(address, style::kMonoFamily, 11, false);
  var("address_var")->bind(address);
  grid->addWidget(address, 2, 0);
  auto* copy = button(QStringLiteral("Copy Address"), "sky", card, &WalletApp::copy_address, this);
  copy->setObjectName("copy_address_button");
  auto* fresh = button(QStringLiteral("New Address"), "pink", card, &WalletApp::new_receive_address, this);
  fresh->setObjectName("new_address_button");
  grid->addWidget(copy, 2, 1);
  grid->addWidget(fresh, 2, 2);
  grid->addWidget(text_label(QStringLiteral("Address history"), nullptr, 9, true, style::kMuted), 3, 0, 1, 3);
  receive_combo = new QComboBox;
  receive_combo->setObjectName("receive_combo");
  receive_combo->setEditable(false);
  // A wallet in use for long holds thousands of receive addresses: the
  // selector is sized for a typical choice instead of measuring the text of
  // every one (which takes seconds at 10,000) when the window is first shown.
  receive_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  receive_combo->setMinimumContentsLength(40);
  var("receive_choice_var")->bind(receive_combo);
  // As with the wallet selector, only a choice by the user gets here. Code that sets
  // receive_choice_var moves the box without selecting the address a second time.
  connect(receive_combo, &QComboBox::activated, this, [this](int index) {
    // The box already shows this entry when the signal arrives, so the binding returns at its
    // first test and does not search the long list.
    var("receive_choice_var")->set(receive_combo->itemText(index));
    select_receive_address();
  });
  grid->addWidget(receive_combo, 4, 0, 1, 2);
  auto* rename = button(QStringLiteral("Rename"), nullptr, card, &WalletApp::rename_receive_label, this);
  rename->setObjectName("rename_address_button");
  rename->setToolTip(QStringLiteral("Change the label of the current receive address"));
  grid->addWidget(rename, 4, 2);
  auto* note = text_label(QStringLiteral("Each new receive address belongs to this same wallet. Old receive addresses "
                                         "remain valid."),
                          nullptr, 10, false, style::kMuted);
  note->setWordWrap(true);
  grid->addWidget(note, 5, 0, 1, 3);
  // Spans rows 0 to 5 and is pinned to the top right, so it keeps its own size and does not
  // stretch with the form beside it.
  grid->addWidget(_build_receive_qr(), 0, 3, 6, 1, Qt::AlignRight | Qt::AlignTop);
  outer->addWidget(card);
  outer->addWidget(_build_request_panel(tab));
  outer->addStretch(1);
  return tab;
}

// One line of controls above a table that takes the rest of the page. The filter changes what the
// table shows, while the export writes the whole history.
QWidget* WalletApp::_build_transactions_tab() {
  auto* tab = page("transactions_tab");
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(6, 10, 6, 6);
  auto* top = new QHBoxLayout;
  top->addWidget(text_label(QStringLiteral("Transactions"), nullptr, 18, true, style::kPurpleDark));
  top->addSpacing(12);
  auto* pending = text_label(QString(), nullptr, 10, true, style::kPinkDark);
  // The overview strip shows the same value under the name wallet_pending_var, so this label gets
  // its own name and is bound by hand instead of through bound_label.
  pending->setObjectName("transactions_pending_label");
  var("wallet_pending_var")->bind(pending);
  top->addWidget(pending);
  top->addStretch(1);
  top->addWidget(_build_history_filter());
  top->addWidget(_build_export_button(tab));
  auto* details = button(QStringLiteral("View Details"), nullptr, tab, &WalletApp::show_transaction_details, this);
  details->setObjectName("view_details_button");
  auto* refresh = button(QStringLiteral("Refresh"), "sky", tab, &WalletApp::refresh_async, this);
  refresh->setObjectName("transactions_refresh_button");
  top->addWidget(details);
  top->addWidget(refresh);
  column->addLayout(top);

  auto* box = panel("box-activity");
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(1, 1, 1, 1);
  // Address and transaction ID stretch and share what the others leave. Those six start at 90,
  // 155, 115, 135, 65 and 130 pixels, 690 together. The horizontal bar is allowed here because the
  // columns can outgrow a narrow window.
  activity_tree = table("activity_tree",
                        {{"status", "Status", 90, Qt::AlignHCenter, false},
                         {"date", "Date / Time", 155, Qt::AlignLeft, false},
                         {"type", "Type", 115, Qt::AlignLeft, false},
                         {"amount", "Amount", 135, Qt::AlignRight, false},
                         {"confirmations", "Conf.", 65, Qt::AlignHCenter, false},
                         {"address", "Address", 275, Qt::AlignLeft, true},
                         {"txid", "Transaction ID", 310, Qt::AlignLeft, true},
                         {"name", "Name", 130, Qt::AlignLeft, false}},
                        16, true);
  // The clicked item and column are dropped: the details box goes by the table's selection and
  // shows its first selected row, just as the View Details button does.
  connect(activity_tree, &QTreeWidget::itemDoubleClicked, this, [this] { show_transaction_details(); });
  box_layout->addWidget(activity_tree);
  column->addWidget(box, 1);
  return tab;
}

// Settings come first, then the session figures in a panel of their own, then the buttons. The
// figures are bound labels, so the code that runs the miner only has to set values.
QWidget* WalletApp::_build_mining_tab() {
  auto* tab = page("mining_tab");
  auto* outer = new QVBoxLayout(tab);
  outer->setContentsMargins(6, 10, 6, 6);
  auto* card = panel("card-lime");
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(18, 14, 18, 16);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(1, 1);
  grid->addWidget(text_label(QStringLiteral("CPU Mining"), nullptr, 18, true, "#4d7c0f"), 0, 0, 1, 2);

  grid->addWidget(text_label(QStringLiteral("CPU processes"), nullptr, 10, true, style::kInk), 1, 0);
  threads_spin = new QSpinBox;
  threads_spin->setObjectName("threads_spin");
  // Has to come before the binding. A new spin box allows 0 to 99, so on a machine with 128
  // processors a stored 128 would be cut to 99 when it is first shown.
  threads_spin->setRange(1, logical_processor_count(context_));
  threads_spin->setSingleStep(1);
  // Room for seven digits and 36 pixels more. With digits 8 pixels wide this gives 92, and it
  // grows with the font.
  threads_spin->setFixedWidth(threads_spin->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 7 + 36);
  var("threads_var")->bind(threads_spin);
  grid->addWidget(threads_spin, 1, 1, Qt::AlignLeft);

  grid->addWidget(text_label(QStringLiteral("Pool tag"), nullptr, 10, true, style::kInk), 2, 0);
  auto* tag = new QLineEdit;
  tag->setObjectName("pool_tag_entry");
  // Measured like the spin box: 34 digits of 8 pixels plus 12 give 284. This sets the visible
  // width only and does not limit how much can be typed.
  tag->setFixedWidth(tag->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 34 + 12);
  var("pool_tag_var")->bind(tag);
  grid->addWidget(tag, 2, 1, Qt::AlignLeft);

  grid->addWidget(text_label(QStringLiteral("Example: Kestrel. This public pool identity is permanently written into "
                                            "blocks you find."),
                             nullptr, 9, false, style::kMuted),
                  3, 0, 1, 2);
  grid->addWidget(bound_label("mining_address_var", 9, false, style::kMuted, style::kMonoFamily), 4, 0, 1, 2);

  auto* stats = panel("stats");
  auto* s = new QGridLayout(stats);
  s->setContentsMargins(14, 10, 14, 10);
  s->setHorizontalSpacing(20);
  s->setColumnStretch(0, 1);
  s->setColumnStretch(1, 1);
  s->addWidget(bound_label("miner_status_var", 10, true, style::kPurpleDark), 0, 0, 1, 2);
  s->addWidget(bound_label("hashrate_var", 10, false, style::kInk), 1, 0);
  s->addWidget(bound_label("attempts_var", 10, false, style::kInk), 1, 1);
  s->addWidget(bound_label("elapsed_var", 10, false, style::kInk), 2, 0);
  s->addWidget(bound_label("session_blocks_var", 10, false, style::kInk), 2, 1);
  s->addWidget(bound_label("last_block_var", 10, false, style::kInk), 3, 0, 1, 2);
  grid->addWidget(stats, 5, 0, 1, 2);

  auto* buttons = new QHBoxLayout;
  start_mining_button = button(QStringLiteral("Start Mining"), "lime", card, &WalletApp::start_mining, this);
  start_mining_button->setObjectName("start_mining_button");
  // Both mining buttons start disabled; _update_mining_buttons, called with each node state a
  // refresh applies, decides when they open.
  start_mining_button->setEnabled(false);
  stop_mining_button = button(QStringLiteral("Stop Mining"), "purple", card, &WalletApp::stop_mining, this);
  stop_mining_button->setObjectName("stop_mining_button");
  stop_mining_button->setEnabled(false);
  auto* logs = button(QStringLiteral("Open Logs"), nullptr, card, &WalletApp::open_logs, this);
  logs->setObjectName("open_logs_button");
  buttons->addWidget(start_mining_button);
  buttons->addWidget(stop_mining_button);
  buttons->addWidget(logs);
  buttons->addStretch(1);
  grid->addLayout(buttons, 6, 0, 1, 2);
  outer->addWidget(card);
  outer->addStretch(1);
  return tab;
}

// Four equal columns carry the figures in rows 1 to 4 and the policy panel in row 5. Below follow
// the synchronisation bar with its text, the version line with its buttons, and the notification
// setting in row 9.
QWidget* WalletApp::_build_network_tab() {
  auto* tab = page("network_tab");
  auto* outer = new QVBoxLayout(tab);
  outer->setContentsMargins(6, 10, 6, 6);
  auto* card = panel("card-purple");
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(18, 14, 18, 16);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(9);
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  grid->addWidget(text_label(QStringLiteral("Network and Difficulty"), nullptr, 18, true, style::kPurpleDark), 0, 0,
                  1, 4);
  // The position in this table is the position on screen, one row lower because the title fills
  // row 0: cells[2][3], mempool_var, lands in grid row 3, column 3. A name added here must exist
  // as a display value.
  const char* cells[4][4] = {
      {"difficulty_var", "next_difficulty_var", "needed_difficulty_var", "difficulty_status_var"},
      {"target_time_var", "avg_time_var", "active_avg_var", "last_time_var"},
      {"network_rate_var", "expected_attempts_var", "ramp_limit_var", "mempool_var"},
      {"sync_status_var", "network_height_var", "peer_count_var", "primary_peer_var"},
  };
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Picks out the two states among the figures: difficulty_status_var at row 0, column 3 and
      // sync_status_var at row 3, column 0.
      const bool bold = (r == 0 && c == 3) || (r == 3 && c == 0);
      auto* label = bound_label(cells[r][c], 9, bold, style::kInk);
      // sync_status_var and peer_count_var are also shown on the overview tab under their plain
      // names. The suffix keeps a lookup by object name unambiguous, as in
      // "peer_count_var_network".
      label->setObjectName(QString::fromUtf8(cells[r][c]) + QStringLiteral("_network"));
      // Without this a long figure would widen its column and upset the four equal shares.
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      grid->addWidget(label, r + 1, c);
    }
  }

  auto* policy = panel("policy");
  auto* p = new QGridLayout(policy);
  p->setContentsMargins(12, 8, 12, 10);
  p->addWidget(text_label(QStringLiteral("MONETARY POLICY"), nullptr, 9, true, "#92400e"), 0, 0, 1, 4);
  // Shown from left to right in this order, in the panel's second row under its title.
  const char* policy_vars[] = {"block_reward_var", "circulating_supply_var", "max_supply_var", "halving_var"};
  for (int c = 0; c < 4; ++c) {
    auto* label = bound_label(policy_vars[c], 9, true, style::kInk);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    p->addWidget(label, 1, c);
    p->setColumnStretch(c, 1);
  }
  grid->addWidget(policy, 5, 0, 1, 4);

  sync_progress = new QProgressBar;
  sync_progress->setObjectName("sync_progress");
  // The bar draws no percentage of its own; the label below shows the progress in words.
  sync_progress->setTextVisible(false);
  // The binding also sets the bar's range to 0 to 10000, so a range set here before it would be
  // lost.
  var("sync_progress_var")->bind(sync_progress);
  grid->addWidget(sync_progress, 6, 0, 1, 4);
  grid->addWidget(bound_label("sync_progress_text_var", 10, false, style::kMuted), 7, 0, 1, 4);

  auto* info = new QHBoxLayout;
  info->addWidget(bound_label("network_id_var", 9, true, style::kCyanDark));
  info->addSpacing(16);
  info->addWidget(bound_label("version_var", 9, true, style::kPurpleDark));
  info->addSpacing(16);
  info->addWidget(bound_label("update_var", 9, true, style::kPinkDark));
  // Pushes the three buttons to the right edge and keeps the labels together on the left.
  info->addStretch(1);
  auto* about = button(QStringLiteral("About"), "purple", card, &WalletApp::show_about, this);
  about->setObjectName("about_button");
  auto* check = button(QStringLiteral("Check Updates"), "sky", card, &WalletApp::check_for_updates_async, this);
  check->setObjectName("check_updates_button");
  auto* download = button(QStringLiteral("Download Page"), "pink", card, &WalletApp::open_download_page, this);
  download->setObjectName("download_page_button");
  info->addWidget(about);
  info->addWidget(check);
  info->addWidget(download);
  grid->addLayout(info, 8, 0, 1, 4);
  grid->addWidget(_build_notification_setting(), 9, 0, 1, 4);
  outer->addWidget(card);
  // The spare height goes below the card, so its rows are not pulled apart in a tall window.
  outer->addStretch(1);
  return tab;
}

}  // namespace lumora::app
