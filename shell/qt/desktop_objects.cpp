/*
 * Builds and keeps the Qt menus, menu items and notification-area icons the core asks for, each
 * under a NativeId drawn from one counter shared by all three kinds, and reports chosen items and
 * icon activations through the two sinks given at construction. Objects refer to one another by
 * id: an item's submenu and an icon's context menu must already exist when applied, and destroying
 * a menu first detaches it from every item and icon showing it. Desktop notifications go over the
 * session D-Bus to the freedesktop notification service; the first one asks for the service's
 * capabilities to learn whether the body takes markup, and every answer reaches `done`
 * asynchronously.
 */
#include "desktop_objects.hpp"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cmath>

#include "guard.hpp"

namespace quillmark::shell::qt {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QIcon icon_of(const Image& image) {
  // QImage only wraps image.rgba here; the copy() below gives the pixmap its own pixels. The
  // stride is four bytes per pixel, e.g. 64 bytes a row for a 16-pixel-wide icon, computed in
  // qsizetype so a wide image does not overflow int.
  QImage pixels(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(pixels.copy()));
}

// The pointer, in physical pixels.
PhysicalPosition pointer() {
  // QCursor::pos() is in device-independent pixels; the scale of the screen under the pointer
  // turns it physical, e.g. (100, 50) at 1.5 gives (150, 75), and with no screen there it stays as
  // it is.
  const QPoint at = QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(at);
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  return {std::llround(at.x() * scale), std::llround(at.y() * scale)};
}

Failure unknown(std::string_view what, NativeId id) {
  return failure("no " + std::string(what) + " " + std::to_string(id));
}

}  // namespace

struct DesktopObjects::Tray {
  std::unique_ptr<QSystemTrayIcon> icon;
  TraySpec spec;
};

DesktopObjects::DesktopObjects(TraySink trays, ItemSink items)
    : tray_sink_(std::move(trays)), item_sink_(std::move(items)) {}

DesktopObjects::~DesktopObjects() {
  // Icons are hidden before they are destroyed, and actions are cut from their submenus before
  // menus_ is cleared, so no action is left pointing at a deleted menu.
  for (auto& [id, tray] : trays_) tray->icon->hide();
  trays_.clear();
  for (auto& [id, item] : items_) item->setMenu(nullptr);
  items_.clear();
  menus_.clear();
}

Status DesktopObjects::apply(QAction& action, const MenuItemSpec& spec) {
  // The submenu id is checked before the action is touched, so an unknown id fails with the action
  // unchanged; otherwise every property is set anew, so an update replaces all of the item's look.
  QMenu* submenu = nullptr;
  if (spec.submenu) {
    auto it = menus_.find(*spec.submenu);
    if (it == menus_.end()) return unknown("menu", *spec.submenu);
    submenu = it->second.get();
  }
  action.setText(q(spec.text));
  action.setEnabled(spec.enabled);
  action.setSeparator(spec.kind == MenuItemSpec::Kind::separator);
  action.setCheckable(spec.kind == MenuItemSpec::Kind::check);
  if (spec.kind == MenuItemSpec::Kind::check) action.setChecked(spec.checked);
  action.setShortcut(QKeySequence(q(spec.accelerator)));
  action.setIcon(spec.icon ? icon_of(*spec.icon) : QIcon());
  action.setMenu(submenu);
  return success();
}

Result<NativeId> DesktopObjects::create_item(const MenuItemSpec& spec) {
  // The id is drawn only after apply() succeeds, so a refused item consumes no id; the action has
  // no Qt parent and is owned by items_.
  auto action = std::make_unique<QAction>();
  if (Status applied = apply(*action, spec); !applied) return applied.failure();
  const NativeId id = next_++;
  // Capturing `this` holds because the action, and so the connection, lives no longer than items_.
  QObject::connect(action.get(), &QAction::triggered, [this, id] {
    guarded("a chosen menu item", [&] { item_sink_(id); });
  });
  items_.emplace(id, std::move(action));
  return id;
}

Status DesktopObjects::update_item(NativeId item, const MenuItemSpec& spec) {
  auto it = items_.find(item);
  if (it == items_.end()) return unknown("menu item", item);
  return apply(*it->second, spec);
}

