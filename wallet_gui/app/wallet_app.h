#pragma once
// WalletApp, the application's one main window: a thin shell over the
// services. It composes one widget class per tab, keeps the header, the
// wallet bar and the banners, and carries every action under its name; the
// tabs only say what was pressed. An action's code is in the file named
// after its part of the window:
//   wallet_app.cpp          construction, timers, header, wallet bar, banners, control-state rules
//   dashboard.cpp           the refresh cycle, both activity tables, transaction details
//   wallet_actions.cpp      wallet files and receive addresses
//   recovery.cpp            the recovery phrase: showing it, restoring from it, finding used addresses
//   signed_messages.cpp     signing and verifying messages
//   sending.cpp             Send LUMA and Max
//   contacts.cpp            the address book and the labels of addresses
//   payment_requests.cpp    payment request links, made and read
//   history_tools.cpp       the CSV export of the transactions
//   node_supervision.cpp    starting, watching and stopping the local node
//   miner_supervision.cpp   starting the miner, its output pump, stopping it
//   updates_about.cpp       the update check and About
//   notices.cpp             desktop notifications and the window settings file
//   backup_reminder.cpp     the reminders under the tabs: no backup yet; used addresses not looked for
//   close.cpp               the orderly close
// Below the window: the tabs (overview_tab.h ... network_tab.h, built with
// pages.h, the charts in charts.h), the one wait (waits.h) and the workers
// (workers.h); the Prompter's own dialogs (password_dialog.h,
// recovery_dialogs.h, message_dialogs.h); below those,
// the Qt-free services, where the refresh, the wallet-file flows, the
// supervision state machines and every text a rule decides live.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/app/app_context.h"
#include "wallet_gui/app/display_text.h"
#include "wallet_gui/app/waits.h"
#include "wallet_gui/app/workers.h"
#include "wallet_gui/services/activity_notices.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/services/chart_series.h"
#include "wallet_gui/services/history.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/miner_queue.h"
#include "wallet_gui/services/miner_supervision.h"
#include "wallet_gui/services/node_supervision.h"
#include "wallet_gui/services/password.h"
#include "wallet_gui/services/payment_uri.h"
#include "wallet_gui/services/recovery_actions.h"
#include "wallet_gui/services/refresh.h"
#include "wallet_gui/services/wallet_actions.h"
#include "wallet_gui/services/window_settings.h"

class QComboBox;
class QFrame;
class QPushButton;
class QTabWidget;

namespace lumora::app {

class MiningTab;
class NetworkTab;
class OverviewTab;
class ReceiveTab;
class SendTab;
class TransactionsTab;

// What a refresh worker hands to the UI thread.
using RefreshResult = services::RefreshResult;

class WalletApp final : public QMainWindow {
  Q_OBJECT
 public:
  explicit WalletApp(AppContext context);
  ~WalletApp() override;

  // A display value by its name ("balance_var", ...); nullptr when unknown.
  [[nodiscard]] DisplayValue* var(const QString& name) const { return values_.find(name); }
  // The close has been confirmed (_closing): every late result is dropped.
  [[nodiscard]] bool closing() const { return closing_; }

  // ---- Actions, by their names in the action tables -----------------------------------

  // Refresh cycle and dashboard
  void refresh_async();
  void show_transaction_details();

  // Wallet management
  void reload_wallets(const std::optional<QString>& select_name = std::nullopt);
  void select_wallet(bool refresh = true);
  void select_receive_address();
  void new_receive_address();
  void copy_address();
  void create_new_wallet();
  void first_run_prompt();
  void import_wallet();
  void backup_wallet();
  void wallet_security();
  void open_wallet_folder();

  // The recovery phrase: shown after the password and a warning; a wallet
  // restored from one, with the search for the addresses it had used; that
  // search again, for a wallet whose search could not be done.
  void show_recovery_phrase();
  void restore_from_recovery_phrase();
  void find_used_addresses();

  // Signed messages
  void sign_message();
  void verify_message();

  // Sending
  void send_clicked();
  void send_max();

  // Contacts and labels
  void use_selected_contact();
  void add_contact();
  void edit_contact();
  void delete_contact();
  void save_recipient();
  void rename_receive_label();
  void export_labels();
  void import_labels();

