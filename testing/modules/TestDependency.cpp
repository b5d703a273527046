// A shared library that one test module needs, to see what a host says when it is not found.
int zorvSkivTestDependency() {
  return 1;
}
