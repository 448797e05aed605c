// Internal to the stand-in: the failure countdown and live-block count behind the task
// allocator, shared with the test controls.
#pragma once

#include "platform/types.h"

namespace standin {

void SetTaskAllocationFailure(LONG nth) noexcept;
// What is left of the countdown: 0 once the chosen allocation has failed, or with none set.
LONG TaskAllocationCountdown() noexcept;
LONG LiveTaskBlocks() noexcept;

}  // namespace standin
