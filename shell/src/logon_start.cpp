// Start at log-on: the registry algorithm (portable, over the Registry
// interface), the XDG autostart entry, and this system's choice of the two.
#include "quillmark/shell/logon_start.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include "../../context/src/windows_api.hpp"
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace quillmark::shell {
namespace {

namespace fs = std::filesystem;

// UTF-16 of a UTF-8 text; fails for a text that is not valid UTF-8.
Result<std::u16string> utf16_of_text(std::string_view utf8) {
  try {
    // std::filesystem::path does the conversion from the char8_t text, and any exception it throws
    // becomes this failure.
    return fs::path(std::u8string(utf8.begin(), utf8.end())).u16string();
  } catch (const std::exception&) {
    return failure("the text is not valid UTF-8");
  }
}

// Takes the UTF-16 form of the path as stored; any exception from the conversion becomes a failure
// that names the path.
Result<std::u16string> utf16_of_path(const fs::path& path) {
  try {
    return path.u16string();
  } catch (const std::exception&) {
    return failure("the path " + path.string() + " is not valid Unicode");
  }
}

// Each UTF-16 unit becomes two bytes, low byte first, so u"A" gives 0x41 0x00.
void append_le(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

// ---- the registry ----------------------------------------------------------------

class RegistryLogonStart final : public LogonStart {
 public:
  // Holds a reference to the registry, so the registry must outlive this object;
  // system_logon_start keeps its registry in a function-local static.
  RegistryLogonStart(Registry& registry, LogonEntry entry) : registry_(registry), entry_(std::move(entry)) {}

  // Writes the Run value first and the approval value second. A failure before the Run write
  // leaves nothing written, and an approval key that cannot be opened still leaves a working Run
  // entry.
  Status enable() override {
    auto name = utf16_of_text(entry_.name);
    if (!name) return name.failure();
    // Fails for an executable path or argument that is not valid Unicode, and this is found before
    // any key is opened.
    auto text = run_value_data(entry_);
    if (!text) return text.failure();
    {
      auto run = registry_.open(kRunKey, RegistryAccess::set_value);
      if (!run) return run.failure();
      if (Status written = run.value()->set_value(name.value(), RegistryValueType::text, text.value()); !written)
        return written;
    }  // the Run key is closed here
    auto approved = registry_.open(kStartupApprovedKey, RegistryAccess::set_value);
    if (!approved) return success();  // the text value stands alone
    // The first byte, 0x02, has its low bit clear, which is_enabled below reads as approved.
    const std::vector<std::uint8_t> on = approved_value_data();
    return approved.value()->set_value(name.value(), RegistryValueType::binary, on);
  }

  // Removes the Run value and then the approval value; a failure on the Run key stops before the
  // approval key is touched.
  Status disable() override {
    auto name = utf16_of_text(entry_.name);
    if (!name) return name.failure();
    {
      auto run = registry_.open(kRunKey, RegistryAccess::set_value);
      if (!run) return run.failure();
      if (Status removed = run.value()->delete_value(name.value()); !removed) return removed;
    }
    auto approved = registry_.open(kStartupApprovedKey, RegistryAccess::set_value);
    // As in enable, an approval key that cannot be opened is not an error.
    if (!approved) return success();
    return approved.value()->delete_value(name.value());
  }

  Result<bool> is_enabled() override {
    auto name = utf16_of_text(entry_.name);
    if (!name) return name.failure();
    {
      auto run = registry_.open(kRunKey, RegistryAccess::query_value);
      if (!run) return run.failure();
      auto value = run.value()->value(name.value());
      if (!value) return value.failure();
      // With no Run value the entry is off, whatever the approval key holds.
      if (!value.value()) return false;
    }
    auto approved = registry_.open(kStartupApprovedKey, RegistryAccess::query_value);
    // Without an approval key, the Run value alone decides.
    if (!approved) return true;
    auto value = approved.value()->value(name.value());
    if (!value) return value.failure();
    const auto& approval = value.value();
    // An approval value that is absent, empty, or has its first byte's low bit clear counts as on.
    // A first byte of 0x03, for example, counts as off.
    return !approval || approval->data.empty() || (approval->data.front() & 1u) == 0;
  }

 private:
  Registry& registry_;
  LogonEntry entry_;
};

// ---- XDG autostart ---------------------------------------------------------------

// Characters that make an Exec argument need quotes.
bool needs_quotes(std::string_view argument) {
  // An empty argument is quoted so that it still shows up as "" on the Exec line.
  if (argument.empty()) return true;
  for (char c : argument)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return true;
  return false;
}

// Whether a line of the entry switches it off.
bool switches_off(std::string_view line) {
  // Returns the value when the line has the form key = value, allowing spaces around '=' and a
  // trailing CR. So "Hidden = true\r" gives "true", while "HiddenFoo=true" gives nothing because
  // the character after the key is not '='.
  auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!line.starts_with(key)) return std::nullopt;
    std::string_view rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
    return rest;
  };
  // Values are compared exactly, so "True" or "1" does not switch the entry off.
  if (auto hidden = value_of("Hidden"); hidden && *hidden == "true") return true;
  if (auto on = value_of("X-GNOME-Autostart-enabled"); on && *on == "false") return true;
  return false;
}

class XdgLogonStart final : public LogonStart {
 public:
  // For the name "app" under /home/u/.config, the file is /home/u/.config/autostart/app.desktop.
  XdgLogonStart(fs::path config_home, LogonEntry entry)
      : file_(config_home / "autostart" / (entry.name + ".desktop")), entry_(std::move(entry)) {}

  // The entry text is built before anything touches the disk, so an invalid name or argument
  // changes nothing.
  Status enable() override {
    auto text = autostart_entry_text(entry_);
    if (!text) return text.failure();
    std::error_code error;
    // Creates the autostart folder and any missing parents; a folder that already exists is not an
    // error.
    fs::create_directories(file_.parent_path(), error);
    if (error) return cannot_write(error.message());
    // Written beside the entry, then renamed over it: the entry is whole or
    // as it was.
    fs::path temporary = file_;
    // A random number in the name, such as app.desktop.new-12345, keeps the temporary file apart
    // from the entry itself and from other temporaries.
    temporary += ".new-" + std::to_string(std::random_device{}());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text.value();
      out.close();
      // close() flushes the stream, so checking it afterwards catches a failed write as well as a
      // failed open. The partial temporary file is then removed.
      if (!out) {
        fs::remove(temporary, error);
        return cannot_write("writing failed");
      }
    }
    // rename replaces an existing entry. If it fails, the temporary file is removed and any old
    // entry is left as it was.
    fs::rename(temporary, file_, error);
    if (error) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return cannot_write(error.message());
    }
    return success();
  }

  Status disable() override {
    std::error_code error;
    // fs::remove with an error_code reports no error for a missing file, so disabling an entry
    // that is already absent succeeds.
    fs::remove(file_, error);
    if (error) return failure("the log-on start entry " + file_.string() + " cannot be removed: " + error.message());
    return success();
  }

  // The entry is on when the file exists and none of its lines carries Hidden=true or
  // X-GNOME-Autostart-enabled=false; the Exec line is not checked.
  Result<bool> is_enabled() override {
    std::error_code error;
    // exists sets error only when the check itself fails; a plain absence returns false with no
    // error.
    if (!fs::exists(file_, error)) {
      if (error) return failure("the log-on start entry " + file_.string() + " cannot be read: " + error.message());
      return false;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) return failure("the log-on start entry " + file_.string() + " cannot be read");
    for (std::string line; std::getline(in, line);)
      if (switches_off(line)) return false;
    return true;
  }

 private:
  // Builds the failure text shared by the write steps of enable, naming the entry's file.
  Failure cannot_write(const std::string& why) const {
    return failure("the log-on start entry " + file_.string() + " cannot be written: " + why);
  }

  fs::path file_;
  LogonEntry entry_;
};

}  // namespace

