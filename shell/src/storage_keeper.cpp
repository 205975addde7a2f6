#include "quillmark/shell/storage_keeper.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <variant>

#include "quillmark/shell/bridge.hpp"
#include "quillmark/shell/diagnostics.hpp"
#include "quillmark/shell/durable_file.hpp"
#include "quillmark/shell/page_text.hpp"

namespace quillmark::shell {
namespace {

namespace fs = std::filesystem;
using journal::Change;
using journal::State;
using JournalImage = journal::Image;

constexpr std::string_view kJournalFolder = "journal";
constexpr std::string_view kJournalFile = "storage.journal";
constexpr std::string_view kAtStart = "at-start";
constexpr std::string_view kKeptFolder = "kept";
// Where the first document asks for a journal's value: /<this>/<token>/<index>.
constexpr std::string_view kValuePath = ".quillmark-storage";
// Names the kept folder of a store the engine lost keys of; its store is set
// aside at the next start.
constexpr std::string_view kEngineLostMarker = "engine-store-lost";
// There while a keeper runs: found at start, the run before ended hard.
constexpr std::string_view kRunningMarker = "running";
// A journal is compacted once it has grown to twice its state and this much more.
constexpr std::uint64_t kCompactSlack = 1u << 20;
// Stands for every key among those a page is asked to send whole.
constexpr std::string_view kEveryKey = "*";

std::string random_token() {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string token;
  for (int i = 0; i < 20; ++i) token.push_back(kDigits[device() % 36]);
  return token;
}

// A folder of kept/ named after the local date and time, not there before.
fs::path new_kept_folder(const fs::path& data_folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  const fs::path base = data_folder / kKeptFolder / stamp;
  fs::path folder = base;
  std::error_code ec;
  for (int i = 2; fs::exists(folder, ec); ++i) folder = base.string() + "-" + std::to_string(i);
  return folder;
}

// The page's text in a message: a string, or {"u16": [code units]} for one
// that holds a lone surrogate.
std::optional<std::string> text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  auto units = value.find("u16");
  if (units == value.end() || !units->is_array()) return std::nullopt;
  std::u16string code_units;
  code_units.reserve(units->size());
  for (const Json& unit : *units) {
    if (!unit.is_number_unsigned() || unit.get<std::uint64_t>() > 0xFFFF) return std::nullopt;
    code_units.push_back(static_cast<char16_t>(unit.get<std::uint64_t>()));
  }
  std::string text;
  append_code_units(text, code_units);
  return text;
}

std::optional<std::uint64_t> count_of(const Json& message, const char* name) {
  auto it = message.find(name);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string string_of(const Json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Appends "key": value-or-null, the value quoted as the page reads it back.
void append_member(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  append_quoted(out, key);
  out += ':';
  if (value)
    append_quoted(out, *value);
  else
    out += "null";
}

}  // namespace

// ---- the writer -----------------------------------------------------------------------

// Appends changes to the journal on a thread of its own and flushes them, a
// group at a time; reports each outcome through `report` (from its thread).
class StorageKeeper::Writer {
 public:
  struct Outcome {
    bool ok = true;
    std::uint64_t seq = 0;  // ok: durable up to here; else: the first change lost
    Failure failure;
  };

  Writer(fs::path file, State state, std::uint64_t append_at, std::function<void(Outcome)> report)
      : file_path_(std::move(file)),
        durable_(std::move(state)),
        append_at_(append_at),
        needs_rewrite_(append_at == 0),
        report_(std::move(report)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Writer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void submit(Change change) {
    {
      std::lock_guard lock(mutex_);
      if (refusing_) return;  // the failure that refused it is on its way
      jobs_.emplace_back(std::move(change));
    }
    wake_.notify_all();
  }

  // The page and the journal agree now; a journal that was not whole is
  // written anew.
  void settle(bool rewrite) {
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back(Settle{rewrite});
    }
    wake_.notify_all();
  }

  // After a failure has been handled: changes are taken again.
  void resume() {
    std::lock_guard lock(mutex_);
    refusing_ = false;
  }

  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  }

  // The durable entries of `keys` (every entry when `all`), and the last seq
  // they include.
  std::pair<std::map<std::string, journal::Entry, std::less<>>, std::uint64_t> durable(
      const std::vector<std::string>& keys, bool all) const {
    std::lock_guard lock(state_mutex_);
    std::map<std::string, journal::Entry, std::less<>> out;
    if (all) {
      out = durable_.entries();
    } else {
      for (const std::string& key : keys)
        if (const journal::Entry* e = durable_.find(key)) out.emplace(key, *e);
    }
    return {std::move(out), durable_seq_};
  }

 private:
  struct Settle {
    bool rewrite;
  };
  using Job = std::variant<Change, Settle>;

  void run() {
    for (;;) {
      std::vector<Change> batch;
      std::optional<Settle> settle;
      {
        std::unique_lock lock(mutex_);
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        busy_ = true;
        if (auto* s = std::get_if<Settle>(&jobs_.front())) {
          settle = *s;
          jobs_.pop_front();
        } else {
          while (!jobs_.empty() && std::holds_alternative<Change>(jobs_.front())) {
            batch.push_back(std::move(std::get<Change>(jobs_.front())));
            jobs_.pop_front();
          }
        }
      }
      if (settle)
        apply_settle(*settle);
      else
        write(batch);
    }
  }

  void apply_settle(Settle settle) {
    {
      std::lock_guard lock(state_mutex_);
      durable_.settle();
    }
    if (settle.rewrite) needs_rewrite_ = true;
    if (needs_rewrite_) {
      State copy;
      {
        std::lock_guard lock(state_mutex_);
        copy = durable_;
      }
      if (Status written = rewrite(copy); !written)
        report_line("the storage journal could not be written anew: " + written.error());
    }
  }

  void write(std::vector<Change>& batch) {
    Status written = success();
    if (needs_rewrite_ || !open_file()) {
      State next;
      {
        std::lock_guard lock(state_mutex_);
        next = durable_;
      }
      for (const Change& c : batch)
        if (Status applied = next.apply(c); !applied) report_line("the storage journal: " + applied.error());
      written = rewrite(next);
      if (written) {
        std::lock_guard lock(state_mutex_);
        durable_ = std::move(next);
        durable_seq_ = batch.back().seq;
      }
    } else {
      std::string bytes;
      for (const Change& c : batch) journal::encode_record(bytes, c);
      written = file_->append(bytes);
      if (!file_->clean()) needs_rewrite_ = true;
      if (written) {
        std::lock_guard lock(state_mutex_);
        for (const Change& c : batch)
          if (Status applied = durable_.apply(c); !applied) report_line("the storage journal: " + applied.error());
        durable_seq_ = batch.back().seq;
      }
    }
    if (!written) {
      {
        // What was queued behind the lost changes builds on them: it goes too,
        // and so does whatever comes before the keeper has handled the loss.
        std::lock_guard lock(mutex_);
        refusing_ = true;
        std::erase_if(jobs_, [](const Job& job) { return std::holds_alternative<Change>(job); });
      }
      report_({false, batch.front().seq, written.failure()});
      return;
    }
    report_({true, batch.back().seq, {}});
    compact_if_grown();
  }

  // The file for appending, opened at the first write (which cuts off a torn
  // tail); false when it cannot be, so that the journal is written anew.
  bool open_file() {
    if (file_) return true;
    auto opened = AppendFile::open(file_path_, append_at_);
    if (!opened) return false;
    file_.emplace(std::move(opened.value()));
    return true;
  }

  Status rewrite(const State& state) {
    file_.reset();
    const std::string snapshot = journal::encode_snapshot(state);
    Status replaced = replace_file(file_path_, snapshot);
    if (!replaced) {
      needs_rewrite_ = true;
      return replaced;
    }
    needs_rewrite_ = false;
    append_at_ = snapshot.size();
    if (!open_file()) needs_rewrite_ = true;
    return success();
  }

  void compact_if_grown() {
    if (!file_) return;
    State copy;
    {
      std::lock_guard lock(state_mutex_);
      if (file_->size() <= 2 * static_cast<std::uint64_t>(durable_.size()) + kCompactSlack + compact_floor_) return;
      copy = durable_;
    }
    // A compaction that fails leaves the journal as it was; it is tried again
    // once the journal has grown by as much once more.
    if (Status compacted = rewrite(copy); !compacted) {
      report_line("the storage journal could not be compacted: " + compacted.error());
      compact_floor_ = file_ ? file_->size() : 0;
      if (!file_ && !open_file()) needs_rewrite_ = true;
    } else {
      compact_floor_ = 0;
    }
  }

  const fs::path file_path_;
  mutable std::mutex state_mutex_;
  State durable_;
  std::uint64_t durable_seq_ = 0;
  std::uint64_t append_at_;
  bool needs_rewrite_;
  std::uint64_t compact_floor_ = 0;
  std::optional<AppendFile> file_;
  std::function<void(Outcome)> report_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool refusing_ = false;
  bool busy_ = false;
  std::thread thread_;
};

// ---- documents and gates --------------------------------------------------------------

// One document of the page: what the keeper knows of the changes it numbered.
struct StorageKeeper::Document {
  std::set<std::string, std::less<>> awaiting;  // keys the page sends whole ("*": all)
  std::uint64_t epoch = 0;
  std::uint64_t received = 0;                // the highest number received
  std::map<std::uint64_t, std::uint64_t> dropped;  // epoch -> lowest number dropped
  Failure last_failure{"a change could not be saved"};
};

struct StorageKeeper::Gate {
  std::string doc;
  std::uint64_t sent = 0;
  std::uint64_t epoch = 0;
  std::function<void(Status)> done;
};

// ---- the keeper ------------------------------------------------------------------------

StorageKeeper::StorageKeeper(StorageKeeperOptions options, Backend& backend)
    : options_(std::move(options)), backend_(backend), token_(random_token()) {
  const fs::path folder = options_.data_folder / kJournalFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);

