#include "quillmark/capability.hpp"

#include <type_traits>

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
  return out;
}

bool GlobPattern::matches(std::string_view text) const {
  if (literal_only_) return tokens_.empty() ? text.empty() : text == tokens_.front().text;

  // Greedy match with backtracking to the last "*" only, which is enough for
  // patterns made of literals, "?" and "*".
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t ti = 0;
  std::size_t pos = 0;
  std::size_t star_ti = kNone;
  std::size_t star_pos = 0;
  for (;;) {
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
    if (star_ti == kNone || star_pos >= text.size()) return false;
    ti = star_ti + 1;
    pos = ++star_pos;
  }
}

bool GrantEntry::admits(std::string_view window_label, std::string_view webview_label,
                        const RequestOrigin& request) const {
  const bool origin_fits = std::visit(
      [&request](const auto& o) {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, LocalOrigin>) {
          return request.local;
        } else {
          return !request.local && o.url_pattern.matches(request.url);
        }
      },
      origin);
  if (!origin_fits) return false;
  for (const GlobPattern& p : webview_patterns)
    if (p.matches(webview_label)) return true;
  for (const GlobPattern& p : window_patterns)
    if (p.matches(window_label)) return true;
  return false;
}

std::optional<Admission> CapabilityGrant::check_command(std::string_view key, std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const RequestOrigin& origin) const {
  if (!denied.empty() && denied.find(key) != denied.end()) return std::nullopt;
  const auto it = allowed.find(key);
  if (it == allowed.end()) return std::nullopt;
  Admission admitted;
  for (const GrantEntry& entry : it->second) {
    if (entry.admits(window_label, webview_label, origin)) {
      if (admitted.empty()) admitted.reserve(it->second.size());
      admitted.push_back(&entry);
    }
  }
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

std::string refusal_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

CommandVerdict CommandAuthority::authorize(std::string_view key, std::string_view window_label,
                                           std::string_view webview_label, const RequestOrigin& origin) const {
  if (!key.starts_with("plugin:") && !grant.guards_own_commands) return {CommandVerdict::Kind::unchecked, {}, {}};
  if (auto admitted = grant.check_command(key, window_label, webview_label, origin))
    return {CommandVerdict::Kind::admitted, std::move(*admitted), {}};
  return {CommandVerdict::Kind::refused, {}, refusal_text(key)};
}

CapabilityGrant make_grant(std::span<const GrantRow> rows, std::span<const std::string_view> scoped_services) {
  CapabilityGrant grant;
  for (const GrantRow& row : rows) {
    GrantEntry entry{LocalOrigin{}, {}, {}, std::nullopt};
    entry.window_patterns.reserve(row.window_patterns.size());
    for (std::string_view pattern : row.window_patterns) entry.window_patterns.push_back(GlobPattern::compile(pattern));
    auto slot = grant.allowed.find(row.key);
    if (slot == grant.allowed.end())
      slot = grant.allowed.emplace(std::string(row.key), std::vector<GrantEntry>{}).first;
    slot->second.push_back(std::move(entry));
  }
  for (std::string_view service : scoped_services) grant.service_scopes.emplace(std::string(service), ScopeLists{});
  return grant;
}

}  // namespace quillmark
