/*
 * Parses version strings and URLs for the application context, and compares two contexts.
 * SemVer::parse splits the text into its core, pre-release and build parts, then checks
 * major.minor.patch and each dot-separated identifier; any failure throws Error with the text and
 * the reason. Url::parse passes the text to uriparser with a memory manager under which an
 * allocation either succeeds or ends the process. It then normalises the parsed URL and reads the
 * scheme, host, port, path and rewritten text from it. Context equality compares the asset tables
 * member by member through same_table.
 */
#include "quillmark/app_context.hpp"

#include <uriparser/Uri.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include "quillmark/error.hpp"
#include "quillmark/process.hpp"

namespace quillmark {
namespace {

// uriparser's memory: memory that cannot be had ends the process, as it does
// everywhere else, instead of passing for an invalid URL.
std::size_t product_or_max(std::size_t count, std::size_t size) {
  // The product saturates instead of wrapping. With a 64-bit size_t, count 2^62 and size 8
  // overflow, so SIZE_MAX is reported. A zero size always gives the plain product, 0.
  return size != 0 && count > std::numeric_limits<std::size_t>::max() / size ? std::numeric_limits<std::size_t>::max()
                                                                                 : count * size;
}
void* uri_malloc(UriMemoryManager*, std::size_t bytes) { return allocate_or_exit(bytes); }
void* uri_calloc(UriMemoryManager*, std::size_t count, std::size_t size) {
  // Zero counts or sizes are raised to 1, so a null answer from calloc can only mean failure,
  // never an empty request.
  void* memory = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (memory == nullptr) out_of_memory(product_or_max(count, size));
  return memory;
}
void* uri_realloc(UriMemoryManager*, void* memory, std::size_t bytes) {
  // A zero size is raised to 1 because realloc may answer nullptr for 0 bytes, which would then be
  // taken for failure.
  void* moved = std::realloc(memory, bytes == 0 ? 1 : bytes);
  if (moved == nullptr) out_of_memory(bytes);
  return moved;
}
void* uri_reallocarray(UriMemoryManager* manager, void* memory, std::size_t count, std::size_t size) {
  const std::size_t bytes = product_or_max(count, size);
  // An overflowing product ends the process as memory that cannot be had, rather than asking for a
  // wrapped, smaller block.
  if (bytes == std::numeric_limits<std::size_t>::max()) out_of_memory(bytes);
  return uri_realloc(manager, memory, bytes);
}
void uri_free(UriMemoryManager*, void* memory) { std::free(memory); }
// The final null is the manager's user data, which none of these functions read.
UriMemoryManager exit_on_failure{uri_malloc, uri_calloc, uri_realloc, uri_reallocarray, uri_free, nullptr};

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

[[noreturn]] void bad_version(std::string_view text, std::string_view why) {
  throw Error("invalid version \"" + std::string(text) + "\": " + std::string(why));
}

// Accepts only non-empty decimal digits without a leading zero, so "0" passes and "01" fails.
// from_chars then rejects values above 2^64-1 as too large.
std::uint64_t parse_number(std::string_view text, std::string_view part, std::string_view what) {
  if (!all_digits(part)) bad_version(text, std::string(what) + " must be a number");
  if (part.size() > 1 && part.front() == '0') bad_version(text, std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) bad_version(text, std::string(what) + " is too large");
  return value;
}

// Splits dot-separated identifiers and checks each one.
std::vector<std::string> parse_identifiers(std::string_view text, std::string_view part, std::string_view what,
                                           bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = part.find('.', start);
    // Each identifier runs from start to the next dot or to the end. A leading or trailing dot, or
    // "..", gives an empty id and is rejected.
    const std::string_view id =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) bad_version(text, std::string(what) + " has an empty identifier");
    for (char c : id)
      if (!is_identifier_char(c)) bad_version(text, std::string(what) + " may hold only [0-9A-Za-z-]");
    // Leading zeros are refused only in pre-release numeric identifiers. "01" fails there but
    // passes in build metadata, and "0a" is not all digits so it passes.
    if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id.front() == '0')
      bad_version(text, std::string(what) + " has a numeric identifier with a leading zero");
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::string range_text(const UriTextRangeA& range) {
  // A range with either end null yields an empty string, as for an absent host or port.
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// Two asset tables are the same when they hold the same index and entries.
bool same_table(const AssetTable& a, const AssetTable& b) {
  const auto same_pair = [](const DisplacementPair& x, const DisplacementPair& y) {
    return x.d1 == y.d1 && x.d2 == y.d2;
  };
  const auto same_entry = [](const AssetEntry& x, const AssetEntry& y) {
    return x.key == y.key && std::ranges::equal(x.value, y.value);
  };
  const auto same_page = [](const PageCspHashes& x, const PageCspHashes& y) {
    return x.page == y.page && std::ranges::equal(x.hashes, y.hashes);
  };
  return a.hash_key == b.hash_key && std::ranges::equal(a.displacements, b.displacements, same_pair) &&
         std::ranges::equal(a.entries, b.entries, same_entry) &&
         std::ranges::equal(a.global_csp_hashes, b.global_csp_hashes) &&
         std::ranges::equal(a.page_csp_hashes, b.page_csp_hashes, same_page);
}

}  // namespace

SemVer SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  std::string_view build;
  std::string_view pre;
  bool has_build = false;
  bool has_pre = false;
  // The build is cut off at the first "+" before "-" is sought. So "1.0.0+a-b" has build "a-b" and
  // no pre-release, while "1.0.0-a+b" has pre-release "a" and build "b".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  const std::size_t dot1 = core.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos)
    bad_version(text, "expected major.minor.patch");
  version.major = parse_number(text, core.substr(0, dot1), "major");
  version.minor = parse_number(text, core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  version.patch = parse_number(text, core.substr(dot2 + 1), "patch");
  if (has_pre) version.pre_release = parse_identifiers(text, pre, "pre-release", true);
  if (has_build) version.build = parse_identifiers(text, build, "build metadata", false);
  return version;
}

Url Url::parse(std::string_view text) {
  // uriparser's ranges point into this copy, so it must outlive every range_text call below.
  const std::string input(text);
  UriUriA uri;
  const char* error_at = nullptr;
  if (uriParseSingleUriExMmA(&uri, input.data(), input.data() + input.size(), &error_at, &exit_on_failure) !=
      URI_SUCCESS) {
    // error_at gives the offset of the failing character. Without it the position is reported as
    // 0.
    const auto at = error_at ? static_cast<std::size_t>(error_at - input.c_str()) : 0;
    throw Error("invalid URL \"" + input + "\" at character " + std::to_string(at));
  }
  // Frees uriparser's members through the same memory manager on every exit after a successful
  // parse, including the throws below.
  struct Free {
    UriUriA* uri;
    ~Free() { uriFreeUriMembersMmA(uri, &exit_on_failure); }
  } free_members{&uri};

  if (uri.scheme.first == nullptr) throw Error("invalid URL \"" + input + "\": it has no scheme");
  // The mask names the parts that need normalising, and only those are rewritten. Everything read
  // below comes from the normalised form.
  unsigned int unnormalised = 0;
  if (uriNormalizeSyntaxMaskRequiredExA(&uri, &unnormalised) != URI_SUCCESS ||
      uriNormalizeSyntaxExMmA(&uri, unnormalised, &exit_on_failure) != URI_SUCCESS)
    throw Error("invalid URL \"" + input + "\": cannot normalise it");

  Url url;
  url.scheme = range_text(uri.scheme);
  url.host = range_text(uri.hostText);
  // The port must parse fully as a decimal number no larger than 65535. An empty port leaves
  // url.port at its default.
  if (const std::string port = range_text(uri.portText); !port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > std::numeric_limits<std::uint16_t>::max())
      throw Error("invalid URL \"" + input + "\": port " + port + " is out of range");
    url.port = static_cast<std::uint16_t>(value);
  }
  const bool has_authority = uri.hostText.first != nullptr;
  if (has_authority || uri.absolutePath) url.path.push_back('/');
  bool first = true;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (!first) url.path += '/';
    url.path += range_text(segment->text);
    first = false;
  }

  // The text is written back in two steps: the length first, then into a buffer one char longer
  // for the terminating NUL, which is trimmed afterwards.
  int chars = 0;
  if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS)
    throw Error("invalid URL \"" + input + "\": cannot write it back");
  std::string normalised(static_cast<std::size_t>(chars) + 1, '\0');
  if (uriToStringA(normalised.data(), &uri, chars + 1, nullptr) != URI_SUCCESS)
    throw Error("invalid URL \"" + input + "\": cannot write it back");
  normalised.resize(static_cast<std::size_t>(chars));
  url.text = std::move(normalised);
  return url;
}

// Asset tables go through same_table and the global scripts through std::ranges::equal. The other
// members use their own ==.
bool operator==(const AppContext& a, const AppContext& b) {
  return a.settings == b.settings && a.package == b.package && a.authority == b.authority && a.app_icon == b.app_icon &&
         a.default_window_icon == b.default_window_icon && a.tray_icon == b.tray_icon &&
         same_table(a.assets, b.assets) && std::ranges::equal(a.global_scripts, b.global_scripts);
}

}  // namespace quillmark
