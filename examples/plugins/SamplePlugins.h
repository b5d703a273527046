// The sample plugins that the example hosts register: image work on captured frames (a privacy mask, an
// overlay) and measurements on both paths. Frames are ZorvRTCVideoFrame pictures, as that header says.
//
// Factories take no arguments, and the library deletes each plugin at release, before the host prints
// what it saw. So settings are read when a plugin is made, and each kind keeps its results in one
// process-wide tally that outlives it. A host registers each kind at most once; the library refuses a
// second registration of the same name anyway.
#ifndef ZORV_SKIV_EXAMPLES_PLUGINS_SAMPLEPLUGINS_H
#define ZORV_SKIV_EXAMPLES_PLUGINS_SAMPLEPLUGINS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "FrameImage.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"

namespace zorv::skiv::examples {

// One kind of sample plugin, as a host lists, registers and reports it.
struct SamplePlugin {
  const char* key;          // its word in a host's --plugins list
  const char* name;         // the name it is registered under
  const char* path;         // "capture" or "render": the path its handler is on
  const char* description;  // one line for a host's --help
  PluginFactory factory;
  long (*frames)();         // frames its handler has received in this process
  std::string (*result)();  // what it found, for the summary; empty when the count says it all
};

// Every sample plugin, in the order the hosts register them: masking before the overlay, so that the
// overlay's text stays readable when the two overlap.
extern const SamplePlugin kSamplePlugins[];
extern const std::size_t kSamplePluginCount;

// The sample plugin with that key, or null.
const SamplePlugin* findSamplePlugin(const std::string& key);

// Where the privacy mask goes: a luma rectangle, or the middle third of each frame when it is empty.
// Read by the mask's factory; set it before registering.
void setPrivacyMask(PixelRect rect);

// The luma rectangle that the privacy mask pixelates in a frame of that size, and its block size.
PixelRect privacyMaskRect(int32_t width, int32_t height);
int32_t privacyMaskBlock(int32_t width);

// The luma rectangle that the overlay writes in a frame of that size, clipped to the frame.
PixelRect overlayRect(int32_t width, int32_t height);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_PLUGINS_SAMPLEPLUGINS_H
