# The sources of the context's libraries. Both the main build
# (context/CMakeLists.txt) and the fuzz build (fuzz/CMakeLists.txt) make their
# libraries from these lists.
set(QUILLMARK_CONTEXT_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include)

# quillmark_context, the runtime library: lookup, decompression and serving of
# the asset table, the grant check, the context's types, the context-creation
# thread. Links the Brotli decoder and uriparser.
set(QUILLMARK_CONTEXT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/app_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/asset_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/capability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/context_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/serve.cpp)

# The out-of-memory stop (quillmark/process.hpp), which the runtime library
# calls.
set(QUILLMARK_MEMORY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/memory.cpp)

# prepare_process and the replaced global operator new family. With the
# memory sources, linked into every executable that links quillmark_context;
# not into the fuzz targets, whose sanitizer brings its own operator new.
set(QUILLMARK_PROCESS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/process.cpp)

# quillmark_build, the build side: the Brotli encoder, the index search and
# tables built at run time over owned storage. Used by the generator, the
# tests and the fuzz targets, never by the program.
set(QUILLMARK_BUILD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/asset_build.cpp)
