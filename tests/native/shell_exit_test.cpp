// Every failed start ends the process with exit code 101 after one line on
// the standard error stream; each case runs in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "lib/app.hpp"
#include "quillmark/error.hpp"
#include "quillmark/shell/fake_backend.hpp"
#include "temp_folder.hpp"

namespace {

using namespace quillmark;
using namespace quillmark::shell;

// The user's local data folder of the program in the child processes (the
// program writes its storage journal there).
std::filesystem::path data_root;

// The program on a fake backend that fails `operation` (none: fails nothing).
[[noreturn]] void run_failing(const std::string& operation, const std::string& text,
                              tellora::ContextJob job = make_context(embedded_asset_table())) {
  // Each run gets its own fake backend, pointed at the test's temporary data folder so the storage
  // journal is written there.
  FakeBackend backend;
  backend.set_local_data_folder(data_root);
  // An empty operation leaves the backend failing nothing, for cases whose failure comes from the
  // context job or from process limits.
  if (!operation.empty()) backend.fail(operation, text);
  // A start that succeeds quits as soon as it is ready with code 0, which EXPECT_EXIT would report
  // as not 101.
  backend.after_ready = [](FakeBackend& b) { (void)b.quit(0); };
  // The child leaves through std::exit with run's return value, so the parent sees the program's
  // own exit code.
  std::exit(tellora::run(CommandLine(std::vector<std::string>{"tellora"}), backend, std::move(job)));
}

class ExitCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style re-executes the test binary for each death test instead of forking the
    // running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SetUp runs again in each re-executed child, so data_root is set there before run_failing
    // reads it.
    data_root = home_.path();
  }
  test_support::TempFolder home_;
};

TEST_F(ExitCodes, TheContextThreadCannotStart) {
  auto with_little_address_space = [] {
    // Room for what the program has mapped so far and a little more, but not
    // for the context-creation thread's 8 MiB stack.
    std::ifstream status("/proc/self/status");
    std::string line;
    long kib = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) kib = std::stol(line.substr(7));
    // For example, VmSize 300000 kB gives (300000 + 4096) * 1024 bytes: 4 MiB above what is
    // mapped, which is half the 8 MiB stack the thread asks for.
    const rlim_t limit = static_cast<rlim_t>(kib + 4096) * 1024;
    rlimit rl{limit, limit};
    // Exit code 2 marks a failure to set the limit, keeping it apart from the expected 101.
    if (setrlimit(RLIMIT_AS, &rl) != 0) std::exit(2);
    run_failing("", "");
  };
  // The pattern demands exactly one line: the thread error followed by a non-empty reason.
  EXPECT_EXIT(with_little_address_space(), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: [^\n]+\n$");
}

TEST_F(ExitCodes, EveryFailedStartWritesItsLineAndEndsWith101) {
  struct Case {
    const char* what;
    std::string operation;  // of the fake backend, made to fail with `text`
    std::string text;
    tellora::ContextJob job;
    const char* line;
  };
  const Case cases[] = {
      {"the context build fails", "", "",
       [] () -> AppContext { throw Error("the grant's window pattern does not compile"); },
       "^the generated application context failed during its creation: the grant's window pattern does not "
       "compile\n$"},
      {"the application cannot be built", "start", "the web engine refused to start", {},
       "^error while running the application: the web engine refused to start\n$"},
      {"the window cannot be created", "create_window", "no native window", {},
       "^Failed to setup app: no native window\n$"},
      {"the set-up step fails", "request:show", "the window system refused", {},
       "^Failed to setup app: the window system refused\n$"},
      {"the running program cannot be found", "claim_instance", "the lock file cannot be written", {},
       "^error while running the application: the lock file cannot be written\n$"},
      {"the log-on start entry cannot be prepared", "logon_start", "no configuration folder", {},
       "^error while running the application: plugin autostart: no configuration folder\n$"},
      {"a menu item cannot be made", "create_menu_item", "no menu item", {},
       "^Failed to setup app: no menu item\n$"},
      {"the menu cannot be made", "create_menu", "no menu", {}, "^Failed to setup app: no menu\n$"},
      {"the menu cannot take its items", "set_menu_items", "no room", {}, "^Failed to setup app: no room\n$"},
      {"the icon cannot be made", "create_tray", "no icon", {}, "^Failed to setup app: no icon\n$"},
      {"the context holds no window main", "", "",
       [] {
         // The real context is built and then emptied of its windows, so the set-up step cannot
         // find main.
         AppContext context = build_context(embedded_asset_table());
         context.settings.app.windows.clear();
         return context;
       },
       "^the set-up step found no window main\n$"},
      {"the context holds no default window icon", "", "",
       [] {
         // Dropping only the default window icon leaves everything else intact, so the set-up step
         // fails at that lookup.
         AppContext context = build_context(embedded_asset_table());
         context.default_window_icon.reset();
         return context;
       },
       "^the set-up step found no default window icon in the application context\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ternary keeps run_failing's default job when a row's job is empty; passing that empty
    // job would replace the default.
    EXPECT_EXIT(c.job ? run_failing(c.operation, c.text, c.job) : run_failing(c.operation, c.text),
                ::testing::ExitedWithCode(101), c.line);
  }
}

// The real program without a display: Qt's own start failure.
TEST(RealProgram, WithoutADisplayWritesOneLineAndEndsWith101) {
  // mkdtemp fills in the six X's in place, so the name must be a writable array.
  char home[] = "/tmp/tellora-nodisplay-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  // Display variables are removed and the home, data and runtime folders are pointed into the
  // temporary folder, so Qt finds no windowing system. "2>&1 >/dev/null" sends standard error into
  // the pipe and discards standard output.
  const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=") + home +
                              " XDG_DATA_HOME=" + home + "/data XDG_RUNTIME_DIR=" + home +
                              " QTWEBENGINE_DISABLE_SANDBOX=1 DBUS_SESSION_BUS_ADDRESS=disabled: " TELLORA_BIN
                              " --webEngineArgs 2>&1 >/dev/null";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  std::array<char, 512> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), child)) output.append(chunk.data(), n);
  // pclose returns the child's wait status, which WIFEXITED and WEXITSTATUS read below.
  const int status = pclose(child);
  // The temporary home is removed before the assertions, so a failing check does not skip the
  // clean-up.
  std::system((std::string("rm -rf ") + home).c_str());
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 101) << output;
  // Exactly one newline: the failed start is reported on a single line.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_TRUE(output.starts_with("error while running the application: the windowing system could not be started: "))
      << output;
}

}  // namespace
