#pragma once

namespace plovex::host {

// Starts the application and runs it until its event loop ends.
void run();

}  // namespace plovex::host
