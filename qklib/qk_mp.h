// qk_mp.h - the processors, the fork pool and semaphores (qk_mp.cpp).
#pragma once

#include "qk_types.h"

// ---------------------------------------------------------------------------------------
// Fork and semaphores
// ---------------------------------------------------------------------------------------
// Number of processors of the machine (fixed for the run).
LONG GetProcessorsQk();
// worker(part, parts, data): part runs 1..parts.
typedef void (*QkForkWorker)(LONG part, LONG parts, void* data);
// Runs worker for parts 1..n, n = min(largestParts, the environment's processor use),
// on a persistent pool (the caller's thread runs one part); returns when every part has
// returned; 1 when all ran. A fork from inside a part runs its parts one after another.
LONG MPForkQk(QkForkWorker worker, void* data, LONG largestParts);
// The same with the threads sized by the job's work, in about nanoseconds of one processor's
// time: no more threads than the work pays for (a thread's share must be worth handing to
// it), so a small job runs on the caller's thread alone as one part. A job on several
// threads is cut into a few parts a thread (at most largestParts), claimed as threads come
// free. The result of a job must not depend on its number of parts.
LONG MPForkWorkQk(QkForkWorker worker, void* data, LONG largestParts, double work);

struct QkSemaphore;
QkSemaphore* CreateSemaphoreQk(LONG initial, LONG maximum);
void WaitSemaphoreQk(QkSemaphore* semaphore);
void SignalSemaphoreQk(QkSemaphore* semaphore);
void FreeSemaphoreQk(QkSemaphore* semaphore);
