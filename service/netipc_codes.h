// Status codes of the channels and transports (module NETIPC 0x61).
#pragma once

#include "runtime/status.h"

namespace orv {

// Builds one status code for each failure of the channels and transports at compile time, from the
// NETIPC module number and a message number. The quoted text behind a code lists the arguments
// that go with it, in order: %d for a number, %s for a string. Whoever raises the status passes
// arguments of those types in that order, as the notification code does with its own codes in
// STATUS_New.
inline constexpr StatusCode kNetipcAccept = MakeStatusCode(kModuleNetipc, 1);          // "%d%d%d"
inline constexpr StatusCode kNetipcBind = MakeStatusCode(kModuleNetipc, 4);            // "%d%d"
inline constexpr StatusCode kNetipcConnect = MakeStatusCode(kModuleNetipc, 5);         // "%d%d"
inline constexpr StatusCode kNetipcSocketName = MakeStatusCode(kModuleNetipc, 6);      // "%d%d"
inline constexpr StatusCode kNetipcSocketState = MakeStatusCode(kModuleNetipc, 7);     // "%d%d"
inline constexpr StatusCode kNetipcPeerGone = MakeStatusCode(kModuleNetipc, 8);        // "%d"
// Numbers have gaps, here from 8 to 11. A new code needs a number not yet used in the module,
// since equal numbers give equal codes.
inline constexpr StatusCode kNetipcSocket = MakeStatusCode(kModuleNetipc, 11);         // "%s%d"
inline constexpr StatusCode kNetipcReceive = MakeStatusCode(kModuleNetipc, 12);        // "%d%d"
inline constexpr StatusCode kNetipcSend = MakeStatusCode(kModuleNetipc, 13);           // "%d%d"
inline constexpr StatusCode kNetipcClose = MakeStatusCode(kModuleNetipc, 14);          // "%d%d"
inline constexpr StatusCode kNetipcTooLong = MakeStatusCode(kModuleNetipc, 18);        // "%d%s"
inline constexpr StatusCode kNetipcVersion = MakeStatusCode(kModuleNetipc, 21);        // "%d%d"
// No list follows because this code takes no arguments; the same holds for kNetipcNotConnected and
// kNetipcNoTransport.
inline constexpr StatusCode kNetipcNoReply = MakeStatusCode(kModuleNetipc, 24);
inline constexpr StatusCode kNetipcNotConnected = MakeStatusCode(kModuleNetipc, 25);
inline constexpr StatusCode kNetipcNoServicePort = MakeStatusCode(kModuleNetipc, 28);  // "%s%s"
inline constexpr StatusCode kNetipcNoTransport = MakeStatusCode(kModuleNetipc, 29);
inline constexpr StatusCode kNetipcHostName = MakeStatusCode(kModuleNetipc, 30);       // "%s"
inline constexpr StatusCode kNetipcListen = MakeStatusCode(kModuleNetipc, 31);         // "%d%d"
// Order matters where types are mixed: the string comes first here, while kNetipcTooLong starts
// with its number.
inline constexpr StatusCode kNetipcSapRegister = MakeStatusCode(kModuleNetipc, 32);    // "%s%d%d"
inline constexpr StatusCode kNetipcSapDeregister = MakeStatusCode(kModuleNetipc, 33);  // "%s%d"
inline constexpr StatusCode kNetipcSapNoAddress = MakeStatusCode(kModuleNetipc, 34);   // "%s%s"
inline constexpr StatusCode kNetipcSapLookup = MakeStatusCode(kModuleNetipc, 35);      // "%s%s%d"
inline constexpr StatusCode kNetipcNoPeer = MakeStatusCode(kModuleNetipc, 36);         // "%s"
inline constexpr StatusCode kNetipcServiceName = MakeStatusCode(kModuleNetipc, 37);    // "%s"
// The SPX II stand-in's socket directory, and why it is refused.
inline constexpr StatusCode kNetipcSpxDirectory = MakeStatusCode(kModuleNetipc, 38);   // "%s%s"

}  // namespace orv
