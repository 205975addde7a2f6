// The Qt 6 backend: the seam's operations carried out with Qt Widgets, Qt
// WebEngine and Qt WebChannel.
#include "quillmark/shell/qt_backend.hpp"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPalette>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__unix__)
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "desktop_objects.hpp"
#include "downloads.hpp"
#include "guard.hpp"
#include "instance.hpp"
#include "main_window.hpp"
#include "quillmark/error.hpp"
#include "start_guard.hpp"

namespace quillmark::shell {
namespace {

using qt::guarded;

// Built from the view's data and size, so the text need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// toStdString gives UTF-8, so the path holds the name's UTF-8 bytes.
std::filesystem::path path_of(const QString& text) { return std::filesystem::path(text.toStdString()); }

// Rounds logical pixels times the scale to the nearest physical pixel; e.g. 101 logical at 1.25 is
// 126.25, giving 126.
std::int64_t physical(double logical, double scale) { return std::llround(logical * scale); }

PhysicalPosition physical(const QPoint& p, double scale) { return {physical(p.x(), scale), physical(p.y(), scale)}; }

PhysicalSize physical(const QSize& s, double scale) { return {physical(s.width(), scale), physical(s.height(), scale)}; }

// Answers every request at the application origin from the asset table.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  // host_ is the only host served; serve_ maps the rest of an address to a Response.
  AssetSchemeHandler(QString host, std::function<Response(std::string_view)> serve, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), host_(std::move(host)), serve_(std::move(serve)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    // If the lambda ends for any reason without replying or failing, the job is failed after it,
    // so a request is never left open.
    bool answered = false;
    guarded("serving a page request", [&] {
      const QUrl url = job->requestUrl();
      // Only the bare host is served: another host, any port or any user info is answered as not
      // found.
      if (url.host() != host_ || url.port() != -1 || !url.userInfo().isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        answered = true;
        return;
      }
      // The address after the origin: path, query and fragment.
      QString rest = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
      Response response = serve_(rest.toStdString());
      if (response.status != 200) {
        // This engine cannot answer with a status of its own: the request
        // fails (the page sees a failed load) and the answer's text is told
        // on the standard error stream.
        report_line(std::string(response.body.begin(), response.body.end()));
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        answered = true;
        return;
      }
      // The buffer has no Qt parent; it is deleted once the job is destroyed, which keeps it alive
      // while the engine reads the reply.
      auto* body = new QBuffer();
      body->setData(QByteArray(reinterpret_cast<const char*>(response.body.data()),
                               static_cast<qsizetype>(response.body.size())));
      body->open(QIODevice::ReadOnly);
      QObject::connect(job, &QObject::destroyed, body, &QObject::deleteLater);
      job->reply(QByteArray::fromStdString(response.content_type), body);
      answered = true;
    });
    if (!answered) job->fail(QWebEngineUrlRequestJob::RequestFailed);
  }

 private:
  QString host_;
  std::function<Response(std::string_view)> serve_;
};

#if defined(__unix__)
// SIGTERM, SIGINT and SIGHUP end the loop like an ordinary quit, so the web
// engine writes what the page stored last. The handler only writes a byte.
int signal_pipe[2] = {-1, -1};

// The loop side reads this byte and quits, so no Qt work runs inside the handler itself.
void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signal_pipe[1], &byte, 1);
}
#endif

class QtBackend final : public Backend {
 public:
  QtBackend() = default;

  ~QtBackend() override {
    // Icons leave the desktop first; pages go before the profile, the
    // profile before the toolkit.
    desktop_.reset();
    windows_.clear();
    instance_.reset();
    // profile_ has no Qt parent and is deleted by hand, after the windows whose pages use it.
    delete profile_;
    profile_ = nullptr;
    // The notifier goes before the descriptor it watches is closed.
    signals_.reset();
#if defined(__unix__)
    if (signal_pipe[0] >= 0) {
      // Handlers return to default before the descriptors close, so a late signal cannot write
      // into a closed or reused descriptor.
      for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
      ::close(signal_pipe[0]);
      ::close(signal_pipe[1]);
      signal_pipe[0] = signal_pipe[1] = -1;
    }
#endif
    // The QApplication goes last, after every object that needs it; notifier_ is its child and
    // goes with it.
    app_.reset();
  }

