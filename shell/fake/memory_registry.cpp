/*
 * An in-memory fake registry. open() hands out Key objects, each bound to one path and one access
 * mode. Every registry or key call first goes through record(). record() logs a short text such as
 * "open Run set", "set Run name" or "close Run", and returns the preset failure registered for
 * that exact text. This happens before any access check or data change. Values live in keys_, a
 * map from key path to value name to value; put() seeds it and key() reads it.
 */
#include "quillmark/shell/memory_registry.hpp"

namespace quillmark::shell {
namespace {

std::string ascii(std::u16string_view text) {
  std::string out;
  // Units above ASCII become '?', so u"é" logs as "?".
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The key's path after "...\\CurrentVersion\\": "Run", "Explorer\\StartupApproved\\Run".
std::string last_part(std::u16string_view path) {
  constexpr std::u16string_view kBase = u"CurrentVersion\\";
  const auto at = path.find(kBase);
  // A path without "CurrentVersion\\" is logged whole.
  return ascii(at == std::u16string_view::npos ? path : path.substr(at + kBase.size()));
}

}  // namespace

class MemoryRegistry::Key final : public RegistryKey {
 public:
  Key(MemoryRegistry& registry, std::u16string path, RegistryAccess access)
      : registry_(registry), path_(std::move(path)), name_(last_part(path_)), access_(access) {}
  // A destructor cannot report a failure, so a preset failure for "close NAME" is only logged.
  ~Key() override { (void)registry_.record("close " + name_); }

  Status set_value(std::u16string_view value, RegistryValueType type, std::span<const std::uint8_t> data) override {
    if (auto failed = registry_.record("set " + name_ + " " + ascii(value))) return *failed;
    // A key opened for query refuses writes, yet the call stays logged.
    if (access_ != RegistryAccess::set_value) return failure("access denied (system error 5)");
    registry_.keys_[path_][std::u16string(value)] = RegistryValue{type, {data.begin(), data.end()}};
    return success();
  }

  Status delete_value(std::u16string_view value) override {
    if (auto failed = registry_.record("delete " + name_ + " " + ascii(value))) return *failed;
    if (access_ != RegistryAccess::set_value) return failure("access denied (system error 5)");
    registry_.keys_[path_].erase(std::u16string(value));
    return success();
  }

  Result<std::optional<RegistryValue>> value(std::u16string_view value) override {
    if (auto failed = registry_.record("query " + name_ + " " + ascii(value))) return *failed;
    if (access_ != RegistryAccess::query_value) return failure("access denied (system error 5)");
    // operator[] inserts an empty value map when the path is absent.
    const Values& values = registry_.keys_[path_];
    auto it = values.find(std::u16string(value));
    // A missing value is success with an empty optional, not a failure.
    if (it == values.end()) return std::optional<RegistryValue>{};
    return std::optional<RegistryValue>(it->second);
  }

 private:
  MemoryRegistry& registry_;
  std::u16string path_;
  std::string name_;
  RegistryAccess access_;
};

const MemoryRegistry::Values* MemoryRegistry::key(std::u16string_view path) const {
  auto it = keys_.find(path);
  return it == keys_.end() ? nullptr : &it->second;
}

void MemoryRegistry::put(std::u16string_view path, std::u16string_view name, RegistryValue value) {
  keys_[std::u16string(path)][std::u16string(name)] = std::move(value);
}

std::optional<Failure> MemoryRegistry::record(std::string call) {
  // Logged before the failure lookup, so failing calls appear in calls_ too.
  calls_.push_back(call);
  auto it = failures_.find(call);
  if (it == failures_.end()) return std::nullopt;
  return Failure{it->second};
}

Result<std::unique_ptr<RegistryKey>> MemoryRegistry::open(std::u16string_view path, RegistryAccess access) {
  const std::string call =
      "open " + last_part(path) + (access == RegistryAccess::set_value ? " set" : " query");
  if (auto failed = record(call)) return *failed;
  // Checked after record(), so opening an absent key is still logged.
  if (!keys_.contains(path)) return failure("the key " + last_part(path) + " cannot be opened (system error 2)");
  return std::unique_ptr<RegistryKey>(std::make_unique<Key>(*this, std::u16string(path), access));
}

}  // namespace quillmark::shell
