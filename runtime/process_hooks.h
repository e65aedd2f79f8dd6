// The run-time library's calls at the turning points of a process.
//
// Programs call these in a fixed order: the two start-up calls while the
// application context is built, the thread preparation before every thread
// starts, PROC_Shutdown at the end of the context's shutdown, and
// PROC_ExitCleanup then PROC_ExitFinal after the exit handlers have run,
// just before the process exits.
#pragma once

namespace orv {

struct PathName;

// Made once after the System Control Database object exists.
void RTL_StartupAfterDatabase();

// Keeps the installation directory for the library (taken over; null drops
// the one kept). Made at start-up and again when the directory is found
// later; the directory kept before is freed.
void RTL_SetInstallationDirectory(PathName* directory);

// Made before a thread is started.
void RTL_PrepareThreadStart();

// The last step of the application context's shutdown: releases what the
// start-up calls kept. Returns 0.
int PROC_Shutdown();

// After the exit handlers: releases what is still kept and flushes the
// standard streams.
void PROC_ExitCleanup();

// Just before the process exits: flushes the standard streams once more.
void PROC_ExitFinal();

}  // namespace orv
