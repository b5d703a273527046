// Work that the call host's streaming threads hand to the main loop.
#ifndef ZORV_SKIV_EXAMPLES_MAINLOOP_H
#define ZORV_SKIV_EXAMPLES_MAINLOOP_H

#include <functional>

namespace zorv::skiv::examples {

// Runs work on the default main context's loop, always later and in the order it came: from a
// streaming thread, and from the main thread too.
void onMainLoop(std::function<void()> work);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_MAINLOOP_H