  JournalImage image;
  auto read = journal::read_journal_file(journal_path());
  if (read) {
    image = std::move(read.value());
  } else {
    report_line(read.error());
    image.status = JournalImage::Status::damaged;
    image.state.lose_certainty();
  }
  start_status_ = image.status;

  // The engine lost keys of its store at the start before: that store is set
  // aside now, before the engine opens it, so that the engine starts a fresh
  // one, which the page then fills from the journal, without a second word to
  // the user. Only with a whole journal: else the store may hold what the
  // journal lacks.
  const bool whole = image.status == JournalImage::Status::intact || image.status == JournalImage::Status::torn_tail;
  // Whether the run before ended cleanly: its keeper removes this file when
  // it goes.
  const fs::path running = folder / kRunningMarker;
  const bool ended_cleanly = !fs::exists(running, ec);
  { std::ofstream mark(running); }
  const fs::path marker = folder / kEngineLostMarker;
  if (fs::exists(marker, ec)) {
    std::string kept_folder;
    {
      std::ifstream in(marker);
      std::getline(in, kept_folder);
    }
    if (whole && fs::exists(options_.engine_storage, ec)) {
      fs::path kept = kept_folder.empty() || !fs::is_directory(kept_folder, ec) ? new_kept_folder(options_.data_folder)
                                                                                : fs::path(kept_folder);
      kept /= "engine storage at the next start";
      fs::create_directories(kept.parent_path(), ec);
      fs::rename(options_.engine_storage, kept, ec);
      if (ec) {
        report_line("the engine's storage could not be set aside for a fresh start: " + ec.message());
      } else {
        report_line("the engine's storage, which had lost keys at the start before, is set aside in " + kept.string() +
                    "; the engine starts a fresh one");
        // After a clean end, all the page gets back is what the set-aside
        // store would have lost: the user was told at the start before. After
        // a hard end it may be more, and the user is told as at any start.
        quiet_recovery_ = ended_cleanly;
      }
    }
    fs::remove(marker, ec);
  }

