// The update check's HTTPS GET against a local HTTPS server whose throwaway
// certificate is made for the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../lumora/wallet/wallet_test_support.h"
#include "../support/net.h"
#include "wallet_gui/services/update_check.h"

namespace lumora::services {
namespace {

using lumora::testing::TempDir;
namespace fs = std::filesystem;

// Each test gets a fresh object, and with it a certificate, a port and a server thread of its own.
// A test asks for url(path) with the options from trusting(), which name the certificate made in
// SetUp. The handlers run on the server's threads and share mutex_ with the test's thread.
class HttpsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // One self-signed certificate for 127.0.0.1 and localhost, which the test
    // hands to the client as its only trusted authority.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -addext basicConstraints=critical,CA:TRUE"
        " -keyout '" + key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
    // The skip returns from SetUp before server_ is made. The test body does not run then, but
    // TearDown still does.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "the openssl command could not make a test certificate";
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/manifest", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Held just for the two copies. The stalled handler uses the same mutex, but gives it up
        // while it waits.
        std::lock_guard lock(mutex_);
        seen_agent_ = req.get_header_value("User-Agent");
        seen_accept_ = req.get_header_value("Accept");
      }
      res.set_content(R"({"version": "1.1.1"})", "application/json");
    });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/manifest"); });
    server_->Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:9/manifest");
    });
    server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_->Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(65536, ' '), "application/json");
    });
    // One byte more than /exact sends, so the two routes stand on either side of the limit.
    server_->Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(65537, ' '), "application/json");
    });
    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Waiting frees the mutex. The wait ends when TearDown sets released_, or after ten seconds,
      // and the predicate covers both a stray wake-up and a release that came before the wait
      // began.
      release_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      res.set_content("{}", "application/json");
    });
    // The system picks a free port. Binding comes before the thread starts, so port_ is set before
    // a test can build an address from it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The call blocks until stop(), so it needs a thread of its own.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // Null when SetUp skipped the test before making the server.
    if (!server_) return;
    {
      // Changed under the mutex, so the handler cannot miss the change between testing released_
      // and going to sleep.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    // Wakes the stalled handler before the server stops. Otherwise the join below could last until
    // that handler's ten seconds are over.
    release_.notify_all();
    server_->stop();
    // The thread was not started if SetUp failed at the validity check, and joining it then would
    // be an error.
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  HttpsGetOptions trusting() const {
    HttpsGetOptions o;
    o.ca_file = cert_.string();
    return o;
  }

  // Declared before cert_ and key_, whose initial values are built from it: members are
  // initialised in the order of their declaration.
  TempDir dir_;
  fs::path cert_ = dir_ / "cert.pem";
  fs::path key_ = dir_ / "key.pem";
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
  std::string seen_agent_, seen_accept_;
};

TEST_F(HttpsServer, AnswersStatusesAndLimits) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const std::vector<Case> answered = {
      {"/manifest", 200, R"({"version": "1.1.1"})"},
      {"/moved", 200, R"({"version": "1.1.1"})"},  // redirects are followed
      {"/missing", 404, "not here"},               // the caller checks the status
      {"/exact", 200, std::string(65536, ' ')},    // exactly the limit is read
  };
  for (const auto& c : answered) {
    const HttpsResponse r = https_get(url(c.path), trusting());
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The values kept are from the last request to reach /manifest, which here is the one that
  // followed the redirect from /moved. The headers are thus shown to survive a redirect.
  EXPECT_EQ(seen_agent_, "LumoraWallet/1.1.0");
  EXPECT_EQ(seen_accept_, "application/json");

  // Written out instead of EXPECT_THROW because the message is checked too. An exception of an
  // unrelated type leaves the try block and fails the test.
  try {
    https_get(url("/large"), trusting());
    ADD_FAILURE() << "a body over the limit was accepted";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Update manifest is too large.");
  }
}

TEST_F(HttpsServer, RefusesWhatItCannotTrustOrReach) {
  // Not in the trusted store: the certificate is refused.
  HttpsGetOptions system_store;
  EXPECT_THROW(https_get(url("/manifest"), system_store), TransportError);
  // The certificate names 127.0.0.1, not this name.
  EXPECT_THROW(https_get("https://127.0.0.2:" + std::to_string(port_) + "/manifest", trusting()), TransportError);
  // Plain HTTP, first or after a redirect, is not spoken.
  EXPECT_THROW(https_get("http://127.0.0.1:" + std::to_string(port_) + "/manifest", trusting()), TransportError);
  // The first answer comes over a trusted connection, so the refusal is owed to the redirect's
  // target and not to the certificate.
  EXPECT_THROW(https_get(url("/to-http"), trusting()), TransportError);
  // Nothing listens.
  EXPECT_THROW(https_get("https://127.0.0.1:" + std::to_string(lumora::testing::unused_loopback_port()) + "/",
                         trusting()),
               TransportError);
  // A server that stops sending: the read time-out ends the wait.
  HttpsGetOptions impatient = trusting();
  // Shorter than the ten seconds for which the handler may hold its answer back, so the client is
  // the side that gives up first.
  impatient.read_timeout = 0.3;
  try {
    https_get(url("/stall"), impatient);
    ADD_FAILURE() << "a stalled answer did not time out";
  } catch (const TransportError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Timed out"));
  }
}

}  // namespace
}  // namespace lumora::services
