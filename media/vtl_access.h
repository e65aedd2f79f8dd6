// The layer's access to the virtual tape library (platform/vtl.h): where it
// is, error texts, the trace, scripted faults and small look-ups.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vtl.h"
#include "runtime/status.h"

namespace orv {

std::string VtlLibraryDirectory();
// "the virtual tape library file is damaged", or the system error's text.
std::string VtlErrorText(uint32_t error);
// A status for a library error met while reading: MD-151 with the
// directory for a damaged file, MD-150 with the directory and the error
// number otherwise.
Status VtlErrorStatus(uint32_t error);
// The same for the library in `directory`, the one a caller named.
Status VtlErrorStatus(uint32_t error, const std::string& directory);
// The same for an error met while writing: an operating-system error (a
// full disk) is MD-168, the library that could not be written.
Status VtlWriteErrorStatus(uint32_t error);
// The file of the library at which the operating-system error `error` was
// just met on this thread (platform::VtlFailedFile), named: MD-172 with the
// file and what stands in its place (a FIFO, a directory) or the system's
// reason, then the system's error (NT-) of it. None when no file was noted
// for that error.
Status VtlFileStatus(uint32_t error);
// One trace line with the process id.
void VtlTrace(const std::string& line);

// A fault scripted for `command` at the element (or drive) fires now:
// answers its code (MD-162 when it names none; 0 when no fault fires) and
// its text, counting it in the state
// (*dirty set when the state changed).
uint32_t VtlTakeFault(platform::VtlState& state, const char* command, int32_t element,
                      int32_t drive, bool* dirty, std::string* text);

// The status of a fault a device reported with `code` and `text`: the text,
// when there is one, as the status's text block; a fault in the library's
// own words (MD-162, "The device reported: %s") also as its message's
// argument, or words saying it came without one, so that the message is
// never left with an empty place.
Status VtlFaultStatus(uint32_t code, const std::string& text);

// The drive record of a device (by its index in the topology), -1 for no
// drive.
int32_t VtlDriveRecordOfDevice(int32_t device_index);
// The flags of a changer of the topology (0 when unreadable).
uint32_t VtlChangerFlags(int32_t changer_index);
// The condition word of a medium's image (blank when unreadable).
uint16_t VtlMediumCondition(uint32_t medium);

}  // namespace orv
