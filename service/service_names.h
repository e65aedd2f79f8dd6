// Service names of channel listeners.
//
// A listener can be published under a service name, and a peer reached by
// server and service name instead of an address list. SPX names are SAP
// services; TCP names map to ports through the service-port registry.
#pragma once

#include <array>
#include <cstdint>

#include "platform/sockets.h"
#include "runtime/status.h"
#include "service/net_address.h"

namespace orv {

inline constexpr const char* kInstallationChannelName = "OrvInstallationChannel";
inline constexpr const char* kJobChannelName = "OrvJobChannel";

// 0 with the SAP type when the name is in the table (exact, case-sensitive);
// 1 otherwise.
int NETIPC_ServiceSapType(const char* name, uint16_t* type);

// The 16-byte SAP service class of a type: u32 0x000B0000 | type, two zero
// u16 words, then C0 00 00 00 00 00 00 46.
std::array<uint8_t, 16> NETIPC_SapServiceClass(uint16_t type);

// Fills the 18 address bytes from (server or this computer, service); only
// when `flag` is 0 and a service name is given. NETIPC-30 "%s" when the host
// is unknown, NETIPC-28 "%s%s" when it has no port for the service.
Status NETIPC_ResolveTcpAddress(NetAddress* address, const char* server, const char* service,
                                int flag);
// As above by SAP look-up: NETIPC-34 "%s%s" (service, server) when nothing is
// registered, NETIPC-35 "%s%s%d" for any other failure.
Status NETIPC_ResolveSpxAddress(NetAddress* address, const char* server, const char* service,
                                int flag);

// The registry of TCP service ports of this computer (ports in host order).
// Each returns the registry's result, 0 for success.
uint32_t NETIPC_RegisterServicePort(const char* service, uint16_t port);
uint32_t NETIPC_UnregisterServicePort(const char* service);
uint32_t NETIPC_ResolveServicePort(const char* host, const std::array<uint8_t, 4>& host_address,
                                   const char* service, uint16_t* port);

// Names the server whose registry the administration program works with
// (at most 63 characters); registrations are made under this name, else
// under the computer name.
void NETIPC_LocalTargetName(const char* server);

// SAP registration of this computer's service of a type at an address;
// re-registers over an old registration (1242). NETIPC-32/33 on failure.
Status NETIPC_SapRegisterService(const char* service, uint16_t type,
                                 const platform::SocketAddress& address);
// Deregistration; the result is not used by callers.
void NETIPC_SapDeregisterService(uint16_t type);

}  // namespace orv
