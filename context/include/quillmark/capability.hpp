#pragma once
// The capability grant: which bridge commands a page may have run.
//
// A command key is "plugin:" + service + "|" + command, compared as a whole,
// byte for byte. The grant is built once at start (from data the build step
// resolved out of context/capabilities) and is read-only afterwards; every
// check is a fresh lookup: one binary search over the sorted keys, then the
// key's entries (at most kMaxEntriesPerKey) in stored order. A check never
// allocates.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillmark/equal_text.hpp"

namespace quillmark {

// A glob pattern over labels, compiled once. "*" stands for any run of
// characters, "?" for one character, "\" takes the next character literally;
// everything else is literal. A pattern matches a label as a whole.
class GlobPattern {
 public:
  // Throws quillmark::Error when the pattern does not compile (a trailing "\").
  static GlobPattern compile(std::string_view pattern);

  bool matches(std::string_view text) const noexcept {
    return literal_only_ ? equal_text(text, literal_) : matches_wildcards(text);
  }
  const std::string& source() const { return source_; }

  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.source_ == b.source_; }

 private:
  struct Token {
    enum class Kind : std::uint8_t { literal, any_one, any_run };
    Kind kind;
    std::string text;  // literal tokens only
    friend bool operator==(const Token&, const Token&) = default;
  };
  bool matches_wildcards(std::string_view text) const noexcept;

  std::string source_;
  std::vector<Token> tokens_;
  bool literal_only_ = true;
  std::string literal_;  // the text a pattern without wildcards matches
};

// Where the calling page comes from, as the bridge tells it.
struct RequestOrigin {
  bool local = true;
  std::string_view url;  // remote pages only: the page's address

  static RequestOrigin local_page() { return {true, {}}; }
  static RequestOrigin remote_page(std::string_view address) { return {false, address}; }
};

// The origin a grant entry admits: a page served by the shell itself, or
// remote pages whose address matches a pattern.
struct LocalOrigin {
  friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};
struct RemoteOrigin {
  GlobPattern url_pattern;
  friend bool operator==(const RemoteOrigin&, const RemoteOrigin&) = default;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// One resolved permission for one command key.
struct GrantEntry {
  GrantOrigin origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;  // key into CapabilityGrant::command_scopes

  // Whether this entry admits a request from `request` in the web view
  // `webview_label` held by the window `window_label`.
  bool admits(std::string_view window_label, std::string_view webview_label, const RequestOrigin& request) const noexcept {
    if (const auto* remote = std::get_if<RemoteOrigin>(&origin)) {
      if (request.local || !remote->url_pattern.matches(request.url)) return false;
    } else if (!request.local) {
      return false;
    }
    for (const GlobPattern& p : webview_patterns)
      if (p.matches(webview_label)) return true;
    for (const GlobPattern& p : window_patterns)
      if (p.matches(window_label)) return true;
    return false;
  }

  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

// Scope values (JSON texts) that a service gives its own meaning.
struct ScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  friend bool operator==(const ScopeLists&, const ScopeLists&) = default;
};

// The most entries one key may hold (CommandMap::add refuses more), so that an
// admission can name each of them by one bit.
inline constexpr std::size_t kMaxEntriesPerKey = 64;

// The entries of one key that admit a request, in stored order: a view of the
// key's entries in the grant and one bit per entry, so it never allocates. It
// stays valid as long as the grant it came from, unchanged.
class Admission {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = GrantEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const GrantEntry*;
    using reference = const GrantEntry&;

    iterator() = default;
    reference operator*() const noexcept { return entries_[std::countr_zero(rest_)]; }
    pointer operator->() const noexcept { return &**this; }
    iterator& operator++() noexcept {
      rest_ &= rest_ - 1;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.rest_ == b.rest_; }

   private:
    friend class Admission;
    iterator(const GrantEntry* entries, std::uint64_t rest) noexcept : entries_(entries), rest_(rest) {}
    const GrantEntry* entries_ = nullptr;
    std::uint64_t rest_ = 0;  // bits of the entries still to visit
  };

