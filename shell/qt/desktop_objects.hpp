#pragma once
// The native menus, menu items and notification-area icons of the Qt
// backend (QMenu, QAction, QSystemTrayIcon), named by the NativeIds the seam
// hands out. Main thread only.
//
// How the icon's activations map to the seam's icon events. The Linux
// notification areas (StatusNotifierItem over D-Bus, or an XEmbed tray)
// report activations, not raw button presses:
//   Trigger (a left click, or the item's Activate)  -> click, left, up
//   DoubleClick                                     -> double click, left
//   MiddleClick (or SecondaryActivate)              -> click, middle, up
//   Context (the menu was asked for)                -> click, right, down
// A left press, a right release, the pointer entering, moving over or
// leaving the icon are never reported. With menu_on_left_click the menu also
// opens at the pointer on a left click (Trigger) where the toolkit draws the
// menu itself (an XEmbed tray); a StatusNotifierItem's menu is exported over
// D-Bus and drawn by the host, where it chooses.
#include <QObject>
#include <QPoint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "quillmark/shell/desktop.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace quillmark::shell::qt {

class DesktopObjects {
 public:
  using TraySink = std::function<void(NativeId tray, const TrayEvent& event)>;
  using ItemSink = std::function<void(NativeId item)>;

  DesktopObjects(TraySink trays, ItemSink items);
  DesktopObjects(const DesktopObjects&) = delete;
  DesktopObjects& operator=(const DesktopObjects&) = delete;
  // The icons leave the notification area first.
  ~DesktopObjects();

  Result<NativeId> create_item(const MenuItemSpec& spec);
  Status update_item(NativeId item, const MenuItemSpec& spec);
  Result<NativeId> create_menu();
  Status set_items(NativeId menu, const std::vector<NativeId>& items);
  Result<NativeId> create_tray(const TraySpec& spec);
  Status update_tray(NativeId tray, const TraySpec& spec);
  Status destroy(NativeId object);
  // Shows `menu` at `at` (global logical coordinates), or at the pointer.
  Status popup(NativeId menu, std::optional<QPoint> at);

 private:
  struct Tray;
  Status apply(QAction& action, const MenuItemSpec& spec);
  Status apply(Tray& tray, const TraySpec& spec);
  void activated(NativeId id, int reason);

  TraySink tray_sink_;
  ItemSink item_sink_;
  NativeId next_ = 1;
  std::map<NativeId, std::unique_ptr<QAction>> items_;
  std::map<NativeId, std::unique_ptr<QMenu>> menus_;
  std::map<NativeId, std::unique_ptr<Tray>> trays_;
};

// Desktop notifications through org.freedesktop.Notifications on the session
// bus, filed under the identity as app name and "desktop-entry" hint. The
// body is escaped for daemons that read it as markup, so it shows exactly as
// given. Main thread; `done` is called once, on the main thread.
class Notifier : public QObject {
  Q_OBJECT
 public:
  explicit Notifier(QObject* parent);
  void notify(const DesktopNotification& notification, std::function<void(Status)> done);

 private:
  void send(const DesktopNotification& notification, std::function<void(Status)> done);
  std::optional<bool> body_markup_;  // known once the service has answered
};

}  // namespace quillmark::shell::qt
