#include <sys/resource.h>

#include "base/thread_priority.hpp"

namespace zarnik::base {

void lowerThisThreadPriority() {
  // On Linux the nice value belongs to the calling thread alone. Failing leaves it as it was.
  (void)::setpriority(PRIO_PROCESS, 0, 10);
}

}  // namespace zarnik::base