Result<NativeId> DesktopObjects::create_menu() {
  const NativeId id = next_++;
  menus_.emplace(id, std::make_unique<QMenu>());
  return id;
}

Status DesktopObjects::set_items(NativeId menu, const std::vector<NativeId>& items) {
  auto it = menus_.find(menu);
  if (it == menus_.end()) return unknown("menu", menu);
  // Every id is resolved before the menu is cleared, so one unknown item leaves the menu as it
  // was.
  QList<QAction*> actions;
  for (NativeId item : items) {
    auto found = items_.find(item);
    if (found == items_.end()) return unknown("menu item", item);
    actions.push_back(found->second.get());
  }
  // The menu owns none of its items: clear() only takes them out.
  it->second->clear();
  it->second->addActions(actions);
  return success();
}

Status DesktopObjects::apply(Tray& tray, const TraySpec& spec) {
  // As with items, an unknown menu id fails before the icon is changed.
  QMenu* menu = nullptr;
  if (spec.menu) {
    auto it = menus_.find(*spec.menu);
    if (it == menus_.end()) return unknown("menu", *spec.menu);
    menu = it->second.get();
  }
  tray.icon->setIcon(icon_of(spec.icon));
  tray.icon->setToolTip(q(spec.tooltip));
  if (tray.icon->contextMenu() != menu) tray.icon->setContextMenu(menu);
  tray.spec = spec;
  // Without a notification area the icon waits: the platform shows it when one comes.
  tray.icon->setVisible(spec.visible);
  return success();
}

Result<NativeId> DesktopObjects::create_tray(const TraySpec& spec) {
  // The id is drawn and the signal connected before apply(); a refused icon is discarded and its
  // id is not reused.
  auto tray = std::make_unique<Tray>();
  tray->icon = std::make_unique<QSystemTrayIcon>();
  const NativeId id = next_++;
  QObject::connect(tray->icon.get(), &QSystemTrayIcon::activated,
                   [this, id](QSystemTrayIcon::ActivationReason reason) { activated(id, static_cast<int>(reason)); });
  if (Status applied = apply(*tray, spec); !applied) return applied.failure();
  trays_.emplace(id, std::move(tray));
  return id;
}

Status DesktopObjects::update_tray(NativeId tray, const TraySpec& spec) {
  auto it = trays_.find(tray);
  if (it == trays_.end()) return unknown("notification-area icon", tray);
  return apply(*it->second, spec);
}

Status DesktopObjects::destroy(NativeId object) {
  // Ids are unique across trays, items and menus, so the first table that holds the id decides
  // what is destroyed.
  if (auto tray = trays_.find(object); tray != trays_.end()) {
    tray->second->icon->hide();
    trays_.erase(tray);
    return success();
  }
  if (auto item = items_.find(object); item != items_.end()) {
    items_.erase(item);  // a deleted action leaves every menu it was in
    return success();
  }
  if (auto menu = menus_.find(object); menu != menus_.end()) {
    // Items and icons still showing the menu are detached first; the stored spec drops the menu
    // too, so it matches the icon and a left click finds no menu to pop up.
    QMenu* gone = menu->second.get();
    for (auto& [id, item] : items_)
      if (item->menu() == gone) item->setMenu(nullptr);
    for (auto& [id, tray] : trays_)
      if (tray->icon->contextMenu() == gone) {
        tray->icon->setContextMenu(nullptr);
        tray->spec.menu.reset();
      }
    menus_.erase(menu);
    return success();
  }
  return unknown("menu, menu item or icon", object);
}

Status DesktopObjects::popup(NativeId menu, std::optional<QPoint> at) {
  auto it = menus_.find(menu);
  if (it == menus_.end()) return unknown("menu", menu);
  // Without a point the menu opens at the pointer, in device-independent pixels as QMenu::popup
  // takes them.
  it->second->popup(at.value_or(QCursor::pos()));
  return success();
}

