// The "image", "menu", "tray" and "resources" services. What a page makes
// lives in the application's resource table under a rid; menus, items and
// icons are native objects of the backend, changed through it. The
// program's own menu and icon are not in the table, so nothing here can
// reach them.
//
// Page objects as the commands see them:
//   image   {rgba, width, height} | the bytes of an image file | the rid of
//           an image; a text (a file path) is refused: the file scope admits
//           no path
//   menu    kinds "Menu", "Submenu", "MenuItem", "Check", "Icon",
//           "Predefined" (only the item "Separator"); an entry of a menu is
//           [rid, kind] or the options of a new item; a chosen item calls the
//           page's handler with the item's id
//   tray    an icon of the page's own, found by its id; its events call the
//           page's handler with {type, id, position, button, buttonState}
#include <atomic>
#include <limits>

#include "args.hpp"
#include "quillmark/shell/invoke.hpp"
#include "quillmark/shell/shell.hpp"
#include "service_table.hpp"

namespace quillmark::shell {
namespace {

// Every change of the pages' menus and icons holds this lock, so commands
// running side by side on the workers see whole changes. The main thread
// never takes it.
std::mutex& model_mutex() {
  // A function-local static is initialized once, even when several worker threads reach it first
  // at the same time.
  static std::mutex mutex;
  return mutex;
}

std::string generated_id(std::string_view prefix) {
  // One counter serves every prefix, so numbers are not per kind. For example,
  // generated_id("menu") then generated_id("item") give "menu-1" and "item-2". The atomic
  // increment keeps two workers from drawing the same number.
  static std::atomic<std::uint64_t> next{1};
  return std::string(prefix) + "-" + std::to_string(next++);
}

Failure command_failure(std::string_view command, const std::string& text) {
  // For example, command_failure("get", "no such entry") gives the text "command get: no such
  // entry".
  return failure("command " + std::string(command) + ": " + text);
}

// A native object of the backend, removed (and its listener forgotten) when
// its owner goes.
class NativeObject {
 public:
  // An id of 0 means nothing is owned, and the destructor then does nothing.
  NativeObject() = default;
  NativeObject(Application& app, NativeId id) : app_(&app), id_(id) {}
  // The moved-from object is left with id 0, so only one of the two ever destroys the native
  // object.
  NativeObject(NativeObject&& other) noexcept : app_(other.app_), id_(std::exchange(other.id_, 0)) {}
  NativeObject& operator=(NativeObject&& other) noexcept {
    // Swapping hands any native object the target held to other, which removes it when it goes. In
    // make_node the target starts empty, so the temporary removes nothing.
    std::swap(app_, other.app_);
    std::swap(id_, other.id_);
    return *this;
  }
  NativeObject(const NativeObject&) = delete;
  NativeObject& operator=(const NativeObject&) = delete;
  // The listener is forgotten before the object is destroyed, so no handler stays registered for
  // an id that the backend is removing. The result of destroy is ignored.
  ~NativeObject() {
    if (!id_) return;
    app_->native_events().forget(id_);
    (void)app_->backend().destroy(id_);  // after the loop has ended the backend removes it itself
  }
  NativeId id() const { return id_; }

 private:
  Application* app_ = nullptr;
  NativeId id_ = 0;
};

// ---- images -----------------------------------------------------------------------

class PageImage final : public Resource {
 public:
  explicit PageImage(Image pixels) : image(std::move(pixels)) {}
  std::string_view kind() const override { return "Image"; }
  // The pixels are const, so once an image is in the resource table it never changes; rgba and
  // size read it without taking model_mutex.
  const Image image;
};

Result<Rid> rid_argument(const Json& args, std::string_view command, std::string_view name = "rid") {
  auto rid = args::whole_number(args, command, name);
  if (!rid) return rid.failure();
  // Zero is refused. A value too large for Rid is refused as well, so the static_cast below never
  // truncates it.
  if (rid.value() == 0 || rid.value() > std::numeric_limits<Rid>::max())
    return args::bad_argument(command, name, "a resource id");
  return static_cast<Rid>(rid.value());
}

Result<std::vector<std::uint8_t>> byte_list(const Json& value, std::string_view command, std::string_view name) {
  if (!value.is_array()) return args::bad_argument(command, name, "a list of bytes");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const Json& b : value) {
    // Each element must be an unsigned JSON integer of at most 255. For example, [0, 255] is
    // accepted, while [256], [-1] or [1.5] are refused. An empty list gives an empty vector.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return args::bad_argument(command, name, "a list of bytes");
    bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return bytes;
}

Result<Image> raw_image(const Json& value, std::string_view command, std::string_view name) {
  // A missing "rgba" key becomes a JSON null, which byte_list refuses as not being a list of
  // bytes.
  auto rgba = byte_list(value.contains("rgba") ? value.at("rgba") : Json(), command, std::string(name) + ".rgba");
  if (!rgba) return rgba.failure();
  auto width = args::whole_number(value, command, "width");
  if (!width) return width.failure();
  auto height = args::whole_number(value, command, "height");
  if (!height) return height.failure();
  // checked_image receives the bytes and both dimensions; its error text becomes a command
  // failure.
  auto image = checked_image(std::move(rgba.value()), width.value(), height.value());
  if (!image) return command_failure(command, image.error());
  return image;
}

// An image argument in any of its forms.
Result<Image> image_argument(CommandCall& call, std::string_view command, std::string_view name, const Json& value) {
  if (value.is_number_unsigned()) {
    // A number is taken as the rid of an existing PageImage, and the stored pixels are copied into
    // the result. A rid of any other kind of resource, or of none, fails.
    auto image = call.app.resources().get_as<PageImage>(static_cast<Rid>(value.get<std::uint64_t>()));
    if (!image) return command_failure(command, "resource " + value.dump() + " is not an image");
    return image->image;
  }
  if (value.is_string()) return outside_file_scope(command, value.get<std::string>());
  // An array is read as the bytes of an encoded image file, and the backend decodes it.
  if (value.is_array()) {
    auto bytes = byte_list(value, command, name);
    if (!bytes) return bytes.failure();
    auto image = call.app.backend().decode_image(bytes.value());
    if (!image) return command_failure(command, image.error());
    return image;
  }
  if (value.is_object()) return raw_image(value, command, name);
  return args::bad_argument(command, name, "an image: a resource id, the bytes of an image file or {rgba, width, height}");
}

Result<Json> add_image(CommandCall& call, Result<Image> image) {
  if (!image) return image.failure();
  // The answer to the page is the new rid as a plain number.
  return Json(call.app.resources().add(std::make_shared<PageImage>(std::move(image.value()))));
}

Result<std::shared_ptr<PageImage>> image_of(CommandCall& call, std::string_view command) {
  auto rid = rid_argument(call.args, command);
  if (!rid) return rid.failure();
  auto image = call.app.resources().get_as<PageImage>(rid.value());
  if (!image) return command_failure(command, "resource " + std::to_string(rid.value()) + " is not an image");
  return image;
}

// ---- menus ----------------------------------------------------------------------------

class MenuNode final : public Resource {
 public:
  // The order of the enumerators must match kNames, because name_of indexes that array by the
  // enumerator's value.
  enum class Type : std::uint8_t { menu, submenu, item, check, icon, predefined };

