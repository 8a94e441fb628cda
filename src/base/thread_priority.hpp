#pragma once

namespace zarnik::base {

// Lets the calling thread give way to the others when the processor is short: for background
// work, such as disk jobs, that must not delay the network thread.
void lowerThisThreadPriority();

}  // namespace zarnik::base
