/*
 * Turns Qt's and its web engine's own start-up exits into one fatal line. ToolkitStartGuard's
 * handler queues every toolkit message under held_mutex. On a fatal message it builds the line
 * from the first held warning-or-worse message and the fatal text. Its destructor restores the
 * previous handler and replays the queue. EngineStartGuard arms an atexit hook through an atomic
 * flag. The remaining functions edit environment variables, so they take effect only when called
 * before the toolkit or engine starts.
 */
#include "start_guard.hpp"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#endif

#include "quillmark/shell/diagnostics.hpp"

namespace quillmark::shell::qt {
namespace {

struct Held {
  QtMsgType type;
  const char* file;
  int line;
  const char* function;
  const char* category;
  QString text;
};

std::mutex held_mutex;
std::vector<Held> held;
QtMessageHandler previous_handler = nullptr;

// Flattens text for one output line: newlines become spaces, then simplified() trims and collapses
// whitespace runs, e.g. "a\n  b " gives "a b".
std::string one_line(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text.simplified().toStdString();
}

void hold_messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // The first message the toolkit gave usually names the cause (e.g. "could
    // not connect to display"); the fatal one says what gave up.
    std::string cause;
    {
      std::lock_guard lock(held_mutex);
      // Debug and info messages are passed over as causes; the first held message above info level
      // is taken.
      for (const Held& h : held)
        if (h.type != QtDebugMsg && h.type != QtInfoMsg) {
          cause = one_line(h.text);
          break;
        }
    }
    // Only the first sentence of what gave up: the rest is advice for another audience.
    std::string what = one_line(text);
    // Keeps only the first sentence, e.g. "Could not load the plugin. Reinstalling may help."
    // becomes "Could not load the plugin".
    if (auto end = what.find(". "); end != std::string::npos) what.resize(end);
    stop_process(application_failure_line("the windowing system could not be started: " +
                                          (cause.empty() ? what : cause + " (" + what + ")")));
  }
  std::lock_guard lock(held_mutex);
  held.push_back({type, context.file, context.line, context.function, context.category, text});
}

std::atomic<bool> engine_starting{false};
std::atomic<bool> exit_hook_installed{false};

void on_exit() {
  if (!engine_starting.load()) return;
  // Runs during exit(): write directly, nothing of the program's statics may
  // be used any more.
  static const char line[] = "error while running the application: the web engine refused to start\n";
  std::fwrite(line, 1, sizeof line - 1, stderr);
  std::fflush(stderr);
  // _Exit skips the remaining atexit handlers and static destructors, which is why the line above
  // is written with stdio directly.
  std::_Exit(kFatalExitCode);
}

}  // namespace

ToolkitStartGuard::ToolkitStartGuard() { previous_handler = qInstallMessageHandler(hold_messages); }

ToolkitStartGuard::~ToolkitStartGuard() {
  qInstallMessageHandler(previous_handler);
  std::vector<Held> messages;
  {
    std::lock_guard lock(held_mutex);
    messages.swap(held);
  }
  for (const Held& h : messages)
    qt_message_output(h.type, QMessageLogContext(h.file, h.line, h.function, h.category), h.text);
}

EngineStartGuard::EngineStartGuard() {
  // exchange registers the hook at most once however many guards are built; afterwards only the
  // flag arms or disarms it.
  if (!exit_hook_installed.exchange(true)) std::atexit(on_exit);
  engine_starting = true;
}

EngineStartGuard::~EngineStartGuard() { engine_starting = false; }

std::string engine_refusal() {
#if defined(__unix__)
  if (geteuid() != 0) return {};
  if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return {};
  // The sandbox counts as off when QTWEBENGINE_DISABLE_SANDBOX is set to any value, even an empty
  // one, or when --no-sandbox is among the space-separated engine flags.
  for (const QByteArray& flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' '))
    if (flag == "--no-sandbox" || flag.startsWith("--no-sandbox=")) return {};
  return "the web engine does not run as root with its sandbox on (set QTWEBENGINE_DISABLE_SANDBOX=1)";
#else
  return {};
#endif
}

void prefer_xwayland() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                       qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
  if (wayland) qputenv("QT_QPA_PLATFORM", "xcb");
}

void add_engine_flag(const char* flag) {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const QByteArray& given : flags.split(' '))
    if (given == flag) return;
  if (!flags.isEmpty()) flags += ' ';
  flags += flag;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

}  // namespace quillmark::shell::qt
