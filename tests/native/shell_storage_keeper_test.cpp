// The keeper of the page's storage in the real program on the fake backend:
// the page script's configuration, the journal it writes from the page's
// messages, failures taken back, the print gate, and the recovery at start.
// The tests play the page's storage script (shell/scripts/storage-journal.js).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillmark/shell/page_text.hpp"
#include "quillmark/shell/storage_journal.hpp"
#include "shell_program_fixture.hpp"

namespace {

using namespace shell_test;
namespace fs = std::filesystem;
using journal::Change;
using Values = std::map<std::string, std::string, std::less<>>;

const std::string kSri = "\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93";  // ශ්‍රී
const std::string kSmile = "\xF0\x9F\x98\x80";
const std::string kHigh = "\xED\xA0\x80";  // lone U+D800
const std::string kLow = "\xED\xB0\x80";   // lone U+DC00

// A text as the page script sends it: as it is, or as its code units when it
// holds a lone surrogate.
Json enc(const std::string& text) {
  if (!has_lone_surrogate(text)) return text;
  Json units = Json::array();
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += length;
    if (c >= 0x10000) {
      units.push_back(0xD800 + ((c - 0x10000) >> 10));
      units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units.push_back(c);
    }
  }
  return {{"u16", units}};
}

// One document of the page, as its storage script speaks for it.
class Page {
 public:
  explicit Page(Program& program) : program_(program) {}

  // `adopt`: what the page took from the engine, [key, value or null] each.
  void hello(const std::vector<std::pair<Json, Json>>& adopt = {}, bool lost = false,
             Json recovered = Json::array()) {
    Json pairs = Json::array();
    for (const auto& [key, value] : adopt) pairs.push_back(Json::array({key, value}));
    send({{"t", "hello"}, {"doc", doc}, {"first", true}, {"adopt", pairs}, {"lost", lost}, {"recovered", recovered}});
  }
  void set(const std::string& key, const std::string& value) {
    values[key] = value;
    Json message = head("set", key);
    message["v"] = enc(value);
    send(message);
  }
  // Keeps the first `keep` UTF-16 units of the key's value and appends `text`.
  void splice(const std::string& key, std::uint64_t keep, const std::string& text) {
    std::string& value = values.at(key);
    const std::uint64_t base = utf16_length(value);
    value.resize(*bytes_without_last_units(value, base - keep));
    value += text;
    Json message = head("splice", key);
    message.update({{"base", base}, {"keep", keep}, {"v", enc(text)}});
    send(message);
  }
  void remove(const std::string& key) {
    values.erase(key);
    send(head("remove", key));
  }
  void clear() {
    values.clear();
    send({{"t", "clear"}, {"doc", doc}, {"n", ++sent}, {"e", epoch}});
  }
  void send(const Json& message) { program_.backend.send_storage_message(main_page(), message.dump()); }
  std::string mark() const { return Json{{"doc", doc}, {"sent", sent}, {"epoch", epoch}}.dump(); }

  // A change of `key`, numbered.
  Json head(const char* type, const std::string& key) {
    return {{"t", type}, {"doc", doc}, {"n", ++sent}, {"e", epoch}, {"k", enc(key)}};
  }

 private:
  Program& program_;

 public:
  std::string doc = "doc-1";
  std::uint64_t sent = 0;
  std::uint64_t epoch = 0;
  Values values;
};

// Runs what was handed to the core so far, lets the writer finish and runs
// what it reported.
void settle(Program& program, StorageKeeper& keeper) {
  const auto run_posted = [&] {
    bool ran = false;
    ASSERT_TRUE(program.backend.post([&] { ran = true; }));
    ASSERT_TRUE(program.backend.pump_until([&] { return ran; }));
  };
  run_posted();
  keeper.wait_idle();
  run_posted();
}

journal::Image journal_file(const StorageKeeper& keeper) {
  auto read = journal::read_journal_file(keeper.journal_path());
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? std::move(read.value()) : journal::Image{};
}

std::vector<Json> storage_deliveries(const Program& program) {
  std::vector<Json> out;
  for (const auto& d : program.backend.deliveries())
    if (d.channel == PageChannel::storage) out.push_back(Json::parse(d.message));
  return out;
}