  MenuNode(Type of, std::string named) : type(of), id(std::move(named)) {}
  std::string_view kind() const override { return name_of(type); }
  // A Submenu both holds items and is an item, so it passes both predicates; a Menu only holds
  // items.
  bool holds_items() const { return type == Type::menu || type == Type::submenu; }
  bool is_item() const { return type != Type::menu; }

  static std::string_view name_of(Type type) {
    static constexpr std::string_view kNames[] = {"Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"};
    return kNames[static_cast<int>(type)];
  }
  // A linear, case-sensitive search: "MenuItem" matches, "menuitem" gives nullopt.
  static std::optional<Type> type_named(std::string_view name) {
    for (Type type : {Type::menu, Type::submenu, Type::item, Type::check, Type::icon, Type::predefined})
      if (name_of(type) == name) return type;
    return std::nullopt;
  }

  const Type type;
  const std::string id;
  // Stays 0 until make_node adds the node to the resource table as its last step.
  Rid rid = 0;
  // The values last accepted by the backend. change_item replaces it only after the backend has
  // taken the new values.
  MenuItemSpec spec;
  // The item goes before its submenu (members end in reverse order).
  NativeObject menu;
  // The native entry that shows this node inside a parent menu. It is empty for a Menu, just as
  // menu is empty for nodes that hold no items.
  NativeObject item;
  // The shared pointers keep every entry alive while it is in this menu, even after the page
  // closes its rid.
  std::vector<std::shared_ptr<MenuNode>> children;
};

// For example, a plain item might give {"rid": 5, "id": "item-2", "kind": "MenuItem"}.
Json descriptor(const MenuNode& node) { return {{"rid", node.rid}, {"id", node.id}, {"kind", node.kind()}}; }

// The menu or item a command names by its rid (and, when given, its kind).
Result<std::shared_ptr<MenuNode>> node_of(CommandCall& call, std::string_view command) {
  auto rid = rid_argument(call.args, command);
  if (!rid) return rid.failure();
  auto node = call.app.resources().get_as<MenuNode>(rid.value());
  if (!node) return command_failure(command, "resource " + std::to_string(rid.value()) + " is not a menu or a menu item");
  auto kind = args::optional_text(call.args, command, "kind");
  if (!kind) return kind.failure();
  // When "kind" is given it must match exactly. For example, the rid of a Check asked for as
  // "MenuItem" fails, and the failure names both kinds.
  if (kind.value() && *kind.value() != node->kind())
    return command_failure(command, "resource " + std::to_string(rid.value()) + " is a " + std::string(node->kind()) +
                                        ", not a " + *kind.value());
  return node;
}

// A Menu or Submenu a command names.
Result<std::shared_ptr<MenuNode>> menu_of(CommandCall& call, std::string_view command) {
  auto node = node_of(call, command);
  if (!node) return node.failure();
  if (!node.value()->holds_items())
    return command_failure(command, "a " + std::string(node.value()->kind()) + " holds no items");
  return node;
}

// Carries the call, the command name used in error texts and the page's callback through the
// recursion of make_node and entries_of. Only "new" gives a handler; append, prepend and insert
// give none.
struct NodeMaker {
  CommandCall& call;
  std::string_view command;
  std::optional<std::uint64_t> handler;  // the page's callback for chosen items
};

// Declared ahead of its definition because make_node and entries_of call each other.
Result<std::vector<std::shared_ptr<MenuNode>>> entries_of(NodeMaker& maker, const Json& value);

Status set_children(CommandCall& call, std::string_view command, MenuNode& parent,
                    std::vector<std::shared_ptr<MenuNode>> children) {
  std::vector<NativeId> natives;
  for (const auto& child : children) {
    if (!child->is_item()) return command_failure(command, "a Menu cannot be an entry of another menu; a Submenu can");
    // A submenu may not hold itself, however deep.
    std::vector<const MenuNode*> open{child.get()};
    // A depth-first walk through the child and everything below it. For example, if submenu A
    // holds B, then appending A to B reaches B below A, which is the parent, and the append is
    // refused.
    while (!open.empty()) {
      const MenuNode* at = open.back();
      open.pop_back();
      if (at == &parent) return command_failure(command, "a submenu cannot hold itself");
      for (const auto& below : at->children) open.push_back(below.get());
    }
    // The backend lists children by the native id of their item, not by the id of their own menu.
    natives.push_back(child->item.id());
  }
  if (Status set = call.app.backend().set_menu_items(parent.menu.id(), natives); !set) return set;
  parent.children = std::move(children);
  return success();
}

// A new menu or item from its options; inline entries become nodes of their own.
Result<std::shared_ptr<MenuNode>> make_node(NodeMaker& maker, MenuNode::Type type, const Json& options) {
  using Type = MenuNode::Type;
  const std::string_view command = maker.command;
  if (!options.is_object()) return args::bad_argument(command, "options", "an object");
  auto id = args::optional_text(options, command, "id");
  if (!id) return id.failure();
  // The "menu" prefix is used only for a Menu; submenus and all other items get the "item" prefix.
  auto node = std::make_shared<MenuNode>(type, id.value().value_or(generated_id(type == Type::menu ? "menu" : "item")));
  Application& app = maker.call.app;

  if (node->holds_items()) {
    // The native menu is made before the item, so that a Submenu's spec can point to it further
    // down.
    auto native = app.backend().create_menu();
    if (!native) return native.failure();
    node->menu = NativeObject(app, native.value());
  }
  if (node->is_item()) {
    MenuItemSpec& spec = node->spec;
    auto text = args::optional_text(options, command, "text");
    if (!text) return text.failure();
    spec.text = text.value().value_or("");
    auto enabled = args::optional_boolean(options, command, "enabled");
    if (!enabled) return enabled.failure();
    spec.enabled = enabled.value().value_or(true);
    // Only these three types read "accelerator"; for other types the option is ignored.
    if (type == Type::item || type == Type::check || type == Type::icon) {
      auto accelerator = args::optional_text(options, command, "accelerator");
      if (!accelerator) return accelerator.failure();
      spec.accelerator = accelerator.value().value_or("");
    }
    if (type == Type::check) {
      auto checked = args::optional_boolean(options, command, "checked");
      if (!checked) return checked.failure();
      spec.kind = MenuItemSpec::Kind::check;
      spec.checked = checked.value().value_or(false);
    }
    if (type == Type::icon) {
      // A missing "icon" leaves spec.icon as it is by default; one that is present but invalid
      // fails the whole node.
      if (const Json* icon = args::find(options, "icon")) {
        auto image = image_argument(maker.call, command, "icon", *icon);
        if (!image) return image.failure();
        spec.icon = std::move(image.value());
      }
    }
    if (type == Type::predefined) {
      // "item" must be the string "Separator"; a missing key, another type or any other text is
      // refused.
      const Json* item = args::find(options, "item");
      if (!item || !item->is_string() || item->get<std::string>() != "Separator")
        return command_failure(command, "of the predefined menu items this program offers only \"Separator\"");
      spec.kind = MenuItemSpec::Kind::separator;
    }
    if (type == Type::submenu) {
      spec.kind = MenuItemSpec::Kind::submenu;
      spec.submenu = node->menu.id();
    }
    // The native item is created only once the spec is complete.
    auto native = app.backend().create_menu_item(spec);
    if (!native) return native.failure();
    node->item = NativeObject(app, native.value());
    // Predefined and Submenu items never get a listener. The callback receives the node's id as a
    // JSON string. The id and the web view label are captured by value, while app is captured by
    // reference.
    if (maker.handler && type != Type::predefined && type != Type::submenu) {
      app.native_events().listen_item(native.value(), [&app, webview = maker.call.sender.webview_label,
                                                       callback = *maker.handler, item_id = node->id] {
        (void)app.backend().deliver(webview, format_callback(callback, Json(item_id)));
      });
    }
  }
  if (node->holds_items()) {
    // Inline entries are made recursively with the same maker, so nested items share the page's
    // handler.
    if (const Json* items = args::find(options, "items")) {
      auto children = entries_of(maker, *items);
      if (!children) return children.failure();
      if (Status set = set_children(maker.call, command, *node, std::move(children.value())); !set) return set.failure();
    }
  }
  // Only a node whose every step succeeded gets a rid. From then on the table and any parent's
  // children share ownership of it.
  node->rid = app.resources().add(node);
  return node;
}

// The type of a new item given by its options alone.
MenuNode::Type inferred_type(const Json& options) {
  using Type = MenuNode::Type;
  // A known "kind" wins; an unknown one falls through to the key checks. For example, {"text":
  // "Open", "checked": true} becomes a Check, and {"kind": "Bogus", "icon": 3} becomes an Icon.
  // The order of the checks decides mixed options: one with both "items" and "checked" becomes a
  // Submenu.
  if (const Json* kind = args::find(options, "kind"); kind && kind->is_string())
    if (auto named = MenuNode::type_named(kind->get<std::string>())) return *named;
  if (options.contains("items")) return Type::submenu;
  if (options.contains("item")) return Type::predefined;
  if (options.contains("checked")) return Type::check;
  if (options.contains("icon")) return Type::icon;
  return Type::item;
}

// One entry, or a list of them: [rid, kind] pairs or options of new items.
Result<std::vector<std::shared_ptr<MenuNode>>> entries_of(NodeMaker& maker, const Json& value) {
  const bool one_pair = value.is_array() && value.size() == 2 && value[0].is_number_unsigned() && value[1].is_string();
  // A single entry is wrapped into a one-element list. For example, [3, "MenuItem"] alone is one
  // entry, while [[3, "MenuItem"], {"text": "Quit"}] is a list of two.
  const Json list = value.is_object() || one_pair ? Json::array({value}) : value;
  if (!list.is_array()) return args::bad_argument(maker.command, "items", "menu entries: [rid, kind] pairs or item options");
  std::vector<std::shared_ptr<MenuNode>> nodes;
  for (const Json& entry : list) {
    if (entry.is_array() && entry.size() == 2 && entry[0].is_number_unsigned() && entry[1].is_string()) {
      const std::uint64_t rid = entry[0].get<std::uint64_t>();
      // An existing node must match the kind in its pair exactly; it is reused, not copied.
      auto node = maker.call.app.resources().get_as<MenuNode>(static_cast<Rid>(rid));
      if (!node || rid > std::numeric_limits<Rid>::max())
        return command_failure(maker.command, "resource " + std::to_string(rid) + " is not a menu item");
      if (node->kind() != entry[1].get<std::string>())
        return command_failure(maker.command, "resource " + std::to_string(rid) + " is a " + std::string(node->kind()) +
                                                  ", not a " + entry[1].get<std::string>());
      nodes.push_back(std::move(node));
    } else if (entry.is_object()) {
      // Options make a new node through make_node. The first bad entry stops the loop with its
      // failure.
      auto node = make_node(maker, inferred_type(entry), entry);
      if (!node) return node.failure();
      nodes.push_back(std::move(node.value()));
    } else {
      return args::bad_argument(maker.command, "items", "menu entries: [rid, kind] pairs or item options");
    }
  }
  return nodes;
}

Result<std::optional<std::uint64_t>> handler_argument(const Json& args, std::string_view command) {
  // When "handler" is absent the result is an empty optional; when it is present it must be a
  // whole number.
  if (!args::find(args, "handler")) return std::optional<std::uint64_t>{};
  auto handler = args::whole_number(args, command, "handler");
  if (!handler) return handler.failure();
  return std::optional<std::uint64_t>(handler.value());
}

Result<Json> new_menu(CommandCall& call) {
  auto kind = args::text(call.args, "new", "kind");
  if (!kind) return kind.failure();
  auto type = MenuNode::type_named(kind.value());
  if (!type) return args::bad_argument("new", "kind", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined");
  auto handler = handler_argument(call.args, "new");
  if (!handler) return handler.failure();
  const Json* options = args::find(call.args, "options");
  // The lock is held for the whole creation, inline entries included, so other workers never see a
  // half-built tree.
  std::lock_guard lock(model_mutex());
  NodeMaker maker{call, "new", handler.value()};
  auto node = make_node(maker, *type, options ? *options : Json::object());
  if (!node) return node.failure();
  // The page receives [rid, id], for example [7, "menu-3"].
  return Json::array({node.value()->rid, node.value()->id});
}

// append, prepend and insert: new entries go in at `position` (nothing: the end).
Result<Json> add_entries(CommandCall& call, std::string_view command, std::optional<std::size_t> position) {
  // The lock is taken before the lookup, so the menu's children cannot change between reading them
  // and setting the new list.
  std::lock_guard lock(model_mutex());
  auto node = menu_of(call, command);
  if (!node) return node.failure();
  MenuNode& menu = *node.value();
  const Json* items = args::find(call.args, "items");
  if (!items) return args::bad_argument(command, "items", "menu entries: [rid, kind] pairs or item options");
  NodeMaker maker{call, command, std::nullopt};
  auto added = entries_of(maker, *items);
  if (!added) return added.failure();
  // The copy is edited and then handed to set_children, so a failure leaves menu.children
  // untouched.
  auto children = menu.children;
  // For example, in a menu with 3 entries, position 3 appends, position 4 is refused, and prepend
  // passes 0.
  const std::size_t at = position.value_or(children.size());
  if (at > children.size())
    return command_failure(command, "position " + std::to_string(at) + " is past the end of the menu (" +
                                        std::to_string(children.size()) + " entries)");
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), added.value().begin(), added.value().end());
  if (Status set = set_children(call, command, menu, std::move(children)); !set) return set.failure();
  return Json(nullptr);
}

Result<Json> insert(CommandCall& call) {
  auto position = args::whole_number(call.args, "insert", "position");
  if (!position) return position.failure();
  // The whole number is passed on as a size_t; add_entries checks it against the current number of
  // entries.
  return add_entries(call, "insert", static_cast<std::size_t>(position.value()));
}

Result<Json> remove_entry(CommandCall& call) {
  std::lock_guard lock(model_mutex());
  auto node = menu_of(call, "remove");
  if (!node) return node.failure();
  MenuNode& menu = *node.value();
  const Json* item = args::find(call.args, "item");
  if (!item || !item->is_array() || item->size() != 2 || !(*item)[0].is_number_unsigned())
    return args::bad_argument("remove", "item", "a [rid, kind] pair");
  const std::uint64_t rid = (*item)[0].get<std::uint64_t>();
  auto children = menu.children;
  // Only direct children are searched, by rid; the first match is removed.
  auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c->rid == rid; });
  if (it == children.end()) return command_failure("remove", "resource " + std::to_string(rid) + " is not in that menu");
  children.erase(it);
  if (Status set = set_children(call, "remove", menu, std::move(children)); !set) return set.failure();
  return Json(nullptr);
}

