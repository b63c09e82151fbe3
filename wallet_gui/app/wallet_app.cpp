// Construction, timers, the header, the wallet bar and the banners, and the
// control-state rules.

#include "wallet_gui/app/wallet_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "lumora/network.h"
#include "wallet_gui/app/mining_tab.h"
#include "wallet_gui/app/network_tab.h"
#include "wallet_gui/app/overview_tab.h"
#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/receive_tab.h"
#include "wallet_gui/app/send_tab.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/app/transactions_tab.h"
#include "wallet_gui/services/files.h"
#include "wallet_gui/services/pool_tag.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::app {

namespace {

// The length is passed along with the pointer because a string_view need not end in a null
// character. The bytes are read as UTF-8, and the cast is needed because size() is unsigned while
// Qt counts in the signed qsizetype.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// A positive count in the context wins over what the machine reports. Otherwise the standard
// library is asked, and its answer of 0, which means the count is not known, becomes 1, so callers
// can rely on a result of at least 1. With 0 in the context and 8 hardware threads the result is
// 8.
int logical_processor_count(const AppContext& context) {
  if (context.logical_processors > 0) return context.logical_processors;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// The argument is moved into context_, so everything after that must read context_; waits_ can use
// context_.workers because context_ is declared earlier in the class. The numbered steps depend on
// each other: the display values must exist before widgets bind to them, the settings before the
// Network tab is given its notifications choice, and the tabs before _connect_tabs() uses their
// pointers.
WalletApp::WalletApp(AppContext context)
    : context_(std::move(context)), poster_(std::make_shared<UiPoster>(this)), waits_(this, context_.workers) {
  // 1. Title, size, background; the close request reaches on_close.
  setObjectName("wallet_app");
  setWindowTitle(QStringLiteral("Lumora Zazadod Wallet v") + q(services::APP_VERSION));
  resize(1280, 820);
  setMinimumSize(1050, 680);
  setStyleSheet(style::style_sheet());

  // 2. The window icon, on Windows only.
#if defined(Q_OS_WIN)
  try {
    const auto icon_path = services::bundled_resource(context_.paths, "assets/lumora_protocol_mark.ico");
    // This form of exists() throws when the file system reports an error other than a missing
    // file, which is one reason the whole step sits inside a try block.
    if (std::filesystem::exists(icon_path)) {
      const QIcon icon(QString::fromStdWString(icon_path.wstring()));
      setWindowIcon(icon);
      // Setting the icon on the application too gives it to the other top-level windows, such as
      // dialogs, that have no icon of their own.
      QApplication::setWindowIcon(icon);
    }
  } catch (...) {
    // A missing or unreadable icon leaves the toolkit's own.
  }
#endif

  // 3. Fields and display values.
  clock_.start();
  // A starting value, so that the Download Page button has an address to open before any update
  // check has answered.
  update_download_url_ = q(services::DOWNLOAD_PAGE_URL);
  _init_display_values();
  // A damaged settings file gives the defaults; it is kept until the next save.
  window_settings_ = services::load_window_settings(services::window_settings_path(context_.paths));

  // 4. The layout.
  _build_ui();
  _connect_tabs();
  _load_address_book();

  // 5. The wallet list, without a refresh. Temporary files that a write killed
  // part-way left in the wallets folder go first; only this instance writes
  // there, and it has not started writing yet.
  services::remove_stale_wallet_temporaries(context_.paths.wallets_dir);
  services::remove_temporaries_of_noted_copies(services::copy_journal_path(context_.paths));
  // This has to follow _build_ui(), which creates the wallet selector, and the two removals above,
  // so that the folder is listed after the leftovers are gone.
  reload_wallets();

  // 6. One-shot timers. The actions that ask or wait themselves hold back
  // while another action waits (the re-entry rule of waits.h).
  const Timings& t = context_.timings;
  // Each delay comes from the context's timings, and _schedule() skips a step whose delay is
  // negative, so a single start-up step can be switched off without touching the others.
  _schedule(t.pump_ms, [this] { _drain_miner_queue(); });
  _schedule(t.auto_node_start_ms, [this] { waits_.when_idle([this] { start_node(true); }); });
  // The test for an empty wallet list is made here, during construction, and not when the timer
  // fires. With at least one wallet listed the prompt is never scheduled.
  if (wallet_map_.empty()) _schedule(t.first_run_ms, [this] { waits_.when_idle([this] { first_run_prompt(); }); });
  _schedule(t.first_refresh_ms, [this] { refresh_async(); });
  _schedule(t.update_check_ms, [this] { check_for_updates_async(); });
}

WalletApp::~WalletApp() {
  // This runs in the destructor's body, while the window and its members are still whole. The
  // poster is cut off from the window first; both it and the closing flag are held through shared
  // pointers, so a background thread that keeps its own copy can still use them after the window
  // is gone.
  poster_->detach();
  *shared_closing_ = true;
}

// Registers the values under the names by which widgets bind to them and actions set them. It must
// run before _build_ui(), since the header and the wallet bar look up "node_var" and "wallet_var"
// while they are being built. A new bound label needs its name added here first.
void WalletApp::_init_display_values() {
  const QString dash = QStringLiteral("\u2014");
  const auto with_dash = [&](const char* prefix) { return QString::fromUtf8(prefix) + dash; };
  values_.add("wallet_var", QString());
  values_.add("receive_choice_var", QString());
  values_.add("address_var", dash);
  values_.add("mining_address_var", with_dash("Reward address: "));
  values_.add("balance_var", QStringLiteral("0.00000000 LUMA"));
  values_.add("wallet_mined_var", with_dash("Blocks mined by wallet: "));
  values_.add("wallet_rewards_var", with_dash("Mining rewards earned: "));
  values_.add("node_var", QStringLiteral("Node: checking..."));
  values_.add("node_detail_var", QStringLiteral("Local node: checking..."));
  values_.add("height_var", with_dash("Height: "));
  values_.add("difficulty_var", with_dash("Current difficulty: "));
  values_.add("next_difficulty_var", with_dash("Next difficulty: "));
  values_.add("needed_difficulty_var", with_dash("Estimated needed: "));
  values_.add("difficulty_status_var", with_dash("Difficulty status: "));
  values_.add("target_time_var", with_dash("Target block time: "));
  values_.add("avg_time_var", with_dash("Average last 20: "));
  values_.add("active_avg_var", with_dash("Adjustment average: "));
  values_.add("last_time_var", with_dash("Last block time: "));
  values_.add("network_rate_var", with_dash("Estimated network rate: "));
  values_.add("expected_attempts_var", with_dash("Expected next attempts: "));
  values_.add("ramp_limit_var", with_dash("Max increase this block: "));
  values_.add("mempool_var", QStringLiteral("Network mempool: -"));
  values_.add("sync_status_var", with_dash("Sync: "));
  values_.add("network_height_var", with_dash("Network height: "));
  values_.add("peer_count_var", with_dash("Peers: "));
  values_.add("primary_peer_var", with_dash("Seed: "));
  values_.add("peers_note_var", QStringLiteral("Peers: checking..."));
  values_.add("network_id_var", QStringLiteral("Network: ") + q(NETWORK_NAME));
  values_.add("version_var", QStringLiteral("App version: ") + q(services::APP_VERSION));
  values_.add("update_var", q(services::UPDATE_CHECKING));
  values_.add("block_reward_var", with_dash("Block reward: "));
  values_.add("circulating_supply_var", with_dash("Circulating supply: "));
  values_.add("max_supply_var", with_dash("Maximum supply: "));
  values_.add("halving_var", with_dash("Next halving: "));
  values_.add("wallet_pending_var", QStringLiteral("Wallet pending: 0"));
  // The marker %1 stands here twice on purpose: a single arg() call replaces every occurrence of
  // the same marker, so both amounts start as a dash.
  values_.add("funds_status_var", QStringLiteral("Spendable: %1 | Immature mining rewards: %1").arg(dash));
  values_.add("next_reward_var", QString());
  // Held as a number, not as text; the wording that goes with it is the separate value below.
  values_.add("sync_progress_var", QVariant(0.0));
  values_.add("sync_progress_text_var", QStringLiteral("Sync progress: waiting for local node..."));
  values_.add("miner_status_var", QStringLiteral("GUI miner: stopped"));
  values_.add("hashrate_var", with_dash("Hash rate: "));
  values_.add("attempts_var", with_dash("Attempts this block: "));
  values_.add("elapsed_var", with_dash("Elapsed this block: "));
  values_.add("session_blocks_var", QStringLiteral("Blocks this session: 0"));
  values_.add("last_block_var", with_dash("Last block: "));
  // The starting thread choice is 2, or 1 on a machine with a single logical processor, so it
  // never exceeds what logical_processor_count() reports. With 8 processors it is still 2.
  values_.add("threads_var", QVariant(logical_processor_count(context_) <= 1 ? 1 : 2));
  values_.add("pool_tag_var", QString::fromStdString(services::load_pool_tag(context_.paths.miner_settings_path)));
  values_.add("to_var", QString());
  values_.add("amount_var", QString());
}

// ---- The layout: header, wallet bar, banners, the six tabs and the footer.

void WalletApp::_build_ui() {
  // The central widget starts without a parent. The column's addWidget() calls make the widgets
  // its children, and setCentralWidget() gives it to the window, so the window ends up owning and
  // deleting the whole tree. That is why nothing here is deleted by hand.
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

  notebook_ = new QTabWidget;
  notebook_->setObjectName("notebook");
  notebook_->setDocumentMode(true);
  // The tab pointers are kept because _connect_tabs() and the control-state rules use them later,
  // but they do not own: addTab() hands each tab to the notebook.
  overview_ = new OverviewTab(values_);
  send_ = new SendTab(values_);
  receive_ = new ReceiveTab(values_);
  transactions_ = new TransactionsTab(values_);
  // The tab gets the same processor count that decided the starting value of "threads_var", so the
  // two cannot disagree.
  mining_ = new MiningTab(values_, logical_processor_count(context_));
  network_ = new NetworkTab(values_, window_settings_.notifications);
  notebook_->addTab(overview_, QStringLiteral("Overview"));
  notebook_->addTab(send_, QStringLiteral("Send"));
  notebook_->addTab(receive_, QStringLiteral("Receive"));
  notebook_->addTab(transactions_, QStringLiteral("Transactions"));
  notebook_->addTab(mining_, QStringLiteral("Mining"));
  notebook_->addTab(network_, QStringLiteral("Network"));
  // The stretch factor of 1 gives the tabs the spare height when the window grows; the other rows
  // are added with none.
  column->addWidget(notebook_, 1);
  // Under the tabs, so that a reminder that appears moves nothing above it.
  column->addWidget(_build_reminders());

  auto* footer = pages::text_label(
      QStringLiteral("ZAZADOD - 5 LUMA initial reward - ~10 year halvings - encrypted wallets. Network: %1.")
          .arg(q(NETWORK_NAME)),
      8, false, style::kMuted);
  footer->setObjectName("footer");
  column->addWidget(footer);

  setCentralWidget(central);
  _build_menu_bar();
}

// The menus: every wallet action of the wallet bar, and beside them the ones
// the bar has no room for (the recovery phrase, signed messages).
void WalletApp::_build_menu_bar() {
  // QMainWindow creates its menu bar on the first call of menuBar() and owns it, so it is neither
  // created nor added to the central column here.
  QMenuBar* bar = menuBar();
  bar->setObjectName("menu_bar");
  bar->setStyleSheet(QStringLiteral("QMenuBar { background: %1; color: %2; font-family: 'Segoe UI'; font-size: 9pt; }"
                                    "QMenuBar::item:selected { background: #ede9fe; }")
                         .arg(QString::fromUtf8(style::kBg), QString::fromUtf8(style::kPurpleDark)));
  // One row makes one entry, in the order written. The action type only accepts members that take
  // no argument and return void, so a method such as start_node(bool) would need a wrapper, even
  // though its parameter has a default.
  const struct Item {
    const char* menu;
    const char* text;  // nullptr: a separator
    void (WalletApp::*action)();
    const char* name;
  } items[] = {
      {"Wallet", "Create New", &WalletApp::create_new_wallet, "create_wallet_action"},
      {"Wallet", "Import", &WalletApp::import_wallet, "import_wallet_action"},
      {"Wallet", "Restore from recovery phrase", &WalletApp::restore_from_recovery_phrase, "restore_wallet_action"},
      {"Wallet", nullptr, nullptr, nullptr},
      {"Wallet", "Backup", &WalletApp::backup_wallet, "backup_wallet_action"},
      {"Wallet", "Wallet Folder", &WalletApp::open_wallet_folder, "wallet_folder_action"},
      {"Security", "Show recovery phrase", &WalletApp::show_recovery_phrase, "show_phrase_action"},
      {"Security", "Find used addresses", &WalletApp::find_used_addresses, "find_addresses_action"},
      {"Security", nullptr, nullptr, nullptr},
      {"Security", "Password and encryption", &WalletApp::wallet_security, "security_action"},
      {"Messages", "Sign message", &WalletApp::sign_message, "sign_message_action"},
      {"Messages", "Verify message", &WalletApp::verify_message, "verify_message_action"},
  };
  // Only a lookup for this loop. The map sorts by title, but the menus stand on the bar in the
  // order their titles first appear in the table: Wallet, Security, Messages.
  std::map<QString, QMenu*> menus;
  for (const Item& item : items) {
    const QString title = QString::fromUtf8(item.menu);
    // Indexing inserts a null pointer for a title not seen before, so null means that this is the
    // menu's first row. Because menu is a reference into the map, the assignment below is
    // remembered: the first "Wallet" row creates the menu and the later ones find it.
    QMenu*& menu = menus[title];
    if (menu == nullptr) {
      // The ampersand marks the first letter as the keyboard shortcut, for example W for Wallet.
      // The object name is built from the plain title, giving "wallet_menu".
      menu = bar->addMenu(QStringLiteral("&") + title);
      menu->setObjectName(title.toLower() + QStringLiteral("_menu"));
    }
    // Separators must be dealt with before the code below, because their name and action are null
    // as well.
    if (item.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    action->setObjectName(QString::fromUtf8(item.name));
    // The member pointer is copied into the lambda, since item and the table are gone when the
    // entry is chosen. The lambda takes no argument, so the checked flag that triggered() carries
    // is dropped.
    connect(action, &QAction::triggered, this, [this, run = item.action] { (this->*run)(); });
  }
}

QWidget* WalletApp::_build_header() {
  auto* header = pages::panel("header");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 8, 14, 8);
  auto* brand = pages::text_label(QStringLiteral("LUMORA"), 21, true, style::kPinkDark);
  auto* version = pages::text_label(QStringLiteral("  ZAZADOD v") + q(services::APP_VERSION), 10, true, style::kCyanDark);
  // The version sits slightly lower than the brand, on its baseline.
  version->setContentsMargins(0, 8, 0, 0);
  row->addWidget(brand, 0, Qt::AlignBottom);
  row->addWidget(version, 0, Qt::AlignBottom);
  row->addStretch(1);
  // The label is bound to the value, so code that learns something new about the node sets
  // "node_var" and need not know this widget.
  row->addWidget(pages::bound_label(values_["node_var"], 9, true, style::kPurpleDark));
  row->addSpacing(8);
  start_node_button_ = pages::button(QStringLiteral("Start Node"), "sky", "start_node_button", header);
  // A click passes false for automatic, while the start-up timer passes true. Connecting the
  // method directly would feed the checked flag of clicked() into that parameter.
  connect(start_node_button_, &QPushButton::clicked, this, [this] { start_node(false); });
  stop_node_button_ = pages::button(QStringLiteral("Stop Node"), "purple", "stop_node_button", header);
  connect(stop_node_button_, &QPushButton::clicked, this, &WalletApp::stop_node);
  // Stop stays off from the start until _show_node_controls() sets both buttons from the node's
  // supervision state.
  stop_node_button_->setEnabled(false);
  row->addWidget(start_node_button_);
  row->addWidget(stop_node_button_);
  return header;
}

QWidget* WalletApp::_build_wallet_bar() {
  auto* bar = pages::panel("walletbar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 6, 10, 6);
  row->addWidget(pages::text_label(QStringLiteral("Wallet"), 10, true, style::kInk));
  wallet_combo_ = new QComboBox;
  wallet_combo_->setObjectName("wallet_combo");
  wallet_combo_->setEditable(false);
  wallet_combo_->setMinimumContentsLength(34);
  // With this policy the width follows the 34 characters set above and not the longest entry, so a
  // long wallet file name cannot widen the bar. Any extra width comes from the row's stretch.
  wallet_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  values_["wallet_var"].bind(wallet_combo_);
  // The activated signal is sent only for a choice made by the user, so filling or changing the
  // list from code does not select a wallet through this path. select_wallet() takes no name, so
  // the value is set before it is called.
  connect(wallet_combo_, &QComboBox::activated, this, [this](int index) {
    values_["wallet_var"].set(wallet_combo_->itemText(index));
    select_wallet(true);
  });
  row->addWidget(wallet_combo_, 1);
  // These point to the same methods as the matching menu entries, so both ways run the same code.
  // The object names end in "_button" here and in "_action" in the menus, which keeps a search by
  // name unambiguous. A null look names no special style.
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
    auto* w = pages::button(QString::fromUtf8(b.text), b.look, b.name, bar);
    // As in the menus, the member pointer is copied because b and the table do not outlive this
    // function.
    connect(w, &QPushButton::clicked, this, [this, action = b.action] { (this->*action)(); });
    row->addWidget(w);
  }
  return bar;
}

// What each tab's buttons start.
void WalletApp::_connect_tabs() {
  connect(send_, &SendTab::send_pressed, this, &WalletApp::send_clicked);
  connect(send_, &SendTab::max_pressed, this, &WalletApp::send_max);
  connect(send_, &SendTab::contact_chosen, this, &WalletApp::use_selected_contact);
  connect(send_, &SendTab::add_contact_pressed, this, &WalletApp::add_contact);
  connect(send_, &SendTab::edit_contact_pressed, this, &WalletApp::edit_contact);
  connect(send_, &SendTab::delete_contact_pressed, this, &WalletApp::delete_contact);
  connect(send_, &SendTab::import_labels_pressed, this, &WalletApp::import_labels);
  connect(send_, &SendTab::export_labels_pressed, this, &WalletApp::export_labels);
  connect(send_, &SendTab::save_recipient_pressed, this, &WalletApp::save_recipient);
  // A link typed or pasted as the recipient fills the recipient and the amount.
  connect(&values_["to_var"], &DisplayValue::changed, this, [this](const QVariant& v) { _read_recipient_link(v.toString()); });

  connect(receive_, &ReceiveTab::copy_address_pressed, this, &WalletApp::copy_address);
  connect(receive_, &ReceiveTab::new_address_pressed, this, &WalletApp::new_receive_address);
  connect(receive_, &ReceiveTab::address_chosen, this, &WalletApp::select_receive_address);
  connect(receive_, &ReceiveTab::rename_pressed, this, &WalletApp::rename_receive_label);
  connect(receive_, &ReceiveTab::make_request_pressed, this, &WalletApp::make_payment_request);
  connect(receive_, &ReceiveTab::copy_request_pressed, this, &WalletApp::copy_payment_request);

  // A changed filter only shows the rows of the last refresh again; no new refresh is started for
  // it.
  connect(transactions_, &TransactionsTab::filter_changed, this, &WalletApp::_show_history);
  connect(transactions_, &TransactionsTab::export_pressed, this, &WalletApp::export_history_csv);
  connect(transactions_, &TransactionsTab::details_asked, this, &WalletApp::show_transaction_details);
  connect(transactions_, &TransactionsTab::refresh_pressed, this, &WalletApp::refresh_async);

  connect(mining_, &MiningTab::start_pressed, this, &WalletApp::start_mining);
  connect(mining_, &MiningTab::stop_pressed, this, &WalletApp::stop_mining);
  connect(mining_, &MiningTab::logs_pressed, this, &WalletApp::open_logs);

  connect(network_, &NetworkTab::about_pressed, this, &WalletApp::show_about);
  connect(network_, &NetworkTab::check_updates_pressed, this, &WalletApp::check_for_updates_async);
  connect(network_, &NetworkTab::download_page_pressed, this, &WalletApp::open_download_page);
  connect(network_, &NetworkTab::notifications_toggled, this, &WalletApp::set_notifications_enabled);
  connect(network_, &NetworkTab::add_peer_pressed, this, &WalletApp::add_peer);
}

// ---- Control-state rules

void WalletApp::_update_node_buttons(bool connected) {
  // The answer is first fed to the supervision as an event, and the buttons are then drawn from
  // the state that results. The connected flag never sets a button directly, because the state may
  // also depend on earlier events.
  node_.handle(connected ? services::NodeEvent::answered : services::NodeEvent::silent);
  _show_node_controls();
}

void WalletApp::_show_node_controls() {
  // Both buttons and the detail text come from one decision, so they always agree with each other.
  // Code that changes node_ or node_probe_under_way_ has to call this method afterwards, since
  // nothing here watches them.
  const services::NodeControls controls = services::node_controls(node_.state(), node_probe_under_way_);
  start_node_button_->setEnabled(controls.start_enabled);
  stop_node_button_->setEnabled(controls.stop_enabled);
  values_["node_detail_var"].set(controls.detail);
}

// Four facts decide the mining controls: the miner's state, whether a wallet is selected, whether
// the node is synced, and the node's state. Call this after changing any of them, and not before
// _build_ui() has created the Mining tab.
void WalletApp::_update_mining_buttons() {
  mining_->show_controls(
      services::mining_controls(miner_.state(), current_wallet_.has_value(), node_synced_, node_.state()));
}

// ---- Plumbing

void WalletApp::_schedule(int delay_ms, std::function<void()> fn) {
  // A negative delay means "do not schedule". Zero is a valid delay: fn then runs on a later pass
  // of the event loop, not inside this call.
  if (delay_ms < 0) return;
  // Giving the window as context object is what makes Qt drop the call if the window is destroyed
  // before the delay has passed.
  QTimer::singleShot(delay_ms, this, std::move(fn));
}

// The body runs inside this call, so work that it hands to another thread is not covered once that
// thread runs. The box is shown for exceptions derived from std::exception, with their message
// read as UTF-8.
void WalletApp::_with_error_box(const QString& title, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    _prompter().error(this, title, QString::fromUtf8(e.what()));
  }
}

bool WalletApp::_wait_for(const QString& text, std::function<void()> work) {
  // The closing flag is handed over as a function and not as a value, so a close that is confirmed
  // during the wait can be noticed. Callers should check the returned flag before they use what
  // work was to produce.
  return waits_.run(text, std::move(work), [this] { return closing_; });
}

void WalletApp::_warn_no_wallet() {
  _prompter().warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select or create a wallet first."));
}

// The body is meant for a background worker, so it must not touch widgets or the states kept for
// the UI thread; results have to be brought back to that thread first. It uses the same
// context_.workers as the wait.
void WalletApp::_start_worker(WorkerKind kind, std::function<void()> body) {
  start_window_worker(kind, context_.workers, std::move(body));
}

void WalletApp::closeEvent(QCloseEvent* event) {
  // The window manager's close request is a question; on_close decides.
  event->ignore();
  // The event is already ignored at this point, so returning from here leaves the window open. A
  // close that is to go ahead has to be carried out by on_close() itself, not by accepting this
  // event.
  on_close();
}

}  // namespace lumora::app
