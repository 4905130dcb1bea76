# Where an install puts the plugins, and that folder as the installed engine
# finds it from its own: <libdir>/orvane, relative to <bindir>.
#
# Either folder may be absolute (packaging systems often pass an absolute
# CMAKE_INSTALL_LIBDIR), so the path between them is taken from the full
# forms GNUInstallDirs gives, never from the prefix joined to a folder. It
# holds under any DESTDIR, which moves both folders alike.
#
# Sets ORVANE_PLUGIN_INSTALL_DIR (the DESTINATION of the plugins),
# ORVANE_PLUGIN_FROM_BIN (the path the engine is compiled with), and the
# full, normalised ORVANE_BIN_INSTALL_FULL_DIR and ORVANE_PLUGIN_INSTALL_FULL_DIR
# in the caller's scope. Include GNUInstallDirs first.
function(orvane_plugin_folders)
  set(plugins "${CMAKE_INSTALL_LIBDIR}/orvane")
  set(bin_full "${CMAKE_INSTALL_FULL_BINDIR}")
  set(plugins_full "${CMAKE_INSTALL_FULL_LIBDIR}/orvane")
  foreach(path plugins bin_full plugins_full)
    cmake_path(NORMAL_PATH ${path})
  endforeach()
  file(RELATIVE_PATH from_bin "${bin_full}" "${plugins_full}")
  set(ORVANE_PLUGIN_INSTALL_DIR "${plugins}" PARENT_SCOPE)
  set(ORVANE_PLUGIN_FROM_BIN "${from_bin}" PARENT_SCOPE)
  set(ORVANE_BIN_INSTALL_FULL_DIR "${bin_full}" PARENT_SCOPE)
  set(ORVANE_PLUGIN_INSTALL_FULL_DIR "${plugins_full}" PARENT_SCOPE)
endfunction()