Result<Json> remove_at(CommandCall& call) {
  std::lock_guard lock(model_mutex());
  auto node = menu_of(call, "remove_at");
  if (!node) return node.failure();
  MenuNode& menu = *node.value();
  auto position = args::whole_number(call.args, "remove_at", "position");
  if (!position) return position.failure();
  auto children = menu.children;
  // A position at or past the end answers null instead of failing.
  if (position.value() >= children.size()) return Json(nullptr);
  // removed keeps the node alive after the erase, so its descriptor can still be built for the
  // answer.
  auto removed = children[static_cast<std::size_t>(position.value())];
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(position.value()));
  if (Status set = set_children(call, "remove_at", menu, std::move(children)); !set) return set.failure();
  return descriptor(*removed);
}

Result<Json> items(CommandCall& call) {
  std::lock_guard lock(model_mutex());
  auto node = menu_of(call, "items");
  if (!node) return node.failure();
  Json list = Json::array();
  // Only direct children are listed, each as a descriptor, in their order in the menu.
  for (const auto& child : node.value()->children) list.push_back(descriptor(*child));
  return list;
}

Result<Json> get_entry(CommandCall& call) {
  std::lock_guard lock(model_mutex());
  auto node = node_of(call, "get");
  if (!node) return node.failure();
  auto id = args::text(call.args, "get", "id");
  if (!id) return id.failure();
  // A breadth-first search, taking from the front of the list, through every node below the named
  // one. The named node's own id is never compared. The first child whose id matches wins, and no
  // match answers null.
  std::vector<const MenuNode*> open{node.value().get()};
  while (!open.empty()) {
    const MenuNode* at = open.front();
    open.erase(open.begin());
    for (const auto& child : at->children) {
      if (child->id == id.value()) return descriptor(*child);
      open.push_back(child.get());
    }
  }
  return Json(nullptr);
}

