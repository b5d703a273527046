// libgstzorvskiv: the GStreamer plugin that holds the zorvskivfilter element.
#include <gst/gst.h>

#include "ZorvSkivFilter.h"

namespace {

gboolean initPlugin(GstPlugin* plugin) {
  // Rank NONE keeps autoplugging elements from choosing the filter by themselves, so a pipeline
  // has to name it.
  return gst_element_register(plugin, "zorvskivfilter", GST_RANK_NONE, ZORV_SKIV_TYPE_FILTER);
}

}  // namespace

// GST_PLUGIN_DEFINE expands PACKAGE, so the macro must exist before it.
#define PACKAGE "zorv_skiv_plugin_manager"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zorvskiv,
                  "The plugins of the zorv skiv plugin manager in any GStreamer pipeline", initPlugin,
                  ZORV_SKIV_VERSION, "Proprietary", "zorv_skiv_plugin_manager", "zorv skiv plugin manager")