  // The engine's files as they are now, before the engine opens them: if it
  // turns out to have lost what they held, they are kept aside.
  const fs::path at_start = folder / kAtStart;
  fs::remove_all(at_start, ec);
  // Its tables are never changed once written: linked. Its log, manifest and
  // the rest are appended to in place: copied.
  const auto changes_in_place = [](const fs::path& file) {
    const std::string extension = file.extension().string();
    return extension != ".ldb" && extension != ".sst";
  };
  if (fs::exists(options_.engine_storage, ec))
    if (Status linked = link_tree(options_.engine_storage, at_start, changes_in_place); !linked)
      report_line("the engine's storage files could not be kept at start: " + linked.error());

  if (image.status == JournalImage::Status::damaged || image.status == JournalImage::Status::unknown_version) {
    const fs::path kept = new_kept_folder(options_.data_folder);
    std::string where = "a copy could not be kept";
    fs::create_directories(kept, ec);
    fs::create_hard_link(journal_path(), kept / kJournalFile, ec);
    if (ec) fs::copy_file(journal_path(), kept / kJournalFile, ec);
    if (!ec) where = "a copy is kept in " + kept.string();
    const std::string what = image.status == JournalImage::Status::damaged
                                 ? (image.damaged_regions > 0
                                        ? "is damaged (" + std::to_string(image.damaged_regions) + " damaged part(s) skipped)"
                                        : std::string("is damaged (a change in it does not fit the value before it)"))
                                 : "has format version " + std::to_string(image.version) + ", which this program does not read";
    report_line("the storage journal " + journal_path().string() + " " + what + "; " + where +
                "; it is written anew from the page's storage");
  }
  rewrite_after_hello_ = !whole;