void DesktopObjects::activated(NativeId id, int reason) {
  guarded("an event of a notification-area icon", [&] {
    TrayEvent event;
    event.position = pointer();
    // A left click is reported as the button coming up and also pops the context menu when the
    // spec asks for that; the context click is reported as right button down; any other reason
    // sends nothing.
    switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
      case QSystemTrayIcon::Trigger:
        event.kind = TrayEvent::Kind::click;
        event.button = TrayEvent::Button::left;
        event.state = TrayEvent::ButtonState::up;
        if (auto tray = trays_.find(id); tray != trays_.end() && tray->second->spec.menu_on_left_click) {
          if (QMenu* menu = tray->second->icon->contextMenu()) menu->popup(QCursor::pos());
        }
        break;
      case QSystemTrayIcon::DoubleClick:
        event.kind = TrayEvent::Kind::double_click;
        event.button = TrayEvent::Button::left;
        break;
      case QSystemTrayIcon::MiddleClick:
        event.kind = TrayEvent::Kind::click;
        event.button = TrayEvent::Button::middle;
        event.state = TrayEvent::ButtonState::up;
        break;
      case QSystemTrayIcon::Context:
        event.kind = TrayEvent::Kind::click;
        event.button = TrayEvent::Button::right;
        event.state = TrayEvent::ButtonState::down;
        break;
      default:
        return;
    }
    tray_sink_(id, event);
  });
}

// ---- notifications ------------------------------------------------------------------

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Timeout for each D-Bus call to the service, in milliseconds.
constexpr int kTimeoutMs = 25000;

// Used only when the service takes body markup: &, < and > become entities, e.g. "a<b" is sent as
// "a&lt;b".
QString escaped_markup(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c == u'&') out += QStringLiteral("&amp;");
    else if (c == u'<') out += QStringLiteral("&lt;");
    else if (c == u'>') out += QStringLiteral("&gt;");
    else out += c;
  }
  return out;
}

Failure notification_failure(const QDBusError& error) {
  const std::string detail = " (" + error.name().toStdString() + ": " + error.message().toStdString() + ")";
  // Errors meaning no one answered on the bus are told apart from a refusal by the service; both
  // carry the D-Bus error name and message.
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::Timeout:
      return failure("no desktop notification service answers on the session bus" + detail);
    default:
      return failure("the desktop notification service refused the notification" + detail);
  }
}

// Runs `then` with the reply of `message`, once it has come.
void call(const QDBusMessage& message, QObject* parent, std::function<void(const QDBusMessage&)> then) {
  // The watcher is a child of `parent` and deletes itself once the reply has come, so an
  // unanswered call is cleaned up with `parent`.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, kTimeoutMs), parent);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, parent, [watcher, then = std::move(then)] {
    watcher->deleteLater();
    guarded("an answer of the notification service", [&] { then(watcher->reply()); });
  });
}

}  // namespace

Notifier::Notifier(QObject* parent) : QObject(parent) {}

void Notifier::notify(const DesktopNotification& notification, std::function<void(Status)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus `done` fails at once, before any call is made.
  if (!bus.isConnected()) return done(failure("no session bus to send desktop notifications: " +
                                              bus.lastError().message().toStdString()));
  // body_markup_ caches the service's capability; while it is empty each notification asks
  // GetCapabilities first, and a failed ask leaves it empty, so the next one asks again.
  if (body_markup_) return send(notification, std::move(done));
  const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  call(ask, this, [this, notification, done = std::move(done)](const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) return done(notification_failure(QDBusError(reply)));
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    body_markup_ = capabilities.contains(QStringLiteral("body-markup"));
    send(notification, done);
  });
}

void Notifier::send(const DesktopNotification& notification, std::function<void(Status)> done) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  const QString identity = q(notification.app_identity);
  const QString body = q(notification.body);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), identity);
  // Notify's arguments in the order the freedesktop specification lays down: application name, 0
  // to replace no earlier notification, no icon, summary, body, no actions, hints naming the
  // desktop entry, and -1 to let the server choose how long it shows.
  message << identity << 0u << QString() << q(notification.title) << (*body_markup_ ? escaped_markup(body) : body)
          << QStringList() << hints << -1;
  call(message, this, [done = std::move(done)](const QDBusMessage& reply) {
    // Only an error reply fails; the id the service returns is not used.
    if (reply.type() == QDBusMessage::ErrorMessage) return done(notification_failure(QDBusError(reply)));
    done(success());
  });
}

}  // namespace quillmark::shell::qt
