// An end of the administration program that main does not see: the
// windowing layer ends the process through exit() when its display goes
// (the X server ends, its connection breaks). The handler registered here
// then gives back every job queue the program holds and says why it ended on
// standard error; a program that returns from main has closed its
// installations already and says nothing.
#pragma once

namespace orv {

class CInstallationLink;

// Registers the exit handler once; main calls it before the application
// object is made.
void ADMIN_WatchAbruptEnd();
// The display went: every queue held is given back, the reason is said on
// standard error and the process ends at once with exit status 1, before the
// toolkit's own end runs the exit handlers over its windows.
[[noreturn]] void ADMIN_DisplayLost();
// main's return is on its way: the handler stays silent.
void ADMIN_EndingNormally();
// The links that hold an installation's queue now.
void ADMIN_AddHoldingLink(CInstallationLink* link);
void ADMIN_RemoveHoldingLink(CInstallationLink* link);

}  // namespace orv
