// Linked into the binaries that test module objects: each test must leave the module's
// live-object count where it found it.
#include "framework/object_identity.h"
#include "tests/support/leak_probes.h"

namespace {

const bool registered = [] {
  AddLeakProbe("live objects", [] { return LiveObjectCount.Load(); });
  return true;
}();

}  // namespace