  // Payment requests; a link from outside (the command line, a second start)
  // fills the Send tab and never sends.
  void make_payment_request();
  void copy_payment_request();
  void open_payment_uri(const QString& uri);

  // Transactions
  void export_history_csv();

  // Node supervision
  void start_node(bool automatic = false);
  void stop_node();

  // Miner supervision
  void start_mining();
  void stop_mining();
  void open_logs();

  // Updates and About
  void check_for_updates_async();
  void open_download_page();
  void show_about();

  // Desktop notifications
  void set_notifications_enabled(bool enabled);

  // Peers: adds the address typed on the Network tab to the node's peer book.
  void add_peer();

  // Close: on_close asks first; close_now is the close without the question,
  // for a stop asked of the whole program (SIGINT or SIGTERM).
  void on_close();
  void close_now();

  // What tests read and arrange beyond the display values and the widgets
  // they find by name (test_interface.h; the program never includes it).
  class TestInterface;

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  // ---- Construction
  void _init_display_values();
  void _build_ui();
  QWidget* _build_header();
  QWidget* _build_wallet_bar();
  void _build_menu_bar();
  QWidget* _build_reminders();
  void _connect_tabs();

  // ---- Control-state rules: what the node and mining buttons show for the states
  [[nodiscard]] bool _node_process_running() const { return node_.ours_runs(); }
  [[nodiscard]] bool _miner_process_running() const { return miner_.runs(); }
  // What the last contact with the node found (a refresh, the start's probe):
  // the node's supervision hears it, and the node buttons show its state.
  void _update_node_buttons(bool connected);
  void _show_node_controls();
  void _update_mining_buttons();

  // ---- Refresh cycle and dashboard
  // node_stops: the node stops completed when the refresh began.
  void _apply_refresh(const RefreshResult& result, std::uint64_t node_stops);
  void _apply_offline_state();
  void _apply_online_node_state(const Json& status);
  void _apply_online_wallet_state(const RefreshResult& result);
  void _fill_activity(const std::vector<services::ActivityRow>& rows);
  // The rows of the last refresh in the Transactions table, through its filter.
  void _show_history();
  // The names again in both tables, after a contact or label changed.
  void _show_names();
  [[nodiscard]] services::AddressNames _address_names() const;

  // ---- Wallet management
  void _show_wallet_view(const services::WalletView& view);
  void _reload_receive_choices(const std::filesystem::path& path);
  void _change_wallet_password(const std::filesystem::path& path);
  void _encrypt_plaintext_wallet(const std::filesystem::path& path);
  void _put_on_clipboard(const QString& text);

  // ---- The recovery phrase
  // One look for a wallet file's used addresses behind the wait, with its
  // progress; nothing when the window closed meanwhile. Notes whether the
  // wallet (its backup key) still waits for a look that succeeds.
  std::optional<services::AddressLookup> _look_for_used_addresses(const std::filesystem::path& path,
                                                                  const std::optional<services::Password>& password,
                                                                  const std::string& key);
  void _note_addresses_looked_for(const std::string& key, bool looked);
  void _update_address_search_reminder();

  // ---- The charts
  // The hash rate chart again: its points as of now.
  void _show_hashrate();
  [[nodiscard]] double _seconds() const { return static_cast<double>(clock_.elapsed()) / 1000.0; }

  // ---- Sending
  void _send_ok(const QString& txid, const QString& recipient);
  void _send_failed(const QString& message);
  void _offer_to_save_recipient(const QString& address);
  void _remember_spendable(const RefreshResult& result);

  // ---- Contacts and labels
  void _load_address_book();
  void _show_contacts();
  bool _store_address_book(const services::AddressBook& book, const QString& failure_title);

  // ---- Payment requests
  void _read_recipient_link(const QString& text);
  void _fill_from_request(const services::PaymentRequest& request);

  // ---- Node supervision: the reports of the waiter and the stopper name the
  // process they are about.
  void _node_started_ok(const std::shared_ptr<services::ChildProcess>& process);
  void _node_start_failed(const std::shared_ptr<services::ChildProcess>& process, const QString& error);
  void _node_stopped_ok(const std::shared_ptr<services::ChildProcess>& process);

  // ---- Miner supervision
  void _drain_miner_queue();
  void _apply_miner_lines(const services::MinerLinesEffect& effect);