  for (const auto& [key, entry] : image.state.entries())
    meta_[key] = Meta{entry.value.has_value(), entry.seq, entry.length};
  next_seq_ = image.state.last_seq();

  // The first document's configuration: the journal's state.
  std::string config = "{\"origin\":";
  append_quoted(config, options_.origin.text());
  config += ",\"token\":";
  append_quoted(config, token_);
  config += ",\"valuePath\":";
  append_quoted(config, kValuePath);
  config += ",\"journal\":{\"status\":";
  append_quoted(config, journal::status_name(image.status));
  config += image.state.complete() ? ",\"complete\":true" : ",\"complete\":false";
  config += quiet_recovery_ ? ",\"quiet\":true" : ",\"quiet\":false";
  config += ",\"keys\":[";
  bool first = true;
  for (const auto& [key, entry] : image.state.entries()) {
    if (!first) config += ',';
    first = false;
    config += '[';
    append_quoted(config, key);
    if (entry.value) {
      const TextFingerprint f = fingerprint(*entry.value);
      config += ",true," + std::to_string(f.length) + ',' + std::to_string(f.a) + ',' + std::to_string(f.b);
    } else {
      config += ",false,0,0,0";
    }
    config += entry.certain ? ",true]" : ",false]";
    start_keys_.push_back(key);
  }
  config += "]}}";
  start_config_ = std::move(config);

  auto alive = std::weak_ptr<bool>(alive_);
  writer_ = std::make_unique<Writer>(journal_path(), std::move(image.state), image.append_at,
                                     [this, alive, &backend](Writer::Outcome outcome) {
                                       (void)backend.post([this, alive, outcome = std::move(outcome)] {
                                         if (!alive.lock()) return;
                                         if (outcome.ok)
                                           on_durable(outcome.seq);
                                         else
                                           on_failed(outcome.seq, outcome.failure);
                                       });
                                     });
}

StorageKeeper::~StorageKeeper() {
  writer_.reset();  // writes what it was given
  alive_.reset();
  std::error_code ec;
  fs::remove(options_.data_folder / kJournalFolder / kRunningMarker, ec);
}

fs::path StorageKeeper::journal_path() const { return options_.data_folder / kJournalFolder / kJournalFile; }

void StorageKeeper::wait_idle() { writer_->wait_idle(); }

std::string StorageKeeper::page_config() const {
  if (!recovery_done_) return start_config_;
  std::string config = "{\"origin\":";
  append_quoted(config, options_.origin.text());
  config += ",\"token\":\"\",\"journal\":null}";
  return config;
}

