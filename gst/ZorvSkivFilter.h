// zorvskivfilter: a video filter that hands each I420 frame, in place, to the plugins of the process's
// plugin manager on the capture or the render path, and passes it on.
#ifndef ZORV_SKIV_GST_ZORVSKIVFILTER_H
#define ZORV_SKIV_GST_ZORVSKIVFILTER_H

#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define ZORV_SKIV_TYPE_FILTER (zorv_skiv_filter_get_type())
G_DECLARE_FINAL_TYPE(ZorvSkivFilter, zorv_skiv_filter, ZORV_SKIV, FILTER, GstVideoFilter)

G_END_DECLS

#endif  // ZORV_SKIV_GST_ZORVSKIVFILTER_H