  // ---- Updates
  void _apply_update_check(const QString& latest, const QString& url);

  // ---- Notices, the backup reminder and the window settings
  void _announce_new_activity(const RefreshResult& result);
  void _save_window_settings();
  void _wallet_selected(const std::string& backup_key);
  void _note_wallet_funds(const RefreshResult& result);
  void _note_backed_up(const std::string& key);
  void _update_backup_reminder();

  // ---- Close
  void _delete_when_no_dialog_waits();

  // ---- Plumbing
  // Runs fn on the UI thread after delay_ms; dropped once the window is gone.
  void _schedule(int delay_ms, std::function<void()> fn);
  // Runs body; any failure shows an error box with the title and its message.
  void _with_error_box(const QString& title, const std::function<void()>& body);
  // The one wait (waits.h), ending silently once the window is closing.
  bool _wait_for(const QString& text, std::function<void()> work);
  void _start_worker(WorkerKind kind, std::function<void()> body);
  Prompter& _prompter() const { return *context_.prompter; }
  // The warning of an action that needs a wallet when none is selected.
  void _warn_no_wallet();

  // ---- The tabs, and the window's own header, wallet bar and banners ------------------
  QTabWidget* notebook_ = nullptr;
  OverviewTab* overview_ = nullptr;
  SendTab* send_ = nullptr;
  ReceiveTab* receive_ = nullptr;
  TransactionsTab* transactions_ = nullptr;
  MiningTab* mining_ = nullptr;
  NetworkTab* network_ = nullptr;
  QPushButton* start_node_button_ = nullptr;
  QPushButton* stop_node_button_ = nullptr;
  QComboBox* wallet_combo_ = nullptr;
  QFrame* backup_reminder_ = nullptr;
  QFrame* address_search_reminder_ = nullptr;

  // ---- The states (UI thread only) ----------------------------------------------------
  // The node's supervision: node_process, node_started_by_gui and its state.
  services::NodeSupervision node_;
  bool node_probe_under_way_ = false;  // Start Node is checking for a node
  // The miner's supervision: miner_process and its state.
  services::MinerSupervision miner_;
  bool refresh_in_progress_ = false;  // _refresh_in_progress
  bool node_synced_ = false;          // mining may start (the sync rule)
  bool closing_ = false;              // _closing

  // The wallet files and the selected wallet with its receive addresses.
  std::map<QString, std::filesystem::path> wallet_map_;  // file name -> path
  std::vector<QString> wallet_order_;                    // the names in listing order
  std::map<QString, BigInt> receive_map_;                // receive choice -> index
  std::optional<std::filesystem::path> current_wallet_;
  QString current_address_;
  std::vector<services::OwnAddressLabel> own_labels_;

  // What the last applied refresh read: every activity row (the tables show
  // some), the wallet they are of, and the spendable balance Max uses.
  services::ActivityHistory history_;
  std::optional<std::filesystem::path> history_wallet_;
  std::optional<std::pair<std::filesystem::path, BigInt>> last_spendable_;

  // The address book; one that cannot be read refuses changes until it can.
  services::AddressBook address_book_;
  std::optional<std::string> address_book_error_;

  // The window settings, what was announced, and the backup reminder's facts.
  services::WindowSettings window_settings_;
  services::ActivityWatch activity_watch_;
  std::string current_wallet_key_;  // services::wallet_backup_key of the selected wallet
  bool current_wallet_holds_funds_ = false;

  // The rates and blocks the miner reported, for the hash rate chart, on the
  // window's own steady clock.
  services::HashRateHistory hashrate_history_;
  QElapsedTimer clock_;

  QString update_download_url_;     // what Download Page opens
  bool filling_from_link_ = false;  // the Send tab is being filled from a payment request

  // ---- Plumbing ------------------------------------------------------------------------
  AppContext context_;
  DisplayValues values_{this};
  std::shared_ptr<UiPoster> poster_;
  Waits waits_;
  // The closing flag as background threads read it; raised when the window goes, however it goes.
  std::shared_ptr<std::atomic<bool>> shared_closing_ = std::make_shared<std::atomic<bool>>(false);
  // The miner's output lines and exit markers, the one structure shared with workers.
  std::shared_ptr<services::MinerQueue> miner_queue_ = std::make_shared<services::MinerQueue>();
};

}  // namespace lumora::app
