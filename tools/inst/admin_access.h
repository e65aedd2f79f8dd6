// What the administration program needs to open an installation orvinst
// makes, on this computer and for this user:
//
//   administrators ACCOUNT...   the accounts that administer the installation,
//                               as the administration program names the
//                               account it runs under ("DOMAIN\NAME": the
//                               LAN group of the network file, else this
//                               computer's name, and the login); without
//                               the line, the account that runs orvinst
//
// In the installation: one DBNOTIFY record per administrator (user type
// administrator, notified of nothing) and the job queue database, named
// after the system's description. In the user's own configuration (never a
// system-wide file): the installation's entry in the installation registry
// as \\COMPUTER\X$\PATH (the administrative share of the installation's
// drive), a share of that drive in the registry of this computer, and a
// network file naming this computer and the administrators' logins when
// there is none yet.
#pragma once

#include <string>
#include <vector>

#include "database/core/database.h"
#include "tools/inst/description.h"

namespace orv::tools {

// The accounts of an "administrators" line, upper-cased (logins are kept so);
// false with `error` for a line without accounts or an account too long.
bool ParseAdministrators(const DescriptionLine& line, std::vector<std::string>* accounts,
                         std::string* error);

// The account the administration program runs under in this process's
// environment, upper-cased.
std::string DefaultAdministrator();

// Writes the administrators' DBNOTIFY records into the System Control
// Database (inside its update). False with `error`.
bool WriteAdministrators(Database* scd, const std::vector<std::string>& accounts,
                         std::string* error);

// The installation's path as the administration program reaches it,
// "\\COMPUTER\X$\PATH", from its host directory; empty when no drive of
// ORV_DRIVES holds it.
std::string AdministrationPath(const std::string& host_directory);

// Makes the job queue database in the installation (system path `path`),
// its queue named `name` and not held. The record engine must be running.
bool MakeJobQueue(const std::string& path, const std::string& name, std::string* error);

// Registers the installation (its administration path) under `name` in the
// user's installation registry. The record engine must be running.
bool RegisterInstallation(const std::string& path, const std::string& name, std::string* error);

// The registry share of the installation's drive and, when there is no
// network file yet, the user's network file naming this computer with the
// administrators' logins and the service account, a member of the
// computer's Administrators group. Existing files are left as they are.
bool WriteNetworkPlaces(const std::string& path, const std::vector<std::string>& accounts,
                        const std::string& service_account, std::string* error);

}  // namespace orv::tools
