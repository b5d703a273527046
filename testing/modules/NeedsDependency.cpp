// The part of the module "missing dependency" that no other module has: a call into a library of its
// own, which the loader must find before the module loads.
int zorvSkivTestDependency();

namespace {
volatile int dependencyAnswer = zorvSkivTestDependency();
}  // namespace