Result<Json> popup(CommandCall& call) {
  std::shared_ptr<MenuNode> menu;
  {
    // The lock is released before the backend call; the shared pointer keeps the menu alive while
    // it is shown.
    std::lock_guard lock(model_mutex());
    auto node = menu_of(call, "popup");
    if (!node) return node.failure();
    menu = std::move(node.value());
  }
  auto window = args::optional_text(call.args, "popup", "window");
  if (!window) return window.failure();
  std::optional<PhysicalPosition> at;
  if (const Json* position = args::find(call.args, "at")) {
    auto x = args::number(*position, "popup", "at.x");
    auto y = args::number(*position, "popup", "at.y");
    if (!x || !y) return args::bad_argument("popup", "at", "a position {x, y}");
    // Both coordinates must be numbers; they are truncated toward zero to whole physical pixels.
    at = PhysicalPosition{static_cast<std::int64_t>(x.value()), static_cast<std::int64_t>(y.value())};
  }
  // Without a "window" argument the menu opens in the window that sent the request.
  Status shown = call.app.backend().popup_menu(menu->menu.id(), window.value().value_or(call.sender.window_label), at);
  if (!shown) return shown.failure();
  return Json(nullptr);
}

// A command on one item: `read` answers, `change` (when given) alters the
// item's spec, which then goes to the backend.
CommandHandler item_command(std::string command, bool (*applies)(const MenuNode&),
                            std::function<Result<Json>(CommandCall&, MenuNode&)> act) {
  // The command name is moved into the handler, so the text lives as long as the handler does.
  // Each call holds the lock through the lookup, the check and act.
  return [command = std::move(command), applies, act = std::move(act)](CommandCall& call) -> Result<Json> {
    std::lock_guard lock(model_mutex());
    auto node = node_of(call, command);
    if (!node) return node.failure();
    if (!applies(*node.value()))
      return command_failure(command, "not for a " + std::string(node.value()->kind()));
    return act(call, *node.value());
  };
}

