#pragma once
// WalletApp, the application's one main window and the owner of every piece of
// user-interface state. Its methods are split by concern, one file each:
//   wallet_app.cpp         construction, timers, control-state rules, posting to the UI thread
//   layout.cpp             _build_ui and the widgets of every tab
//   dashboard.cpp          the refresh cycle, both activity tables, transaction details
//   wallet_actions.cpp     wallet files, receive addresses, passwords
//   sending.cpp            the Send tab
//   node_supervision.cpp   starting, watching and stopping the local node
//   miner_supervision.cpp  starting the miner, its output pump, stopping it
//   updates_about.cpp      the update check and the About dialog
//   close.cpp              the orderly close
//   receive_qr.cpp         the Receive tab's QR code of the current address
//   history_tools.cpp      the Transactions tab's filter and CSV export
//   contacts.cpp           the address book, address labels and their exchange
//   payment_requests.cpp   payment request links: made, pasted, and handed over
//   notices.cpp            desktop notifications of payments and mined blocks, their setting
//   backup_reminder.cpp    the reminder of a wallet with funds and no backup, the window settings file

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/app/desktop_shell.h"
#include "wallet_gui/app/display_text.h"
#include "wallet_gui/app/notifier.h"
#include "wallet_gui/app/prompter.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/services/activity_notices.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/history.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/miner_queue.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/payment_uri.h"
#include "wallet_gui/services/process.h"
#include "wallet_gui/services/window_settings.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QImage;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace lumora::app {

class QrCodeView;

// Delays of the window's one-shot timers and the refresh period, in
// milliseconds. A negative delay leaves that timer out (tests drive the
// action themselves).
struct Timings {
  int pump_ms = 100;
  int auto_node_start_ms = 250;
  int first_run_ms = 650;
  int first_refresh_ms = 900;
  int update_check_ms = 1400;
  int refresh_ms = services::REFRESH_MS;
  int stale_retry_ms = 10;
  // The bound on each whole node call of a refresh, in seconds.
  double node_call_deadline_s = services::NODE_CALL_DEADLINE_SECONDS;
};

// Everything the window takes from outside; main builds the real one.
struct AppContext {
  services::AppPaths paths;
  std::string node_url = std::string(services::NODE_URL);
  std::string update_manifest_url = std::string(services::UPDATE_MANIFEST_URL);
  std::string update_ca_file;  // empty: the system's certificate authorities
  Timings timings;
  Prompter* prompter = nullptr;
  DesktopShell* shell = nullptr;
  int logical_processors = 0;  // 0: ask the system
  Notifier* notifier = nullptr;  // nullptr: no desktop notifications
};

// What a refresh worker hands to the UI thread.
struct RefreshResult {
  std::string wallet_path;
  std::optional<Json> status;
  std::optional<services::BalanceTotals> balances;
  std::optional<BigInt> balance;
  std::optional<services::MiningTotals> wallet_stats;
  std::optional<std::vector<services::ActivityRow>> activity;
  std::optional<std::string> error;
  // The status came from a program that is not a compatible node.
  bool incompatible_node = false;
  // The window's node generation when the refresh began (see _node_generation).
  std::uint64_t node_generation = 0;
};

// Lets background threads post closures to the window for as long as it lives.
class UiPoster {
 public:
  explicit UiPoster(QObject* target) : target_(target) {}
  // Runs fn on the UI thread soon; does nothing once the window is gone.
  void post(std::function<void()> fn);
  void detach();

 private:
  std::mutex mutex_;
  QObject* target_;
};

// ---- Supervision: what the window shares with its background threads.

// The closing flag, read by background threads while the UI thread may set it.
// Held through a shared pointer, so a thread that outlives the window stays safe.
struct SupervisionState {
  std::atomic<bool> closing{false};
};

// Marks the shared state closing when the window goes, however it goes.
struct SupervisionCloser {
  std::shared_ptr<SupervisionState> state;
  ~SupervisionCloser() { state->closing = true; }
};

// Where the window's supervision of a child program stands. The control-state
// rules, the refresh and the close read it; only the UI thread changes it.
enum class NodeState {
  stopped,   // no node of this wallet's (an exited one may still be held)
  starting,  // launched; the readiness waiter has not reported yet
  running,   // started by this wallet and ready
  stopping,  // the node stopper is at work
  outside,   // a compatible node that this wallet did not start answers
};
enum class MinerState { stopped, starting, running, stopping };

// The miner's output lines and exit markers: filled by background threads,
// emptied by the pump on the UI thread; bounded, never waits.
using MinerQueue = services::MinerQueue;

