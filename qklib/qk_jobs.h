// qk_jobs.h - jobs the event loop steps between events (qk_core.cpp).
#pragma once

#include <cstdint>

#include "qk_tags.h"

// ---------------------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------------------
struct QkJob {
  void* record;  // the program's record
  void* priv;
};
typedef intptr_t (*QkJobStep)(QkJob* job, int message);  // 1 start, 2 step, 3 end
enum : int { QK_JOB_START = 1, QK_JOB_STEP = 2, QK_JOB_END = 3 };

QkJob* AddJobQk(QkJobStep step, const TagItem* tags);  // not stepped until StartJobQk
void StartJobQk(QkJob* job, const TagItem* tags);      // message 1 now, then 2 between events
void AbortJobQk(QkJob* job);   // message 3 (after the step that calls it returns)
void RemoveJobQk(QkJob* job);  // message 3 to a started job, then freed
int JobRunningQk(QkJob* job);
