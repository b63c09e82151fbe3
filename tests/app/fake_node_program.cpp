// Stands in for the node program where the window must meet a node that
// misbehaves. Started like the node (--config FILE --data-dir DIR --log-dir
// DIR); the config's "behaviour" says how it misbehaves:
//   "exit"          ends at once with status 3
//   "other_network" answers GET /status as a node of another network
//   "deaf"          answers as a compatible node, but ignores POST /shutdown,
//                   SIGINT and SIGTERM
//   "never_answers" listens nowhere and waits for a signal

#include <httplib.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lumora/json.h"

int main(int argc, char** argv) {
  std::string config_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--config") config_path = argv[i + 1];
  }
  std::ifstream in(config_path);
  std::stringstream text;
  text << in.rdbuf();
  const lumora::Json config = lumora::parse_json(text.str());
  const std::string behaviour = config.at("behaviour").as_string();
  const int port = static_cast<int>(lumora::whole_number_i64(config.at("rpc_port"), "rpc_port"));
  if (behaviour == "exit") return 3;
  if (behaviour == "never_answers") {
    for (;;) ::pause();
  }

  lumora::Json status = lumora::Json::object({{"network", "lumora-mainnet"},
                                              {"node_version", "1.1.0"},
                                              {"difficulty_algorithm", "adaptive-window-v0.6"},
                                              {"height", 0}});
  if (behaviour == "other_network") status.set("network", lumora::Json("lumora-testnet"));
  if (behaviour == "deaf") {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
  }
  httplib::Server server;
  const std::string body = lumora::write_json(status, lumora::JsonLayout::Compact);
  server.Get("/status", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  server.Post("/shutdown", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\": true}", "application/json");
  });
  if (!server.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "cannot listen on %d\n", port);
    return 2;
  }
  return 0;
}
