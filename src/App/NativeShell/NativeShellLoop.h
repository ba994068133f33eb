#pragma once
// The UI thread's loop of the shell: the dispatcher queue of this thread, with the thread's
// window-message queue (the activation windows) pumped through it, until the application exits,
// an exit request is accepted or the process is asked to terminate.

namespace murmurquill {

struct NativeShellRun;

// Runs on the entry's thread and returns when the loop has ended.
void runShellEventLoop(NativeShellRun& run);

}  // namespace murmurquill
