#pragma once
// The UI thread's loop of the shell: the XAML loop with the application object, with the
// thread's window-message queue (the activation windows) pumped through its dispatcher queue,
// until the application exits or the process is asked to terminate (an orderly close). Then the
// application's services are released in order.

namespace murmurquill {

struct NativeShellRun;

// Runs on the entry's thread and returns when the loop has ended and the services are released.
void runShellEventLoop(NativeShellRun& run);

}  // namespace murmurquill
