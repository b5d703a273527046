# Installation and packaging: the shared library, the public headers, a CMake package config with its
# version file, a pkg-config file, and CPack's Debian packages split into Runtime and Development.
include(CMakePackageConfigHelpers)

# An installed library must not log into the tree it was built from, as a test build does: installing
# or packaging such a build stops before it copies anything.
cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${ZORV_SKIV_LOG_DIR}" NORMALIZE log_dir_in_build)
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${ZORV_SKIV_LOG_DIR}" NORMALIZE log_dir_in_source)
if(log_dir_in_build OR log_dir_in_source)
  string(REPLACE "\\" "\\\\" quoted_log_dir "${ZORV_SKIV_LOG_DIR}")
  install(CODE "message(FATAL_ERROR \"ZORV_SKIV_LOG_DIR is '${quoted_log_dir}', inside this project's \
trees. Configure the build to install with the default or another system directory (the package preset \
does).\")" ALL_COMPONENTS)
endif()

set(ZORV_SKIV_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME}" CACHE STRING
  "Where the CMake package config is installed, relative to the prefix")
mark_as_advanced(ZORV_SKIV_CMAKE_DIR)

# Consumers see zorv_skiv::plugin_manager, the same name as the build tree's alias.
set_target_properties(zorv_skiv_plugin_manager PROPERTIES EXPORT_NAME plugin_manager)

install(TARGETS zorv_skiv_plugin_manager EXPORT zorv_skiv_plugin_manager_targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
# The checked library, for developing hosts: in a folder of its own, where a host finds it by its SONAME
# through LD_LIBRARY_PATH or its loader's path, in place of the production one. It ships with the -dev
# package, as the tools do.
install(TARGETS zorv_skiv_plugin_manager_checked
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/zorv_skiv/checked" COMPONENT Development NAMELINK_SKIP
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}/checked" COMPONENT Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}/zorv_skiv/checked" COMPONENT Development)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/zorv_skiv" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT Development FILES_MATCHING PATTERN "*.h")

install(EXPORT zorv_skiv_plugin_manager_targets NAMESPACE zorv_skiv::
  FILE zorv_skiv_plugin_manager-targets.cmake DESTINATION "${ZORV_SKIV_CMAKE_DIR}" COMPONENT Development)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/zorv_skiv_plugin_manager-config.cmake.in"
  "${PROJECT_BINARY_DIR}/package/zorv_skiv_plugin_manager-config.cmake"
  INSTALL_DESTINATION "${ZORV_SKIV_CMAKE_DIR}")
# The major version is the SONAME's: any 1.x satisfies a request for 1.y with y <= x.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/package/zorv_skiv_plugin_manager-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/zorv_skiv_plugin_manager-config.cmake"
              "${PROJECT_BINARY_DIR}/package/zorv_skiv_plugin_manager-config-version.cmake"
  DESTINATION "${ZORV_SKIV_CMAKE_DIR}" COMPONENT Development)

# pkg-config files cannot relocate themselves, so the prefix is written in at install time: the one of
# `cmake --install --prefix` or CPack's, not necessarily the one configured.
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(pc_prefix "@pc_prefix@")  # left for the install-time pass
configure_file("${CMAKE_CURRENT_LIST_DIR}/zorv_skiv_plugin_manager.pc.in"
  "${PROJECT_BINARY_DIR}/package/zorv_skiv_plugin_manager.pc.in" @ONLY)
install(CODE "
  set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/package/zorv_skiv_plugin_manager.pc.in\"
    \"${PROJECT_BINARY_DIR}/package/install/zorv_skiv_plugin_manager.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/package/install/zorv_skiv_plugin_manager.pc\")"
  COMPONENT Development)

# Debian packages: the library alone, and a -dev package with what building a host needs. Only as the
# top-level project: CPack writes its configuration for the whole build tree, which a parent owns.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "zorv_skiv_plugin_manager maintainers")
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR "DEB")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(ZORV_SKIV_GST_PLUGIN_FOUND)
  list(APPEND CPACK_COMPONENTS_ALL GStreamer)  # gst/ installs the plugin
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # only the runtime package holds a shared object
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
# Debian names allow no underscores; the runtime package carries the SONAME's major version.
string(REPLACE "_" "-" deb_name "lib${PROJECT_NAME}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${deb_name}${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${deb_name}-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${deb_version})")
# The GStreamer plugin, named as Debian names GStreamer's plugin packages. Its dependencies are given by
# hand: the shlibs of the runtime package are not installed on the machine that builds the packages.
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME "gstreamer1.0-${PROJECT_NAME}")
string(REPLACE "_" "-" CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME "${CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME}")
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${deb_version}), \
libgstreamer1.0-0 (>= 1.18), libgstreamer-plugins-base1.0-0 (>= 1.18), libglib2.0-0, libstdc++6, libc6")
set(CPACK_COMPONENT_GSTREAMER_DESCRIPTION
  "The GStreamer plugin libgstzorvskiv with the zorvskivfilter element, which runs the library's plugin \
modules in any GStreamer pipeline.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The shared library that hosts load or link.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "The public headers, a CMake package config and a pkg-config file for building hosts, and zorv-skiv-log, \
which reads the library's log.")
include(CPack)