// Every type except Menu and Predefined passes, so a Submenu's text and enabled state can be read
// and set.
bool any_item(const MenuNode& n) { return n.is_item() && n.type != MenuNode::Type::predefined; }
bool check_item(const MenuNode& n) { return n.type == MenuNode::Type::check; }
// The same three types for which make_node reads an accelerator.
bool accelerated_item(const MenuNode& n) {
  return n.type == MenuNode::Type::item || n.type == MenuNode::Type::check || n.type == MenuNode::Type::icon;
}
bool icon_item(const MenuNode& n) { return n.type == MenuNode::Type::icon; }

// Changes the item's spec with `change`, or leaves it as it was when the backend refuses.
Result<Json> change_item(CommandCall& call, MenuNode& node, const std::function<Status(MenuItemSpec&)>& change) {
  // The change is made on a copy. The stored spec is replaced only when both change and the
  // backend's update succeed.
  MenuItemSpec spec = node.spec;
  if (Status changed = change(spec); !changed) return changed.failure();
  if (Status updated = call.app.backend().update_menu_item(node.item.id(), spec); !updated) return updated.failure();
  node.spec = std::move(spec);
  return Json(nullptr);
}

Service make_menu_service() {
  // The first list names the service's commands; the second pairs each command with its handler.
  return make_service(
      "menu",
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
       "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
       "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
       "text"},
      {
          {"new", new_menu},
          {"append", [](CommandCall& call) { return add_entries(call, "append", std::nullopt); }},
          {"prepend", [](CommandCall& call) { return add_entries(call, "prepend", 0); }},
          {"insert", insert},
          {"remove", remove_entry},
          {"remove_at", remove_at},
          {"items", items},
          {"get", get_entry},
          {"popup", popup},
          {"text", item_command("text", any_item, [](CommandCall&, MenuNode& n) -> Result<Json> { return Json(n.spec.text); })},
          {"set_text", item_command("set_text", any_item, [](CommandCall& call, MenuNode& n) {
             auto text = args::text(call.args, "set_text", "text");
             if (!text) return Result<Json>(text.failure());
             return change_item(call, n, [&](MenuItemSpec& s) { s.text = text.value(); return success(); });
           })},
          {"is_enabled", item_command("is_enabled", any_item, [](CommandCall&, MenuNode& n) -> Result<Json> { return Json(n.spec.enabled); })},
          {"set_enabled", item_command("set_enabled", any_item, [](CommandCall& call, MenuNode& n) {
             auto enabled = args::boolean(call.args, "set_enabled", "enabled");
             if (!enabled) return Result<Json>(enabled.failure());
             return change_item(call, n, [&](MenuItemSpec& s) { s.enabled = enabled.value(); return success(); });
           })},
          {"is_checked", item_command("is_checked", check_item, [](CommandCall&, MenuNode& n) -> Result<Json> { return Json(n.spec.checked); })},
          {"set_checked", item_command("set_checked", check_item, [](CommandCall& call, MenuNode& n) {
             auto checked = args::boolean(call.args, "set_checked", "checked");
             if (!checked) return Result<Json>(checked.failure());
             return change_item(call, n, [&](MenuItemSpec& s) { s.checked = checked.value(); return success(); });
           })},
          {"set_accelerator", item_command("set_accelerator", accelerated_item, [](CommandCall& call, MenuNode& n) {
             auto accelerator = args::optional_text(call.args, "set_accelerator", "accelerator");
             if (!accelerator) return Result<Json>(accelerator.failure());
             // A missing "accelerator" clears it to an empty text.
             return change_item(call, n, [&](MenuItemSpec& s) { s.accelerator = accelerator.value().value_or(""); return success(); });
           })},
          {"set_icon", item_command("set_icon", icon_item, [](CommandCall& call, MenuNode& n) {
             std::optional<Image> icon;
             if (const Json* value = args::find(call.args, "icon")) {
               auto image = image_argument(call, "set_icon", "icon", *value);
               if (!image) return Result<Json>(image.failure());
               icon = std::move(image.value());
             }
             // A missing "icon" clears the icon, because icon stays empty when it is moved in.
             return change_item(call, n, [&](MenuItemSpec& s) { s.icon = std::move(icon); return success(); });
           })},
          // The program's windows are frameless and carry no menu bar.
          {"create_default", [](CommandCall&) -> Result<Json> {
             return command_failure("create_default", "this program's windows carry no menu bar, so it has no default menu");
           }},
          {"set_as_app_menu", [](CommandCall&) -> Result<Json> {
             return command_failure("set_as_app_menu", "this program's windows carry no menu bar");
           }},
          {"set_as_window_menu", [](CommandCall&) -> Result<Json> {
             return command_failure("set_as_window_menu", "this program's windows carry no menu bar");
           }},
          {"set_as_help_menu_for_nsapp", unsupported("menu", "set_as_help_menu_for_nsapp")},
          {"set_as_windows_menu_for_nsapp", unsupported("menu", "set_as_windows_menu_for_nsapp")},
      });
}

