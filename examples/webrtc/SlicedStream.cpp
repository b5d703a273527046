/*
 * Wraps a socket connection in a GIOStream whose input hands out bytes in limited runs while
 * output goes straight to the wrapped connection. slicedStream builds both GObjects and links
 * them: Sliced holds the connection and the input wrapper, and the wrapper holds the connection's
 * own input. Non-blocking reads draw down a budget shared across calls; when it is used up, one
 * read reports G_IO_ERROR_WOULD_BLOCK and refills it. Closing goes through to the connection on
 * the calling thread, in the asynchronous form too.
 */
#include "SlicedStream.h"

#include <algorithm>

namespace zorv::skiv::examples {
namespace {

// The connection's input, in slices.
struct SlicedInput {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent.
  GInputStream parent;
  GInputStream* base;  // the connection's; owned
  gsize slice;
  gsize left;  // of the slice
};
struct SlicedInputClass {
  GInputStreamClass parent;
};
void slicedInputPollable(GPollableInputStreamInterface* pollable);
G_DEFINE_TYPE_WITH_CODE(SlicedInput, sliced_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, slicedInputPollable))

SlicedInput* slicedInput(gpointer stream) {
  return reinterpret_cast<SlicedInput*>(stream);
}

void sliced_input_init(SlicedInput*) {}

void sliced_input_class_init(SlicedInputClass* type) {
  G_OBJECT_CLASS(type)->dispose = [](GObject* object) {
    // Dispose may run more than once; g_clear_object nulls the pointer, so a second run releases
    // nothing.
    g_clear_object(&slicedInput(object)->base);
    G_OBJECT_CLASS(sliced_input_parent_class)->dispose(object);
  };
  // Blocking reads pass straight through and leave the budget as it is.
  type->parent.read_fn = [](GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                            GError** error) -> gssize {
    return g_input_stream_read(slicedInput(stream)->base, buffer, count, cancellable, error);
  };
}

void slicedInputPollable(GPollableInputStreamInterface* pollable) {
  pollable->is_readable = [](GPollableInputStream* stream) -> gboolean {
    return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(slicedInput(stream)->base));
  };
  pollable->create_source = [](GPollableInputStream* stream, GCancellable* cancellable) -> GSource* {
    // The cancellable goes to the outer source alone, which watches it beside this one. The source
    // follows the connection's readiness, not the budget, so bytes left after a full slice wake
    // the reader again.
    GSource* base =
        g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(slicedInput(stream)->base), nullptr);
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    return source;
  };
  pollable->read_nonblocking = [](GPollableInputStream* stream, void* buffer, gsize count,
                                  GError** error) -> gssize {
    SlicedInput& input = *slicedInput(stream);
    // With a slice of 65536, reads of 40000 return 40000, then 25536, then would-block; the next
    // starts a new slice. A slice of 0 would never let a byte through.
    if (input.left == 0) {
      input.left = input.slice;
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "the slice is read");
      return -1;
    }
    const gssize got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(input.base), buffer,
                                                                std::min(count, input.left), nullptr, error);
    // End of stream and errors cost nothing, and the min above keeps this from wrapping below
    // zero.
    input.left -= got > 0 ? static_cast<gsize>(got) : 0;
    return got;
  };
}

// The connection with that input. GIOStream would close it on a thread of GLib's pool: it is closed
// here, at once, as the connection's own close does.
struct Sliced {
  GIOStream parent;
  GIOStream* connection;  // owned
  GInputStream* input;    // owned
};
struct SlicedClass {
  GIOStreamClass parent;
};
G_DEFINE_TYPE(Sliced, sliced, G_TYPE_IO_STREAM)

Sliced* slicedOf(gpointer stream) {
  return reinterpret_cast<Sliced*>(stream);
}

void sliced_init(Sliced*) {}

void sliced_class_init(SlicedClass* type) {
  G_OBJECT_CLASS(type)->dispose = [](GObject* object) {
    G_OBJECT_CLASS(sliced_parent_class)->dispose(object);  // closes it, while what it closes is there
    g_clear_object(&slicedOf(object)->input);
    g_clear_object(&slicedOf(object)->connection);
  };
  type->parent.get_input_stream = [](GIOStream* stream) { return slicedOf(stream)->input; };
  type->parent.get_output_stream = [](GIOStream* stream) {
    return g_io_stream_get_output_stream(slicedOf(stream)->connection);
  };
  type->parent.close_fn = [](GIOStream* stream, GCancellable* cancellable, GError** error) -> gboolean {
    return g_io_stream_close(slicedOf(stream)->connection, cancellable, error);
  };
  type->parent.close_async = [](GIOStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback done,
                                gpointer data) {
    // The close is done before this returns, yet GTask calls done from a later turn of the loop.
    // The task holds the stream until then.
    GTask* task = g_task_new(stream, cancellable, done, data);
    GError* error = nullptr;
    if (g_io_stream_close(slicedOf(stream)->connection, cancellable, &error)) {
      g_task_return_boolean(task, TRUE);
    } else {
      // The task takes ownership of error.
      g_task_return_error(task, error);
    }
    g_object_unref(task);
  };
  type->parent.close_finish = [](GIOStream*, GAsyncResult* result, GError** error) -> gboolean {
    return g_task_propagate_boolean(G_TASK(result), error);
  };
}

}  // namespace

GIOStream* slicedStream(GSocketConnection* connection, gsize sliceBytes) {
  GIOStream* tcp = G_IO_STREAM(connection);
  auto* input = slicedInput(g_object_new(sliced_input_get_type(), nullptr));
  input->base = G_INPUT_STREAM(g_object_ref(g_io_stream_get_input_stream(tcp)));
  input->slice = input->left = sliceBytes;
  Sliced* stream = slicedOf(g_object_new(sliced_get_type(), nullptr));
  stream->connection = G_IO_STREAM(g_object_ref(tcp));
  // Hands over the reference from g_object_new, so no further one is taken; the caller owns the
  // returned stream.
  stream->input = G_INPUT_STREAM(input);
  return G_IO_STREAM(stream);
}

}  // namespace zorv::skiv::examples