// Builds the Run value: the executable in double quotes, then each argument after one space and
// unquoted, all as UTF-16 little-endian. For example, C:\app.exe with args {"--hidden"} gives
// "C:\app.exe" --hidden.
Result<std::vector<std::uint8_t>> run_value_data(const LogonEntry& entry) {
  auto path = utf16_of_path(entry.executable);
  if (!path) return path.failure();
  std::u16string text = u"\"" + path.value() + u"\"";
  for (const std::string& arg : entry.args) {
    auto unit = utf16_of_text(arg);
    if (!unit) return failure("the launch argument " + arg + " is not valid UTF-8");
    text += u" " + unit.value();
  }
  std::vector<std::uint8_t> data;
  append_le(data, text);
  data.push_back(0);  // the terminating zero
  data.push_back(0);
  return data;
}

// Twelve bytes, the first set to 0x02 and the rest zero; is_enabled reads back only the low bit of
// the first byte.
std::vector<std::uint8_t> approved_value_data() {
  std::vector<std::uint8_t> data(12, 0);
  data[0] = 0x02;
  return data;
}

std::unique_ptr<LogonStart> registry_logon_start(Registry& registry, LogonEntry entry) {
  return std::make_unique<RegistryLogonStart>(registry, std::move(entry));
}

std::string exec_argument(std::string_view argument, bool always_quote) {
  std::string quoted;
  // always_quote quotes the executable even when it is plain, while arguments are quoted only when
  // needs_quotes asks for it.
  const bool quote = always_quote || needs_quotes(argument);
  if (quote) quoted += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  // The value's own escapes, applied to the quoted text.
  std::string line;
  // This loop runs over the already quoted text, so backslashes added by the first layer are
  // doubled too; % is escaped even outside quotes.
  for (char c : quoted) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\t': line += "\\t"; break;
      case '\r': line += "\\r"; break;
      case '%': line += "%%"; break;
      default: line += c;
    }
  }
  return line;
}