 protected:
  std::filesystem::path local_data_folder_impl() const override {
    // An empty location from Qt becomes an empty path here, where system_directory_impl gives
    // nullopt instead.
    return path_of(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  }

  std::optional<std::filesystem::path> system_directory_impl(SystemDirectory which) const override {
    // Qt gives an empty string for a location it has none for; that becomes nullopt.
    auto location = [](QStandardPaths::StandardLocation l) -> std::optional<std::filesystem::path> {
      const QString path = QStandardPaths::writableLocation(l);
      if (path.isEmpty()) return std::nullopt;
      return path_of(path);
    };
    switch (which) {
      case SystemDirectory::home: return location(QStandardPaths::HomeLocation);
      // data and local_data share the generic data location.
      case SystemDirectory::data:
      case SystemDirectory::local_data: return location(QStandardPaths::GenericDataLocation);
      case SystemDirectory::config: return location(QStandardPaths::GenericConfigLocation);
      case SystemDirectory::cache: return location(QStandardPaths::GenericCacheLocation);
      case SystemDirectory::temp: return location(QStandardPaths::TempLocation);
      case SystemDirectory::desktop: return location(QStandardPaths::DesktopLocation);
      case SystemDirectory::document: return location(QStandardPaths::DocumentsLocation);
      case SystemDirectory::download: return location(QStandardPaths::DownloadLocation);
      case SystemDirectory::picture: return location(QStandardPaths::PicturesLocation);
      case SystemDirectory::video: return location(QStandardPaths::MoviesLocation);
      case SystemDirectory::audio: return location(QStandardPaths::MusicLocation);
      case SystemDirectory::font: return location(QStandardPaths::FontsLocation);
      case SystemDirectory::runtime: return location(QStandardPaths::RuntimeLocation);
      case SystemDirectory::public_share: return location(QStandardPaths::PublicShareLocation);
      case SystemDirectory::templates: return location(QStandardPaths::TemplatesLocation);
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
  }

  std::filesystem::path engine_storage_folder_impl(const std::filesystem::path& data_folder) const override {
    // Where Chromium keeps the local storage of a profile's persistent storage path.
    return data_folder / "Local Storage" / "leveldb";
  }

  // The OS name is chosen at compile time; the Qt version is read from the running library.
  PlatformInfo platform_info_impl() const override {
#if defined(_WIN32)
    std::string os = "windows";
#elif defined(__APPLE__)
    std::string os = "macos";
#else
    std::string os = "linux";
#endif
    return {os, std::string("Qt ") + qVersion()};
  }

  Result<InstanceRole> claim_instance_impl(const InstanceOptions& options) override {
    // The Instance is kept so start_impl can listen on it and message_primary_impl can use it; the
    // claim's result is passed on unchanged.
    instance_ = std::make_unique<qt::Instance>(options);
    return instance_->claim();
  }

  Status message_primary_impl(std::string_view message) override {
    // Calling this before claim_instance_impl gives a failure, not a null dereference.
    if (!instance_) return failure("the program's instance was not claimed");
    return instance_->message_primary(message);
  }

  Status start_impl(const StartOptions& options) override {
    // The scheme is registered here because registration must come before the QApplication is
    // created below.
    qt::prefer_xwayland();

    QWebEngineUrlScheme scheme(QByteArray::fromStdString(options.origin.scheme));
    // Host syntax makes the engine read addresses as scheme, host and path, which
    // AssetSchemeHandler's host check relies on.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);

    program_name_ = options.application_name;
    // argv_ points into program_name_, which is declared before app_ and so outlives the
    // QApplication that keeps the pointer.
    argv_[0] = program_name_.data();
    QCoreApplication::setApplicationName(q(options.application_name));
    QCoreApplication::setOrganizationDomain(q(options.identifier));
    // The loop keeps running with no window open, e.g. with only a tray icon, until quit_impl ends
    // it.
    QApplication::setQuitOnLastWindowClosed(false);
    {
      // The toolkit and the engine see the program's name and nothing else
      // of the command line.
      qt::ToolkitStartGuard guard;
      app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    // The launcher entry is named by the identifier (com.norvane.tellora.desktop).
    QGuiApplication::setDesktopFileName(q(options.identifier));
    // Tray and menu events go to whatever handler the events table holds when they arrive, and are
    // dropped when it holds none.
    desktop_ = std::make_unique<qt::DesktopObjects>(
        [this](NativeId tray, const TrayEvent& event) {
          if (events().tray_event) events().tray_event(tray, event);
        },
        [this](NativeId item) {
          if (events().menu_event) events().menu_event(item);
        });
    // Parented to the application, so it is deleted along with app_.
    notifier_ = new qt::Notifier(app_.get());

    // A non-empty refusal text stops the start before any profile exists.
    if (std::string refusal = qt::engine_refusal(); !refusal.empty()) return failure(refusal);
    // The engine writes a page's local storage to disk five seconds after a
    // change by default; asked to, it writes after one. The storage journal
    // (storage_keeper.hpp) is what makes a change durable at once; this only
    // narrows the time in which the engine's own copy lags behind it.
    qt::add_engine_flag("--enable-aggressive-domstorage-flushing");
    const QString folder = q(options.data_folder.string());
    // mkpath succeeds when the folder already exists, so only a real failure stops the start.
    if (!QDir().mkpath(folder)) return failure("the data folder " + options.data_folder.string() + " cannot be created");
    {
      qt::EngineStartGuard guard;
      profile_ = new QWebEngineProfile(q(options.identifier));
    }
    profile_->setPersistentStoragePath(folder);
    profile_->setCachePath(QDir(folder).filePath(QStringLiteral("Cache")));
    // The handler is parented to the profile, so it lives exactly as long as the profile that uses
    // it.
    profile_->installUrlSchemeHandler(QByteArray::fromStdString(options.origin.scheme),
                                      new AssetSchemeHandler(q(options.origin.host), options.serve, profile_));
    qt::take_downloads(profile_);
    origin_ = options.origin;

    // A failed signal setup ends the start with that error.
    if (Status handled = handle_signals(); !handled) return handled;
    if (instance_) {
      Status listening = instance_->listen([this](const std::string& message) {
        if (events().instance_message) events().instance_message(message);
      });
      if (!listening) report_line(listening.error());  // this start runs on; only later starts are affected
    }
    return success();
  }

  int run_loop_impl() override {
    // A zero-length timer fires from inside the running loop, so the ready event comes only after
    // exec() has begun.
    QTimer::singleShot(0, app_.get(), [this] {
      guarded("the loop's ready event", [&] {
        if (events().ready) events().ready();
      });
    });
    return app_->exec();
  }

  Status quit_impl(int exit_code) override {
    if (!app_) return failure("the platform has not started");
    // exit() only asks the loop to return; exec() in run_loop_impl then returns this code.
    app_->exit(exit_code);
    return success();
  }

  void end_process_impl(int exit_code) override {
    // The clean-up of an ordinary end, then the end itself.
    desktop_.reset();
    windows_.clear();
    delete profile_;
    profile_ = nullptr;
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }

  Status post_impl(std::function<void()> task) override {
    if (!app_) return failure("the platform has not started");
    // Returns at once; the task runs later on the main thread, inside guarded.
    const bool posted = QMetaObject::invokeMethod(
        app_.get(), [task = std::move(task)] { guarded("a task on the main thread", task); }, Qt::QueuedConnection);
    if (!posted) return failure("the task could not be posted to the main thread");
    return success();
  }

  Status create_window_impl(const WindowOptions& options, const PageSetup& page) override {
    auto window = std::make_unique<qt::MainWindow>(
        options, page, origin_, profile_,
        [this](const std::string& label, WindowEvent& event) {
          if (events().window_event) events().window_event(label, event);
        },
        [this](const Sender& sender, const std::string& message) {
          if (events().bridge_message) events().bridge_message(sender, message);
        },
        [this](const Sender& sender, const std::string& message) {
          if (events().storage_message) events().storage_message(sender, message);
        });
    // Windows are owned by the map under their label, which is how find() reaches them.
    windows_.emplace(options.label, std::move(window));
    return success();
  }

  Status request_impl(std::string_view label, WindowRequest request) override {
    qt::MainWindow* w = find(label);
    if (!w) return failure("window " + std::string(label) + " not found");
    switch (request) {
      case WindowRequest::show: w->show_window(); break;
      case WindowRequest::hide: w->hide(); break;
      case WindowRequest::set_focus:
        // Raising before activating brings the window to the front before keyboard focus is asked
        // for.
        w->raise();
        w->activateWindow();
        break;
      case WindowRequest::minimize: w->showMinimized(); break;
      case WindowRequest::close: w->close(); break;
      case WindowRequest::start_dragging:
        // The move is handed to the window system; with no native window, or no support for it,
        // the request fails.
        if (!w->windowHandle() || !w->windowHandle()->startSystemMove())
          return failure("window " + std::string(label) + ": the window system does not move it");
        break;
      case WindowRequest::toggle_maximize:
        if (w->isMaximized())
          w->showNormal();
        else
          w->showMaximized();
        break;
    }
    return success();
  }

  Result<WindowSnapshot> snapshot_impl(std::string_view label) override {
    qt::MainWindow* w = find(label);
    if (!w) return failure("window " + std::string(label) + " not found");
    // Qt geometry is in logical pixels; each value below is multiplied by this window's ratio to
    // give physical pixels.
    const double scale = w->devicePixelRatioF();
    const Qt::WindowFlags flags = w->windowFlags();
    WindowSnapshot s;
    s.title = w->windowTitle().toStdString();
    // geometry() is the client area and frameGeometry() includes the decorations, which gives the
    // inner and outer values.
    s.inner_position = physical(w->geometry().topLeft(), scale);
    s.inner_size = physical(w->size(), scale);
    s.outer_position = physical(w->frameGeometry().topLeft(), scale);
    s.outer_size = physical(w->frameGeometry().size(), scale);
    s.scale_factor = scale;
    s.visible = w->isVisible();
    s.minimized = w->isMinimized();
    s.maximized = w->isMaximized();
    s.fullscreen = w->isFullScreen();
    s.focused = w->isActiveWindow();
    s.enabled = w->isEnabled();
    s.decorated = !flags.testFlag(Qt::FramelessWindowHint);
    // A window counts as resizable unless its minimum and maximum sizes are equal.
    s.resizable = w->minimumSize() != w->maximumSize();
    s.maximizable = flags.testFlag(Qt::WindowMaximizeButtonHint);
    s.minimizable = flags.testFlag(Qt::WindowMinimizeButtonHint);
    s.closable = flags.testFlag(Qt::WindowCloseButtonHint);
    s.always_on_top = flags.testFlag(Qt::WindowStaysOnTopHint);
    // The theme is read from the palette's window colour: lightness below 128 of 255 counts as
    // dark.
    s.theme = w->palette().color(QPalette::Window).lightness() < 128 ? Theme::dark : Theme::light;
    if (QScreen* screen = w->screen()) s.monitor = screen->name().toStdString();
    return s;
  }

  Result<std::vector<Monitor>> monitors_impl() override {
    std::vector<Monitor> out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
      // Each screen is converted with its own ratio, so monitors of different scales each report
      // in their own physical units.
      const double scale = screen->devicePixelRatio();
      Monitor m;
      m.name = screen->name().toStdString();
      m.position = physical(screen->geometry().topLeft(), scale);
      m.size = physical(screen->geometry().size(), scale);
      m.work_area_position = physical(screen->availableGeometry().topLeft(), scale);
      m.work_area_size = physical(screen->availableGeometry().size(), scale);
      m.scale_factor = scale;
      m.primary = screen == primary;
      out.push_back(std::move(m));
    }
    return out;
  }

  Result<PhysicalPosition> cursor_position_impl() override {
    const QPoint at = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(at);
    // A point on no screen takes the primary screen's scale, and a scale of 1 when there is no
    // screen at all.
    if (!screen) screen = QGuiApplication::primaryScreen();
    return physical(at, screen ? screen->devicePixelRatio() : 1.0);
  }

  Status deliver_impl(std::string_view webview_label, const std::string& message, PageChannel channel) override {
    qt::MainWindow* w = find(webview_label);
    if (!w) return failure("web view " + std::string(webview_label) + " not found");
    w->deliver(QString::fromStdString(message), channel);
    return success();
  }

  Status set_page_script_impl(std::string_view webview_label, const PageScript& script) override {
    qt::MainWindow* w = find(webview_label);
    if (!w) return failure("web view " + std::string(webview_label) + " not found");
    w->set_script(q(script.name), q(script.source));
    return success();
  }

  // ---- menus, items, icons and the desktop services ---------------------------
  Result<NativeId> create_menu_item_impl(const MenuItemSpec& spec) override { return desktop().create_item(spec); }
  Status update_menu_item_impl(NativeId item, const MenuItemSpec& spec) override {
    return desktop().update_item(item, spec);
  }
  Result<NativeId> create_menu_impl() override { return desktop().create_menu(); }
  Status set_menu_items_impl(NativeId menu, const std::vector<NativeId>& items) override {
    return desktop().set_items(menu, items);
  }
  Result<NativeId> create_tray_impl(const TraySpec& spec) override { return desktop().create_tray(spec); }
  Status update_tray_impl(NativeId tray, const TraySpec& spec) override { return desktop().update_tray(tray, spec); }
  Status destroy_impl(NativeId object) override { return desktop().destroy(object); }

  Status popup_menu_impl(NativeId menu, std::string_view window_label, std::optional<PhysicalPosition> at) override {
    qt::MainWindow* w = find(window_label);
    if (!w) return failure("window " + std::string(window_label) + " not found");
    std::optional<QPoint> global;
    if (at) {
      const double scale = w->devicePixelRatioF();
      // The physical position is divided by the window's ratio to get logical pixels before it is
      // mapped; e.g. 300 at ratio 1.5 becomes 200.
      global = w->mapToGlobal(QPoint(static_cast<int>(std::lround(static_cast<double>(at->x) / scale)),
                                     static_cast<int>(std::lround(static_cast<double>(at->y) / scale))));
    }
    return desktop().popup(menu, global);
  }

  void notify_impl(const DesktopNotification& notification, std::function<void(Status)> done) override {
    // With no notifier yet, done is called at once with the failure.
    if (!notifier_) return done(failure("the platform has not started"));
    notifier_->notify(notification, std::move(done));
  }

  Status open_url_impl(std::string_view url) override {
    // StrictMode makes malformed input invalid, so it is refused rather than quietly corrected.
    const QUrl address = QUrl::fromEncoded(QByteArray(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!address.isValid()) return failure(std::string(url) + " is not an address");
    if (!QDesktopServices::openUrl(address)) return failure("the system found no program to open " + std::string(url));
    return success();
  }

  Result<Image> decode_image_impl(std::span<const std::uint8_t> bytes) const override {
    QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    if (image.isNull()) return failure("the bytes are not an image file this system reads");
    // After conversion each pixel is four bytes in R, G, B, A order, whatever the source format
    // was.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    const auto width = static_cast<std::size_t>(image.width());
    const auto height = static_cast<std::size_t>(image.height());
    std::vector<std::uint8_t> rgba(width * height * 4);
    // Copied row by row through constScanLine, so the result is packed at width × 4 bytes per row
    // whatever the image's row stride.
    for (std::size_t row = 0; row < height; ++row)
      std::memcpy(rgba.data() + row * width * 4, image.constScanLine(static_cast<int>(row)), width * 4);
    return checked_image(std::move(rgba), width, height);
  }

  Result<std::unique_ptr<LogonStart>> logon_start_impl(LogonEntry entry) override {
    return system_logon_start(std::move(entry));
  }

 private:
  qt::DesktopObjects& desktop() {
    // Desktop calls made before start_impl throw Error rather than return a failure.
    if (!desktop_) throw Error("the platform has not started");
    return *desktop_;
  }

  qt::MainWindow* find(std::string_view label) const {
    // std::less<> lets a string_view be looked up without building a std::string.
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  Status handle_signals() {
#if defined(__unix__)
    // SOCK_CLOEXEC keeps both ends out of any child process the program starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
      return failure("the signal handlers cannot be installed");
    signals_ = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(signals_.get(), &QSocketNotifier::activated, app_.get(), [this] {
      guarded("ending on a signal", [&] {
        char byte;
        // The byte is read so the notifier does not fire again for the same signal.
        [[maybe_unused]] auto got = ::read(signal_pipe[0], &byte, 1);
        (void)quit_impl(0);
      });
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them.
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
#endif
    return success();
  }

  // The toolkit gets the program's name alone (argc 1).
  std::string program_name_;
  // argc_ and argv_ are members because QApplication keeps references to them for its whole life;
  // argv_ ends with a null entry.
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QSocketNotifier> signals_;
  // Deleted by hand, in the destructor and in end_process_impl, so its order against windows_ and
  // app_ is explicit.
  QWebEngineProfile* profile_ = nullptr;
  AppOrigin origin_;
  std::unique_ptr<qt::Instance> instance_;
  // Keyed by window label; std::less<> allows lookups by string_view.
  std::map<std::string, std::unique_ptr<qt::MainWindow>, std::less<>> windows_;
  std::unique_ptr<qt::DesktopObjects> desktop_;
  qt::Notifier* notifier_ = nullptr;  // owned by the application object
};

}  // namespace

std::unique_ptr<Backend> make_qt_backend() { return std::make_unique<QtBackend>(); }

}  // namespace quillmark::shell