// ---- notification-area icons of the pages --------------------------------------------------

class PageTray final : public Resource {
 public:
  // webview is the label of the web view that created the icon; its events are delivered there.
  PageTray(std::string named, std::string owner) : id(std::move(named)), webview(std::move(owner)) {}
  std::string_view kind() const override { return "Tray"; }
  const std::string id;
  const std::string webview;
  TraySpec spec;
  std::shared_ptr<MenuNode> menu;  // keeps the attached menu alive
  // Declared last, so the native icon is destroyed before menu lets go of the attached menu.
  NativeObject native;
};

Result<Image> default_icon(CommandCall& call, std::string_view command) {
  const auto& icon = call.app.context().default_window_icon;
  if (!icon) return command_failure(command, "no icon was given and the program has no default icon");
  // The default window icon's pixels are copied into a new Image, so the context's icon is never
  // shared.
  return Image{std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end()), icon->width, icon->height};
}

Result<std::shared_ptr<MenuNode>> attached_menu(CommandCall& call, std::string_view command, const Json& value) {
  // Only the rid in the pair is used; the node must be a Menu or a Submenu.
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned())
    return args::bad_argument(command, "menu", "a [rid, kind] pair of a Menu or a Submenu");
  auto menu = call.app.resources().get_as<MenuNode>(static_cast<Rid>(value[0].get<std::uint64_t>()));
  if (!menu || !menu->holds_items())
    return command_failure(command, "resource " + value[0].dump() + " is not a Menu or a Submenu");
  return menu;
}

