// PNG snapshots of a stream into one directory, every so many frames, counted. The first that cannot
// be written is told on stderr, and the run goes on.
#ifndef ZORV_SKIV_EXAMPLES_SNAPSHOTS_H
#define ZORV_SKIV_EXAMPLES_SNAPSHOTS_H

#include <gst/gst.h>

#include <atomic>
#include <string>
#include <utility>

namespace zorv::skiv::examples {

class Snapshots {
 public:
  // An empty directory: no snapshots.
  Snapshots(std::string directory, long every) : folder(std::move(directory)), interval(every) {}

  // Whether frame number (from 1) of a stream is one to write.
  bool due(long number) const { return !folder.empty() && number % interval == 0; }
  // Any thread. Writes the buffer, of those caps, as the file of that name in the directory.
  void write(GstBuffer* buffer, GstCaps* caps, const std::string& fileName);
  long written() const { return count.load(std::memory_order_relaxed); }

 private:
  std::string folder;
  long interval;
  std::atomic<long> count{0};       // relaxed: a count, read once the streams stopped
  std::atomic<bool> warned{false};  // see warnOnce
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_SNAPSHOTS_H
