// Installs the operation classes and the operation driver as the worker's
// operation calls (request_operation.h). The mover program calls it once at
// start-up.
#pragma once

namespace orv {

void APBU_InstallOperationCalls();

}  // namespace orv