// Runs body on a background thread of the window. The thread counts as
// running from this call until it has let go of everything body held (the
// crypto library's per-thread state included), so that the program ends only
// once no worker can still reach its statics. A failure body raises is
// dropped.
void start_window_worker(std::function<void()> body);
int running_window_workers();
// Waits until no window worker runs; false when the limit ran out first.
bool wait_for_window_workers(std::chrono::milliseconds limit);

// Background threads of node and miner supervision and the update check that
// have not ended yet (tests wait for none before removing their folders).
int running_supervision_workers();
// Counts one such thread for as long as it lives.
class SupervisionWorker {
 public:
  SupervisionWorker();
  ~SupervisionWorker();
  SupervisionWorker(const SupervisionWorker&) = delete;
  SupervisionWorker& operator=(const SupervisionWorker&) = delete;
};

// How the one node-stop escalation begins: with the node's own shutdown
// request (then SIGINT to its group), or at once with terminate. Either way it
// goes on to terminate and kill, and waits for the process, so none is left
// unreaped. Never fails.
enum class NodeStopStart { shutdown_request, terminate };
void stop_node_process(const std::shared_ptr<services::ChildProcess>& process, const std::string& node_url,
                       NodeStopStart first);

class WalletApp : public QMainWindow {
  Q_OBJECT
 public:
  explicit WalletApp(AppContext context);
  ~WalletApp() override;

  // A display value by its name ("balance_var", ...); nullptr when unknown.
  DisplayValue* var(const QString& name) const;
  [[nodiscard]] const AppContext& context() const { return context_; }

  // ---- Construction and control state
  void _build_ui();
  [[nodiscard]] bool _node_process_running();
  [[nodiscard]] bool _miner_process_running();
  // Runs work on a background thread while the UI thread goes on painting and
  // running its timers; user input waits, and a small modal dialog showing
  // text appears when the work takes more than a moment. A failure of work is
  // raised here. False when the window started closing meanwhile: the action
  // then ends without another word.
  bool _wait_for(const QString& text, std::function<void()> work);
  // Waits of _wait_for under way; actions started by timers hold back meanwhile.
  int _waits_active = 0;
  void _update_node_buttons(bool connected);
  void _update_mining_buttons();

  // ---- Refresh cycle and dashboard
  void refresh_async();
  void _apply_refresh(const RefreshResult& result);
  void _fill_activity(const std::vector<services::ActivityRow>& rows);
  void show_transaction_details();
  // Each node call of the worker ends within call_deadline_seconds, so a node
  // that stalls or drips shows offline instead of "checking" for ever.
  static RefreshResult run_refresh_worker(const std::string& wallet_path, const std::string& node_url,
                                          double call_deadline_seconds = services::NODE_CALL_DEADLINE_SECONDS);

  // ---- Wallet management
  void reload_wallets(const std::optional<QString>& select_name = std::nullopt);
  void select_wallet(bool refresh = true);
  void _load_receive_choices(const Json& wallet);
  // Reads the wallet file again and shows its receive choices.
  void _reload_receive_choices(const std::filesystem::path& path);
  static QString _receive_display(const Json& record);
  static QString _receive_display(const Json& record, const BigInt& index);
  void select_receive_address();
  void new_receive_address();
  void copy_address();
  void create_new_wallet();
  void first_run_prompt();
  void import_wallet();
  void backup_wallet();
  void wallet_security();
  void open_wallet_folder();
  void _change_wallet_password(const std::filesystem::path& path);
  void _encrypt_plaintext_wallet(const std::filesystem::path& path);

  // ---- Sending
  void send_clicked();
  void _send_ok(const QString& txid);
  void _send_failed(const QString& message);

  // ---- Node supervision
  void start_node(bool automatic = false);
  void stop_node();
  // Results of the waiter and the stopper name the process they were about;
  // one about a process that is no longer the window's changes nothing.
  void _node_started_ok(const std::shared_ptr<services::ChildProcess>& process);
  void _node_start_failed(const std::shared_ptr<services::ChildProcess>& process, const QString& error);
  void _node_stopped_ok(const std::shared_ptr<services::ChildProcess>& process);
  // Sets node_process and the state that goes with it.
  void _set_node_process(std::shared_ptr<services::ChildProcess> process, NodeState state);
  // A program of this build in the programs' folder (".exe" on Windows):
  // beside the wallet, in a development run and when packaged alike.
  [[nodiscard]] std::filesystem::path _program_path(std::string_view name) const;