Result<Json> new_tray(CommandCall& call) {
  const Json* given = args::find(call.args, "options");
  // A missing "options" counts as an empty object, so every option takes its default.
  const Json options = given ? *given : Json::object();
  if (!options.is_object()) return args::bad_argument("new", "options", "an object");
  auto handler = handler_argument(call.args, "new");
  if (!handler) return handler.failure();
  auto id = args::optional_text(options, "new", "id");
  if (!id) return id.failure();
  auto tooltip = args::optional_text(options, "new", "tooltip");
  if (!tooltip) return tooltip.failure();
  // A missing or empty title is accepted. A non-empty title is not supported, and a title that is
  // not text fails with the parse error.
  if (auto title = args::optional_text(options, "new", "title"); !title || (title.value() && !title.value()->empty()))
    return title ? not_supported("tray", "new (a title)") : title.failure();
  if (auto as_template = args::optional_boolean(options, "new", "iconAsTemplate"); !as_template || as_template.value().value_or(false))
    return as_template ? not_supported("tray", "new (an icon as template)") : as_template.failure();
  std::optional<bool> on_left;
  // Both spellings are read, and the later one wins when both are given. For example,
  // {"menuOnLeftClick": false, "showMenuOnLeftClick": true} gives true. When neither is given,
  // true is used further down.
  for (const char* name : {"menuOnLeftClick", "showMenuOnLeftClick"}) {
    auto flag = args::optional_boolean(options, "new", name);
    if (!flag) return flag.failure();
    if (flag.value()) on_left = flag.value();
  }

  std::lock_guard lock(model_mutex());
  auto tray = std::make_shared<PageTray>(id.value().value_or(generated_id("tray")), call.sender.webview_label);
  // Ids are unique across the icons of all pages, not only those of the sending web view.
  if (call.app.resources().find<PageTray>([&](const PageTray& t) { return t.id == tray->id; }).second)
    return command_failure("new", "a tray icon with the id " + tray->id + " exists already");
  const Json* icon = args::find(options, "icon");
  auto image = icon ? image_argument(call, "new", "icon", *icon) : default_icon(call, "new");
  if (!image) return image.failure();
  tray->spec.icon = std::move(image.value());
  tray->spec.tooltip = tooltip.value().value_or("");
  tray->spec.menu_on_left_click = on_left.value_or(true);
  if (const Json* menu = args::find(options, "menu")) {
    auto attached = attached_menu(call, "new", *menu);
    if (!attached) return attached.failure();
    tray->menu = std::move(attached.value());
    // The spec gets the native id of the menu, while tray->menu keeps the node itself alive.
    tray->spec.menu = tray->menu->menu.id();
  }
  auto native = call.app.backend().create_tray(tray->spec);
  if (!native) return native.failure();
  tray->native = NativeObject(call.app, native.value());
  if (handler.value()) {
    // Each event goes to the creating web view, with the icon's id included in the event object.
    call.app.native_events().listen_tray(native.value(), [&app = call.app, webview = tray->webview,
                                                          callback = *handler.value(), tray_id = tray->id](const TrayEvent& e) {
      (void)app.backend().deliver(webview, format_callback(callback, tray_event_json(tray_id, e)));
    });
  }
  // The icon enters the table only after the backend has made it.
  const Rid rid = call.app.resources().add(tray);
  return Json::array({rid, tray->id});
}

// A change of a page's icon: `change` alters a copy of its spec, which then
// goes to the backend.
CommandHandler tray_change(std::string command, std::function<Status(CommandCall&, PageTray&, TraySpec&)> change) {
  return [command = std::move(command), change = std::move(change)](CommandCall& call) -> Result<Json> {
    // The rid is read before the lock is taken; the lookup and the whole change happen under it.
    auto rid = rid_argument(call.args, command);
    if (!rid) return rid.failure();
    std::lock_guard lock(model_mutex());
    auto tray = call.app.resources().get_as<PageTray>(rid.value());
    if (!tray) return command_failure(command, "resource " + std::to_string(rid.value()) + " is not a tray icon");
    TraySpec spec = tray->spec;
    // The attached menu stays alive until the icon has let go of it, and
    // comes back when the change fails.
    std::shared_ptr<MenuNode> previous = tray->menu;
    // change edits the copy of the spec and may set tray.menu directly. When change or the backend
    // fails, the earlier menu is put back and the stored spec is left as it was.
    Status changed = change(call, *tray, spec);
    if (changed) changed = call.app.backend().update_tray(tray->native.id(), spec);
    if (!changed) {
      tray->menu = std::move(previous);
      return changed.failure();
    }
    tray->spec = std::move(spec);
    return Json(nullptr);
  };
}

