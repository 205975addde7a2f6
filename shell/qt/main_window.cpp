/*
 * Builds one program window: a top-level widget whose only child is a web view, with a Page
 * subclass that routes file choosers and access requests through a single FileChooser. The
 * constructor sets the window's flags, size and icon from the options. It installs the web-channel
 * client and the program's scripts to run at document creation, and registers the bridge and
 * storage endpoints on one channel. It then places the window, loads the start URL and shows it.
 * Focus changes and close requests go to the event sink under the window's label; a close that a
 * handler prevents is ignored. When zoom hotkeys are off, an event filter on the view and its
 * direct children swallows Ctrl+wheel.
 */
#include "main_window.hpp"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cmath>

#include "bridge_endpoint.hpp"
#include "guard.hpp"
#include "printing.hpp"
#include "quillmark/error.hpp"

namespace quillmark::shell::qt {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Rounds to the nearest whole pixel: 799.5 becomes 800, and 799.4 becomes 799.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// The page's QWebChannel client, from Qt's own resources.
QString web_channel_script() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // Throws, so the window is never built with a page that lacks its transport.
  if (!file.open(QIODevice::ReadOnly)) throw Error("the web channel's page script is missing from Qt's resources");
  return QString::fromUtf8(file.readAll());
}

void add_script(QWebEnginePage* page, const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  // Runs before the page's own scripts on every load, in the world the page's code uses, and in
  // the top frame only.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
}

// Each option adds one hint. For example, decorations off with closable on gives a frameless
// window that still has the close-button hint.
Qt::WindowFlags flags_for(const WindowOptions& o) {
  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (!o.decorations) flags |= Qt::FramelessWindowHint;
  if (o.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  if (o.maximizable) flags |= Qt::WindowMaximizeButtonHint;
  if (o.closable) flags |= Qt::WindowCloseButtonHint;
  if (o.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (o.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
  if (!o.shadow) flags |= Qt::NoDropShadowWindowHint;
  return flags;
}

}  // namespace

Page::Page(QWebEngineProfile* profile, QWidget* view) : QWebEnginePage(profile, view), view_(view) {
  // Access requests are answered by the same FileChooser that ran the dialogs, so they are checked
  // against its last choices.
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this, [this](QWebEngineFileSystemAccessRequest request) {
    guarded("a page's file access request", [&] { files_.answer(request); });
  });
}

QStringList Page::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                              const QStringList& accepted_mime_types) {
  QStringList chosen;
  // If choose throws, `chosen` stays empty and the page gets no files.
  guarded("a page's file dialog", [&] { chosen = files_.choose(view_, mode, old_files, accepted_mime_types); });
  return chosen;
}

MainWindow::MainWindow(const WindowOptions& o, const PageSetup& setup, const AppOrigin& origin,
                       QWebEngineProfile* profile, EventSink events, MessageSink bridge_messages,
                       MessageSink storage_messages)
    : QWidget(nullptr, flags_for(o)), label_(o.label), zoom_hotkeys_(o.zoom_hotkeys), events_(std::move(events)) {
  setWindowTitle(q(o.title));
  if (o.icon && o.icon->width > 0 && o.icon->height > 0) {
    // QImage wraps the caller's buffer without copying it; each row is width*4 bytes. copy() makes
    // the icon own its pixels.
    QImage image(o.icon->rgba.data(), static_cast<int>(o.icon->width), static_cast<int>(o.icon->height),
                 static_cast<qsizetype>(o.icon->width) * 4, QImage::Format_RGBA8888);
    setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
  }
  if (o.transparent) setAttribute(Qt::WA_TranslucentBackground);

  const QSize inner(pixels(o.inner_width), pixels(o.inner_height));
  if (!o.resizable) {
    setFixedSize(inner);
  } else {
    resize(inner);
    // A bound left unset on one axis becomes 0 for the minimum, or QWIDGETSIZE_MAX for the
    // maximum.
    if (o.min_width || o.min_height) setMinimumSize(pixels(o.min_width.value_or(0)), pixels(o.min_height.value_or(0)));
    if (o.max_width || o.max_height)
      setMaximumSize(o.max_width ? pixels(*o.max_width) : QWIDGETSIZE_MAX,
                     o.max_height ? pixels(*o.max_height) : QWIDGETSIZE_MAX);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  layout->addWidget(view_);
  // The engine's input widget is a child the view makes later; the filter
  // follows it there (see eventFilter).
  view_->installEventFilter(this);
  page_ = new Page(profile, view_);
  view_->setPage(page_);
  if (o.transparent) page_->setBackgroundColor(Qt::transparent);

  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, o.javascript);
  // A file or link dropped on the window never navigates the page away.
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

  // The transport first, then the program's scripts in their order.
  add_script(page_, QStringLiteral("qwebchannel"), web_channel_script());
  for (const PageScript& script : setup.scripts) add_script(page_, q(script.name), q(script.source));

  auto* channel = new QWebChannel(page_);
  // Builds a QString handler bound to one sink; the bridge endpoint and the storage endpoint each
  // get their own.
  auto receiver = [this](MessageSink sink) {
    return [this, sink = std::move(sink)](const QString& text) {
      // The sender is this page as it is now: its address may have changed
      // since it was loaded.
      Sender sender{label_, label_, page_->url().toString(QUrl::FullyEncoded).toStdString()};
      sink(sender, text.toStdString());
    };
  };
  endpoint_ = new BridgeEndpoint(receiver(std::move(bridge_messages)), channel);
  channel->registerObject(QStringLiteral("bridge"), endpoint_);
  storage_ = new BridgeEndpoint(receiver(std::move(storage_messages)), channel);
  channel->registerObject(QStringLiteral("storage"), storage_);
  page_->setWebChannel(channel, QWebEngineScript::MainWorld);
  // Only pages that the program prints get a printer.
  if (setup.printing) new PagePrinter(page_, this, origin, *setup.printing, setup.print_gate);

  // Place it: centred on the primary screen, or where the options say.
  winId();  // the native window exists from now on, shown or not
  // Centring uses the size that was set above, so the size must be set first.
  if (o.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // For example, an available area of 0,0 1920x1040 and a window of 800x600 gives move(560,
      // 220).
      move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
  } else if (o.x && o.y) {
    move(pixels(*o.x), pixels(*o.y));
  }

  // Loaded only after the scripts and the channel are in place, so the first document already gets
  // them.
  page_->load(QUrl(q(setup.start_url)));
  if (o.maximized) setWindowState(windowState() | Qt::WindowMaximized);
  if (o.fullscreen) setWindowState(windowState() | Qt::WindowFullScreen);
  if (o.visible) {
    show();
    if (o.focus) activateWindow();
  }
}

