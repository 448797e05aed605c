#include "host/sound_file_lock.h"

CritSection& SoundFileOpenLock() noexcept {
  // Made at the first open, on whichever thread; the language makes that safe.
  static CritSection lock;
  return lock;
}