  // ---- Miner supervision
  void start_mining();
  void stop_mining();
  void _drain_miner_queue();
  void open_logs();
  void _apply_miner_lines(const services::MinerLinesEffect& effect);

  // ---- Updates and About
  void check_for_updates_async();
  void _apply_update_check(const QString& latest, const QString& url);
  void open_download_page();
  void show_about();

  // ---- Receive QR code, history filter and export, Max
  void export_history_csv();
  void send_max();
  // Refills the Transactions table with the rows of the last refresh that
  // pass the filter (the first 250 of them).
  void _show_history();
  // Keeps what Max fills in: the spendable balance of this refresh's wallet.
  void _remember_spendable(const RefreshResult& result);
  QWidget* _build_receive_qr();
  QLineEdit* _build_history_filter();
  QPushButton* _build_export_button(QWidget* owner);
  QPushButton* _build_max_button(QWidget* owner);
  // Every activity row of the last applied refresh, and the wallet it is for.
  services::ActivityHistory history_;
  std::optional<std::filesystem::path> history_wallet_;
  std::optional<std::pair<std::filesystem::path, BigInt>> last_spendable_;
  QrCodeView* receive_qr = nullptr;
  QLineEdit* history_filter_entry = nullptr;
  QPushButton* export_csv_button = nullptr;
  QPushButton* max_button = nullptr;

  // ---- Contacts and labels
  QWidget* _build_contacts_panel(QWidget* owner);
  // Reads the address book file; one that cannot be read is left alone and
  // changes are refused until it can.
  void _load_address_book();
  void _show_contacts();
  void add_contact();
  void edit_contact();
  void delete_contact();
  // Fills the recipient with the chosen contact's address.
  void use_selected_contact();
  // Offered after a send to an address that has no name yet.
  void save_recipient();
  // After a send: "Save recipient" is offered for an address that is neither
  // a contact nor the wallet's own.
  void _offer_to_save_recipient(const QString& address);
  void rename_receive_label();
  void export_labels();
  void import_labels();
  // The names shown beside addresses in the activity tables and the export.
  [[nodiscard]] services::AddressNames _address_names() const;
  // Shows the names again in both activity tables (after a contact or label changed).
  void _show_names();
  void _name_overview_rows();
  // Saves the book; false (with an error box) when it cannot be.
  bool _store_address_book(const services::AddressBook& book, const QString& failure_title);
  services::AddressBook address_book_;
  std::optional<std::string> address_book_error_;
  std::vector<services::OwnAddressLabel> own_labels_;
  QListWidget* contacts_list = nullptr;
  QPushButton* save_recipient_button = nullptr;
  QString unsaved_recipient_;
  QString sending_recipient_;

  // ---- Payment requests
  QWidget* _build_request_panel(QWidget* owner);
  void make_payment_request();
  void copy_payment_request();
  // A link typed or pasted into the recipient entry fills the recipient and
  // the amount; a link that cannot be used says why beside the entry.
  void _read_recipient_link(const QString& text);
  // A link from outside (the command line, a second start): shows the Send
  // tab with the recipient and amount filled, or a warning. Never sends.
  void open_payment_uri(const QString& uri);
  void _fill_from_request(const services::PaymentRequest& request);
  bool filling_from_link_ = false;
  QLineEdit* request_amount_entry = nullptr;
  QLineEdit* request_message_entry = nullptr;
  QLineEdit* request_uri_entry = nullptr;
  QLabel* recipient_link_label = nullptr;
  // The link the QR code shows instead of the address, until the address changes.
  QString payment_request_uri_;
  // ---- Desktop notifications, the backup reminder, the window settings
  // Announces what this refresh of the wallet found that is new.
  void _announce_new_activity(const RefreshResult& result);
  void set_notifications_enabled(bool enabled);
  // Writes the window settings; a failure shows a box and keeps them in memory.
  void _save_window_settings();
  // The wallet just selected (its document), or none.
  void _wallet_selected(const Json* wallet);
  // Notes whether the refreshed wallet holds funds, and shows the reminder.
  void _note_wallet_funds(const RefreshResult& result);
  // The wallet with this backup key has a copy the user keeps.
  void _note_backed_up(const std::string& key);
  void _update_backup_reminder();
  QWidget* _build_backup_reminder();
  QWidget* _build_notification_setting();
  services::WindowSettings window_settings_;
  services::ActivityWatch activity_watch_;
  std::string current_wallet_key_;  // services::wallet_backup_key of current_wallet
  bool current_wallet_holds_funds_ = false;
  QFrame* backup_reminder = nullptr;
  QCheckBox* notifications_check = nullptr;