MainWindow::~MainWindow() {
  // The page goes before anything else of the window.
  delete page_;
  // Nulled so that nothing running later in teardown reaches the deleted page.
  page_ = nullptr;
}

void MainWindow::deliver(const QString& message, PageChannel channel) {
  // The storage channel goes to the storage endpoint; every other channel goes to the bridge
  // endpoint.
  emit(channel == PageChannel::storage ? storage_ : endpoint_)->message(message);
}

void MainWindow::set_script(const QString& name, const QString& source) {
  QWebEngineScriptCollection& scripts = page_->scripts();
  // Removes every script with that name first; the change applies from the next document on.
  for (const QWebEngineScript& old : scripts.find(name)) scripts.remove(old);
  add_script(page_, name, source);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Handlers may set close_prevented. If a handler throws, the flag keeps whatever value it had at
  // that moment.
  WindowEvent window_event{WindowEvent::Kind::close_requested};
  guarded("a window's close request", [&] { events_(label_, window_event); });
  if (window_event.close_prevented)
    event->ignore();
  else
    event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Follows only the direct children of the view, such as the input widget the engine adds later.
  if (event->type() == QEvent::ChildAdded && watched == view_) {
    if (QObject* child = static_cast<QChildEvent*>(event)->child()) child->installEventFilter(this);
  } else if (event->type() == QEvent::Wheel && !zoom_hotkeys_) {
    // Ctrl+wheel would zoom the page; the window keeps its zoom.
    if (static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const auto old_state = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    // Marks a window that left the minimized state through the system rather than through
    // show_window.
    if (old_state.testFlag(Qt::WindowMinimized) && !isMinimized()) restored_by_system_ = true;
  }
  QWidget::changeEvent(event);
}

void MainWindow::show_window() {
  QWindow* native = windowHandle();
  // Applies only on X11 (the xcb platform), and only to a window that is hidden at the moment.
  if (restored_by_system_ && !isVisible() && native && QGuiApplication::platformName() == QLatin1String("xcb")) {
    // The system restored this window after it was minimized, and it was
    // hidden since. Qt's X11 window still carries the "start iconic" hint of
    // the minimize and would come back minimized; passing through the
    // minimized state once more resets the hint before the window is mapped.
    native->setWindowStates(Qt::WindowMinimized);
    native->setWindowStates(Qt::WindowNoState);
  }
  // Cleared on every show, so the workaround runs at most once after each system restore.
  restored_by_system_ = false;
  show();
}

bool MainWindow::event(QEvent* event) {
  // Both activation and deactivation are reported, each as its own event.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    WindowEvent window_event{event->type() == QEvent::WindowActivate ? WindowEvent::Kind::focused
                                                                      : WindowEvent::Kind::unfocused};
    guarded("a window's focus change", [&] { events_(label_, window_event); });
  }
  return QWidget::event(event);
}

}  // namespace quillmark::shell::qt