// The journal's state as the first document's configuration names it: each
// key with its value's presence, length and fingerprint, and its certainty.
struct Known {
  std::string key;
  std::optional<std::string> value;
  bool certain;
};
Json journal_config(const std::string& status, bool complete, const std::vector<Known>& keys) {
  Json list = Json::array();
  for (const Known& k : keys) {
    const TextFingerprint f = k.value ? fingerprint(*k.value) : TextFingerprint{};
    list.push_back(Json::array({k.key, k.value.has_value(), f.length, f.a, f.b, k.certain}));
  }
  return {{"status", status}, {"complete", complete}, {"quiet", false}, {"keys", list}};
}

// What the keeper answers the first document that asks for the journal's value
// of the key at `index` of its configuration, under `token`: the value, or
// nothing when it refuses.
std::optional<Json> value_asked(Application& app, const std::string& token, std::size_t index) {
  auto response = app.storage_keeper()->serve("/.quillmark-storage/" + token + "/" + std::to_string(index));
  if (!response) ADD_FAILURE() << "the keeper left the address to the assets";
  if (!response || response->status != 200) return std::nullopt;
  return Json::parse(response->body);
}

// The configuration the page's storage script holds now.
Json page_config(const Program& program) {
  const auto window = program.backend.window("main");
  EXPECT_TRUE(window);
  for (const PageScript& script : window->page.scripts) {
    if (script.name != StorageKeeper::kScriptName) continue;
    const std::string marker = "const CONFIG = ";
    const auto at = script.source.find(marker);
    const auto end = script.source.find(";\n", at);
    EXPECT_NE(at, std::string::npos);
    return Json::parse(script.source.substr(at + marker.size(), end - at - marker.size()));
  }
  ADD_FAILURE() << "no storage script";
  return {};
}

// A print asked for with `mark`, through the program's print gate: whether it
// may go on, and what the journal held when that was decided.
struct Print {
  std::optional<Status> outcome;
  Values durable;
};
std::shared_ptr<Print> print_gate(const Program& program, StorageKeeper& keeper, const std::string& mark) {
  auto print = std::make_shared<Print>();
  const auto window = program.backend.window("main");
  EXPECT_TRUE(window && window->page.print_gate);
  window->page.print_gate->check(mark, [print, &keeper](Status s) {
    EXPECT_FALSE(print->outcome) << "decided twice";
    print->outcome = std::move(s);
    print->durable = journal_file(keeper).state.values();
  });
  return print;
}

fs::path journal_path(const Program& program) { return program.data_folder() / "journal" / "storage.journal"; }

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string journal_of(const std::vector<std::pair<std::string, std::string>>& sets) {
  std::string out = journal::encode_header();
  std::uint64_t seq = 0;
  for (const auto& [key, value] : sets) {
    Change c;
    c.seq = ++seq;
    c.key = key;
    c.text = value;
    journal::encode_record(out, c);
  }
  return out;
}

// Makes the journal's next write fail: the journal is gone (the keeper opens
// it at its first write) and cannot be written anew.
void block_journal(const Program& program) {
  fs::remove(journal_path(program));
  fs::create_directory(journal_path(program).string() + ".new");
}

void unblock_journal(const Program& program) { fs::remove(journal_path(program).string() + ".new"); }

std::vector<fs::path> kept_folders(const Program& program) {
  std::vector<fs::path> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(program.data_folder() / "kept", ignored)) out.push_back(entry.path());
  return out;
}

