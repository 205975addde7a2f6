#pragma once
// The capability grant: which bridge commands a page may have run.
//
// A command key is "plugin:" + service + "|" + command, compared as a whole,
// byte for byte. The grant is built once at start (from data the build step
// resolved out of context/capabilities) and is read-only afterwards; every
// check is a fresh lookup.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmark {

// A glob pattern over labels, compiled once. "*" stands for any run of
// characters, "?" for one character, "\" takes the next character literally;
// everything else is literal. A pattern matches a label as a whole.
class GlobPattern {
 public:
  // Throws quillmark::Error when the pattern does not compile (a trailing "\").
  static GlobPattern compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.source_ == b.source_; }

 private:
  struct Token {
    enum class Kind : std::uint8_t { literal, any_one, any_run };
    Kind kind;
    std::string text;  // literal tokens only
    friend bool operator==(const Token&, const Token&) = default;
  };
  std::string source_;
  std::vector<Token> tokens_;
  bool literal_only_ = true;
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

  // Whether this entry admits a request from `origin` in the web view
  // `webview_label` held by the window `window_label`.
  bool admits(std::string_view window_label, std::string_view webview_label, const RequestOrigin& origin) const;

  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

// Scope values (JSON texts) that a service gives its own meaning.
struct ScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  friend bool operator==(const ScopeLists&, const ScopeLists&) = default;
};

// Admitting entries of one check, in stored order; never empty.
using Admission = std::vector<const GrantEntry*>;

struct CapabilityGrant {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> service_scopes;
  // Whether keys without the "plugin:" prefix (the program's own commands)
  // are checked too.
  bool guards_own_commands = false;

  // The entries that admit the request, or nothing when it is refused.
  std::optional<Admission> check_command(std::string_view key, std::string_view window_label,
                                         std::string_view webview_label, const RequestOrigin& origin) const;

  friend bool operator==(const CapabilityGrant&, const CapabilityGrant&) = default;
};

// "Command " + key + " not allowed by ACL": the error text of a refused call.
std::string refusal_text(std::string_view key);

// The bridge's decision on one command.
struct CommandVerdict {
  enum class Kind : std::uint8_t {
    admitted,   // run it; `entries` go with it to the service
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
// does not compile.
CapabilityGrant make_grant(std::span<const GrantRow> rows, std::span<const std::string_view> scoped_services);

}  // namespace quillmark