std::optional<Response> StorageKeeper::serve(std::string_view url_path) const {
  const std::string prefix = "/" + std::string(kValuePath) + "/";
  if (!url_path.starts_with(prefix)) return std::nullopt;
  Response response;
  response.status = 404;
  response.content_type = "text/plain; charset=utf-8";
  const std::string_view rest = url_path.substr(prefix.size());
  const auto slash = rest.find('/');
  std::size_t index = 0;
  const std::string_view number = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), index);
  // Only this start's token, only before the first document has said what it
  // found, only the keys its configuration named.
  if (recovery_done_ || slash == std::string_view::npos || rest.substr(0, slash) != token_ ||
      parsed.ec != std::errc() || parsed.ptr != number.data() + number.size() || index >= start_keys_.size()) {
    const std::string text = "no such value";
    response.body.assign(text.begin(), text.end());
    return response;
  }
  auto [entries, seq] = writer_->durable({start_keys_[index]}, false);
  auto it = entries.find(start_keys_[index]);
  std::string body;
  if (it != entries.end() && it->second.value)
    append_quoted(body, *it->second.value);
  else
    body = "null";
  response.status = 200;
  response.content_type = "application/json; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body.assign(body.begin(), body.end());
  return response;
}

void StorageKeeper::deliver(const Json& message) {
  Status delivered = backend_.deliver(options_.webview_label, message.dump(-1, ' ', false, Json::error_handler_t::replace),
                                      PageChannel::storage);
  if (!delivered) report_line("the page could not be told about its storage: " + delivered.error());
}

void StorageKeeper::handle(const Sender& sender, std::string_view text) {
  if (sender.webview_label != options_.webview_label || !is_app_address(sender.page_address, options_.origin)) {
    report_line("a storage message from web view " + sender.webview_label + " was dropped: it is not the kept page");
    return;
  }
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) {
    report_line("a storage message that is not a JSON object was dropped");
    return;
  }
  const std::string type = string_of(message, "t");
  try {
    if (type == "hello")
      on_hello(sender, message);
    else
      on_change(message);
  } catch (const std::exception& e) {
    report_line(std::string("a storage message could not be handled: ") + e.what());
  }
}

void StorageKeeper::on_hello(const Sender&, const Json& message) {
  const std::string doc = string_of(message, "doc");
  if (doc.empty()) return report_line("a storage hello without its document was dropped");
  documents_.try_emplace(doc, std::make_unique<Document>());
  if (recovery_done_) return;
  recovery_done_ = true;
  auto first = message.find("first");
  if (first == message.end() || !first->is_boolean() || !first->get<bool>()) {
    // A document that did not bring the storage back itself (the one that did
    // was gone before it could say so): the keeper takes the page's storage
    // as it is, whole.
    Document& d = *documents_.find(doc)->second;
    d.awaiting.insert(std::string(kEveryKey));
    Json keys = Json::array();
    for (const auto& [key, meta] : meta_) keys.push_back(key);
    deliver({{"t", "resend"}, {"doc", doc}, {"all", true}, {"keys", keys}});
    writer_->settle(rewrite_after_hello_);
    replace_script_after_recovery();
    return;
  }

  // What the page took from the engine where the journal could not say.
  if (auto adopt = message.find("adopt"); adopt != message.end() && adopt->is_array()) {
    for (const Json& pair : *adopt) {
      if (!pair.is_array() || pair.size() != 2) continue;
      auto key = text_of(pair[0]);
      if (!key) continue;
      Change change;
      change.key = std::move(*key);
      if (pair[1].is_null()) {
        change.kind = Change::Kind::remove;
      } else {
        auto text = text_of(pair[1]);
        if (!text) continue;
        change.kind = Change::Kind::set;
        change.text = std::move(*text);
      }
      submit(doc, 0, std::move(change));
    }
  }
  writer_->settle(rewrite_after_hello_);

  std::vector<std::string> recovered;
  if (auto list = message.find("recovered"); list != message.end() && list->is_array())
    for (const Json& key : *list)
      if (auto text = text_of(key)) recovered.push_back(*text);
  if (!recovered.empty()) {
    std::string keys;
    for (const std::string& key : recovered) keys += (keys.empty() ? "" : ", ") + key;
    report_line("the page's storage was brought back from the storage journal: " + keys);
  }

  const fs::path at_start = options_.data_folder / kJournalFolder / kAtStart;
  std::error_code ec;
  auto lost = message.find("lost");
  const bool engine_lost = lost != message.end() && lost->is_boolean() && lost->get<bool>();
  if (engine_lost && fs::exists(at_start, ec) && !fs::is_empty(at_start, ec)) {
    const fs::path kept = new_kept_folder(options_.data_folder) / "engine storage";
    fs::create_directories(kept.parent_path(), ec);
    fs::rename(at_start, kept, ec);
    if (ec) {
      report_line("the engine's storage had lost what the journal holds; its files could not be kept aside: " + ec.message());
    } else {
      report_line("the engine's storage had lost what the journal holds; its files at start are kept in " + kept.string());
      // A store the engine has lost keys of may go on losing what it writes
      // (it appends to a damaged log it keeps using): the next start sets it
      // aside before the engine opens it, and the engine starts a fresh one.
      if (Status marked = replace_file(options_.data_folder / kJournalFolder / kEngineLostMarker,
                                       kept.parent_path().string());
          !marked)
        report_line("the engine's storage could not be marked for its fresh start: " + marked.error());
    }
  } else {
    fs::remove_all(at_start, ec);
  }

  replace_script_after_recovery();
}

