# An install of the project configured with an absolute library folder,
# staged under DESTDIR as a packager stages one: the plugins land in that
# folder and the path the engine is compiled with leads there from the
# executable's folder. Only the configure is real: the built files are
# stand-ins, since the engine's own use of the path is tested by the install
# tests of tests/e2e.
#   cmake -DORVANE_SOURCE_DIR=<source> -DWORK=<folder> -DGENERATOR=<name>
#         -DCXX=<compiler> -DCC=<compiler> -P absolute_libdir_install_test.cmake
cmake_minimum_required(VERSION 3.25)

set(prefix /opt/orvane)
set(libdir /srv/orvane-libs/lib64)
set(tree ${WORK}/tree)
set(stage ${WORK}/stage)
file(REMOVE_RECURSE ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${ORVANE_SOURCE_DIR} -B ${tree} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_C_COMPILER=${CC} -DORVANE_BENCH=OFF -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LIBDIR=${libdir})

set(plugins orvane_media.so orvane_gtk.so orvane_tray.so VORared.so emotedriver.so)
foreach(file orvane ${plugins})
  file(TOUCH ${tree}/${file})
endforeach()
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${tree})

set(want opt/orvane/bin/orvane)
foreach(file ${plugins})
  list(APPEND want srv/orvane-libs/lib64/orvane/${file})
endforeach()
list(SORT want)
file(GLOB_RECURSE got LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "installed under DESTDIR:\n  ${got}\nwant:\n  ${want}")
endif()

# The path library.cpp is compiled with.
file(READ ${tree}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(folder "")
foreach(i RANGE ${last})
  string(JSON source GET "${commands}" ${i} file)
  if(source MATCHES "/src/platform/library\\.cpp$")
    string(JSON command GET "${commands}" ${i} command)
    if(command MATCHES "ORVANE_PLUGIN_INSTALL_FOLDER=\\\\\"([^\\\\]*)\\\\\"")
      set(folder "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
if(folder STREQUAL "")
  message(FATAL_ERROR "no ORVANE_PLUGIN_INSTALL_FOLDER for src/platform/library.cpp in ${tree}/compile_commands.json")
endif()
set(found ${stage}${prefix}/bin/${folder})
cmake_path(NORMAL_PATH found)
cmake_path(SET plugin_folder NORMALIZE ${stage}${libdir}/orvane)
if(NOT found STREQUAL plugin_folder)
  message(FATAL_ERROR "the engine is compiled with \"${folder}\", which leads from its folder to ${found}, "
                      "not to ${plugin_folder}")
endif()
file(REMOVE_RECURSE ${WORK})
