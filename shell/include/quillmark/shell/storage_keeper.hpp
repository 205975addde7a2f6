#pragma once
// Keeps one page's local storage durable: the native end of the storage page
// script (shell/scripts/storage-journal.js), the writer of the storage journal
// (storage_journal.hpp) and the recovery at start.
//
// Files, in the data folder:
//   journal/storage.journal   the journal
//   journal/at-start/         hard links of the engine's storage files as they
//                             were when this start began (replaced every start)
//   kept/<date>T<time>/       what was kept aside: the engine's files when they
//                             had lost keys the journal holds, a journal that was
//                             damaged or of another version; never removed
//   journal/engine-store-lost the engine's store lost keys at this start: at the
//                             next start (with a whole journal) the store is set
//                             aside into that kept folder before the engine opens
//                             it, and the page is filled from the journal (a
//                             store that lost keys may go on losing what is
//                             written to it); when the run before ended cleanly
//                             the user, told at the start before, is not told again
//   journal/running           there while the program runs: found at start, the
//                             run before ended hard
//
// Start (open, before the platform starts, so before the engine opens its
// store): the journal is read and the engine's files are linked into
// journal/at-start. A damaged journal, or one of another version, is linked
// into kept/ and reported on the standard error stream; it is written anew
// once the page has said what it found (below).
//
// The page script of the first document of a start carries the journal's
// state (page_config(): each key's certainty, and its value's length and
// fingerprint, page_text.hpp); before the page's own script runs it brings the
// page's storage to that state, key by key, asking the keeper for a value
// where it takes the journal's (serve()):
//   - the journal is certain of the key (a whole journal is certain of every
//     key, the absent ones included): the journal's value wins, because it has
//     seen every change (a commit the engine lost, a store it wiped);
//   - it is not (a missing, empty, damaged or unknown journal): the engine's
//     value where the engine has one, else the journal's last value.
// Its first message (hello) says what it brought back and what it took from
// the engine; the keeper journals what it took, writes a journal that was not
// whole anew from that state, keeps the engine's files at start aside when a
// key the journal certainly held was gone from the engine (and removes the
// links otherwise), and from then on gives the page a script without state:
// a later document of the same start finds its storage as the journal has it.
//
// Changes: every set, remove and clear the page's script mirrors arrives in
// order with its document, its number in that document and the document's
// epoch. The keeper numbers it (seq), hands it to the writer thread, which
// appends it to the journal and flushes (a group of changes at a time), and
// compacts the journal into a new file when it has grown to twice its state
// and 1 MiB more. When a write fails (a full disk, a folder that cannot be
// written, an I/O error) every change the page made that is not yet durable is
// dropped; the page is sent the values the keeper holds for the keys they
// touched (`failed`, told to the user in the page's language) and its
// document's epoch grows. Changes the page made before it heard of that (an
// older epoch) are dropped the same way. Values the keeper took from the page
// as they stood (at start, or sent whole on its asking) are never taken back:
// a failed write keeps them, and they are written again before the next
// change.
//
// Printing (when_durable): the print may go on once every change the document
// numbered up to the page's mark is durable, and every value sent whole; it
// must not when one of the changes of the epoch the page was in was dropped,
// nor while a value sent whole that a failed write lost waits to be written
// again (the page is then sent `refused`, which it tells the user).
//
// When the page's change does not fit what the keeper holds of the key (a
// splice of another value), the keeper asks the page for the key's whole value
// (`resend`) and a print waits for it. A hello of a document that did not
// bring the storage back itself, while no document has, has the page send
// every key whole.
//
// Messages, all JSON texts. From the page:
//   {"t":"hello","doc":D,"first":bool,"adopt":[[K,V|null]],"lost":bool,"recovered":[K]}
//   {"t":"set","doc":D,"n":N,"e":E,"k":K,"v":V[,"r":true]}
//   {"t":"splice","doc":D,"n":N,"e":E,"k":K,"base":L,"keep":P,"v":V}  (L, P: UTF-16 units)
//   {"t":"remove","doc":D,"n":N,"e":E,"k":K[,"r":true]}
//   {"t":"clear","doc":D,"n":N,"e":E}
//   {"t":"resent","doc":D,"all":bool,"keys":[K]}
// A text K or V that holds a lone surrogate comes as {"u16":[code units]};
// "r" marks a value sent whole on the keeper's asking.
// To the page:
//   {"t":"failed","doc":D,"epoch":E,"reason":R,"detail":T,"notify":bool,"all":bool,"revert":{K:V|null}}
//   {"t":"refused","doc":D,"reason":R,"detail":T}
//   {"t":"resend","doc":D,"all":bool,"keys":[K]}
// R is "disk-full", "read-only" or "io-error" (durable_file.hpp).
//
// Threads: everything but the writer runs on the main thread; the writer posts
// its outcomes to the main thread. The destructor lets the writer finish what it
// was given, then joins it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/serve.hpp"
#include "quillmark/shell/backend.hpp"
#include "quillmark/shell/storage_journal.hpp"