void StorageKeeper::replace_script_after_recovery() {
  // The next document of this start finds its storage as the journal has it:
  // its script carries no state.
  Status replaced = failure("the page's storage script cannot be made");
  try {
    if (options_.script)
      replaced = backend_.set_page_script(options_.webview_label, {std::string(kScriptName), options_.script(page_config())});
  } catch (const std::exception& e) {
    replaced = failure(e.what());
  }
  if (!replaced) report_line("the page's storage script could not be replaced: " + replaced.error());
}

void StorageKeeper::on_change(const Json& message) {
  const std::string type = string_of(message, "t");
  const std::string doc = string_of(message, "doc");
  if (type == "resent") {
    if (auto d = documents_.find(doc); d != documents_.end()) {
      auto all = message.find("all");
      if (all != message.end() && all->is_boolean() && all->get<bool>()) d->second->awaiting.erase(std::string(kEveryKey));
      if (auto keys = message.find("keys"); keys != message.end() && keys->is_array())
        for (const Json& key : *keys)
          if (auto text = text_of(key)) d->second->awaiting.erase(*text);
    }
    settle_gates();
    return;
  }
  auto n = count_of(message, "n");
  auto epoch = count_of(message, "e");
  if (doc.empty() || !n || !epoch) return report_line("a storage change without its document, number or epoch was dropped");
  auto [it, made] = documents_.try_emplace(doc, nullptr);
  if (made) it->second = std::make_unique<Document>();
  Document& d = *it->second;
  d.received = std::max(d.received, *n);

  Change change;
  std::optional<std::string> key;
  if (type != "clear") {
    auto k = message.find("k");
    if (k != message.end()) key = text_of(*k);
    if (!key) return report_line("a storage change without its key was dropped");
    change.key = *key;
  }

  // Made before the page heard that changes were taken back: it builds on
  // what was taken back, so it goes too.
  if (*epoch < d.epoch) {
    auto& lowest = d.dropped.try_emplace(*epoch, *n).first->second;
    lowest = std::min(lowest, *n);
    revert(doc, key ? std::vector<std::string>{*key} : std::vector<std::string>{}, !key, d.last_failure, true);
    settle_gates();
    return;
  }

  auto v = message.find("v");
  if (type == "set" || type == "splice") {
    std::optional<std::string> text = v != message.end() ? text_of(*v) : std::nullopt;
    if (!text) return report_line("a storage change without its value was dropped");
    change.text = std::move(*text);
  }
  if (type == "set") {
    change.kind = Change::Kind::set;
  } else if (type == "remove") {
    change.kind = Change::Kind::remove;
  } else if (type == "clear") {
    change.kind = Change::Kind::clear;
  } else if (type == "splice") {
    change.kind = Change::Kind::splice;
    auto base = count_of(message, "base");
    auto keep = count_of(message, "keep");
    auto m = meta_.find(*key);
    if (!base || !keep || m == meta_.end() || !m->second.present || m->second.length != *base || *keep > *base) {
      // The page and the keeper disagree on the key's value: the page sends
      // it whole, and a print waits for that.
      report_line("a change of " + *key + " did not fit the journal's value; the page sends it whole");
      d.awaiting.insert(*key);
      deliver({{"t", "resend"}, {"doc", doc}, {"all", false}, {"keys", Json::array({*key})}});
      settle_gates();
      return;
    }
    change.base_length = *base;
    change.kept = *keep;
  } else {
    return report_line("a storage message of an unknown kind was dropped");
  }
  auto repair = message.find("r");
  submit(doc, *n, std::move(change), repair != message.end() && repair->is_boolean() && repair->get<bool>());
  settle_gates();
}

