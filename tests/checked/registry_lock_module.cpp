// A plugin module whose constructor takes the host's registry lock, through a function that the host
// exports: the loader runs it with its own lock held.
extern "C" void zorvSkivHostTakesRegistry();

namespace {

__attribute__((constructor)) void takeTheHostsRegistry() {
  zorvSkivHostTakesRegistry();
}

}  // namespace
