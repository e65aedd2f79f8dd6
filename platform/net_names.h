// Names of network services.
//
// SAP service registration for the SPX emulation: one file per registered
// service under ORV_SAP_DIR (default: a place of the user's own,
// platform/private_directory.h), named by the SAP type and the server name
// and holding the server's 16-byte address. A registration is refused (13,
// access denied) when the directory is not the user's own, closed to others.
//
// TCP service names: a file of "host service port" lines (ORV_SERVICE_PORTS,
// default /etc/kestrali/service-ports), locked while it is read or written.
//
// Results are system error numbers (0 success): 1242 for a SAP name that is
// registered already, 2 for a name that is not there.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace orv::platform {

uint32_t SapRegister(uint16_t type, const char* server, const SocketAddress& address);
uint32_t SapDeregister(uint16_t type, const char* server);
uint32_t SapLookup(uint16_t type, const char* server, SocketAddress* address);

// Ports are host-order numbers here.
uint32_t ServicePortRegister(const char* host, const char* service, uint16_t port);
uint32_t ServicePortUnregister(const char* host, const char* service);
uint32_t ServicePortResolve(const char* host, const char* service, uint16_t* port);

}  // namespace orv::platform
