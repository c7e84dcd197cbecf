// The Windows part of the host library in one include: running a job
// (job_run.h), the folder guard (folder_guard.h), files (files.h), the ANSI
// code page (code_page.h) and the owning handle type (handle.h). Each of
// them includes <windows.h> or is meant for Windows.
#pragma once

#include "host/code_page.h"
#include "host/files.h"
#include "host/folder_guard.h"
#include "host/handle.h"
#include "host/job_run.h"
