/*
 * Joins folder and file name, then hands the buffer to writePng; success raises the count, failure
 * leaves it unchanged.
 */
#include "Snapshots.h"

#include "GStreamerSupport.h"

namespace zorv::skiv::examples {

void Snapshots::write(GstBuffer* buffer, GstCaps* caps, const std::string& fileName) {
  std::string error;
  if (writePng(buffer, caps, folder + "/" + fileName, error)) {
    count.fetch_add(1, std::memory_order_relaxed);
  } else {
    warnOnce(warned, "--snapshot-dir: " + error);
  }
}

}  // namespace zorv::skiv::examples