Result<std::string> autostart_entry_text(const LogonEntry& entry) {
  // A desktop entry is UTF-8 text.
  if (auto path = utf16_of_path(entry.executable); !path) return path.failure();
  if (!utf16_of_text(entry.name)) return failure("the entry's name is not valid UTF-8");
  // A line break in the name would end the Name line and start a new key in the entry.
  for (char c : entry.name)
    if (c == '\n' || c == '\r') return failure("the entry's name holds a line break");
  std::string exec = exec_argument(entry.executable.string(), true);
  for (const std::string& arg : entry.args) {
    if (!utf16_of_text(arg)) return failure("the launch argument " + arg + " is not valid UTF-8");
    exec += ' ' + exec_argument(arg, false);
  }
  // The entry writes X-GNOME-Autostart-enabled=true explicitly, and switches_off reads that back
  // as on.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + entry.name + "\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Uses XDG_CONFIG_HOME only when it is an absolute path, then $HOME/.config when HOME is
// non-empty, then (outside Windows) the home folder from the user's password entry. Returns
// nullopt when none of these applies.
std::optional<fs::path> xdg_config_home() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute()) return fs::path(config);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
#if !defined(_WIN32)
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
    return fs::path(user->pw_dir) / ".config";
#endif
  return std::nullopt;
}

std::unique_ptr<LogonStart> xdg_logon_start(fs::path config_home, LogonEntry entry) {
  return std::make_unique<XdgLogonStart>(std::move(config_home), std::move(entry));
}

Result<fs::path> current_executable() {
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the full buffer size when it cuts the name short, so got < size
  // means the whole path fit. Otherwise the buffer doubles from MAX_PATH, up to a last try of
  // 33280 units (260 doubled seven times).
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (got == 0) return failure("the program's path cannot be read (system error " + std::to_string(::GetLastError()) + ")");
    if (got < size) {
      buffer.resize(got);
      return fs::path(buffer);
    }
    if (buffer.size() >= 32768) return failure("the program's path is too long");
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code error;
  // The target of the /proc/self/exe link is the running program's file; a failure to read it is
  // returned with the system's message.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return failure("the program's path cannot be read: " + error.message());
  return path;
#endif
}

Result<std::unique_ptr<LogonStart>> system_logon_start(LogonEntry entry) {
#if defined(_WIN32)
  // The registry lives as long as the process.
  static const std::unique_ptr<Registry> registry = win32_registry();
  // The static is created by the first call and shared by every LogonStart returned after that,
  // each holding a reference to it.
  return registry_logon_start(*registry, std::move(entry));
#else
  auto home = xdg_config_home();
  // This fails only when xdg_config_home finds no folder at all.
  if (!home) return failure("the user's configuration folder is unknown (neither XDG_CONFIG_HOME nor HOME is set)");
  return xdg_logon_start(std::move(*home), std::move(entry));
#endif
}

}  // namespace quillmark::shell
