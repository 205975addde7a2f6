/*
 * Turns the capability rows into a grant and answers whether a command may run. Each row's window
 * patterns are compiled into GlobPattern tokens, and the row is added as one entry under its key
 * in a sorted CommandMap, which also records which entries repeat the one before them. A request
 * first goes through authorize. That calls check_command, which checks the denied set first. Then
 * it tests each allowed entry for the key, reusing the previous result for repeated entries, and
 * returns the admitting entries as a bit mask.
 */
#include "quillmark/capability.hpp"

#include <algorithm>

#include "quillmark/error.hpp"

namespace quillmark {

GlobPattern GlobPattern::compile(std::string_view pattern) {
  GlobPattern out;
  out.source_ = std::string(pattern);
  auto literal = [&out]() -> std::string& {
    if (out.tokens_.empty() || out.tokens_.back().kind != Token::Kind::literal)
      out.tokens_.push_back({Token::Kind::literal, {}});
    return out.tokens_.back().text;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (++i == pattern.size())
        throw Error("invalid glob pattern \"" + out.source_ + "\": it ends with an unfinished escape \"\\\"");
      literal() += pattern[i];
    } else if (c == '*') {
      out.literal_only_ = false;
      if (out.tokens_.empty() || out.tokens_.back().kind != Token::Kind::any_run)
        out.tokens_.push_back({Token::Kind::any_run, {}});
    } else if (c == '?') {
      out.literal_only_ = false;
      out.tokens_.push_back({Token::Kind::any_one, {}});
    } else {
      literal() += c;
    }
  }
  // Without wildcards only literal tokens exist, and they were merged, so the front token is the
  // whole unescaped pattern. An empty pattern leaves literal_ untouched.
  if (out.literal_only_ && !out.tokens_.empty()) out.literal_ = out.tokens_.front().text;
  return out;
}

// ti indexes tokens and pos indexes text. star_ti and star_pos remember the last "*" and where its
// run began. On a mismatch, the run takes one more character and matching restarts after the "*".
// For "a*c" on "abc": "a" matches, then "c" fails at "bc", so the "*" takes "b" and "c" matches at
// 2.
bool GlobPattern::matches_wildcards(std::string_view text) const noexcept {
  // Greedy match with backtracking to the last "*" only, which is enough for
  // patterns made of literals, "?" and "*".
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t ti = 0;
  std::size_t pos = 0;
  std::size_t star_ti = kNone;
  std::size_t star_pos = 0;
  for (;;) {
    // All tokens used but text left over is a mismatch, so control falls through to backtracking.
    // This is how a trailing "*" grows to swallow the rest.
    if (ti == tokens_.size()) {
      if (pos == text.size()) return true;
    } else {
      const Token& token = tokens_[ti];
      if (token.kind == Token::Kind::any_run) {
        star_ti = ti++;
        star_pos = pos;
        continue;
      }
      if (token.kind == Token::Kind::any_one && pos < text.size()) {
        ++pos;
        ++ti;
        continue;
      }
      if (token.kind == Token::Kind::literal && text.substr(pos).starts_with(token.text)) {
        pos += token.text.size();
        ++ti;
        continue;
      }
    }
    // No "*" to retry, or its run already reaches the end of the text: no match is possible.
    if (star_ti == kNone || star_pos >= text.size()) return false;
    ti = star_ti + 1;
    pos = ++star_pos;
  }
}

// items_ stays sorted by key, and repeats_ is a parallel vector of bit masks at the same indexes.
// index is taken before the emplace, so it is the new key's position too.
void CommandMap::add(std::string_view key, GrantEntry entry) {
  auto at = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const value_type& item, std::string_view k) { return item.first < k; });
  const auto index = static_cast<std::size_t>(at - items_.begin());
  if (at == items_.end() || at->first != key) {
    at = items_.emplace(at, std::string(key), std::vector<GrantEntry>{});
    repeats_.insert(repeats_.begin() + static_cast<std::ptrdiff_t>(index), 0);
  }
  std::vector<GrantEntry>& entries = at->second;
  if (entries.size() == kMaxEntriesPerKey)
    throw Error("command " + std::string(key) + " would get more than " + std::to_string(kMaxEntriesPerKey) +
                " grant entries");
  // The bit position is the new entry's index. Bit i marks entry i as equal to entry i-1, which
  // lets check_command skip evaluating it.
  if (!entries.empty() && entries.back() == entry) repeats_[index] |= std::uint64_t{1} << entries.size();
  entries.push_back(std::move(entry));
}

// Returns nullopt when the key is denied, when it has no allowed entries, or when no entry admits
// the request.
std::optional<Admission> CapabilityGrant::check_command(std::string_view key, std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const RequestOrigin& origin) const noexcept {
  if (!denied.empty() && denied.contains(key)) return std::nullopt;
  const auto it = allowed.find(key);
  if (it == allowed.end()) return std::nullopt;
  const std::span<const GrantEntry> entries = it->second;
  const std::uint64_t repeats = allowed.repeats(it);
  std::uint64_t admitting = 0;
  std::uint64_t bit = 1;
  for (const GrantEntry& entry : entries) {
    // For entries A, A, B with repeats 0b010, A is evaluated for bit 0, bit 1 copies bit 0's
    // result, and B is evaluated for bit 2.
    if ((repeats & bit) != 0 ? (admitting & (bit >> 1)) != 0 : entry.admits(window_label, webview_label, origin))
      admitting |= bit;
    bit <<= 1;
  }
  if (admitting == 0) return std::nullopt;
  return Admission(entries, admitting);
}

std::string refusal_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

CommandVerdict CommandAuthority::authorize(std::string_view key, std::string_view window_label,
                                           std::string_view webview_label, const RequestOrigin& origin) const {
  // Commands without the "plugin:" prefix skip the grant entirely unless guards_own_commands is
  // set.
  if (!key.starts_with("plugin:") && !grant.guards_own_commands) return {CommandVerdict::Kind::unchecked, {}, {}};
  if (const auto admitted = grant.check_command(key, window_label, webview_label, origin))
    return {CommandVerdict::Kind::admitted, *admitted, {}};
  return {CommandVerdict::Kind::refused, {}, refusal_text(key)};
}

CapabilityGrant make_grant(std::span<const GrantRow> rows, std::span<const std::string_view> scoped_services) {
  CapabilityGrant grant;
  for (const GrantRow& row : rows) {
    // Every entry gets a LocalOrigin and no other restriction than its window patterns. compile
    // and add may throw Error, which aborts the whole grant.
    GrantEntry entry{LocalOrigin{}, {}, {}, std::nullopt};
    entry.window_patterns.reserve(row.window_patterns.size());
    for (std::string_view pattern : row.window_patterns) entry.window_patterns.push_back(GlobPattern::compile(pattern));
    grant.allowed.add(row.key, std::move(entry));
  }
  for (std::string_view service : scoped_services) grant.service_scopes.emplace(std::string(service), ScopeLists{});
  return grant;
}

}  // namespace quillmark
