#pragma once
// Start at log-on: the entry that starts the program when the user logs on.
//
// Contract:
// - enable() writes the whole entry again, whatever it held before; a start
//   entry the user switched off is switched on again. disable() removes it
//   (an entry that is not there is no failure). is_enabled() tells whether
//   an entry that is switched on is there.
// - Nothing here throws; every failure is a Status/Result with one line.
//
// Windows (registry_logon_start): two values of the current user's registry,
// both named after the entry:
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Run                          REG_SZ
//     the executable's full path in double quotes, one blank, the launch
//     arguments joined by single blanks (UTF-16LE with its terminating zero)
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run REG_BINARY
//     12 bytes: 02, then eleven 00 (switched on)
// Both keys are only opened, never created. enable(): the Run key that
// cannot be opened or written is an error (the system's error code in the
// text); a StartupApproved key that cannot be opened leaves the text value
// standing alone and is success; a binary value that cannot be written is an
// error (the text value stays written). disable() removes both values;
// is_enabled() reads the text value, and an approval whose first byte is odd
// (the user switched the entry off) counts as off.
//
// Linux and other XDG desktops (xdg_logon_start): the autostart entry
// <config home>/autostart/<name>.desktop, where the config home is
// $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config. Its
// Exec line holds the executable's full path, always quoted, and the launch
// arguments, quoted where the desktop-entry rules require it. The folder is
// made when missing; the file is replaced as a whole (written beside it,
// then renamed). An entry marked Hidden=true or
// X-GNOME-Autostart-enabled=false counts as off.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/shell/result.hpp"

namespace quillmark::shell {

struct LogonEntry {
  std::string name;                    // the product name, e.g. "Tellora"
  std::filesystem::path executable;    // full path of the program
  std::vector<std::string> args;       // launch arguments, e.g. {"--minimized"}
};

class LogonStart {
 public:
  virtual ~LogonStart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// ---- the registry ------------------------------------------------------------

enum class RegistryValueType : std::uint8_t { text, binary };  // REG_SZ, REG_BINARY
enum class RegistryAccess : std::uint8_t { set_value, query_value };

struct RegistryValue {
  RegistryValueType type = RegistryValueType::binary;
  std::vector<std::uint8_t> data;
};

// An open key; closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual Status set_value(std::u16string_view name, RegistryValueType type, std::span<const std::uint8_t> data) = 0;
  // Removing a value that is not there is no failure.
  virtual Status delete_value(std::u16string_view name) = 0;
  // Nothing when the value is not there.
  virtual Result<std::optional<RegistryValue>> value(std::u16string_view name) = 0;
};

// The current user's part of the registry.
class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key below the current user's hive; never creates one.
  virtual Result<std::unique_ptr<RegistryKey>> open(std::u16string_view path, RegistryAccess access) = 0;
};

inline constexpr std::u16string_view kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::u16string_view kStartupApprovedKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The text value's data: `"path" arg arg`, UTF-16LE, terminating zero
// included. Fails for a path or argument that is not valid Unicode.
Result<std::vector<std::uint8_t>> run_value_data(const LogonEntry& entry);
// The approval's data: 02 and eleven 00.
std::vector<std::uint8_t> approved_value_data();

// `registry` must outlive the result.
std::unique_ptr<LogonStart> registry_logon_start(Registry& registry, LogonEntry entry);

// ---- XDG autostart -------------------------------------------------------------

// The autostart entry's text.
Result<std::string> autostart_entry_text(const LogonEntry& entry);
// One argument of an Exec line, quoted and escaped by the desktop-entry
// rules (quoting escapes ", `, $ and \; the value's own escaping then
// doubles every backslash; % becomes %%). `always_quote`: quote even when
// nothing requires it.
std::string exec_argument(std::string_view argument, bool always_quote);
// $XDG_CONFIG_HOME when absolute, otherwise $HOME/.config; nothing when
// neither is known.
std::optional<std::filesystem::path> xdg_config_home();

std::unique_ptr<LogonStart> xdg_logon_start(std::filesystem::path config_home, LogonEntry entry);

// ---- this system -----------------------------------------------------------------

// The full path of the running executable.
Result<std::filesystem::path> current_executable();
// This system's kind of log-on start for `entry` (Windows: the registry;
// elsewhere: XDG autostart).
Result<std::unique_ptr<LogonStart>> system_logon_start(LogonEntry entry);

#if defined(_WIN32)
// The current user's registry through the Win32 API.
std::unique_ptr<Registry> win32_registry();
#endif

}  // namespace quillmark::shell
