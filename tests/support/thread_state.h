#pragma once

// The kernel's id of the calling thread, as /proc/self/task names it.
long currentThreadId();

// Whether the thread `tid` of this process is asleep in the kernel (blocked in a call), so a
// test can wait until a thread really waits rather than guess how long that takes.
bool threadIsSleeping(long tid);