Service make_tray_service() {
  return make_service(
      "tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      {
          {"new", new_tray},
          {"get_by_id", [](CommandCall& call) -> Result<Json> {
             auto id = args::text(call.args, "get_by_id", "id");
             if (!id) return id.failure();
             // An unknown id answers null rather than a failure.
             auto [rid, tray] = call.app.resources().find<PageTray>([&](const PageTray& t) { return t.id == id.value(); });
             return tray ? Json(rid) : Json(nullptr);
           }},
          {"remove_by_id", [](CommandCall& call) -> Result<Json> {
             auto id = args::text(call.args, "remove_by_id", "id");
             if (!id) return id.failure();
             std::lock_guard lock(model_mutex());
             auto [rid, tray] = call.app.resources().find<PageTray>([&](const PageTray& t) { return t.id == id.value(); });
             if (!tray) return command_failure("remove_by_id", "no tray icon of the pages has the id " + id.value());
             // The local reference is dropped before take, so the one taken from the table is the
             // last reference the command holds.
             tray.reset();
             (void)call.app.resources().take(rid);
             return Json(nullptr);
           }},
          {"set_icon", tray_change("set_icon", [](CommandCall& call, PageTray&, TraySpec& spec) -> Status {
             const Json* icon = args::find(call.args, "icon");
             auto image = icon ? image_argument(call, "set_icon", "icon", *icon) : default_icon(call, "set_icon");
             if (!image) return image.failure();
             spec.icon = std::move(image.value());
             return success();
           })},
          {"set_menu", tray_change("set_menu", [](CommandCall& call, PageTray& tray, TraySpec& spec) -> Status {
             const Json* menu = args::find(call.args, "menu");
             // When "menu" is absent, the icon's menu is detached.
             if (!menu) {
               spec.menu.reset();
               tray.menu.reset();
               return success();
             }
             auto attached = attached_menu(call, "set_menu", *menu);
             if (!attached) return attached.failure();
             // The native menu id goes into the copy of the spec, and the node goes onto the tray,
             // where tray_change can restore the earlier one on failure.
             spec.menu = attached.value()->menu.id();
             tray.menu = std::move(attached.value());
             return success();
           })},
          {"set_tooltip", tray_change("set_tooltip", [](CommandCall& call, PageTray&, TraySpec& spec) -> Status {
             auto tooltip = args::optional_text(call.args, "set_tooltip", "tooltip");
             if (!tooltip) return tooltip.failure();
             spec.tooltip = tooltip.value().value_or("");
             return success();
           })},
          {"set_visible", tray_change("set_visible", [](CommandCall& call, PageTray&, TraySpec& spec) -> Status {
             auto visible = args::boolean(call.args, "set_visible", "visible");
             if (!visible) return visible.failure();
             spec.visible = visible.value();
             return success();
           })},
          {"set_show_menu_on_left_click", tray_change("set_show_menu_on_left_click", [](CommandCall& call, PageTray&, TraySpec& spec) -> Status {
             auto on_left = args::boolean(call.args, "set_show_menu_on_left_click", "onLeft");
             if (!on_left) return on_left.failure();
             spec.menu_on_left_click = on_left.value();
             return success();
           })},
          // The icons are handed to the platform in memory; no file is written
          // for them, and no folder can be named.
          {"set_temp_dir_path", [](CommandCall& call) -> Result<Json> {
             auto path = args::optional_text(call.args, "set_temp_dir_path", "path");
             if (!path) return path.failure();
             // Without a path the command succeeds and does nothing; with any path it is refused.
             if (path.value()) return outside_file_scope("set_temp_dir_path", *path.value());
             return Json(nullptr);
           }},
          {"set_title", unsupported("tray", "set_title")},
          {"set_icon_as_template", unsupported("tray", "set_icon_as_template")},
      });
}

}  // namespace

Service image_service() {
  return make_service(
      "image", {"from_bytes", "from_path", "new", "rgba", "size"},
      {
          {"new", [](CommandCall& call) { return add_image(call, raw_image(call.args, "new", "rgba")); }},
          {"from_bytes", [](CommandCall& call) -> Result<Json> {
             const Json* bytes = args::find(call.args, "bytes");
             // Only a list of bytes is accepted here, although image_argument would also take a
             // rid or {rgba, width, height}.
             if (!bytes || !bytes->is_array()) return args::bad_argument("from_bytes", "bytes", "a list of bytes");
             return add_image(call, image_argument(call, "from_bytes", "bytes", *bytes));
           }},
          {"from_path", [](CommandCall& call) -> Result<Json> {
             auto path = args::text(call.args, "from_path", "path");
             if (!path) return path.failure();
             return outside_file_scope("from_path", path.value());
           }},
          {"rgba", [](CommandCall& call) -> Result<Json> {
             auto image = image_of(call, "rgba");
             if (!image) return image.failure();
             // The pixels are answered as a JSON array of numbers.
             return Json(image.value()->image.rgba);
           }},
          {"size", [](CommandCall& call) -> Result<Json> {
             auto image = image_of(call, "size");
             if (!image) return image.failure();
             return Json{{"width", image.value()->image.width}, {"height", image.value()->image.height}};
           }},
      });
}

Service menu_service() { return make_menu_service(); }

Service tray_service() { return make_tray_service(); }

Service resources_service() {
  return make_service("resources", {"close"},
                      {
                          {"close", [](CommandCall& call) -> Result<Json> {
                             // The rid is checked and the table entry removed under the lock. A
                             // menu node still listed in a parent's children or attached to a tray
                             // is kept alive by those shared pointers.
                             auto rid = rid_argument(call.args, "close");
                             if (!rid) return rid.failure();
                             std::lock_guard lock(model_mutex());
                             if (!call.app.resources().take(rid.value()))
                               return command_failure("close", "resource " + std::to_string(rid.value()) + " not found");
                             return Json(nullptr);
                           }},
                      });
}

}  // namespace quillmark::shell
