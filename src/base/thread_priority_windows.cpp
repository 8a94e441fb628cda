/*
 * Lowers the calling thread to below-normal priority; a failure is ignored.
 */
#include <windows.h>

#include "base/thread_priority.hpp"

namespace zarnik::base {

void lowerThisThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace zarnik::base
