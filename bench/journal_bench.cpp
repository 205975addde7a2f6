// The storage journal's native side (shell/src/storage_keeper.cpp), from one run.
//
// A print's record made durable. The page writes its history anew with one
// more record and sends the change as a splice (the UTF-16 units kept and the
// text after them: the record and the closing bracket). Timed, for histories of
// 10,000 and 25,000 records: from the message's arrival on the main thread
// (StorageKeeper::handle) until the print's gate (when_durable, asked right
// after) has called back, i.e. the message parsed, numbered and handed to the
// writer thread, which encodes the record, appends it to the journal, flushes
// it (fdatasync), applies it to its own state and reports back to the main
// thread. The keeper runs on the recording fake backend, whose main-thread
// loop stands in for Qt's; the journal is a real file. Floor: a bare write()
// + fdatasync() of as many bytes as the record at the end of a file as large as
// the journal, in the same folder. After each timed print the record is taken
// out again by a second splice (untimed; the floor writes and flushes as many
// bytes untimed too), so every print meets the same history.
//
// Start. A keeper made on a data folder whose journal holds a history of 25,000
// records, 500 payee names and a template set as the page writes them: the
// journal read and checked, the page script's configuration made and put into
// the storage script (once; the program makes the script twice at start),
// against reading the journal file's bytes alone; and a keeper made on a data
// folder without a journal file.
//
// Figures are the fastest of the interleaved repetitions (figures.hpp); the
// ratios have no target here: they say how much of the in-program figures of
// bench/shell/journal.bench.mjs is the keeper's own work and how much the
// disk's flush.
//
// Files go to a folder below $TMPDIR (default /tmp), which must be on the disk
// the program's data folder is on: a flush costs what that disk costs (on tmpfs,
// nothing). The file system is printed.
//
// Run: build/bench/journal_bench   (note the machine's load: cat /proc/loadavg)
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "figures.hpp"
#include "quillmark/page_scripts.hpp"
#include "quillmark/shell/diagnostics.hpp"
#include "quillmark/shell/fake_backend.hpp"
#include "quillmark/shell/page_text.hpp"
#include "quillmark/shell/storage_journal.hpp"
#include "quillmark/shell/storage_keeper.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmark::shell;
using Clock = std::chrono::steady_clock;

constexpr const char* kHistoryKey = "tellora_history";
constexpr std::string_view kPageAddress = "tellora://app/index.html";

// ---- the stored data, shaped as the page writes it ----------------------------------

struct Lcg {
  std::uint32_t x;
  double next() {
    x = x * 1664525u + 1013904223u;
    return x / 4294967296.0;
  }
};

const char* const kEnglishPayees[] = {
    "Lanka Hardware Suppliers", "Ceylon Electricity Board", "Saman Kumara Perera", "Cash",
    "Nimal Silva", "Dialog Axiata Plc", "Kandy Stationers (Pvt) Ltd", "Colombo Office Supplies",
    "Ruwan Jayasinghe", "Sri Lanka Telecom", "Fernando Transport Services", "Malini Wickramasinghe"};
const char* const kSinhalaPayees[] = {
    "සමන් කුමාර පෙරේරා", "නිමල් සිල්වා", "ශ්‍රී ලංකා ටෙලිකොම්", "රුවන් ජයසිංහ",
    "මාලිනී වික්‍රමසිංහ", "ලංකා දෘඪාංග සැපයුම්කරුවෝ", "කොළඹ කාර්යාල උපකරණ", "ප්‍රනාන්දු ප්‍රවාහන සේවා"};