void StorageKeeper::submit(const std::string& doc, std::uint64_t n, Change change, bool repair) {
  if (!backlog_.empty() && !doc.empty()) submit_backlog();
  change.seq = ++next_seq_;
  switch (change.kind) {
    case Change::Kind::set: meta_[change.key] = Meta{true, change.seq, utf16_length(change.text)}; break;
    case Change::Kind::remove: meta_[change.key] = Meta{false, change.seq, 0}; break;
    case Change::Kind::clear: meta_.clear(); break;
    case Change::Kind::splice: {
      Meta& m = meta_[change.key];
      change.base_seq = m.seq;
      m = Meta{true, change.seq, change.kept + utf16_length(change.text)};
      break;
    }
  }
  const std::uint64_t epoch = documents_.contains(doc) ? documents_.find(doc)->second->epoch : 0;
  inflight_.push_back(Inflight{change.seq, doc, n, epoch, repair || n == 0, change});
  writer_->submit(std::move(change));
}

void StorageKeeper::on_durable(std::uint64_t seq) {
  std::erase_if(inflight_, [&](const Inflight& i) { return i.seq <= seq; });
  settle_gates();
}

void StorageKeeper::on_failed(std::uint64_t from_seq, const Failure& why) {
  // Every change not yet durable is lost: the failed group and whatever the
  // writer refused after it. What the page made is taken back; what the keeper
  // took from the page as its truth (at start, or sent whole on asking) stays
  // the page's value and is written again before the next change.
  std::map<std::string, std::pair<std::vector<std::string>, bool>, std::less<>> by_doc;
  std::vector<Change> kept;
  for (const Inflight& i : inflight_) {
    if (i.seq < from_seq) continue;  // durable already; its report is behind this one
    if (i.repair) {
      kept.push_back(i.change);
      continue;
    }
    auto& [keys, all] = by_doc[i.doc];
    if (i.change.kind == Change::Kind::clear)
      all = true;
    else
      keys.push_back(i.change.key);
    if (auto d = documents_.find(i.doc); d != documents_.end()) {
      auto& lowest = d->second->dropped.try_emplace(i.epoch, i.n).first->second;
      lowest = std::min(lowest, i.n);
    }
  }
  inflight_.clear();
  // Kept changes are whole values (set, remove): they stand on their own.
  for (Change& change : kept) backlog_.push_back(std::move(change));
  if (!backlog_.empty()) backlog_failure_ = why;
  writer_->resume();
  report_line("a change of the page's storage could not be made durable: " + why.text);
  for (auto& [doc, lost] : by_doc) revert(doc, lost.first, lost.second, why, true);
  settle_gates();
}

void StorageKeeper::submit_backlog() {
  std::vector<Change> backlog;
  backlog.swap(backlog_);
  for (Change& change : backlog) submit("", 0, std::move(change), true);
}

