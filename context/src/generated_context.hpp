#pragma once
// Constant data the build step writes for the application context
// (quillmark_gen window-icon / grant). Defined in generated sources in the
// build tree; the page scripts have a generated public header of their own
// (quillmark/page_scripts.hpp).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quillmark/capability.hpp"

namespace quillmark::generated {

// The default window icon: the first 32x32 image of icons/icon.ico as RGBA,
// rows top to bottom.
inline constexpr std::uint32_t kWindowIconSize = 32;
extern const std::array<std::uint8_t, std::size_t{kWindowIconSize} * kWindowIconSize * 4> window_icon_rgba;

// The resolved capability: one row per grant entry, rows sorted by key; and
// the services that take a global scope.
extern const std::span<const GrantRow> grant_rows;
extern const std::span<const std::string_view> scoped_services;

}  // namespace quillmark::generated
