#pragma once
// The events of the application's event loop, handed to the run-event callback in order.

namespace plovex::shell {

enum class RunEvent {
  Ready,          // the loop runs and the configured windows exist
  ExitRequested,  // the last window closed or an exit was asked for; the loop may still go on
  Exit,           // the loop is ending; the process ends after the callback returns
};

}  // namespace plovex::shell
