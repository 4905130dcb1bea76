# The plugin folder of an install and the path the engine is compiled with to
# find it, for the layouts a player's system or a packager may choose. Each
# layout is worked out in a cmake process of its own, by GNUInstallDirs and
# the project's own module, as a configure of the project does.
#   cmake -DORVANE_SOURCE_DIR=<source> -P plugin_folder_test.cmake
cmake_minimum_required(VERSION 3.25)

if(DEFINED LAYOUT_PREFIX)
  set(CMAKE_INSTALL_PREFIX "${LAYOUT_PREFIX}")
  if(NOT LAYOUT_LIBDIR STREQUAL "")
    set(CMAKE_INSTALL_LIBDIR "${LAYOUT_LIBDIR}")
  endif()
  if(NOT LAYOUT_BINDIR STREQUAL "")
    set(CMAKE_INSTALL_BINDIR "${LAYOUT_BINDIR}")
  endif()
  include(GNUInstallDirs)
  include(${ORVANE_SOURCE_DIR}/cmake/OrvanePluginFolder.cmake)
  orvane_plugin_folders()
  message("${ORVANE_PLUGIN_INSTALL_DIR}|${ORVANE_PLUGIN_FROM_BIN}")
  return()
endif()

# prefix | library folder ("" for the system's default) | executable folder
# ("" for the default) | where the plugins install | the path to them from
# the executable's folder.
set(layouts
  "/usr/local|||lib/orvane|../lib/orvane"
  "/opt/orvane|lib||lib/orvane|../lib/orvane"
  "/usr|/usr/lib64||/usr/lib64/orvane|../lib64/orvane"
  "/usr|/usr/lib64/||/usr/lib64/orvane|../lib64/orvane"
  "/opt/orvane|/usr/lib/x86_64-linux-gnu||/usr/lib/x86_64-linux-gnu/orvane|../../../usr/lib/x86_64-linux-gnu/orvane"
  "/opt/orvane|lib|/usr/games|lib/orvane|../../opt/orvane/lib/orvane"
  "/opt/orvane|/srv/lib|/usr/games|/srv/lib/orvane|../../srv/lib/orvane"
  "/opt/orvane|lib64|games/bin|lib64/orvane|../../lib64/orvane"
  # The root as prefix: GNUInstallDirs puts both folders under usr there.
  "/|||usr/lib/orvane|../lib/orvane"
  "/|/opt/orvane/lib||/opt/orvane/lib/orvane|../../opt/orvane/lib/orvane")
# Debian's multiarch library folder, which GNUInstallDirs chooses there for
# the prefix /usr.
if(EXISTS /etc/debian_version)
  list(APPEND layouts "/usr|||lib/x86_64-linux-gnu/orvane|../lib/x86_64-linux-gnu/orvane")
endif()

set(failures 0)
foreach(layout IN LISTS layouts)
  string(REPLACE "|" ";" fields "${layout}")
  list(GET fields 0 prefix)
  list(GET fields 1 libdir)
  list(GET fields 2 bindir)
  list(GET fields 3 want_dir)
  list(GET fields 4 want_from_bin)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -Wno-dev -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SIZEOF_VOID_P=8
            -DCMAKE_LIBRARY_ARCHITECTURE=x86_64-linux-gnu -DORVANE_SOURCE_DIR=${ORVANE_SOURCE_DIR}
            -DLAYOUT_PREFIX=${prefix} -DLAYOUT_LIBDIR=${libdir} -DLAYOUT_BINDIR=${bindir} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status ERROR_VARIABLE got ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT got STREQUAL "${want_dir}|${want_from_bin}")
    message(SEND_ERROR "prefix \"${prefix}\", library folder \"${libdir}\", executable folder \"${bindir}\": "
                       "got \"${got}\" (status ${status}), want \"${want_dir}|${want_from_bin}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layouts wrong")
endif()