namespace quillmark::shell {

struct StorageKeeperOptions {
  std::filesystem::path data_folder;     // the program's data folder
  std::filesystem::path engine_storage;  // where the engine keeps the page's storage
  std::string webview_label;             // the page whose storage is kept
  AppOrigin origin;                      // the only origin whose storage is kept
  // Makes the page script from its configuration (page_config()).
  std::function<std::string(const std::string& config)> script;
};

class StorageKeeper {
 public:
  // Reads the journal and prepares the start; never fails (a journal that
  // cannot be read or written shows in the first write's failure).
  StorageKeeper(StorageKeeperOptions options, Backend& backend);
  StorageKeeper(const StorageKeeper&) = delete;
  StorageKeeper& operator=(const StorageKeeper&) = delete;
  ~StorageKeeper();

  // The configuration of the page script (a JSON text).
  std::string page_config() const;
  // A message of the page's storage script; main thread.
  void handle(const Sender& sender, std::string_view message);
  // Answers a request at the application origin for a journal's value, which
  // the first document's script asks for where the engine's value differs
  // (/.quillmark-storage/<token>/<index of the key in the configuration>): the
  // value as a JSON string; nothing for any other address. Main thread.
  std::optional<Response> serve(std::string_view url_path) const;
  // Before a print: `mark` is what the page's storage script said when the
  // print was asked for (a JSON text {"doc","sent","epoch"}). `done` is called
  // once, on the main thread: success when the print may go on, else the
  // failure that stops it (the page has been told).
  void when_durable(std::string_view mark, std::function<void(Status)> done);

  // What the journal was at start (tests, diagnostics).
  journal::Image::Status journal_status() const { return start_status_; }
  std::filesystem::path journal_path() const;
  // Waits until the writer has nothing left to do (tests).
  void wait_idle();

  // The page script's name and its configuration marker.
  static constexpr std::string_view kScriptName = "storage-journal";
  static constexpr std::string_view kConfigMarker = "__QUILLMARK_STORAGE_CONFIG__";

 private:
  class Writer;
  struct Document;
  struct Gate;
  struct Meta {
    bool present = false;
    std::uint64_t seq = 0;
    std::uint64_t length = 0;
  };

  void on_hello(const Sender& sender, const Json& message);
  void on_change(const Json& message);
  void submit(const std::string& doc, std::uint64_t n, journal::Change change, bool repair = false);
  void on_durable(std::uint64_t seq);
  void on_failed(std::uint64_t from_seq, const Failure& failure);
  // Writes again what a failed write lost of the page's own values.
  void submit_backlog();
  // Sends the page of document `doc` the values the keeper holds for `keys`
  // (every key when `all`) and moves the document to its next epoch.
  void revert(const std::string& doc, const std::vector<std::string>& keys, bool all, const Failure& why, bool notify);
  void settle_gates();
  void deliver(const Json& message);
  void replace_script_after_recovery();

  StorageKeeperOptions options_;
  Backend& backend_;
  journal::Image::Status start_status_;
  std::string token_;
  std::string start_config_;  // the first document's configuration
  std::vector<std::string> start_keys_;  // the keys it names, in its order
  bool recovery_done_ = false;
  bool rewrite_after_hello_ = false;
  bool quiet_recovery_ = false;  // this start's recovery was told at the one before
  std::map<std::string, Meta, std::less<>> meta_;
  std::uint64_t next_seq_ = 0;
  std::map<std::string, std::unique_ptr<Document>, std::less<>> documents_;
  struct Inflight {
    std::uint64_t seq;
    std::string doc;
    std::uint64_t n;
    std::uint64_t epoch;
    bool repair;  // sent whole on the keeper's asking (or taken at start): a print waits for it
    journal::Change change;
  };
  std::vector<Inflight> inflight_;
  // The page's own values (taken at start, or sent whole) that a failed
  // write lost: never taken back, written again before the next change.
  std::vector<journal::Change> backlog_;
  // Why the backlog is not durable: a print refused meanwhile says so.
  Failure backlog_failure_{"a change could not be saved"};
  std::vector<std::unique_ptr<Gate>> gates_;
  std::unique_ptr<Writer> writer_;
  // Gone with the keeper: the writer's reports posted to the main thread
  // after that are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillmark::shell
