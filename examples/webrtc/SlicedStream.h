// A TCP connection as libsoup is given it: its input read a slice at a time, so that a peer that sends
// faster than the loop takes its bytes in cannot hold the loop, and closed on the calling thread, as
// the connection itself is. Main thread only.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_SLICEDSTREAM_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_SLICEDSTREAM_H

#include <gio/gio.h>

namespace zorv::skiv::examples {

// A new stream over connection, which it holds; its input reads at most sliceBytes in a row, then
// says once that it would block, so that the loop turns before the reader reads on.
GIOStream* slicedStream(GSocketConnection* connection, gsize sliceBytes);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_SLICEDSTREAM_H