  // ---- Close
  void on_close();
  // The close without its question: a stop asked of the whole program (SIGINT
  // or SIGTERM from a terminal or the session) still stops what it started.
  void _close_now();
  void _delete_when_no_dialog_waits();

  // ---- State (UI thread only)
  std::map<QString, std::filesystem::path> wallet_map;  // file name -> path, in listing order
  std::vector<QString> wallet_order;
  std::map<QString, BigInt> receive_map;
  std::optional<std::filesystem::path> current_wallet;
  QString current_address;
  std::shared_ptr<services::ChildProcess> node_process;
  bool node_started_by_gui = false;
  NodeState node_state = NodeState::stopped;
  // The process whose readiness waiter has not reported yet.
  std::shared_ptr<services::ChildProcess> node_awaited_;
  bool node_probe_pending_ = false;
  // Set by Stop Node for the readiness waiter of the node being started.
  std::shared_ptr<std::atomic<bool>> node_stop_requested_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<services::ChildProcess> miner_process;
  MinerState miner_state = MinerState::stopped;
  bool _closing = false;
  // ---- Supervision state shared with background threads
  std::shared_ptr<SupervisionState> supervision_ = std::make_shared<SupervisionState>();
  std::shared_ptr<MinerQueue> miner_queue = std::make_shared<MinerQueue>();
  SupervisionCloser supervision_closer_{supervision_};
  bool _refresh_in_progress = false;
  // Counts the node stops this window has completed; a refresh that began
  // before the latest one read a node that is gone.
  std::uint64_t _node_generation = 0;
  bool node_synced = false;
  // Each shown row's position in history_ (both are replaced together).
  QHash<QTreeWidgetItem*, std::size_t> transaction_rows_by_iid;
  QString update_download_url;

  // ---- Widgets other parts reach by name
  QPushButton* start_node_button = nullptr;
  QPushButton* stop_node_button = nullptr;
  QComboBox* wallet_combo = nullptr;
  QComboBox* receive_combo = nullptr;
  QTabWidget* notebook = nullptr;
  QWidget* overview_tab = nullptr;
  QWidget* send_tab = nullptr;
  QWidget* receive_tab = nullptr;
  QWidget* transactions_tab = nullptr;
  QWidget* mining_tab = nullptr;
  QWidget* network_tab = nullptr;
  QTreeWidget* overview_tree = nullptr;
  QTreeWidget* activity_tree = nullptr;
  QPushButton* start_mining_button = nullptr;
  QPushButton* stop_mining_button = nullptr;
  QProgressBar* sync_progress = nullptr;
  QSpinBox* threads_spin = nullptr;
  QPushButton* send_button = nullptr;

  // Posts fn to the UI thread after delay_ms; dropped once the window is gone.
  void schedule(int delay_ms, std::function<void()> fn);
  [[nodiscard]] std::shared_ptr<UiPoster> poster() const { return poster_; }
  // Runs body; any failure shows an error box with the title and its message.
  void with_error_box(const QString& title, const std::function<void()>& body);

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  DisplayValue* add_var(const char* name, QVariant initial);
  void _init_display_values();
  QWidget* _build_header();
  QWidget* _build_wallet_bar();
  QWidget* _build_overview_tab();
  QWidget* _build_send_tab();
  QWidget* _build_receive_tab();
  QWidget* _build_transactions_tab();
  QWidget* _build_mining_tab();
  QWidget* _build_network_tab();
  QFrame* value_card(QGridLayout* grid, const QString& title, DisplayValue* variable, const char* accent, int column);
  QLabel* bound_label(const char* name, int points, bool bold, const char* colour,
                      const char* family = nullptr);
  void _apply_offline_state();
  void _apply_online_node_state(const Json& status);
  void _apply_online_wallet_state(const RefreshResult& result);

  AppContext context_;
  std::shared_ptr<UiPoster> poster_;
  QHash<QString, DisplayValue*> vars_;
  QLabel* node_detail_label_ = nullptr;
};

// The number of logical processors, at least 1.
int logical_processor_count(const AppContext& context);

// ---- Sending: send workers now running, and started since the program began.
int running_send_workers();
long send_workers_started();

// ---- About: the logo reduced by whole steps to about 250 pixels at most:
// n = max(1, floor(longest side / 250)), keeping every n-th pixel each way.
QImage about_logo(const QImage& image);

}  // namespace lumora::app
