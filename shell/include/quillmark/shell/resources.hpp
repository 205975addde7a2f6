#pragma once
// The page's resource table, and who hears the events of native objects.
//
// Contract:
// - ResourceTable holds what pages made through bridge commands (images,
//   menus, menu items, notification-area icons) under resource ids (rids,
//   from 1, never reused). A page names them only by rid. The program's own
//   menu and icon are never in it, so no page command can reach or remove
//   them. Removing a rid drops the table's share; the object goes when
//   nothing else holds it (a menu still attached to an icon stays).
// - NativeEvents maps the NativeId of an icon or a menu item to the one
//   listener of its events. Dispatch calls the listener outside the lock.
// - Both are thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "quillmark/shell/desktop.hpp"

namespace quillmark::shell {

class Resource {
 public:
  virtual ~Resource() = default;
  // What the page calls this kind of resource, e.g. "Image", "Menu", "Tray".
  virtual std::string_view kind() const = 0;
};

using Rid = std::uint32_t;

class ResourceTable {
 public:
  Rid add(std::shared_ptr<Resource> resource);
  // The resource of that rid, or null.
  std::shared_ptr<Resource> get(Rid rid) const;
  template <class T>
  std::shared_ptr<T> get_as(Rid rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // The first resource of kind T for which `match` holds, with its rid.
  template <class T, class Match>
  std::pair<Rid, std::shared_ptr<T>> find(Match match) const {
    std::lock_guard lock(mutex_);
    for (const auto& [rid, resource] : resources_)
      if (auto typed = std::dynamic_pointer_cast<T>(resource); typed && match(*typed)) return {rid, typed};
    return {0, nullptr};
  }
  // Removes the rid; its resource, or null when there was none.
  std::shared_ptr<Resource> take(Rid rid);
  // Empties the table; what it held goes when its last holder lets go.
  void clear();

 private:
  mutable std::mutex mutex_;
  Rid next_ = 1;
  std::map<Rid, std::shared_ptr<Resource>> resources_;
};

class NativeEvents {
 public:
  void listen_tray(NativeId tray, std::function<void(const TrayEvent&)> listener);
  void listen_item(NativeId item, std::function<void()> listener);
  void forget(NativeId object);
  // Whether a listener took the event.
  bool tray_event(NativeId tray, const TrayEvent& event) const;
  bool item_chosen(NativeId item) const;

 private:
  mutable std::mutex mutex_;
  std::map<NativeId, std::function<void(const TrayEvent&)>> trays_;
  std::map<NativeId, std::function<void()>> items_;
};

}  // namespace quillmark::shell
