/*
 * Turns server and service names into transport addresses, and publishes or withdraws the names
 * that listeners are found by. TCP names go through the service-port registry and SPX names
 * through SAP; both resolvers fill an address supplied by the caller and then refresh its text
 * form. Port registrations use a process-wide target name guarded by a mutex, with the computer
 * name standing in while it is empty. SAP registrations use the computer name whatever the target
 * is.
 */
#include "service/service_names.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/computer_name.h"
#include "platform/errors.h"
#include "platform/net_names.h"
#include "service/netipc_codes.h"

namespace orv {
namespace {

struct ServiceEntry {
  const char* name;
  uint16_t sap_type;
};
constexpr ServiceEntry kServices[] = {
    {kInstallationChannelName, 0x370},
    {kJobChannelName, 0x3B0},
};

constexpr size_t kTargetNameLength = 63;

std::mutex g_target_mutex;
std::string g_target_name;

// Returns a copy made under the lock, so the registry calls run without holding the mutex and a
// later change of the name cannot alter the string they use.
std::string LocalTarget() {
  std::lock_guard<std::mutex> lock(g_target_mutex);
  return g_target_name.empty() ? platform::ComputerName() : g_target_name;
}

}  // namespace

int NETIPC_ServiceSapType(const char* name, uint16_t* type) {
  if (name == nullptr) return 1;
  for (const ServiceEntry& entry : kServices) {
    if (std::strcmp(entry.name, name) == 0) {
      *type = entry.sap_type;
      return 0;
    }
  }
  return 1;
}

std::array<uint8_t, 16> NETIPC_SapServiceClass(uint16_t type) {
  std::array<uint8_t, 16> id{};
  // Type 0x3B0 gives 0x000B03B0, stored low byte first as B0 03 0B 00.
  uint32_t first = 0x000B0000u | type;
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(first >> (8 * i));
  id[8] = 0xC0;
  id[15] = 0x46;
  return id;
}

Status NETIPC_ResolveTcpAddress(NetAddress* address, const char* server, const char* service,
                                int flag) {
  if (flag != 0 || service == nullptr || address == nullptr) return nullptr;
  std::memset(address->bytes, 0, address->count);
  std::string name = server != nullptr ? server : platform::ComputerName();
  std::array<uint8_t, 4> host{};
  // Resolving the host first lets an unknown host and a missing service give different statuses.
  // The IP address is not stored: the transport address carries the name, and ConnectToPeer
  // resolves it again.
  if (platform::ResolveHost(name.c_str(), &host) != 0) {
    return STATUS_New(kNetipcHostName, nullptr, "%s", name.c_str());
  }
  uint16_t port = 0;
  if (NETIPC_ResolveServicePort(name.c_str(), host, service, &port) != 0) {
    return STATUS_New(kNetipcNoServicePort, nullptr, "%s%s", name.c_str(), service);
  }
  if (address->count >= kNetAddressLength) {
    // Copying at most 15 characters keeps byte 15 zero as the terminator; a longer name is cut.
    // The port follows high byte first, so 5000 (0x1388) becomes 0x13, 0x88.
    std::memcpy(address->bytes, name.c_str(), std::min<size_t>(name.size(), 15));
    address->bytes[16] = static_cast<uint8_t>(port >> 8);
    address->bytes[17] = static_cast<uint8_t>(port);
    NETIPC_RefreshAddressText(address);
  }
  return nullptr;
}

Status NETIPC_ResolveSpxAddress(NetAddress* address, const char* server, const char* service,
                                int flag) {
  if (flag != 0 || service == nullptr || address == nullptr) return nullptr;
  std::memset(address->bytes, 0, std::min<uint16_t>(address->count, 16));
  std::string name = server != nullptr ? server : platform::ComputerName();
  uint16_t type = 0;
  platform::SocketAddress found{};
  // A service outside the table gets the same error as one that is not registered, so both end in
  // the no-address status.
  uint32_t error = NETIPC_ServiceSapType(service, &type) == 0
                       ? platform::SapLookup(type, name.c_str(), &found)
                       : platform::kWinFileNotFound;
  if (error == platform::kWinFileNotFound) {
    return STATUS_New(kNetipcSapNoAddress, nullptr, "%s%s", service, name.c_str());
  }
  if (error != 0) {
    return STATUS_New(kNetipcSapLookup, nullptr, "%s%s%d", name.c_str(), service, error);
  }
  std::memcpy(address->bytes, found.data(), std::min<size_t>(address->count, 16));
  NETIPC_RefreshAddressText(address);
  return nullptr;
}

uint32_t NETIPC_RegisterServicePort(const char* service, uint16_t port) {
  return platform::ServicePortRegister(LocalTarget().c_str(), service, port);
}

uint32_t NETIPC_UnregisterServicePort(const char* service) {
  return platform::ServicePortUnregister(LocalTarget().c_str(), service);
}

uint32_t NETIPC_ResolveServicePort(const char* host, const std::array<uint8_t, 4>& host_address,
                                   const char* service, uint16_t* port) {
  return platform::ServicePortResolve(host, service, port);
}

void NETIPC_LocalTargetName(const char* server) {
  std::lock_guard<std::mutex> lock(g_target_mutex);
  g_target_name.assign(server != nullptr ? server : "");
  if (g_target_name.size() > kTargetNameLength) g_target_name.resize(kTargetNameLength);
}

Status NETIPC_SapRegisterService(const char* service, uint16_t type,
                                 const platform::SocketAddress& address) {
  std::string computer = platform::ComputerName();
  uint32_t error = platform::SapRegister(type, computer.c_str(), address);
  // An old registration is removed and the new one tried once more; a second refusal is reported
  // like any other failure.
  if (error == platform::kWinAlreadyRegistered) {
    uint32_t gone = platform::SapDeregister(type, computer.c_str());
    if (gone != 0) return STATUS_New(kNetipcSapDeregister, nullptr, "%s%d", service, gone);
    error = platform::SapRegister(type, computer.c_str(), address);
  }
  if (error != 0) return STATUS_New(kNetipcSapRegister, nullptr, "%s%d%d", service, error, 0);
  return nullptr;
}

void NETIPC_SapDeregisterService(uint16_t type) {
  (void)platform::SapDeregister(type, platform::ComputerName().c_str());
}

}  // namespace orv
