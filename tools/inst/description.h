// The installation description read by orvinst: the reference of its
// format. A text file of one setting a line (at most kMaxDescriptionSize
// bytes, no control characters but tab and carriage return). A line is a
// keyword and its words, separated by blanks; a word in double quotes may
// hold blanks (a quote inside it is written twice); '#' begins a comment
// line; blank lines are skipped. In any word "{COMPUTER}" stands for this
// computer's name. Relative paths lie in the installation. After the
// keyword (and its own first word, where it has one) most lines take
// "name value" pairs; numbers are decimal or 0x hexadecimal. Defaults in
// brackets.
//
//   resources DIR
//       the directory of the built message resource file [$ORV_RESOURCE_DIR,
//       else the build's]
//   system [max-processes N (0-255) [1]] [user NAME [backup]]
//          [password TEXT [generated]] [max-exceptions N [200]]
//          [max-exception-age N [14]] [disable-text-log 0|1 [0]]
//          [description TEXT]
//       the system record: the service account the jobs log in with at the
//       target services, the workers a job may run at once, the text log
//       (ORV_LOG). Without a system line the defaults are written.
//   mail-volume PATH
//       the mail volume record: the path it names
//   library NAME [rotation hanoi|gfs [hanoi]] [first-set N [100]]
//          [active 0|1 [1]]
//       a media library with its backup, archive, restore and migration
//       settings at their defaults, its rotation (the rotation line's
//       defaults when no rotation line names it) and its rotation job, which
//       is defined inactive: job identifiers 1, 2, ... in library order
//   rotation LIBRARY [days MASK [0x7F; GFS 0x20]] [hour H [22]] [minute M [0]]
//          [window N [0]] [operation WORD [BF]]
//          [sets-on-site N [2; GFS 7]] [planned-sets N [5; GFS weeks+months]]
//          [days-kept DAYS [1]] [weeks N [4]] [months N [12]] [eject 0|1 [0]]
//       the library's rotation: days is the rotation days mask, bit n for
//       weekday n (0x01 Sunday to 0x40 Saturday); operation is an operation
//       code such as BF (full backup) or BI (incremental backup) for every
//       day; days-kept: a set's backups expire when it is written again
//       more than that many days after its last writing ended (a set that
//       comes round no later is written on, not recycled); eject 1: the
//       rotation's jobs eject their media. The counts are those the
//       administration program accepts: Tower of Hanoi plans 2 to
//       12 sets and keeps 1 to planned-sets on site; GFS runs on one
//       weekday, weeks + months is at most 25 and is its planned-sets, and
//       sets-on-site is 0, 7, 7 + weeks or 7 + weeks + months. The library's
//       archive copies are 3.
//   media-set ID (1-65535) [sequence N [ID]] [label TEXT]
//       a media set record
//   target-service ID [tsa NAME] [ts NAME] [user NAME] [password TEXT]
//          [restrict 0|1 [0]] [default-login 0|1 [0]]
//       a target service: its TSA's and its own name; default-login 1: the
//       jobs log in with the system line's service account, not with user
//       and password
//   volume ID (1-32767) [service TARGET-SERVICE-ID] [resource NAME:]
//          [sequence N [ID]] [active 0|1 [1]] [name-space N (0-4) [0]]
//          [history DIR]
//       a volume, the resource of a target service: name-space is the naming
//       convention its history keeps (0 DOS, 1 MAC, 2 NFS, 3 FTAM, 4 OS/2);
//       history the directory of its File History Database (made), below
//       the installation or absolute, named plainly (no "." or ".." part),
//       inside the directory of a drive ORV_DRIVES maps (the record names
//       it by its drive path)
//   vtl WORDS...
//       a command of orvvtl, in orvvtl's own words (orvvtl --help), on the
//       virtual tape library in the installation's vtl/
//   device NAME location DRIVE [adapter N] [id N] [lun N] [loader-adapter N]
//          [loader-id N] [loader-lun N] [first-slot N] [last-slot N]
//          [cleaning-slot N] [reserve 0|1 [1]] [sequential 0|1 [1]]
//          [priority N (0-255) [1]] [description TEXT]
//       a device record, a drive the jobs use: location is the drive's name
//       in the virtual library (D0, D1, ...; at most 5 characters), adapter,
//       id and lun its SCSI address, loader-* the address of the changer
//       that loads it (a loader-id makes it a drive with a changer),
//       first-slot and last-slot the changer's slots it may use; priority 0
//       keeps it out of every job. When the installation's virtual library
//       exists, the drive must be one of it, at its address.
//   tsa NAME target NAME
//       a TSA of targets.conf (the target services of this computer), with
//       its target service's name; it accepts the service account's login
//   resource NAME: DIR
//       a resource of the last tsa line: its name and the host directory it
//       stands for (made when missing)
//   sample-tree DIR [directories N (0-1000) [4]] [files N (0-10000) [10]]
//          [max-size BYTES [65536]]
//       a generated tree to back up, the same on every run
//   history VOLUME-ID [root-checkpoint AGE] [root-save AGE]
//          [root-migrate AGE]
//       the volume's File History Database with its default backup rules;
//       any root-* age adds a rule "*" at the root of the volume's name
//       space: the ages in seconds after which a file is backed up
//       (checkpoint), archived (save) or migrated, 0 always, 2147483647
//       never [0 each]
//   administrators ACCOUNT...
//       the accounts that administer the installation with admin
//       ("DOMAIN\NAME", as admin names the account it runs under) [the
//       account that runs orvinst]; see admin_access.h for what else is
//       written for admin in the user's own configuration
//
// Lines are applied in order: a line naming a record (history's volume) or
// a file (a device's drive) comes after the line that makes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::tools {

struct DescriptionLine {
  int number = 0;                  // 1-based line number in the file
  std::string keyword;
  std::vector<std::string> words;  // after the keyword
};

// The largest description read: far above any real one.
inline constexpr size_t kMaxDescriptionSize = 1 << 20;

// Splits the text into lines. False (with `error` naming the line) for an
// unclosed quote or a control character other than tab and carriage return.
bool ParseDescription(std::string_view text, std::vector<DescriptionLine>* lines,
                      std::string* error);

// The "name value" pairs of a line's words from `first` on. False (with
// `error`) for a name without value or a name not in `known`.
bool ParseOptions(const DescriptionLine& line, size_t first, const std::vector<std::string>& known,
                  std::map<std::string, std::string>* options, std::string* error);

// A number written in decimal or with 0x; none for anything else or a
// value above `limit`.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t limit);

}  // namespace orv::tools
