# The Windows compile check: CTest's cross.windows (label cross) compiles each
# file of QUILLMARK_WINDOWS_CHECKED_SOURCES with mingw-w64, compile-only, with
# the project's warnings, so the Windows branches of the code stay sound on a
# Linux machine. The libraries' headers are seen through a folder of symbolic
# links to their own folders only, so no other header of the build machine's
# system mixes in.
#
# Included by the main build, it registers the test; run by the test (cmake -P)
# with -DCXX, -DSOURCES, -DINCLUDES, -DFLAGS (lists joined by "|") and
# -DOUTPUT, it compiles.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" sources "${SOURCES}")
  string(REPLACE "|" ";" flags "${FLAGS}")
  string(REPLACE "|" ";" includes "${INCLUDES}")
  list(TRANSFORM includes PREPEND "-I")
  file(MAKE_DIRECTORY "${OUTPUT}")
  set(failed)
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    execute_process(
      COMMAND "${CXX}" -std=c++20 ${flags} ${includes} -c "${source}" -o "${OUTPUT}/${name}.o"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
      message(STATUS "compiles for Windows: ${source}")
    else()
      message("${output}")
      list(APPEND failed "${source}")
    endif()
  endforeach()
  if(failed)
    list(JOIN failed "\n  " failed_lines)
    message(FATAL_ERROR "these do not compile for Windows:\n  ${failed_lines}")
  endif()
  return()
endif()

option(QUILLMARK_WINDOWS_CHECK "Compile the Windows branches with mingw-w64 as part of the tests" ON)
if(NOT QUILLMARK_WINDOWS_CHECK)
  return()
endif()
find_program(QUILLMARK_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)
if(NOT QUILLMARK_MINGW_CXX)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++ is needed for the Windows compile check (scripts/install-deps.sh "
                      "installs it); configure with -DQUILLMARK_WINDOWS_CHECK=OFF to leave it out")
endif()

# The headers of the outside libraries, and nothing else of /usr/include.
set(link_dir ${CMAKE_BINARY_DIR}/windows-check/include)
file(MAKE_DIRECTORY ${link_dir})
get_target_property(json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
foreach(pair "brotli|${BROTLIDEC_INCLUDEDIR}" "uriparser|${URIPARSER_INCLUDEDIR}" "nlohmann|${json_includes}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 parent)
  if(NOT EXISTS ${link_dir}/${name})
    file(CREATE_LINK ${parent}/${name} ${link_dir}/${name} SYMBOLIC)
  endif()
endforeach()

set(includes ${QUILLMARK_CONTEXT_INCLUDE_DIR} ${QUILLMARK_GENERATED_INCLUDE_DIR} ${link_dir})
if(EXISTS ${PROJECT_SOURCE_DIR}/shell/include)
  list(APPEND includes ${PROJECT_SOURCE_DIR}/shell/include)
endif()
set(flags ${QUILLMARK_WARNING_FLAGS})
if(QUILLMARK_WERROR)
  list(APPEND flags -Werror)
endif()
list(JOIN QUILLMARK_WINDOWS_CHECKED_SOURCES "|" sources_arg)
list(JOIN includes "|" includes_arg)
list(JOIN flags "|" flags_arg)
add_test(NAME cross.windows
         COMMAND ${CMAKE_COMMAND} -DCXX=${QUILLMARK_MINGW_CXX} -DSOURCES=${sources_arg} -DINCLUDES=${includes_arg}
                 -DFLAGS=${flags_arg} -DOUTPUT=${CMAKE_BINARY_DIR}/windows-check/objects
                 -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(cross.windows PROPERTIES LABELS cross TIMEOUT 600)
