// The update check against a local HTTPS server whose certificate a test
// authority signed (handed in through the context), and the About dialog.

#include <httplib.h>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>

#include "supervision_test_support.h"
#include "wallet_gui/app/about_dialog.h"

namespace lumora::testing {
namespace {

const std::string kTls = LUMORA_TEST_DATA_DIR "/tls/";

// An HTTPS server on 127.0.0.1 with one certificate; records the headers of
// the last request.
class HttpsServer {
 public:
  // The name picks a certificate and key pair from the test data, so one class serves both the
  // accepted and the refused server. The handler is registered before the listening thread starts.
  explicit HttpsServer(const std::string& name)
      : server_((kTls + name + ".pem").c_str(), (kTls + name + ".key").c_str()) {
    server_.Get(R"(/manifest/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's side while headers() is called from the test thread, so
        // both take this lock.
        std::lock_guard lock(mutex_);
        accept_ = req.get_header_value("Accept");
        user_agent_ = req.get_header_value("User-Agent");
      }
      const std::string name = req.matches[1];
      if (name == "missing") {
        // The body still offers version 9.9.9, so a check that ignored the status would report an
        // update and fail the case.
        res.status = 404;
        res.set_content(R"({"version": "9.9.9"})", "application/json");
      } else if (name == "moved") {
        res.set_redirect("/manifest/newer");
      } else if (name == "huge") {
        // This is well-formed JSON with a higher version, padded past 70000 bytes; only its size
        // sets it apart from an answer that would be accepted.
        res.set_content(R"({"version": "9.9.9", "pad": ")" + std::string(70000, 'x') + "\"}", "application/json");
      } else {
        // at() throws for a name missing from the table, so a new manifest name needs an entry in
        // bodies() or a branch above.
        res.set_content(bodies().at(name), "application/json");
      }
    });
    // The time a request may take to follow its connection: with none, a
    // request sent a few milliseconds after the handshake (a busy machine)
    // finds the connection closed.
    server_.set_keep_alive_timeout(2);
    // Binding apart from listening gives the port number before the thread starts, so url() is
    // valid as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpsServer() {
    // stop() makes the listening call return, which lets join() finish. Joining first would wait
    // forever, and destroying a thread that was not joined would end the program.
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/manifest/" + name;
  }
  std::pair<std::string, std::string> headers() {
    std::lock_guard lock(mutex_);
    return {accept_, user_agent_};
  }

  static const std::map<std::string, std::string>& bodies() {
    // "vv" has only an installer_url, which then serves as the page to open. "testnet" leaves
    // release_network empty and names another network in "network"; its page must not be taken
    // over, although its version is higher.
    static const std::map<std::string, std::string> b{
        {"current", R"({"version": "1.1.0"})"},
        {"newer", R"({"version": "1.1.1", "download_page_url": "https://example.org/lumora/1.1.1"})"},
        {"vv", R"({"version": "v1.2", "installer_url": "https://example.org/lumora/setup.exe"})"},
        {"older", R"({"version": "1.1"})"},
        {"none", R"({"release_network": "lumora-mainnet", "download_page_url": "https://example.org/other"})"},
        {"testnet", R"({"version": "1.2.0", "release_network": "", "network": "lumora-testnet",
                        "download_page_url": "https://example.org/testnet"})"},
        {"not_json", "<html>maintenance</html>"},
    };
    return b;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  // Guards accept_ and user_agent_, which the handler writes and headers() copies out.
  std::mutex mutex_;
  std::string accept_;
  std::string user_agent_;
};

class Updates : public SupervisionFixture {};

struct UpdateCase {
  const char* manifest;
  const char* shown;
  const char* page;  // what Download Page then opens; nullptr: the default page
};

TEST_F(Updates, EveryOutcomeOfTheCheckAndTheDownloadPageItLeaves) {
  HttpsServer server("server");
  const QString fallback = QString::fromUtf8(services::DOWNLOAD_PAGE_URL.data());
  const UpdateCase cases[] = {
      {"current", "Update: current", nullptr},
      {"newer", "Update available: v1.1.1", "https://example.org/lumora/1.1.1"},
      {"vv", "Update available: vv1.2", "https://example.org/lumora/setup.exe"},
      {"older", "Update: current", nullptr},
      {"none", "Update: no version returned", "https://example.org/other"},
      {"moved", "Update available: v1.1.1", "https://example.org/lumora/1.1.1"},
      {"testnet", "Update: unable to check", nullptr},
      {"missing", "Update: unable to check", nullptr},
      {"huge", "Update: unable to check", nullptr},
      {"not_json", "Update: unable to check", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Each case opens its own window, so a page taken from one manifest cannot pass for the result
    // of the next. No node is needed, hence the unused port.
    app::AppContext ctx = context(url_of(unused_loopback_port()));
    ctx.update_manifest_url = server.url(c.manifest);
    ctx.update_ca_file = kTls + "ca.pem";
    auto& w = open(std::move(ctx));
    w.check_for_updates_async();
    // The text changes before the call returns, while the result arrives only once events run. The
    // wait below relies on this: it ends at the first text other than "checking...".
    EXPECT_EQ(text("update_var"), "Update: checking...");
    ASSERT_TRUE(wait_until([&] { return text("update_var") != "Update: checking..."; }));
    EXPECT_EQ(text("update_var"), c.shown);
    w.open_download_page();
    ASSERT_FALSE(shell_.urls.empty());
    // shell_ gathers the addresses of all cases in this loop, so only the last entry belongs to
    // the current one.
    EXPECT_EQ(shell_.urls.back(), c.page ? QString::fromUtf8(c.page) : fallback);
    close_window();
  }
  EXPECT_EQ(server.headers(), std::make_pair(std::string("application/json"), std::string("LumoraWallet/1.1.0")));
}

TEST_F(Updates, ACertificateTheAuthorityDidNotSignIsRefused) {
  HttpsServer stranger("other_server");
  app::AppContext ctx = context(url_of(unused_loopback_port()));
  // "newer" would announce 1.1.1 and replace the page if it were read, so a connection accepted by
  // mistake shows in both the text and the page.
  ctx.update_manifest_url = stranger.url("newer");
  ctx.update_ca_file = kTls + "ca.pem";
  auto& w = open(std::move(ctx));
  inside().set_download_page("https://example.org/kept");
  w.check_for_updates_async();
  ASSERT_TRUE(wait_until([&] { return text("update_var") != "Update: checking..."; }));
  EXPECT_EQ(text("update_var"), "Update: unable to check");
  EXPECT_EQ(inside().download_page(), "https://example.org/kept");
  EXPECT_TRUE(stranger.headers().first.empty());  // no request got through
}

TEST_F(Updates, NothingStartsOrIsAppliedOnceClosing) {
  auto& w = open(url_of(unused_loopback_port()));
  w.var("update_var")->set("Update: current");
  inside().mark_closing();
  w.check_for_updates_async();
  // Stands for a result that arrives after closing began. The unchanged text covers both calls: a
  // started check would have put "checking..." there.
  inside().apply_update_check("9.9.9", "https://example.org/late");
  EXPECT_EQ(text("update_var"), "Update: current");
  EXPECT_NE(inside().download_page(), "https://example.org/late");
}

TEST_F(Updates, AFailedBrowserShowsItsMessage) {
  struct FailingShell : app::DesktopShell {
    void open_folder(const QString&) override {}
    void open_url(const QString&) override { throw RuntimeError("xdg-open is missing"); }
  } failing;
  app::AppContext ctx = context(url_of(unused_loopback_port()));
  ctx.shell = &failing;
  auto& w = open(std::move(ctx));
  w.open_download_page();
  EXPECT_EQ(prompter_.transcript(), std::vector<std::string>{"error: Open Download Page Failed / xdg-open is missing"});
}

// The step is the longer side divided by 250, rounded down and at least 1; each side is then
// divided by it, rounding up. 499 gives step 1 and stays whole, 500 gives 2, and 750 by 751 gives
// 3, hence 250 by 251.
TEST(AboutLogo, ReducedByWholeStepsKeepingEveryNthPixel) {
  const std::pair<QSize, QSize> cases[] = {
      {{1000, 1000}, {250, 250}}, {{499, 300}, {499, 300}}, {{500, 100}, {250, 50}},
      {{749, 20}, {375, 10}},     {{750, 751}, {250, 251}}, {{1, 1}, {1, 1}},
  };
  for (const auto& [in, out] : cases) {
    QImage image(in, QImage::Format_ARGB32);
    for (int y = 0; y < in.height(); ++y)
      for (int x = 0; x < in.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y * 3) % 256));
    const QImage small = app::about_logo(image);
    EXPECT_EQ(small.size(), out) << in.width() << "x" << in.height();
    const int n = std::max(1, std::max(in.width(), in.height()) / 250);
    // The far corner checks the rounding up: at 749 wide and step 2, column 374 comes from column
    // 748, the last one.
    for (const QPoint p : {QPoint(0, 0), QPoint(out.width() - 1, out.height() - 1), QPoint(out.width() / 2, out.height() / 3)})
      EXPECT_EQ(small.pixel(p), image.pixel(p * n)) << p.x() << "," << p.y();
  }
}

class About : public SupervisionFixture {
 protected:
  QDialog* about() { return window_->findChild<QDialog*>("about_dialog"); }
};

TEST_F(About, TheDialogShowsTheLogoTheVersionAndTheNetworkAndCloses) {
  app::AppContext ctx = context(url_of(unused_loopback_port()));
  // The logo is looked up under the resource root, so the source tree supplies it here.
  ctx.paths.resource_root = LUMORA_SOURCE_DIR;
  auto& w = open(std::move(ctx));
  w.show();
  w.show_about();
  QDialog* dialog = about();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "About Lumora v1.1.0");
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());  // not resizable

  const QImage full(QString::fromUtf8(LUMORA_SOURCE_DIR "/assets/lumora_protocol_full.png"));
  ASSERT_FALSE(full.isNull());
  const auto* logo = dialog->findChild<QLabel*>("about_logo");
  EXPECT_EQ(logo->pixmap().size(), app::about_logo(full).size());
  EXPECT_EQ(dialog->findChild<QLabel*>("about_title")->text(), "Lumora Zazadod v1.1.0");
  EXPECT_EQ(dialog->findChild<QLabel*>("about_details")->text(),
            "Network: lumora-mainnet\nP2P protocol: 7\n"
            "Genesis: 000f25ff553e7b2dd38509e399277095bc87d396457a3f2045b029b82b4871b8\n"
            "Block target: 2 minutes 30 seconds\nInitial reward: 5 LUMA");

  // Centred over the content area, at least 20 pixels in from its corner.
  const QPoint content = w.mapToGlobal(QPoint(0, 0));
  // With 1000 pixels of window and 400 of dialog the offset is 300; with 420 it would be 10, so 20
  // applies.
  EXPECT_EQ(dialog->pos().x(), content.x() + std::max(20, (w.width() - dialog->width()) / 2));
  EXPECT_EQ(dialog->pos().y(), content.y() + std::max(20, (w.height() - dialog->height()) / 2));

  // A picture to look at, when asked for (as scripts/screenshots does).
  if (const char* out = std::getenv("LUMORA_SCREENSHOT_DIR")) {
    // The condition is never true, so this just runs events for 50 ms and lets the dialog paint
    // before it is grabbed.
    wait_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(out) + QStringLiteral("/about.png")));
  }

  QPointer<QDialog> guard(dialog);
  dialog->findChild<QPushButton*>("about_close")->click();
  ASSERT_TRUE(wait_until([&] {
    // Delivers pending deleteLater() requests explicitly; the guard turns null only when the
    // dialog is really destroyed, not merely hidden.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return guard.isNull();
  }));
}

TEST_F(About, AMissingLogoIsReplacedByItsName) {
  auto& w = open(url_of(unused_loopback_port()));  // no assets in this application folder
  w.show_about();
  const auto* logo = about()->findChild<QLabel*>("about_logo");
  EXPECT_EQ(logo->text(), "LUMORA PROTOCOL");
  EXPECT_TRUE(logo->pixmap().isNull());
}

}  // namespace
}  // namespace lumora::testing