bool has_line(const Program& program, std::string_view part) {
  for (const std::string& line : program.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// ---- configuration and journaling ---------------------------------------------------------

TEST(StorageKeeper, TheFirstDocumentGetsTheJournalTheRunBeforeWrote) {
  const std::string history = "[{\"payee\":\"" + kSri + "\",\"amount\":\"1500.00\",\"note\":\"" + kSmile + "\"}]";
  Program before;
  ASSERT_EQ(before.run_built([&](Program& p, Application& app) {
    // No journal yet: it is certain of nothing, so the engine's values stay.
    const Json config = page_config(p);
    EXPECT_EQ(config["journal"], journal_config("missing", false, {}));
    EXPECT_EQ(config["origin"], "tellora://app");
    EXPECT_EQ(config["token"].get<std::string>().size(), 20u);

    Page page(p);
    page.hello();
    settle(p, *app.storage_keeper());
    // The next document of this start finds its storage as the journal has it.
    EXPECT_EQ(page_config(p), (Json{{"origin", "tellora://app"}, {"token", ""}, {"journal", nullptr}}));
    // And no document asks for the journal's values any more.
    EXPECT_EQ(value_asked(app, config["token"], 0), std::nullopt);
    page.set("tellora_lang", "en");
    page.set("tellora_history", history);
    page.set("tellora_payees", "[]");
    page.remove("tellora_payees");
    settle(p, *app.storage_keeper());
  }), 0);

  Program after;
  write_file(journal_path(after), contents(journal_path(before)));
  ASSERT_EQ(after.run_built([&](Program& p, Application& app) {
    EXPECT_EQ(app.storage_keeper()->journal_status(), journal::Image::Status::intact);
    const Json config = page_config(p);
    EXPECT_EQ(config["journal"], journal_config("intact", true,
                                                {{"tellora_history", history, true},
                                                 {"tellora_lang", "en", true},
                                                 {"tellora_payees", std::nullopt, true}}));
    // A value is asked for by its place in that list, under this start's token only.
    const std::string token = config["token"];
    EXPECT_EQ(value_asked(app, token, 0), Json(history));
    EXPECT_EQ(value_asked(app, token, 1), Json("en"));
    EXPECT_EQ(value_asked(app, token, 2), Json(nullptr));
    EXPECT_EQ(value_asked(app, token, 3), std::nullopt);
    EXPECT_EQ(value_asked(app, "another-token-000000", 0), std::nullopt);
    EXPECT_EQ(app.storage_keeper()->serve("/index.html"), std::nullopt);
  }), 0);
  EXPECT_TRUE(after.lines().empty()) << after.lines().front();
}

TEST(StorageKeeper, WhatThePageTookFromTheEngineIsJournaled) {
  Program program;
  ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
    Page page(p);
    page.hello({{"tellora_lang", "si"},
                {"tellora_payees", "[\"\xC5\x81ukasz\",\"" + kSri + "\"]"},
                {enc("a" + kHigh), enc(kLow + "b")},
                {"tellora_gone", nullptr}},
               false, Json::array({"tellora_lang"}));
    settle(p, *app.storage_keeper());
    const journal::Image image = journal_file(*app.storage_keeper());
    EXPECT_EQ(image.status, journal::Image::Status::intact);
    EXPECT_EQ(image.state.values(), (Values{{"tellora_lang", "si"},
                                            {"tellora_payees", "[\"\xC5\x81ukasz\",\"" + kSri + "\"]"},
                                            {"a" + kHigh, kLow + "b"}}));
    EXPECT_TRUE(storage_deliveries(p).empty());
  }), 0);
  EXPECT_TRUE(has_line(program, "brought back from the storage journal: tellora_lang"));
}

TEST(StorageKeeper, TheJournalHoldsExactlyThePagesValues) {
  Program program;
  ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
    StorageKeeper& keeper = *app.storage_keeper();
    Page page(p);
    page.hello();
    settle(p, keeper);

    // A history that grows a record at a time, in Sinhala and beyond the BMP.
    std::string history = "[";
    for (int i = 0; i < 8; ++i) history += "{\"payee\":\"" + kSri + "\",\"amount\":" + std::to_string(i) + "},";
    page.set("tellora_history", history + "]");
    page.splice("tellora_history", utf16_length(history), "{\"payee\":\"" + kSmile + "\"}]");
    page.splice("tellora_history", 10, kSri + kSmile);
    page.set("tellora_lang", "en");
    page.set("lone", "x" + kLow);
    page.splice("lone", 1, kHigh + "y");
    page.set("tellora_payees", "[]");
    page.remove("tellora_payees");
    page.remove("never there");
    settle(p, keeper);
    EXPECT_EQ(journal_file(keeper).state.values(), page.values);

    page.clear();
    page.set("tellora_lang", "si");
    settle(p, keeper);
    const journal::Image image = journal_file(keeper);
    EXPECT_EQ(image.status, journal::Image::Status::intact);
    EXPECT_EQ(image.state.values(), page.values);
    EXPECT_TRUE(storage_deliveries(p).empty());
  }), 0);
}