const char* const kBanks[] = {"Commercial Bank", "Sampath Bank", "Boc", "Hnb", "Peoples Bank", "Seylan Bank", "Ndb", "-"};

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// A JSON array of `count` records as the page stores them (bench/page/histories.mjs
// makes the same shape: about 180 characters a record, three payees in ten in
// Sinhala, twenty cheques a working day).
std::string make_history(int count) {
  Lcg random{14};
  auto pick = [&](auto& list) {
    return list[static_cast<std::size_t>(random.next() * static_cast<double>(std::size(list)))];
  };
  std::string out = "[";
  std::uint64_t cheque = 712345;
  for (int i = 0; i < count; ++i) {
    const int day = i / 20;
    const int year = 2020 + day / 250;
    const int month = 1 + (day / 21) % 12;
    const int date = 1 + day % 28;
    const int minutes = (i % 20) * 24;
    const int hour = 9 + minutes / 60;
    const std::uint64_t whole = static_cast<std::uint64_t>(std::pow(10.0, 3 + random.next() * 4));
    const std::string amount = random.next() < 0.5 ? with_commas(whole)
                                                    : std::to_string(whole) + "." + two(static_cast<int>(random.next() * 100));
    const char* bank = pick(kBanks);
    const std::string payee = random.next() < 0.3 ? pick(kSinhalaPayees) : pick(kEnglishPayees);
    if (i > 0) out += ',';
    out += R"({"printDate":")" + std::to_string(month) + "/" + std::to_string(date) + "/" + std::to_string(year) + " " +
           two(hour > 12 ? hour - 12 : hour) + ":" + two(minutes % 60) + (hour < 12 ? " AM" : " PM") +
           R"(","chequeDate":")" + std::to_string(year) + "-" + two(month) + "-" + two(date) + R"(","payee":")" + payee +
           R"(","amount":")" + amount + R"(","bankName":")" + bank + R"(","chequeNo":")" +
           (std::string(bank) == "-" ? std::string("-") : std::to_string(cheque++)) + R"(","timestamp":)" +
           std::to_string(std::uint64_t{1577836800000} + static_cast<std::uint64_t>(i) * std::uint64_t{1440000}) + "}";
  }
  out += "]";
  return out;
}

// What a print appends: the record and the closing bracket.
std::string print_tail(std::uint64_t i) {
  return R"(,{"printDate":"4/1/2026 10:00 AM","chequeDate":"2026-04-01","payee":"Lanka Hardware Suppliers",)"
         R"("amount":"125,000.00","bankName":"Sampath Bank","chequeNo":"B)" +
         std::to_string(100000 + i % 900000) + R"(","timestamp":1775037600000}])";
}

std::string make_payees() {
  std::set<std::string> names;
  for (int i = 0; i < 500; ++i) names.insert("Payee Name Number " + std::to_string(i));
  std::string out = "[";
  for (const std::string& name : names) out += (out.size() > 1 ? ",\"" : "\"") + name + "\"";
  return out + "]";
}

// A template set of about the size of the built-in one (9,000 characters).
std::string make_templates() {
  std::string out = "{";
  for (int t = 0; t < 27; ++t) {
    if (t > 0) out += ',';
    out += "\"Bank template " + std::to_string(t) + "\":{";
    for (int f = 0; f < 12; ++f)
      out += (f ? "," : "") + std::string("\"field") + std::to_string(f) + "\":" + std::to_string(10 + t + f) + ".5";
    out += "}";
  }
  return out + "}";
}

// ---- files ------------------------------------------------------------------------------

std::string file_system_name(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4 (or ext2/3)";
    case 0x01021994: return "tmpfs (flushes cost nothing there: set TMPDIR to a folder on the disk)";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlayfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
      return hex;
    }
  }
}

// A fresh folder below the system's temporary folder; removed with the value.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quillmark-journal-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- the keeper, driven as the program drives it ---------------------------------------

StorageKeeperOptions keeper_options(const fs::path& data_folder) {
  return StorageKeeperOptions{data_folder, data_folder / "Local Storage" / "leveldb", "main", AppOrigin{"tellora", "app"},
                              [](const std::string& config) {
                                std::string script(quillmark::page_scripts::storage_journal);
                                const auto at = script.find(StorageKeeper::kConfigMarker);
                                if (at != std::string::npos) script.replace(at, StorageKeeper::kConfigMarker.size(), config);
                                return script;
                              }};
}

// The keeper with the page's history in its journal, as after the page has
// stored it: a fresh data folder, the first document's hello, the history set.
struct KeeperRig {
  Scratch scratch;
  FakeBackend backend;
  std::unique_ptr<StorageKeeper> keeper;
  Sender sender{"main", "main", std::string(kPageAddress)};
  std::string doc = "benchdocument";
  std::uint64_t sent = 0;
  std::uint64_t length = 0;  // UTF-16 units of the stored history

