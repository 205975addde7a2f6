#pragma once
// The shell's own page scripts (shell/scripts/*.js), embedded at build time
// from the build's one list of page scripts.
#include <string_view>

#include "quillmark/page_scripts.hpp"

namespace quillmark::shell::scripts {

using page_scripts::bridge_core;        // __BRIDGE_IPC__, filled in per page
using page_scripts::link_opener;        // page script of the "shell" plug-in
using page_scripts::notification_shim;  // page script of the "notification" plug-in
using page_scripts::alert_shim;         // page script of the "dialog" plug-in
using page_scripts::drag_region;        // moving a frameless window by its marked elements
using page_scripts::print;              // the page's print request and print events, for the window that prints
using page_scripts::storage_journal;    // the page's local storage mirrored to the storage journal

// Evaluated in the page when a print is asked for: what the storage script
// said of the changes it had sent when the page called window.print() (a JSON
// text; "" without that script). Read at the call, not later: a change taken
// back meanwhile moves the page to its next epoch, and the print belongs to
// the one it was asked in.
inline constexpr std::string_view kStorageMarkProbe =
    "(() => { const p = window.__QUILLMARK_PRINT__; const m = p && p.mark();"
    " if (m) return JSON.stringify(m);"
    " const s = window.__QUILLMARK_STORAGE__; return s ? JSON.stringify(s.mark()) : ''; })()";

// The text in bridge_core that is replaced by the page's configuration.
inline constexpr std::string_view kBridgeConfigMarker = "__QUILLMARK_BRIDGE_CONFIG__";

}  // namespace quillmark::shell::scripts