TEST(StorageKeeper, AJournalThatHasGrownIsCompactedAndKeepsThePagesValues) {
  Program program;
  ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
    StorageKeeper& keeper = *app.storage_keeper();
    Page page(p);
    page.hello();
    page.set("tellora_lang", "en");
    settle(p, keeper);
    std::uint64_t written = 0;
    for (char c = 'a'; c < 'm'; ++c) {
      page.set("tellora_history", std::string(150'000, c));
      written += 150'000;
      settle(p, keeper);  // one write at a time
    }
    page.splice("tellora_history", 1000, kSri);
    settle(p, keeper);
    const journal::Image image = journal_file(keeper);
    EXPECT_EQ(image.status, journal::Image::Status::intact);
    EXPECT_EQ(image.state.values(), page.values);
    EXPECT_LT(fs::file_size(keeper.journal_path()), written / 2);
  }), 0);
}

// ---- the page and the keeper disagree, or a write fails ------------------------------------

TEST(StorageKeeper, ASpliceThatDoesNotFitIsAskedForWholeAndAPrintWaitsForIt) {
  for (const bool write_fails : {false, true}) {
    SCOPED_TRACE(write_fails ? "the whole value cannot be written" : "it can");
    Program program;
    const std::string before(80, 'h');
    write_file(journal_path(program), journal_of({{"tellora_history", before}}));
    ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
      StorageKeeper& keeper = *app.storage_keeper();
      Page page(p);
      page.values = {{"tellora_history", before}};
      page.hello();
      settle(p, keeper);
      if (write_fails) block_journal(p);

      // The page's value is longer than the one the keeper holds.
      page.values["tellora_history"] = std::string(90, 'h') + "]";
      Json splice = page.head("splice", "tellora_history");
      splice.update({{"base", 90}, {"keep", 90}, {"v", "]"}});
      page.send(splice);
      auto print = print_gate(p, keeper, page.mark());
      settle(p, keeper);
      EXPECT_EQ(storage_deliveries(p), (std::vector<Json>{{{"t", "resend"},
                                                            {"doc", page.doc},
                                                            {"all", false},
                                                            {"keys", {"tellora_history"}}}}));
      EXPECT_FALSE(print->outcome);

      // The page sends it whole; the print waits until that is durable.
      Json whole = page.head("set", "tellora_history");
      whole.update({{"v", page.values["tellora_history"]}, {"r", true}});
      page.send(whole);
      page.send({{"t", "resent"}, {"doc", page.doc}, {"all", false}, {"keys", {"tellora_history"}}});
      ASSERT_TRUE(p.backend.pump_until([&] { return print->outcome.has_value(); }));
      const auto told = storage_deliveries(p);
      if (!write_fails) {
        EXPECT_TRUE(*print->outcome) << print->outcome->error();
        EXPECT_EQ(print->durable, page.values);
        EXPECT_EQ(told.size(), 1u);
        return;
      }
      // The record the print waited for is lost: nothing is printed. The
      // page keeps its value, which is written again with its next change.
      EXPECT_FALSE(*print->outcome);
      ASSERT_EQ(told.size(), 2u);
      EXPECT_EQ(told[1]["t"], "refused");
      EXPECT_EQ(told[1]["reason"], "io-error");
      unblock_journal(p);
      page.set("tellora_lang", "en");
      auto again = print_gate(p, keeper, page.mark());
      ASSERT_TRUE(p.backend.pump_until([&] { return again->outcome.has_value(); }));
      EXPECT_TRUE(*again->outcome) << again->outcome->error();
      EXPECT_EQ(again->durable, page.values);
      EXPECT_EQ(storage_deliveries(p).size(), 2u);
    }), 0);
  }
}

TEST(StorageKeeper, APrintGoesOnOnceTheChangesBeforeItAreDurable) {
  Program program;
  ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
    StorageKeeper& keeper = *app.storage_keeper();
    Page page(p);
    page.hello();
    settle(p, keeper);
    page.set("tellora_history", "[1]");
    // Asked for before the page's second change has reached the keeper.
    auto print = print_gate(p, keeper, Json{{"doc", page.doc}, {"sent", 2}, {"epoch", 0}}.dump());
    settle(p, keeper);
    EXPECT_FALSE(print->outcome);
    page.set("tellora_payees", "[\"A\"]");
    ASSERT_TRUE(p.backend.pump_until([&] { return print->outcome.has_value(); }));
    EXPECT_TRUE(*print->outcome) << print->outcome->error();
    EXPECT_EQ(print->durable, page.values);

    // A document that changed nothing prints at once; a mark without its
    // account of the changes stops the print.
    auto untouched = print_gate(p, keeper, Json{{"doc", "doc-2"}, {"sent", 0}, {"epoch", 0}}.dump());
    ASSERT_TRUE(untouched->outcome);
    EXPECT_TRUE(*untouched->outcome);
    auto unaccounted = print_gate(p, keeper, Json{{"doc", page.doc}}.dump());
    ASSERT_TRUE(unaccounted->outcome);
    EXPECT_FALSE(*unaccounted->outcome);
    const auto told = storage_deliveries(p);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["t"], "refused");
    EXPECT_EQ(told[0]["doc"], page.doc);
  }), 0);
}

