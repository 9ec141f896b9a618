#pragma once
// The picker process: one running copy, the main window and its magnifier
// on the desktop, the 16 ms sampling timer, and the event loop.
namespace yat::picker {

// Returns the exit code (0) when the main window is gone, or at once when
// another copy runs.
int picker_main();

}  // namespace yat::picker