void StorageKeeper::revert(const std::string& doc, const std::vector<std::string>& keys, bool all, const Failure& why,
                           bool notify) {
  auto [durable, durable_seq] = writer_->durable(keys, all);
  // What the keeper has accepted: the durable values with the changes still
  // on their way applied.
  State accepted;
  for (auto& [key, entry] : durable) accepted.put(key, entry.value, entry.seq);
  for (const Change& c : backlog_)
    if (all || std::find(keys.begin(), keys.end(), c.key) != keys.end()) (void)accepted.apply(c);
  for (const Inflight& i : inflight_) {
    if (i.seq <= durable_seq) continue;
    if (i.change.kind == Change::Kind::clear) {
      if (all) (void)accepted.apply(i.change);
      continue;
    }
    if (all || std::find(keys.begin(), keys.end(), i.change.key) != keys.end()) (void)accepted.apply(i.change);
  }

  Document* d = nullptr;
  if (auto it = documents_.find(doc); it != documents_.end()) d = it->second.get();
  std::uint64_t epoch = 0;
  if (d) {
    epoch = ++d->epoch;
    d->last_failure = why;
  }

  std::string revert = "{";
  bool first = true;
  auto add = [&](const std::string& key) {
    const journal::Entry* e = accepted.find(key);
    std::optional<std::string> value = e ? e->value : std::nullopt;
    if (!first) revert += ',';
    first = false;
    append_member(revert, key, value);
    meta_[key] = Meta{value.has_value(), e ? e->seq : 0, e ? e->length : 0};
  };
  if (all) {
    meta_.clear();
    for (const auto& [key, entry] : accepted.entries()) add(key);
  } else {
    std::set<std::string> unique(keys.begin(), keys.end());
    for (const std::string& key : unique) add(key);
  }
  revert += '}';

  const WriteFault fault = why.code ? write_fault(why) : WriteFault::io_error;
  Json message = {{"t", "failed"},   {"doc", doc},   {"epoch", epoch},   {"reason", std::string(fault_name(fault))},
                  {"detail", why.text}, {"notify", notify}, {"all", all}, {"revert", nullptr}};
  // The values go in as the page reads them back (lone surrogates too).
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string placeholder = "\"revert\":null";
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), "\"revert\":" + revert);
  Status delivered = backend_.deliver(options_.webview_label, std::move(text), PageChannel::storage);
  if (!delivered) report_line("the page could not be told about its storage: " + delivered.error());
}

void StorageKeeper::when_durable(std::string_view mark, std::function<void(Status)> done) {
  Json parsed = Json::parse(mark, nullptr, false);
  auto gate = std::make_unique<Gate>();
  gate->done = std::move(done);
  if (!parsed.is_object()) {
    gate->done(success());  // the page keeps no storage of its own here
    return;
  }
  auto sent = count_of(parsed, "sent");
  auto epoch = count_of(parsed, "epoch");
  gate->doc = string_of(parsed, "doc");
  if (!sent || !epoch || gate->doc.empty()) {
    Failure why = failure("the page's storage script gave no account of its changes");
    deliver({{"t", "refused"}, {"doc", gate->doc}, {"reason", "io-error"}, {"detail", why.text}});
    gate->done(why);
    return;
  }
  gate->sent = *sent;
  gate->epoch = *epoch;
  gates_.push_back(std::move(gate));
  settle_gates();
}

void StorageKeeper::settle_gates() {
  std::vector<std::unique_ptr<Gate>> ready;
  std::erase_if(gates_, [&](std::unique_ptr<Gate>& gate) {
    auto it = documents_.find(gate->doc);
    if (gate->sent > 0 && (it == documents_.end() || it->second->received < gate->sent)) return false;  // on its way
    if (it != documents_.end() && !it->second->awaiting.empty()) return false;  // whole values on their way
    // Values sent whole (the backlog's too, which belongs to no document)
    // may hold the print's record.
    for (const Inflight& i : inflight_)
      if ((i.doc == gate->doc && i.n <= gate->sent) || i.repair) return false;  // not durable yet
    ready.push_back(std::move(gate));
    return true;
  });
  for (auto& gate : ready) {
    const Document* d = nullptr;
    if (auto it = documents_.find(gate->doc); it != documents_.end()) d = it->second.get();
    auto dropped = d ? d->dropped.find(gate->epoch) : std::map<std::uint64_t, std::uint64_t>::const_iterator{};
    const Failure* refusal = nullptr;
    if (d && dropped != d->dropped.end() && dropped->second <= gate->sent)
      refusal = &d->last_failure;
    else if (!backlog_.empty())
      refusal = &backlog_failure_;  // what the print waited for was lost, and is not written again yet
    if (refusal) {
      const Failure& why = *refusal;
      const WriteFault fault = why.code ? write_fault(why) : WriteFault::io_error;
      deliver({{"t", "refused"}, {"doc", gate->doc}, {"reason", std::string(fault_name(fault))}, {"detail", why.text}});
      gate->done(why);
    } else {
      gate->done(success());
    }
  }
}

}  // namespace quillmark::shell