  Admission() = default;
  // `admitting` has bit i set when entries[i] admits.
  Admission(std::span<const GrantEntry> entries, std::uint64_t admitting) noexcept
      : entries_(entries.data()), admitting_(admitting) {}

  iterator begin() const noexcept { return {entries_, admitting_}; }
  iterator end() const noexcept { return {entries_, 0}; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(std::popcount(admitting_)); }
  bool empty() const noexcept { return admitting_ == 0; }

 private:
  const GrantEntry* entries_ = nullptr;
  std::uint64_t admitting_ = 0;
};

// A map from command key to that key's entries, kept sorted by key, keys and
// entries side by side in one array: a lookup is one binary search. Entries
// are only ever added, at most kMaxEntriesPerKey to a key, and the map notes
// which entry equals the one before it: a check takes that one's verdict over
// instead of matching the same patterns again (a grant's entries for one key
// are usually alike).
class CommandMap {
 public:
  using value_type = std::pair<std::string, std::vector<GrantEntry>>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }

  // The item of `key`, or end().
  const_iterator find(std::string_view key) const noexcept {
    const auto at = std::lower_bound(items_.begin(), items_.end(), key,
                                     [](const value_type& item, std::string_view k) { return item.first < k; });
    return at != items_.end() && at->first == key ? at : items_.end();
  }
  bool contains(std::string_view key) const noexcept { return find(key) != end(); }

  // Appends `entry` to the entries of `key`, which takes its place in key
  // order when it is new. Throws quillmark::Error when the key holds
  // kMaxEntriesPerKey entries already.
  void add(std::string_view key, GrantEntry entry);

  // Bit i is set when entry i of `item` equals entry i - 1.
  std::uint64_t repeats(const_iterator item) const noexcept {
    return repeats_[static_cast<std::size_t>(item - items_.begin())];
  }

  friend bool operator==(const CommandMap& a, const CommandMap& b) { return a.items_ == b.items_; }

 private:
  std::vector<value_type> items_;      // sorted by key, keys distinct
  std::vector<std::uint64_t> repeats_;  // one word per item
};

struct CapabilityGrant {
  CommandMap allowed;
  CommandMap denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> service_scopes;
  // Whether keys without the "plugin:" prefix (the program's own commands)
  // are checked too.
  bool guards_own_commands = false;

  // The entries that admit the request, or nothing when it is refused.
  std::optional<Admission> check_command(std::string_view key, std::string_view window_label,
                                         std::string_view webview_label, const RequestOrigin& origin) const noexcept;

  friend bool operator==(const CapabilityGrant&, const CapabilityGrant&) = default;
};

// "Command " + key + " not allowed by ACL": the error text of a refused call.
std::string refusal_text(std::string_view key);

// The bridge's decision on one command.
struct CommandVerdict {
  enum class Kind : std::uint8_t {
    admitted,   // run it; `entries` (a view into the grant) go with it to the service
    unchecked,  // one of the program's own commands, not looked up
    refused,    // do not run it; answer the page with `refusal`
  };
  Kind kind;
  Admission entries;
  std::string refusal;
};

// The authority the shell asks before running a command. The services'
// permission manifests are not carried: nothing at run time consults them.
struct CommandAuthority {
  CapabilityGrant grant;

  // Keys beginning with "plugin:" are checked against the grant; other keys
  // only when the grant guards the program's own commands.
  CommandVerdict authorize(std::string_view key, std::string_view window_label, std::string_view webview_label,
                           const RequestOrigin& origin) const;

  friend bool operator==(const CommandAuthority&, const CommandAuthority&) = default;
};

// A grant entry as the build step writes it: every entry it produces is for
// local pages only.
struct GrantRow {
  std::string_view key;
  std::span<const std::string_view> window_patterns;
};

// Builds the grant afresh from resolved rows (one row per entry, rows of one
// key in order): every entry compiles its own patterns. `scoped_services`
// get a present, empty global scope. Throws quillmark::Error when a pattern
// does not compile or a key would get more than kMaxEntriesPerKey entries.
CapabilityGrant make_grant(std::span<const GrantRow> rows, std::span<const std::string_view> scoped_services);

}  // namespace quillmark