  explicit KeeperRig(const std::string& history) {
    backend.set_local_data_folder(scratch.path);
    keeper = std::make_unique<StorageKeeper>(keeper_options(scratch.path / "data"), backend);
    keeper->handle(sender, Json{{"t", "hello"}, {"doc", doc}, {"first", true}, {"adopt", Json::array()},
                                {"lost", false}, {"recovered", Json::array()}}
                               .dump());
    ++sent;
    send(Json{{"t", "set"}, {"doc", doc}, {"n", sent}, {"e", 0}, {"k", kHistoryKey}, {"v", history}}.dump());
    length = utf16_length(history);
  }

  // One change handed over and the print's gate asked right after, as at a
  // print; true once the gate has let the print go on.
  bool send(const std::string& message) {
    keeper->handle(sender, message);
    bool done = false;
    bool allowed = false;
    keeper->when_durable(Json{{"doc", doc}, {"sent", sent}, {"epoch", 0}}.dump(), [&](Status status) {
      done = true;
      allowed = static_cast<bool>(status);
    });
    backend.pump_until([&] { return done; }, std::chrono::seconds(60));
    return done && allowed;
  }

  std::string splice(std::uint64_t base, std::uint64_t keep, const std::string& text) {
    ++sent;
    return Json{{"t", "splice"}, {"doc", doc},   {"n", sent},  {"e", 0},
                {"k", kHistoryKey}, {"base", base}, {"keep", keep}, {"v", text}}
        .dump();
  }
};

const std::string& history_of(int records) {
  static std::map<int, std::string> made;
  auto it = made.find(records);
  if (it == made.end()) it = made.emplace(records, make_history(records)).first;
  return it->second;
}

void keeper_print(benchmark::State& state, int records) {
  KeeperRig rig(history_of(records));
  std::uint64_t i = 0;
  for (auto _ : state) {
    const std::string tail = print_tail(i++);
    const std::uint64_t added = utf16_length(tail);
    const std::string add = rig.splice(rig.length, rig.length - 1, tail);
    const auto start = Clock::now();
    const bool allowed = rig.send(add);
    const auto end = Clock::now();
    if (!allowed) {
      state.SkipWithError("the print's gate did not open");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!rig.send(rig.splice(rig.length - 1 + added, rig.length - 1, "]"))) {
      state.SkipWithError("the record could not be taken out again");
      break;
    }
  }
}

// The bytes a splice of `key` with `text` takes in the journal.
std::size_t splice_record_size(std::string_view text) {
  std::string out;
  journal::encode_record(out, journal::Change{.kind = journal::Change::Kind::splice, .seq = 1, .key = kHistoryKey, .text = std::string(text)});
  return out.size();
}

