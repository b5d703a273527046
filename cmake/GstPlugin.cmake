# Whether the GStreamer plugin of gst/ is built: on Linux, when pkg-config finds GStreamer's development
# files. Found before the install rules, which package the plugin on its own.
option(ZORV_SKIV_BUILD_GST_PLUGIN "Build the GStreamer plugin (Linux)" ON)
set(ZORV_SKIV_GST_PLUGIN_FOUND OFF)
if(ZORV_SKIV_BUILD_GST_PLUGIN AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND (ZORV_SKIV_BUILD_TOOLS OR ZORV_SKIV_BUILD_EXAMPLES))
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(ZORV_SKIV_GST_PLUGIN QUIET IMPORTED_TARGET GLOBAL gstreamer-1.0 gstreamer-base-1.0
      gstreamer-video-1.0)
  endif()
endif()
