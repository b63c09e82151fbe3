#pragma once
// Everything the window takes from outside: the folders, where the node and
// the update manifest are, the timings, and the seams tests replace (the
// prompter, the shell, the notifier, the worker observer). main builds the
// real one.

#include <string>

#include "wallet_gui/app/desktop_shell.h"
#include "wallet_gui/app/notifier.h"
#include "wallet_gui/app/prompter.h"
#include "wallet_gui/app/workers.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::app {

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

struct AppContext {
  services::AppPaths paths;
  std::string node_url = std::string(services::NODE_URL);
  std::string update_manifest_url = std::string(services::UPDATE_MANIFEST_URL);
  std::string update_ca_file;  // empty: the system's certificate authorities
  Timings timings;
  Prompter* prompter = nullptr;
  DesktopShell* shell = nullptr;
  int logical_processors = 0;           // 0: ask the system
  Notifier* notifier = nullptr;         // nullptr: no desktop notifications
  WorkerObserver* workers = nullptr;    // nullptr: nobody watches the workers
};

// The number of logical processors, at least 1.
int logical_processor_count(const AppContext& context);

}  // namespace lumora::app
