# Every outside library the build uses, looked up here and nowhere else.
#
# The main build includes this file once; the fuzz build (fuzz/), a project of
# its own, includes it with QUILLMARK_LIBRARY_DEPENDENCIES_ONLY set, since it
# needs only what the libraries link.

# What the libraries link. The runtime library takes only the Brotli decoder;
# the encoder belongs to the build side (quillmark_build).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
find_package(Threads REQUIRED)
# The shell's storage journal: its records' checksums (CRC-32).
find_package(ZLIB REQUIRED)
if(QUILLMARK_LIBRARY_DEPENDENCIES_ONLY)
  return()
endif()

# The generator, the native tests and the benchmarks.
find_package(nlohmann_json 3.9 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# The desktop shell's Qt 6 backend and the end-to-end tests; its print path
# (Qt's print dialog, QtPdf for the preview, CUPS for the job).
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network WebEngineCore WebEngineWidgets WebChannel DBus PrintSupport
                                     Pdf)
find_package(Cups REQUIRED)
# The page and end-to-end tests.
find_program(NODE_EXECUTABLE node REQUIRED)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
