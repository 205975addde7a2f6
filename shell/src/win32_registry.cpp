// The current user's registry through the Win32 API (Windows builds only;
// the Windows compile check compiles it on Linux with mingw-w64).
#if defined(_WIN32)
#include "../../context/src/windows_api.hpp"
#include "quillmark/shell/logon_start.hpp"

namespace quillmark::shell {
namespace {

// The cast in wide treats char16_t text as wchar_t, which only holds while both are 16-bit code
// units; this assertion stops the build otherwise.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 code units");

// Returns the view's own buffer without adding a terminator, so callers first copy the name into a
// std::u16string, whose data() always ends in one, before passing it to the Win32 calls.
const wchar_t* wide(std::u16string_view text) { return reinterpret_cast<const wchar_t*>(text.data()); }

// Keeps each ASCII unit and turns every other unit into '?' (u"Café" becomes "Caf?"); used only to
// build error messages.
std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
  return out;
}

Failure system_error(std::string what, LSTATUS code) {
  return failure(std::move(what) + " (system error " + std::to_string(code) + ")");
}

// Owns one open HKEY and closes it on destruction; copying is deleted so the handle is closed
// exactly once.
class Win32Key final : public RegistryKey {
 public:
  Win32Key(HKEY key, std::string path) : key_(key), path_(std::move(path)) {}
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;
  ~Win32Key() override { ::RegCloseKey(key_); }

  // Text is stored as REG_SZ and everything else as REG_BINARY; the bytes are written unchanged,
  // and no terminator is added here.
  Status set_value(std::u16string_view name, RegistryValueType type, std::span<const std::uint8_t> data) override {
    const std::u16string owned(name);
    const LSTATUS status = ::RegSetValueExW(key_, wide(owned), 0, type == RegistryValueType::text ? REG_SZ : REG_BINARY,
                                            data.data(), static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) return system_error("the value " + narrow(name) + " of " + path_ + " cannot be written", status);
    return success();
  }

  Status delete_value(std::u16string_view name) override {
    const std::u16string owned(name);
    const LSTATUS status = ::RegDeleteValueW(key_, wide(owned));
    // A missing value counts as removed, so deleting twice succeeds.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return system_error("the value " + narrow(name) + " of " + path_ + " cannot be removed", status);
    return success();
  }

  Result<std::optional<RegistryValue>> value(std::u16string_view name) override {
    const std::u16string owned(name);
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and byte size; a missing value
    // gives an empty optional rather than a failure.
    LSTATUS status = ::RegQueryValueExW(key_, wide(owned), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>{};
    if (status != ERROR_SUCCESS) return system_error("the value " + narrow(name) + " of " + path_ + " cannot be read", status);
    RegistryValue value;
    // Any type other than REG_SZ, such as REG_DWORD, is reported as binary.
    value.type = type == REG_SZ ? RegistryValueType::text : RegistryValueType::binary;
    value.data.resize(size);
    status = ::RegQueryValueExW(key_, wide(owned), nullptr, &type, value.data.data(), &size);
    if (status != ERROR_SUCCESS) return system_error("the value " + narrow(name) + " of " + path_ + " cannot be read", status);
    // Trims to the size the second query actually returned, which may be smaller than the first
    // answer.
    value.data.resize(size);
    return std::optional<RegistryValue>(std::move(value));
  }

 private:
  HKEY key_;
  std::string path_;
};

class Win32Registry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open(std::u16string_view path, RegistryAccess access) override {
    const std::u16string owned(path);
    HKEY key = nullptr;
    // Only the one right asked for is requested, so a key opened for set_value cannot be read
    // through value().
    const REGSAM rights = access == RegistryAccess::set_value ? KEY_SET_VALUE : KEY_QUERY_VALUE;
    // Opens an existing key under HKEY_CURRENT_USER; an absent key fails and is not created.
    const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, wide(owned), 0, rights, &key);
    if (status != ERROR_SUCCESS) return system_error("the key " + narrow(path) + " cannot be opened", status);
    return std::unique_ptr<RegistryKey>(std::make_unique<Win32Key>(key, narrow(path)));
  }
};

}  // namespace

std::unique_ptr<Registry> win32_registry() { return std::make_unique<Win32Registry>(); }

}  // namespace quillmark::shell
#endif