void bare_flush(benchmark::State& state, int records) {
  Scratch scratch;
  const fs::path path = scratch.path / "bare";
  // As large as the journal holding the history.
  const std::string& history = history_of(records);
  write_file(path, std::string(journal::kHeaderSize + journal::kRecordHeaderSize + 8 + 1 + 4 + std::strlen(kHistoryKey) +
                                   history.size(),
                               'x'));
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 || ::fdatasync(fd) != 0) {
    state.SkipWithError("the floor's file cannot be written");
    return;
  }
  std::uint64_t i = 0;
  const std::string out_again(splice_record_size("]"), 'y');
  for (auto _ : state) {
    const std::string bytes(splice_record_size(print_tail(i++)), 'x');
    const auto start = Clock::now();
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fdatasync(fd) == 0;
    const auto end = Clock::now();
    if (!ok || ::write(fd, out_again.data(), out_again.size()) != static_cast<ssize_t>(out_again.size()) ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("the floor's write failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  ::close(fd);
}

// ---- start ---------------------------------------------------------------------------------

// A data folder with a journal as the page leaves it (or none), and engine
// storage files for the keeper to link aside at start.
struct StartFolder {
  Scratch scratch;
  fs::path data;
  explicit StartFolder(bool with_journal) : data(scratch.path / "data") {
    const fs::path engine = data / "Local Storage" / "leveldb";
    fs::create_directories(engine);
    fs::create_directories(data / "journal");
    for (const char* name : {"000003.log", "000005.ldb", "CURRENT", "LOCK", "LOG", "MANIFEST-000001"})
      write_file(engine / name, std::string(1024, 'e'));
    if (!with_journal) return;
    std::string bytes = journal::encode_header();
    std::uint64_t seq = 0;
    auto set = [&](const char* key, const std::string& value) {
      journal::encode_record(bytes, journal::Change{.kind = journal::Change::Kind::set, .seq = ++seq, .key = key, .text = value});
    };
    set("tellora_calib_profiles", make_templates());
    set("tellora_lang", "en");
    set("tellora_payees", make_payees());
    set(kHistoryKey, history_of(25000));
    write_file(data / "journal" / "storage.journal", bytes);
  }
  fs::path journal() const { return data / "journal" / "storage.journal"; }
};

void keeper_start(benchmark::State& state, const StartFolder* folder) {
  FakeBackend backend;
  backend.set_local_data_folder(folder->scratch.path);
  for (auto _ : state) {
    StorageKeeper keeper(keeper_options(folder->data), backend);
    std::string script = keeper_options(folder->data).script(keeper.page_config());
    benchmark::DoNotOptimize(script.data());
  }
}

void read_alone(benchmark::State& state, const StartFolder* folder) {
  for (auto _ : state) {
    const int fd = ::open(folder->journal().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> bytes(fs::file_size(folder->journal()));
    std::size_t at = 0;
    while (fd >= 0 && at < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
    }
    if (fd >= 0) ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
}

std::string print_name(const char* what, int records) { return std::string(what) + " " + std::to_string(records); }

}  // namespace

int main(int argc, char** argv) {
  // The keeper's own report lines (a script it cannot replace: the fake
  // backend has no window) are counted, not printed among the figures.
  std::map<std::string, int> reported;
  ReportCatcher catcher([&](std::string_view line) { ++reported[std::string(line)]; });

  for (int records : {10000, 25000}) {
    quillmark::bench::figure(print_name("keeper: print record durable", records), keeper_print, records)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    quillmark::bench::figure(print_name("bare write+fdatasync", records), bare_flush, records)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  const StartFolder with_journal(true);
  const StartFolder without_journal(false);
  quillmark::bench::figure("keeper start, journal of 25000", keeper_start, &with_journal)->Unit(benchmark::kMillisecond);
  quillmark::bench::figure("journal file read alone", read_alone, &with_journal)->Unit(benchmark::kMillisecond);
  quillmark::bench::figure("keeper start, no journal", keeper_start, &without_journal)->Unit(benchmark::kMillisecond);

  std::printf("files in %s: %s\n", fs::temp_directory_path().c_str(), file_system_name(fs::temp_directory_path()).c_str());
  std::printf("journal of the start figures: %.2f MB (history of 25000 records: %.2f million UTF-16 units)\n\n",
              static_cast<double>(fs::file_size(with_journal.journal())) / 1e6,
              static_cast<double>(utf16_length(history_of(25000))) / 1e6);

  std::vector<char*> args = quillmark::bench::with_defaults(argc, argv);
  int arg_count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&arg_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) return 1;
  quillmark::bench::FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  for (int records : {10000, 25000}) {
    const double keeper = reporter.time(print_name("keeper: print record durable", records));
    const double bare = reporter.time(print_name("bare write+fdatasync", records));
    if (keeper > 0 && bare > 0)
      std::printf("a print's record durable, history of %d records: keeper %.3f ms, bare write + fdatasync of as many "
                  "bytes %.3f ms: %.3fx (no target: the keeper's own work is the rest)\n",
                  records, keeper, bare, keeper / bare);
  }
  const double start = reporter.time("keeper start, journal of 25000");
  const double read = reporter.time("journal file read alone");
  const double none = reporter.time("keeper start, no journal");
  if (start > 0 && read > 0)
    std::printf("start with a journal of 25000 records: the keeper %.3f ms (journal read and checked, configuration and "
                "script made), reading the file alone %.3f ms: %.2fx; without a journal file %.3f ms; what the journal "
                "adds before the window: %.3f ms\n",
                start, read, start / read, none, start - none);
  for (const auto& [line, count] : reported)
    if (line.find("could not be replaced") == std::string::npos)
      std::printf("the keeper reported (%d times): %s\n", count, line.c_str());
  return 0;
}
