// The page's resource table, the native objects' listeners, and the small
// helpers of the desktop value types.
#include "quillmark/shell/resources.hpp"

namespace quillmark::shell {

// ---- values ---------------------------------------------------------------------

Result<Image> checked_image(std::vector<std::uint8_t> rgba, std::uint64_t width, std::uint64_t height) {
  // The bounds are checked before the size, so the product below stays small: at most 4096 × 4096
  // × 4 = 67,108,864 bytes, which cannot overflow a 64-bit value.
  constexpr std::uint64_t kLargest = 4096;
  if (width == 0 || height == 0 || width > kLargest || height > kLargest)
    return failure("an image is 1 to 4096 pixels wide and high, not " + std::to_string(width) + " by " +
                   std::to_string(height));
  if (rgba.size() != width * height * 4)
    return failure("an image of " + std::to_string(width) + " by " + std::to_string(height) + " pixels has " +
                   std::to_string(width * height * 4) + " bytes of RGBA, not " + std::to_string(rgba.size()));
  // Both sides are at most 4096 here, so the narrowing casts keep the exact values.
  return Image{std::move(rgba), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Json tray_event_json(std::string_view tray_id, const TrayEvent& event) {
  // Both tables are indexed by the enum's integer value, so the order of these names has to follow
  // the order of the enumerators of TrayEvent::Kind and its button type.
  static constexpr const char* kKinds[] = {"Click", "DoubleClick", "Enter", "Move", "Leave"};
  static constexpr const char* kButtons[] = {"Left", "Right", "Middle"};
  Json json = {{"type", kKinds[static_cast<int>(event.kind)]},
               {"id", tray_id},
               {"position", {{"x", event.position.x}, {"y", event.position.y}}}};
  // Only click and double-click events carry a button; only a click also carries its button state,
  // as "Down" or "Up".
  if (event.kind == TrayEvent::Kind::click || event.kind == TrayEvent::Kind::double_click)
    json["button"] = kButtons[static_cast<int>(event.button)];
  if (event.kind == TrayEvent::Kind::click)
    json["buttonState"] = event.state == TrayEvent::ButtonState::down ? "Down" : "Up";
  return json;
}

// ---- resource table ---------------------------------------------------------------

Rid ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Ids come from a counter that is read and incremented under the lock, so two concurrent adds
  // never receive the same id.
  const Rid rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

// Returns a shared copy of the pointer, so the resource stays alive for the caller even if it is
// taken or cleared meanwhile; nullptr for an unknown id.
std::shared_ptr<Resource> ResourceTable::get(Rid rid) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

// Removes the entry and hands the table's reference to the caller; an unknown or already taken id
// gives nullptr.
std::shared_ptr<Resource> ResourceTable::take(Rid rid) {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  if (it == resources_.end()) return nullptr;
  auto resource = std::move(it->second);
  resources_.erase(it);
  return resource;
}

void ResourceTable::clear() {
  std::map<Rid, std::shared_ptr<Resource>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(resources_);
  }
  // Destroyed here, outside the lock: a resource's end may reach the table.
}

// ---- listeners -----------------------------------------------------------------------

void NativeEvents::listen_tray(NativeId tray, std::function<void(const TrayEvent&)> listener) {
  std::lock_guard lock(mutex_);
  // A second listener for the same tray replaces the first.
  trays_[tray] = std::move(listener);
}

void NativeEvents::listen_item(NativeId item, std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  items_[item] = std::move(listener);
}

// Removes the object from both maps, since trays and menu items share one NativeId space here.
void NativeEvents::forget(NativeId object) {
  std::lock_guard lock(mutex_);
  trays_.erase(object);
  items_.erase(object);
}

bool NativeEvents::tray_event(NativeId tray, const TrayEvent& event) const {
  std::function<void(const TrayEvent&)> listener;
  {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(tray);
    if (it == trays_.end()) return false;
    // The listener is copied under the lock and called after the lock is released, so a listener
    // that registers or forgets listeners does not run while the lock is held. Returns false when
    // nothing listens to that tray.
    listener = it->second;
  }
  listener(event);
  return true;
}

bool NativeEvents::item_chosen(NativeId item) const {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(item);
    if (it == items_.end()) return false;
    listener = it->second;
  }
  // Called outside the lock, as in tray_event; false means no listener was registered for the
  // item.
  listener();
  return true;
}

}  // namespace quillmark::shell
