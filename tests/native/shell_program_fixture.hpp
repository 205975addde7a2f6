#pragma once
// The real program (tellora::run) on the fake backend: its start order, its
// set-up step and handlers, the bridge as the page of window "main" sees it.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "quillmark/app_context.hpp"
#include "quillmark/shell/diagnostics.hpp"
#include "quillmark/shell/fake_backend.hpp"
#include "quillmark/shell/invoke.hpp"
#include "temp_folder.hpp"

namespace shell_test {

using namespace quillmark;
using namespace quillmark::shell;

inline Sender main_page() { return {"main", "main", "tellora://app/index.html"}; }

class Program {
 public:
  // The user's local data folder: a fresh one, since the program writes its
  // storage journal there.
  test_support::TempFolder home;
  FakeBackend backend;

  Program() {
    backend.set_local_data_folder(data_root());
    catcher_.emplace([this](std::string_view line) {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(line);
    });
  }

  // Runs the program with `args`; `script` runs on its loop after the set-up
  // step, then the loop ends with 0 (unless the script ended it already).
  int run(std::function<void(Program&)> script = {}, std::vector<std::string> args = {"tellora"},
          tellora::ContextJob job = make_context(embedded_asset_table())) {
    backend.after_ready = [this, script](FakeBackend& b) {
      if (script) script(*this);
      (void)b.quit(0);
    };
    return tellora::run(CommandLine(std::move(args)), backend, std::move(job));
  }

  // Builds the program's application (its builder, as run() makes it)
  // without the rest of the start, and runs its loop like run(); `script`
  // gets the application too.
  int run_built(std::function<void(Program&, Application&)> script, std::vector<std::string> args = {"tellora"}) {
    auto app = tellora::make_builder().build(make_context(embedded_asset_table())(), backend,
                                             CommandLine(std::move(args)));
    EXPECT_TRUE(app) << (app ? "" : app.error());
    if (!app) return -1;
    Application& built = *app.value();
    backend.after_ready = [this, &built, script](FakeBackend& b) {
      if (script) script(*this, built);
      (void)b.quit(0);
    };
    return built.run();
  }

  std::filesystem::path data_root() const { return home.path() / "local-data"; }
  // The program's data folder.
  std::filesystem::path data_folder() const { return data_root() / "com.norvane.tellora"; }

  std::vector<std::string> lines() const {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  // The invoke key, as the page of window "main" got it in its bridge core.
  std::string invoke_key() const {
    auto window = backend.window("main");
    EXPECT_TRUE(window);
    const std::string& core = window->page.scripts.at(0).source;
    const std::string marker = "\"invokeKey\":\"";
    auto at = core.find(marker);
    EXPECT_NE(at, std::string::npos);
    return core.substr(at + marker.size(), 20);
  }

  // Sends one request from `sender` and waits for its answer (nothing when
  // none came within `wait`).
  std::optional<Json> call(const std::string& cmd, Json args = Json::object(), Sender sender = main_page(),
                           std::optional<std::string> key = {},
                           std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    const std::string id = "t:" + std::to_string(++next_id_);
    Json request = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    if (key) {
      if (!key->empty()) request["key"] = *key;  // "" sends no key at all
    } else {
      request["key"] = invoke_key();
    }
    backend.send_bridge_message(std::move(sender), request.dump());
    std::optional<Json> answer;
    backend.pump_until(
        [&] {
          for (const auto& d : backend.deliveries()) {
            Json message = Json::parse(d.message);
            if (message.value("id", "") == id) {
              answer = message;
              return true;
            }
          }
          return false;
        },
        wait);
    return answer;
  }

  // The value of an answered call, or its error text prefixed with "error: ".
  std::string outcome(const std::string& cmd, Json args = Json::object(), Sender sender = main_page()) {
    auto answer = call(cmd, std::move(args), std::move(sender));
    if (!answer) return "no answer";
    if (answer->at("ok").get<bool>()) return answer->at("value").dump();
    return "error: " + answer->at("error").get<std::string>();
  }

 private:
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  std::optional<ReportCatcher> catcher_;
  int next_id_ = 0;
};

}  // namespace shell_test
