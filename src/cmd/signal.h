// The interrupt watcher.
#pragma once

#include "base/result.h"

namespace coralvane::cmd {

// Starts the watcher for the rest of the run: on the first interrupt or
// termination request it waits one second, prints "\nProcess cancelled"
// and ends the run through Exit(1); later requests change nothing. Calling
// it again does nothing. Fails only when the requests cannot be caught.
Result<void> captureSignal();

// Whether the watcher has received an interrupt or termination request;
// long steps ask it between units of work, so they stop at a safe point
// within the watcher's grace second.
bool isInterruptRequested();

}  // namespace coralvane::cmd