TEST(StorageKeeper, AFailedWriteIsTakenBackAndItsEpochsPrintIsRefused) {
  Program program;
  write_file(journal_path(program), journal_of({{"a", "1"}, {"b", "2"}}));
  ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
    StorageKeeper& keeper = *app.storage_keeper();
    Page page(p);
    page.values = {{"a", "1"}, {"b", "2"}};
    page.hello();
    settle(p, keeper);

    block_journal(p);
    page.set("a", "10");
    page.set("b", "20");
    page.set("c", "30");
    settle(p, keeper);
    auto told = storage_deliveries(p);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["t"], "failed");
    EXPECT_EQ(told[0]["doc"], page.doc);
    EXPECT_EQ(told[0]["epoch"], 1);
    EXPECT_EQ(told[0]["reason"], "io-error");
    EXPECT_NE(told[0]["detail"].get<std::string>().find("storage.journal"), std::string::npos) << told[0]["detail"];
    EXPECT_EQ(told[0]["notify"], true);
    EXPECT_EQ(told[0]["all"], false);
    EXPECT_EQ(told[0]["revert"], (Json{{"a", "1"}, {"b", "2"}, {"c", nullptr}}));
    // The page takes the values back and moves to the next epoch.
    page.values = {{"a", "1"}, {"b", "2"}};
    page.epoch = 1;

    // A print of the cheque whose record was lost is refused.
    auto lost_print = print_gate(p, keeper, Json{{"doc", page.doc}, {"sent", 3}, {"epoch", 0}}.dump());
    settle(p, keeper);
    ASSERT_TRUE(lost_print->outcome);
    EXPECT_FALSE(*lost_print->outcome);
    told = storage_deliveries(p);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1]["t"], "refused");
    EXPECT_EQ(told[1]["reason"], "io-error");

    // Once the journal can be written again, a print of the next epoch goes on.
    unblock_journal(p);
    page.set("a", "11");
    auto next_print = print_gate(p, keeper, page.mark());
    ASSERT_TRUE(p.backend.pump_until([&] { return next_print->outcome.has_value(); }));
    EXPECT_TRUE(*next_print->outcome) << next_print->outcome->error();
    EXPECT_EQ(next_print->durable, page.values);

    // A change made before the page heard of the failure builds on what was
    // taken back: it is dropped and taken back too.
    page.epoch = 0;
    page.set("b", "21");
    settle(p, keeper);
    told = storage_deliveries(p);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2]["t"], "failed");
    EXPECT_EQ(told[2]["epoch"], 2);
    EXPECT_EQ(told[2]["notify"], true);
    EXPECT_EQ(told[2]["revert"], (Json{{"b", "2"}}));
    page.values["b"] = "2";
    EXPECT_EQ(journal_file(keeper).state.values(), page.values);
  }), 0);
}

// ---- recovery at start -----------------------------------------------------------------------

TEST(StorageKeeper, ADamagedJournalIsKeptAsideAndWrittenAnewAfterHello) {
  Program program;
  std::string damaged = journal_of({{"a", "1"}, {"b", "2"}});
  damaged.back() ^= 0x01;  // b's record
  {
    Change c;
    c.seq = 3;
    c.key = "c";
    c.text = "3";
    journal::encode_record(damaged, c);
  }
  write_file(journal_path(program), damaged);
  ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
    StorageKeeper& keeper = *app.storage_keeper();
    EXPECT_EQ(keeper.journal_status(), journal::Image::Status::damaged);
    EXPECT_TRUE(has_line(p, "is damaged")) << testing::PrintToString(p.lines());
    EXPECT_EQ(page_config(p)["journal"], journal_config("damaged", false, {{"a", "1", false}, {"c", "3", true}}));

    // The page kept the engine's b; it had a and c as the journal has them.
    Page page(p);
    page.values = {{"a", "1"}, {"b", "2 of the engine"}, {"c", "3"}};
    page.hello({{"b", "2 of the engine"}});
    settle(p, keeper);
    const journal::Image image = journal_file(keeper);
    EXPECT_EQ(image.status, journal::Image::Status::intact);
    EXPECT_EQ(image.state.values(), page.values);
    EXPECT_TRUE(image.state.complete());
  }), 0);
  const auto kept = kept_folders(program);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(contents(kept[0] / "storage.journal"), damaged);
}

