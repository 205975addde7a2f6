#pragma once
// An in-memory stand-in for the current user's registry, for the native
// tests of start at log-on. It holds only the keys a test puts in (opening
// never creates one), records every call, and can be told to fail any of
// them.
//
// Call names, in calls() and for fail(): "open <key> <set|query>",
// "set <key> <value>", "delete <key> <value>", "query <key> <value>",
// "close <key>", where <key> is the key's path after "CurrentVersion\"
// ("Run", "Explorer\StartupApproved\Run") and <value> the value's name.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillmark/shell/logon_start.hpp"

namespace quillmark::shell {

class MemoryRegistry final : public Registry {
 public:
  using Values = std::map<std::u16string, RegistryValue>;

  void add_key(std::u16string_view path) { keys_[std::u16string(path)]; }
  // The key's values; null when the key is not there.
  const Values* key(std::u16string_view path) const;
  void put(std::u16string_view path, std::u16string_view name, RegistryValue value);
  // Makes `call` fail with `text` (the system's error code in it).
  void fail(std::string call, std::string text) { failures_[std::move(call)] = std::move(text); }
  const std::vector<std::string>& calls() const { return calls_; }

  Result<std::unique_ptr<RegistryKey>> open(std::u16string_view path, RegistryAccess access) override;

 private:
  class Key;
  std::optional<Failure> record(std::string call);

  std::map<std::u16string, Values, std::less<>> keys_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
};

}  // namespace quillmark::shell
