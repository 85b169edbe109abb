#pragma once

// What this process holds now, from /proc.
int runningThreads();
int openDescriptors();
// A size in kB from /proc/self/status, by its field ("VmRSS", "VmHWM"); -1 where it is missing.
long statusKb(const char* field);