TEST(StorageKeeper, ATornJournalIsAppendedToAfterItsLastGoodRecord) {
  Program program;
  const std::string whole = journal_of({{"a", "1"}, {"b", "2"}});
  const std::string torn = journal_of({{"a", "1"}, {"b", "2"}, {"c", "never written whole"}});
  write_file(journal_path(program), torn.substr(0, torn.size() - 5));
  ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
    StorageKeeper& keeper = *app.storage_keeper();
    EXPECT_EQ(keeper.journal_status(), journal::Image::Status::torn_tail);
    EXPECT_EQ(page_config(p)["journal"], journal_config("torn-tail", true, {{"a", "1", true}, {"b", "2", true}}));
    Page page(p);
    page.values = {{"a", "1"}, {"b", "2"}};
    page.hello();
    page.set("c", "3");
    settle(p, keeper);
    const journal::Image image = journal_file(keeper);
    EXPECT_EQ(image.status, journal::Image::Status::intact);
    EXPECT_EQ(image.state.values(), page.values);
    EXPECT_EQ(contents(keeper.journal_path()).substr(0, whole.size()), whole);
  }), 0);
  EXPECT_TRUE(program.lines().empty()) << program.lines().front();
  EXPECT_TRUE(kept_folders(program).empty());
}

TEST(StorageKeeper, TheEnginesFilesAtStartAreKeptOnlyWhenTheyLostWhatTheJournalHeld) {
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "lost" : "not lost");
    Program program;
    const fs::path engine = program.data_folder() / "Local Storage" / "leveldb";
    write_file(engine / "000003.log", "the old store");
    write_file(engine / "000002.ldb", "a table");
    write_file(engine / "CURRENT", "MANIFEST-000001\n");
    write_file(journal_path(program), journal_of({{"tellora_history", "[1]"}}));
    const fs::path at_start = program.data_folder() / "journal" / "at-start";
    ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
      // Tables, never changed once written, are linked; the log, which the
      // engine may go on appending to, is copied as it is now.
      struct stat engine_table {}, linked_table {}, engine_log {}, copied_log {};
      ASSERT_EQ(stat((engine / "000002.ldb").c_str(), &engine_table), 0);
      ASSERT_EQ(stat((at_start / "000002.ldb").c_str(), &linked_table), 0);
      EXPECT_EQ(linked_table.st_ino, engine_table.st_ino);
      ASSERT_EQ(stat((engine / "000003.log").c_str(), &engine_log), 0);
      ASSERT_EQ(stat((at_start / "000003.log").c_str(), &copied_log), 0);
      EXPECT_NE(copied_log.st_ino, engine_log.st_ino);
      {
        std::ofstream appended(engine / "000003.log", std::ios::app);
        appended << " and what came after";
      }

      // The engine wiped its store and began a new one.
      fs::remove_all(engine);
      write_file(engine / "000005.log", "the new store");
      Page page(p);
      page.hello({}, lost, lost ? Json::array({"tellora_history"}) : Json::array());
      settle(p, *app.storage_keeper());
    }), 0);

    EXPECT_FALSE(fs::exists(at_start));
    const auto kept = kept_folders(program);
    if (lost) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(contents(kept[0] / "engine storage" / "000003.log"), "the old store");
      EXPECT_EQ(contents(kept[0] / "engine storage" / "000002.ldb"), "a table");
      EXPECT_EQ(contents(kept[0] / "engine storage" / "CURRENT"), "MANIFEST-000001\n");
      EXPECT_TRUE(has_line(program, "kept in"));
    } else {
      EXPECT_TRUE(kept.empty());
    }
    EXPECT_EQ(contents(engine / "000005.log"), "the new store");
  }
}

}  // namespace
