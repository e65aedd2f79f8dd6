#include "platform/tsa_requester.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/accounts.h"
#include "platform/computer_name.h"
#include "platform/regular_file.h"
#include "platform/test_failpoint.h"
#include "platform/tsa_listed.h"
#include "platform/tsa_names.h"
#include "platform/tsa_own_files.h"
#include "platform/tsa_read_ahead.h"
#include "platform/tsa_state.h"
#include "platform/tsa_stream.h"
#include "platform/tsa_writer_hold.h"
#include "platform/vtl.h"

namespace orv::platform {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t DosTime(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
         (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
}

uint32_t ErrnoResult(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kTsaDataSetGone;
    case EACCES:
    case EPERM:
      return kSmsAccessDenied;
    case ELOOP:
      return kTsaBadName;
    case ENOSPC:
    case EDQUOT:
      return kTsaNoSpace;
    default:
      return kTsaIo;
  }
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A full name split: the resource (with ':') and the components beneath it.
struct ParsedName {
  std::string resource;
  std::vector<std::string> components;
  std::string Relative() const {
    std::string out;
    for (const std::string& c : components) {
      if (!out.empty()) out += '/';
      out += c;
    }
    return out;
  }
};

bool ParseFullName(const std::string& text, ParsedName* out) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  out->resource = text.substr(0, colon + 1);
  out->components.clear();
  std::string rest = text.substr(colon + 1);
  if (rest.empty()) return true;
  size_t pos = 0;
  for (;;) {
    size_t slash = rest.find('/', pos);
    std::string component = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string::npos) {
      return false;
    }
    out->components.push_back(component);
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return true;
}

struct Resource {
  TsaResource definition;
  TsaMarks marks;
  bool loaded = false;
  bool marks_read = false;  // the marks could be read (none is also read)
  bool dirty = false;
};

// A directory held open by a scan and shared with the data sets it returned,
// so that opening one of them does not walk its path again. It remembers the
// last scan in which a data set was opened from it after a look at the
// resource's root: the root is looked at once per directory and scan.
struct HeldDir : Fd {
  explicit HeldDir(Fd&& fd) : Fd(std::move(fd)) {}
  uint64_t root_checked_in = 0;
};
using SharedFd = std::shared_ptr<HeldDir>;

struct Entry {
  Resource* resource = nullptr;
  std::vector<std::string> components;
  struct stat st = {};
  SharedFd parent;  // the directory holding it (the root itself for the root)
  uint64_t scan = 0;  // the scan that returned it
  std::unique_ptr<TsaAhead> ahead;  // the file opened and read ahead
};

// One directory level of a scan: the directory and its names, files first.
struct Frame {
  SharedFd dir;
  std::vector<std::string> components;
  std::vector<std::string> files, dirs;
  size_t next_file = 0, next_dir = 0;
  bool read_ahead = false;  // its files are the ones read ahead
  uint32_t listed = TsaListedDirectories::kNone;  // its index among those listed
  // The aside files met in it, named before its files.
  std::vector<std::pair<std::string, TsaAside>> asides;
  size_t next_aside = 0;
};

struct Scan {
  uint64_t id = 0;  // counts the scans of the requester from 1
  Resource* resource = nullptr;
  Fd root;
  bool shallow = false, no_dirs = false, modified_only = false;
  std::vector<std::string> patterns;
  std::vector<Frame> stack;
  // A directory just returned whose contents come next (unless the caller
  // returns to its parent first).
  bool pending = false;
  std::vector<std::string> pending_components;
  // Its state when it was returned, and the clock just before.
  struct stat pending_st = {};
  struct timespec pending_before = {};
  // The directories a walk (not a shallow scan) listed; at its end, those
  // that changed since are named one after the other.
  TsaListedDirectories listed;
  bool ended = false;
  std::vector<TsaListedDirectories::Missed> changed;
  size_t next_changed = 0;
  bool started = false;
  bool base_is_dir = false;
  std::vector<std::string> base_components;
  struct stat base_st = {};
  struct timespec base_before = {};
  // The fine clock read when the walk began, before it took anything.
  struct timespec began = {};
  SharedFd base_parent;
  std::unique_ptr<TsaAhead> base_ahead;
  // The virtual library's directory of medium images, when there is one:
  // the images are the media the backup writes, never data sets of it.
  bool has_media = false;
  struct stat media = {};
  // The owner of the resource's root, once looked at (aside files of its
  // are given back).
  bool owner_known = false;
  uid_t volume_owner = 0;
  bool IsMedia(const struct stat& dir) const {
    return has_media && dir.st_dev == media.st_dev && dir.st_ino == media.st_ino;
  }
};

enum class OpenKind { kBackup, kRestore };

struct OpenDataSet {
  OpenKind kind = OpenKind::kBackup;
  Resource* resource = nullptr;
  std::vector<std::string> components;
  TsaIdentity identity;  // when opened
  TsaIdentity scanned;   // as the scan that returned it found it (backup)
  SharedFd parent;
  std::string leaf;  // empty: the root itself
  // backup
  Fd file;
  std::vector<uint8_t> queue;
  size_t queue_pos = 0;
  uint64_t cursor = 0, limit = 0;
  uint64_t data_end = 0;  // the end of the data region the cursor is in
  uint64_t piece_left = 0;  // bytes of the current extent still to be read at the cursor
  bool data = false, finished = false;
  bool head_pending = false;  // the head is not in the queue yet
  bool was_read_ahead = false;  // its attributes and data are below
  std::vector<uint8_t> ahead;  // the whole file
  bool shrank = false;        // the file ended inside an extent: no more extents
  bool changed = false;       // the file changed while it was read (Close says so)
  bool renamed = false;       // its data unchanged, but its name no longer holds it
  bool paused = false;        // the test seam after the first piece was passed
  // restore
  std::unique_ptr<StreamParser> parser;
  bool existed = false;
  bool exists_is_dir = false;
  TsaIdentity existing;
  StreamMeta meta;
  bool head = false;
  TsaTemporary out;            // a file's data, until it is put into place
  std::string link_temporary;  // a symbolic link's, named when made
  bool failed = false;
};

// The identity of every data set when a scan last returned it, by full name
// ("RES:dir/leaf"), which a restore over an existing file checks. Kept per
// directory: scans return a directory's data sets one after the other, so
// one small table stays at hand instead of a look-up in a table of every
// name per data set.
class ScannedIdentities {
 public:
  void Record(std::string_view full, const TsaIdentity& identity) {
    auto [directory, leaf] = Split(full);
    (*Directory(directory, true))[std::string(leaf)] = identity;
  }
  const TsaIdentity* Find(std::string_view full) {
    auto [directory, leaf] = Split(full);
    Leaves* leaves = Directory(directory, false);
    if (leaves == nullptr) return nullptr;
    auto it = leaves->find(std::string(leaf));
    return it == leaves->end() ? nullptr : &it->second;
  }

 private:
  using Leaves = std::unordered_map<std::string, TsaIdentity>;
  // The directory part ends before the last '/' after the resource's ':'
  // (the resource itself for data sets directly beneath the root).
  static std::pair<std::string_view, std::string_view> Split(std::string_view full) {
    size_t colon = full.find(':');
    size_t slash = full.rfind('/');
    size_t cut = (slash == std::string_view::npos || slash < colon) ? colon + 1 : slash;
    size_t leaf = slash == cut ? cut + 1 : cut;
    return {full.substr(0, cut), full.substr(leaf)};
  }
  Leaves* Directory(std::string_view directory, bool create) {
    if (last_ != nullptr && last_name_ == directory) return last_;
    auto it = directories_.find(std::string(directory));
    if (it == directories_.end()) {
      if (!create) return nullptr;
      it = directories_.emplace(std::string(directory), Leaves()).first;
    }
    last_name_.assign(directory);
    last_ = &it->second;
    return last_;
  }
  std::unordered_map<std::string, Leaves> directories_;
  std::string last_name_;
  Leaves* last_ = nullptr;  // nodes of the table do not move
};

class Requester;

struct RequesterObject : TsaRequester {
  Requester* self;
};

class Requester {
 public:
  Requester(const TsaDefinition& tsa, std::string state_directory, TsaPasswordReader reader);
  ~Requester() { SaveMarks(); }

  RequesterObject object;
  TsaDefinition tsa;
  std::string state_directory;
  TsaPasswordReader reader;
  bool target_connected = false;
  bool list_built = false;
  std::map<std::string, std::unique_ptr<Resource>> resources;  // by upper-case name
  std::unique_ptr<Scan> scan;
  uint64_t scans_begun = 0;
  // What is read ahead: the files of a directory of a walk (whole) or of the
  // directory of the last scans begun at a file (opened only).
  TsaReadAhead read_ahead;
  SharedFd ahead_parent;
  bool ahead_whole = false;
  std::vector<std::string> ahead_names;  // sorted
  void BeginReadAhead(const Frame& frame, bool whole) {
    read_ahead.Begin(frame.dir, frame.dir->get(), frame.files, whole);
    ahead_parent = frame.dir;
    ahead_whole = whole;
  }
  void AbandonReadAhead() {
    read_ahead.Abandon();
    ahead_parent.reset();
    ahead_names.clear();
  }
  // Scans begun at one file of a directory after another (the marks after a
  // session) find the files that follow in the directory opened ahead.
  std::unique_ptr<TsaAhead> OpenedAhead(const SharedFd& parent, const std::string& leaf) {
    if (ahead_parent != parent || ahead_whole) {
      Frame listing;
      if (!ListDirectory(parent->get(), "", {}, &listing)) {
        AbandonReadAhead();
        return nullptr;
      }
      BeginReadAhead(listing, false);
      ahead_parent = parent;
      ahead_names = std::move(listing.files);
    }
    auto it = std::lower_bound(ahead_names.begin(), ahead_names.end(), leaf);
    if (it == ahead_names.end() || *it != leaf) return nullptr;
    return read_ahead.Take(static_cast<uint32_t>(it - ahead_names.begin()));
  }
  std::map<uint32_t, Entry> entries;
  uint32_t next_sequence = 1;
  std::vector<uint8_t> info, names;
  // The caller's test of the data sets a walk missed (TsaSetMissedFilter).
  TsaMissedFilter missed_filter = nullptr;
  void* missed_argument = nullptr;
  ScannedIdentities scanned;
  std::map<uint32_t, std::unique_ptr<OpenDataSet>> open;
  uint32_t next_handle = 1;
  // The directory holding the base of the last scan, kept for the next scan
  // that begins in it: marking after a session begins a scan at each of its
  // data sets in turn. Restores, deletions and a release forget it.
  Resource* began_resource = nullptr;
  std::vector<std::string> began_directory;
  SharedFd began_parent;
  void ForgetBegun() {
    began_resource = nullptr;
    began_directory.clear();
    began_parent.reset();
    AbandonReadAhead();
  }

  Resource* FindResource(std::string_view name) {
    auto it = resources.find(UpperText(name));
    if (it == resources.end()) return nullptr;
    Resource* r = it->second.get();
    if (!r->loaded) {
      r->marks_read = TsaLoadMarks(StateFile(*r), &r->marks);
      r->loaded = true;
    }
    return r;
  }
  std::string StateName(const Resource& r) const { return TsaMarksFileName(r.definition.name); }
  std::string StateFile(const Resource& r) const { return state_directory + "/" + StateName(r); }
  // Writes the marks that changed; false when some could not be, with
  // marks_failure saying where and why.
  bool SaveMarks() {
    bool saved = true;
    for (auto& [key, r] : resources) {
      if (!r->dirty) continue;
      std::string why;
      if (TsaSaveMarks(state_directory, StateName(*r), r->marks, &why)) {
        r->dirty = false;
      } else {
        saved = false;
        marks_failure = why;
      }
    }
    return saved;
  }
  // Whether marks can be stored: the marks' place is looked at (and made)
  // at the first mark, so that a job learns at once that its marks would
  // not be kept, rather than losing them at the release.
  bool MarksPlaceUsable() {
    if (!marks_place_checked) {
      marks_place_checked = true;
      marks_place_usable = TsaMarksPlace(state_directory, &marks_failure);
    }
    return marks_place_usable;
  }
  bool marks_place_checked = false;
  bool marks_place_usable = false;
  // Where and why marks were not stored, for the text of kTsaMarksNotStored.
  std::string marks_failure;
  // Why the aside file the scan named last was left (kTsaScanAsideLeft).
  std::string aside_why;

  // The host directory of the last resource whose root could not be opened,
  // with the reason, for the text of that result.
  std::string root_failure;

  uint32_t OpenRoot(Resource* r, Fd* root) {
    int fd = ::open(r->definition.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      root_failure = r->definition.directory + " (" + std::strerror(errno) + ")";
      return kSmsResourceGone;
    }
    *root = Fd(fd);
    return 0;
  }

  // A directory held from a scan is used only while the resource's root is
  // still where the configuration puts it, as a walk from the root would
  // find it.
  static bool RootPresent(const Resource* r) {
    struct stat st;
    return ::stat(r->definition.directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Opens the directory that holds the last component (the root for the
  // root itself, with an empty leaf).
  uint32_t OpenParent(Resource* r, const std::vector<std::string>& components, Fd* parent,
                      std::string* leaf) {
    Fd dir;
    if (uint32_t rc = OpenRoot(r, &dir); rc != 0) return rc;
    leaf->clear();
    for (size_t i = 0; i + 1 < components.size(); ++i) {
      int fd = ::openat(dir.get(), components[i].c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return ErrnoResult(errno);
      dir = Fd(fd);
    }
    if (!components.empty()) *leaf = components.back();
    *parent = std::move(dir);
    return 0;
  }

  static int StatAt(int parent, const std::string& leaf, struct stat* st) {
    if (leaf.empty()) return ::fstat(parent, st);
    return ::fstatat(parent, leaf.c_str(), st, AT_SYMLINK_NOFOLLOW);
  }

  std::string FullName(const Resource* r, const std::vector<std::string>& components) const {
    std::string name = r->definition.name;
    for (size_t i = 0; i < components.size(); ++i) {
      if (i > 0) name += '/';
      name += components[i];
    }
    return name;
  }

  // Files of several names one of which the service removed (deleted, or
  // replaced by a stub): their state before, and the change time the
  // removal gave them.
  struct OwnChange {
    TsaIdentity before;
    int64_t ctime = 0;
    uint32_t ctime_ns = 0;
  };
  std::map<std::pair<dev_t, ino_t>, OwnChange> own_changes;

  // The state of a file as it was before the service's own removal of
  // another of its names, when nothing else changed it since: the removal
  // moved only its change time, and the service's own act is no change of
  // the data set.
  void SeenAsBefore(struct stat* st) const {
    if (own_changes.empty()) return;
    auto it = own_changes.find({st->st_dev, st->st_ino});
    if (it == own_changes.end()) return;
    const OwnChange& change = it->second;
    TsaIdentity now = TsaIdentityOf(*st);
    if (now.ctime != change.ctime || now.ctime_ns != change.ctime_ns) return;
    now.ctime = change.before.ctime;
    now.ctime_ns = change.before.ctime_ns;
    if (!(now == change.before)) return;
    st->st_ctim.tv_sec = static_cast<time_t>(change.before.ctime);
    st->st_ctim.tv_nsec = static_cast<long>(change.before.ctime_ns);
  }

  // After the removal of the name of the held file `hold` (in the state
  // `before`, as SeenAsBefore gives it): the file's other names, if any,
  // show that state.
  void NoteOwnRemoval(const TsaWriterHold& hold, const struct stat& before) {
    struct stat after;
    if (hold.fd() < 0 || ::fstat(hold.fd(), &after) != 0 || after.st_nlink == 0) return;
    OwnChange& change = own_changes[{after.st_dev, after.st_ino}];
    change.before = TsaIdentityOf(before);
    change.ctime = after.st_ctim.tv_sec;
    change.ctime_ns = static_cast<uint32_t>(after.st_ctim.tv_nsec);
  }

  // Holds the entry `leaf` of `parent` against writers, when it is still
  // the data set `expected`; `held` receives its state. 0, or why it must
  // stay: kTsaOpenForWriting, kTsaWritersUnknown, kTsaChanged, or a
  // failure.
  uint32_t HoldAgainstWriters(int parent, const std::string& leaf, const TsaIdentity& expected,
                              TsaWriterHold* hold, struct stat* held) {
    if (leaf.empty()) return kTsaBadName;
    struct stat named;
    if (StatAt(parent, leaf, &named) != 0) return ErrnoResult(errno);
    switch (hold->Take(parent, leaf, named, held)) {
      case TsaWriterHold::Result::kHeld:
        break;
      case TsaWriterHold::Result::kWriting:
        return kTsaOpenForWriting;
      case TsaWriterHold::Result::kCannotTell:
        return kTsaWritersUnknown;
      case TsaWriterHold::Result::kFailed:
        return ErrnoResult(errno);
    }
    SeenAsBefore(held);
    if (!(TsaIdentityOf(*held) == expected)) return kTsaChanged;
    // The name still leads to what is held.
    struct stat again;
    if (StatAt(parent, leaf, &again) != 0) return ErrnoResult(errno);
    if (again.st_ino != held->st_ino || again.st_dev != held->st_dev) return kTsaChanged;
    FailpointPause("tsa-remove-", leaf);  // tests open it for writing here
    // A writer that began its open since the lease was taken waits for it:
    // the file stays for that writer.
    if (hold->WriterWaiting()) return kTsaOpenForWriting;
    FailpointPause("tsa-removing-", leaf);  // tests open it for writing here
    return 0;
  }

  // Takes the name `leaf` of `parent` from the held regular file: removed,
  // or given to `replacement` (open on `replacement_fd` when it is a regular
  // file). 0, kTsaOpenForWriting when a writer came through the name in the
  // meantime (the file keeps it), kTsaChanged when another file was renamed
  // over the name first (it keeps it), kTsaLeftAside when a file stays
  // under its aside name (left_aside says which and why), kTsaCannotTrade
  // when the file system gives no way to take the name that can be undone
  // (nothing changed), or a failure.
  uint32_t RemoveHeld(TsaWriterHold* hold, int parent, const std::string& leaf, const std::string& replacement,
                      int replacement_fd = -1) {
    switch (hold->RemoveName(parent, leaf, replacement, replacement_fd)) {
      case TsaWriterHold::Removal::kRemoved:
        return 0;
      case TsaWriterHold::Removal::kWriterCame:
        return kTsaOpenForWriting;
      case TsaWriterHold::Removal::kReplaced:
        return kTsaChanged;
      case TsaWriterHold::Removal::kCannotTrade:
        return kTsaCannotTrade;
      case TsaWriterHold::Removal::kFailed:
        // Every name tried for the instant aside was taken.
        if (errno == EEXIST) return kTsaNamesTaken;
        return ErrnoResult(errno);
      case TsaWriterHold::Removal::kLeftAside:
        left_aside = LeftAsideText(*hold);
        return kTsaLeftAside;
    }
    return kTsaIo;
  }

  // What became of the file and its name, for kTsaLeftAside.
  static std::string LeftAsideText(const TsaWriterHold& hold) {
    // The aside name as far as the error text has room for it: its random
    // part tells it from any other.
    std::string shown = hold.aside_name();
    const size_t room = 100;
    if (shown.size() > room) shown = shown.substr(0, room) + "...";
    shown = "<" + shown + ">";
    switch (hold.aside_why()) {
      case TsaWriterHold::AsideWhy::kWriterNameTaken:
        return "A program came to write it as its name was taken, and another file was renamed over the name "
               "meanwhile: it is kept whole beside it as " + shown + ".";
      case TsaWriterHold::AsideWhy::kWriterReplacementOpened:
        return "A program came to write it as its name was taken, and another program opened the stub that had "
               "taken the name, to write into it: the name keeps what that program wrote, and the file is kept "
               "whole beside it as " + shown + ".";
      case TsaWriterHold::AsideWhy::kSavedNameTaken:
        return "A new version was renamed over its name before the name went, and a newer one took the name "
               "meanwhile: the name keeps the newer, and the first new version is kept whole beside it as " +
               shown + ".";
      case TsaWriterHold::AsideWhy::kSavedReplacementOpened:
        return "A new version was renamed over its name before the name went, and a program opened the stub that "
               "had taken the name, to write into it: the name keeps what that program wrote, and the new "
               "version is kept whole beside it as " + shown + ".";
      case TsaWriterHold::AsideWhy::kReplacementAside:
        return "A program came to write into the stub that had taken its name, and the stub could not be given "
               "the name again: the file has its name, and what the program wrote is kept whole as " + shown +
               ".";
      case TsaWriterHold::AsideWhy::kNotRemoved:
      case TsaWriterHold::AsideWhy::kNone:
        break;
    }
    return "Its aside name could not be removed (" + std::string(std::strerror(hold.error())) +
           "): it is kept whole as " + shown + ".";
  }
  // Where and why the last removal left a file aside (kTsaLeftAside).
  std::string left_aside;

  // After a migration took the file `removed` from its name (deleted it, or
  // put a stub in its place): the name's record is that file from now on,
  // so that a file set aside earlier for the same name is never given it
  // back over a newer one that had it and went. The backup's time of the
  // name is kept: the record says what had the name, not that it was saved.
  void NoteRemovedFrom(Resource* r, const std::vector<std::string>& components, const struct stat& removed) {
    if (!r->marks_read || !S_ISREG(removed.st_mode) || !MarksPlaceUsable()) return;
    r->marks[Relative(components)].identity = TsaIdentityOf(removed);
    r->dirty = true;
  }

  bool Modified(Resource* r, const std::string& rel, const struct stat& st, uint32_t* when) const {
    *when = 0;
    auto it = r->marks.find(rel);
    if (it == r->marks.end()) return true;
    *when = it->second.when;
    return !(it->second.identity == TsaIdentityOf(st));
  }

  // The scan information and name list of a data set in state `st`.
  void Describe(Resource* r, const std::vector<std::string>& components, const struct stat& st,
                std::vector<uint8_t>* info_out, std::vector<uint8_t>* names_out) const {
    std::vector<uint8_t>& out = *info_out;
    out.assign(kScanInfoSize, 0);
    PutLe32(&out[0], static_cast<uint32_t>(kScanInfoSize));
    PutLe32(&out[kScanInfoValueAt], static_cast<uint32_t>(st.st_mode));
    PutLe32(&out[kScanInfoValueAt + 4], static_cast<uint32_t>(st.st_uid));
    PutLe32(&out[kScanInfoValueAt + 8], static_cast<uint32_t>(st.st_gid));
    uint64_t size = static_cast<uint64_t>(st.st_size);
    PutLe32(&out[kScanInfoValueAt + 12], size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    uint64_t kib = static_cast<uint64_t>(st.st_blocks) / 2;
    PutLe32(&out[kScanInfoValueAt + 16], kib > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(kib));
    std::string rel = Relative(components);
    uint32_t when = 0;
    out[kScanInfoFlagAt] = Modified(r, rel, st, &when) ? 1 : 0;
    out[kScanInfoFlagAt + 2] = S_ISDIR(st.st_mode) ? 1 : 0;
    PutLe32(&out[kScanInfoDosTimeAt], DosTime(st.st_atim.tv_sec));
    PutLe32(&out[kScanInfoDosTimeAt + 4], DosTime(st.st_ctim.tv_sec));
    PutLe32(&out[kScanInfoDosTimeAt + 8], DosTime(st.st_mtim.tv_sec));
    PutLe32(&out[kScanInfoDosTimeAt + 12], when);
    out[kScanInfoFurtherCountAt] = static_cast<uint8_t>(kScanInfoFurtherSize);
    out[kScanInfoFurtherCountAt + 1] = 0;
    uint8_t* f = &out[kScanInfoFurtherAt];
    PutLe64(f, static_cast<uint64_t>(st.st_ino));
    PutLe64(f + 8, size);
    PutLe64(f + 16, static_cast<uint64_t>(st.st_atim.tv_sec));
    PutLe32(f + 24, static_cast<uint32_t>(st.st_atim.tv_nsec));
    PutLe64(f + 28, static_cast<uint64_t>(st.st_ctim.tv_sec));
    PutLe32(f + 36, static_cast<uint32_t>(st.st_ctim.tv_nsec));
    PutLe64(f + 40, static_cast<uint64_t>(st.st_mtim.tv_sec));
    PutLe32(f + 48, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    names_out->clear();
    TsaAppendName(names_out, {kTsaNameSpaceType, 0, FullName(r, components), {}, {}});
  }

  void FillEntry(Resource* r, const std::vector<std::string>& components, const struct stat& found,
                 const SharedFd& parent, uint32_t* sequence, std::unique_ptr<TsaAhead> ahead = nullptr) {
    struct stat st = found;
    SeenAsBefore(&st);
    Describe(r, components, st, &info, &names);
    // Only an empty regular file can be a stub: the others cost nothing.
    if (S_ISREG(st.st_mode) && st.st_size == 0 && !components.empty() && parent != nullptr &&
        TsaIsOwnStub(parent->get(), components.back(), st)) {
      info[kScanInfoFlagAt + 1] = 1;
    }
    // The user's data under the service's aside name: never removed under it.
    if (S_ISREG(st.st_mode) && !components.empty() && TsaParseAsideName(components.back(), nullptr)) {
      info[kScanInfoFlagAt + 3] = 1;
    }
    std::string full = FullName(r, components);
    uint32_t seq = next_sequence++;
    if (next_sequence == 0) next_sequence = 1;
    entries[seq] = Entry{r, components, st, parent, scan->id, std::move(ahead)};
    scanned.Record(full, TsaIdentityOf(st));
    *sequence = seq;
  }

  // A data set the walk passes over (see kTsaScanPassedOver), or a
  // directory it names as changed (kTsaScanDirectoryChanged): its entry
  // holds its name and whether it is a directory, nothing of its state.
  uint32_t PassOver(Resource* r, const std::vector<std::string>& components, bool directory,
                    const SharedFd& parent, uint32_t* sequence, uint32_t result = kTsaScanPassedOver) {
    struct stat st = {};
    st.st_mode = directory ? S_IFDIR : S_IFREG;
    info.assign(kScanInfoSize, 0);
    PutLe32(&info[0], static_cast<uint32_t>(kScanInfoSize));
    PutLe32(&info[kScanInfoValueAt], static_cast<uint32_t>(st.st_mode));
    info[kScanInfoFlagAt + 2] = directory ? 1 : 0;
    info[kScanInfoFurtherCountAt] = static_cast<uint8_t>(kScanInfoFurtherSize);
    names.clear();
    TsaAppendName(&names, {kTsaNameSpaceType, 0, FullName(r, components), {}, {}});
    uint32_t seq = next_sequence++;
    if (next_sequence == 0) next_sequence = 1;
    entries[seq] = Entry{r, components, st, parent, scan->id, nullptr};
    *sequence = seq;
    return result;
  }

  static std::string Relative(const std::vector<std::string>& components) {
    std::string out;
    for (size_t i = 0; i < components.size(); ++i) {
      if (i > 0) out += '/';
      out += components[i];
    }
    return out;
  }

  // Lists a directory into a frame. With `volume_owner`, the aside files in
  // it are given back where they may be (TsaPutAsidesBack, told by the
  // marks of `resource`) and noted in the frame; a file given back is listed
  // under its own name.
  static bool ListDirectory(int parent, const std::string& leaf, std::vector<std::string> components,
                            Frame* frame, const uid_t* volume_owner = nullptr, const Resource* resource = nullptr) {
    int fd = leaf.empty() ? ::dup(parent)
                          : ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (leaf.empty()) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    frame->dir = std::make_shared<HeldDir>(Fd(fd));
    frame->components = std::move(components);
    int walk = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk < 0) return false;
    DIR* d = ::fdopendir(walk);
    if (d == nullptr) {
      ::close(walk);
      return false;
    }
    std::vector<std::string> asides;
    // The directory (its owner and rights decide whose aside files are
    // given back). Looked at only where the service's names are.
    struct stat before = {};
    bool before_known = false;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!before_known && name.compare(0, std::strlen(kTsaTemporaryPrefix), kTsaTemporaryPrefix) == 0) {
        before_known = ::fstat(fd, &before) == 0;
      }
      // The entry's type tells directories from the rest; only a file system
      // that does not give it costs a stat here.
      bool directory = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        directory = S_ISDIR(st.st_mode);
      }
      // The service's own temporaries are no data sets; a dead writer's is
      // removed here.
      if (!directory && TsaPassOverTemporary(fd, name)) continue;
      if (!directory && volume_owner != nullptr && TsaParseAsideName(name, nullptr)) {
        // Given back after the listing: a rename while it lists may show a
        // name twice or not at all.
        asides.push_back(std::move(name));
        continue;
      }
      (directory ? frame->dirs : frame->files).push_back(std::move(name));
    }
    ::closedir(d);
    if (!asides.empty() && !before_known) {
      // Not given back, but still data sets (flagged by their names).
      for (std::string& name : asides) frame->files.push_back(std::move(name));
      asides.clear();
    }
    if (!asides.empty()) {
      const TsaOwnNameRecords records = [&](const std::string& own) {
        TsaOwnNameRecord record;
        record.known = resource != nullptr && resource->marks_read;
        if (record.known) {
          std::vector<std::string> path = frame->components;
          path.push_back(own);
          auto it = resource->marks.find(Relative(path));
          if (it != resource->marks.end()) record.recorded = &it->second.identity;
        }
        return record;
      };
      std::vector<TsaAside> met = TsaPutAsidesBack(fd, before, asides, *volume_owner, records);
      for (size_t i = 0; i < asides.size(); ++i) {
        TsaAside& aside = met[i];
        if (aside.state == TsaAside::State::kPutBack) {
          if (std::find(frame->files.begin(), frame->files.end(), aside.own) == frame->files.end()) {
            frame->files.push_back(aside.own);
          }
        } else {
          frame->files.push_back(asides[i]);
        }
        if (aside.state != TsaAside::State::kNone) frame->asides.emplace_back(std::move(asides[i]), std::move(aside));
      }
    }
    std::sort(frame->files.begin(), frame->files.end());
    std::sort(frame->dirs.begin(), frame->dirs.end());
    return true;
  }

  static bool MatchesPatterns(const Scan& s, const std::vector<std::string>& components) {
    if (s.patterns.empty()) return true;
    const std::string& last = components.empty() ? std::string() : components.back();
    bool any = false;
    for (const std::string& p : s.patterns) any = any || TsaWildcardMatch(last.c_str(), p.c_str(), false);
    return any;
  }

  bool Selected(Scan& s, const std::vector<std::string>& components, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return !s.no_dirs;
    if (s.modified_only) {
      uint32_t when;
      if (!Modified(s.resource, Relative(components), st, &when)) return false;
    }
    return MatchesPatterns(s, components);
  }

  // The owner of the scan's resource root; null when it cannot be looked
  // at (then no aside file is given back).
  static const uid_t* VolumeOwner(Scan& s) {
    if (!s.owner_known) {
      struct stat root;
      if (::stat(s.resource->definition.directory.c_str(), &root) != 0) return nullptr;
      s.volume_owner = root.st_uid;
      s.owner_known = true;
    }
    return &s.volume_owner;
  }

  // The next data set of the scan; kSmsNoMoreDataSets at the end.
  uint32_t Advance(uint32_t* sequence) {
    Scan& s = *scan;
    if (!s.started) {
      s.started = true;
      if (s.base_is_dir) {
        s.pending = true;
        s.pending_components = s.base_components;
        s.pending_st = s.base_st;
        s.pending_before = s.base_before;
        if (Selected(s, s.base_components, s.base_st)) {
          FillEntry(s.resource, s.base_components, s.base_st, s.base_parent, sequence);
          return 0;
        }
      } else {
        if (Selected(s, s.base_components, s.base_st)) {
          FillEntry(s.resource, s.base_components, s.base_st, s.base_parent, sequence, std::move(s.base_ahead));
          return 0;
        }
        return kSmsNoMoreDataSets;
      }
    }
    for (;;) {
      if (s.pending) {
        s.pending = false;
        bool is_base = s.pending_components.size() == s.base_components.size();
        if (!is_base && s.shallow) continue;
        Frame frame;
        Fd parent;
        std::string leaf;
        if (s.stack.empty()) {
          uint32_t rc = OpenParent(s.resource, s.pending_components, &parent, &leaf);
          if (rc != 0) return rc;
          if (!ListDirectory(parent.get(), leaf, s.pending_components, &frame, VolumeOwner(s), s.resource)) {
            return ErrnoResult(errno);
          }
        } else {
          const SharedFd& holder = s.stack.back().dir;
          FailpointPause("tsa-list-", s.pending_components.back());  // tests rename it here
          if (!ListDirectory(holder->get(), s.pending_components.back(), s.pending_components,
                             &frame, VolumeOwner(s), s.resource)) {
            // Renamed, removed or unreadable since it was returned: its
            // contents are left out, and said to be.
            return PassOver(s.resource, s.pending_components, true, holder, sequence);
          }
        }
        if (s.IsMedia(s.pending_st)) {
          // The images are neither walked nor looked into at the end.
          frame.files.clear();
          frame.dirs.clear();
        } else if (!s.shallow) {
          frame.listed = s.listed.Add(s.stack.empty() ? TsaListedDirectories::kNone : s.stack.back().listed,
                                      s.pending_components.empty() ? std::string() : s.pending_components.back(),
                                      s.pending_st, s.pending_before);
        }
        // A walk that returns every file reads the directory's files ahead.
        if (!s.modified_only && s.patterns.empty()) {
          BeginReadAhead(frame, true);
          frame.read_ahead = true;
        }
        s.stack.push_back(std::move(frame));
        continue;
      }
      if (s.stack.empty()) return EndOfWalk(sequence);
      Frame& top = s.stack.back();
      if (top.next_aside < top.asides.size()) {
        const auto& [name, aside] = top.asides[top.next_aside++];
        std::vector<std::string> components = top.components;
        components.push_back(name);
        aside_why = TsaAsideWhy(aside);
        return PassOver(s.resource, components, false, top.dir, sequence,
                        aside.state == TsaAside::State::kPutBack ? kTsaScanAsidePutBack : kTsaScanAsideLeft);
      }
      if (top.next_file < top.files.size()) {
        const uint32_t index = static_cast<uint32_t>(top.next_file);
        std::vector<std::string> components = top.components;
        components.push_back(top.files[top.next_file++]);
        // A file read ahead was looked at under its read lock moments ago;
        // the open checks that its name still holds it as it was then.
        std::unique_ptr<TsaAhead> ahead = top.read_ahead ? read_ahead.Take(index) : nullptr;
        struct stat st;
        if (ahead != nullptr) {
          st = ahead->st;
        } else {
          FailpointPause("tsa-walk-", components.back());  // tests rename it here
          if (::fstatat(top.dir->get(), components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Without its state a file cannot be told unchanged: only a
            // pattern the name does not match says it was not wanted.
            if (!MatchesPatterns(s, components)) continue;
            return PassOver(s.resource, components, false, top.dir, sequence);
          }
        }
        if (S_ISDIR(st.st_mode) || !Selected(s, components, st)) continue;
        FillEntry(s.resource, components, st, top.dir, sequence, std::move(ahead));
        return 0;
      }
      if (top.next_dir < top.dirs.size()) {
        std::vector<std::string> components = top.components;
        components.push_back(top.dirs[top.next_dir++]);
        struct stat st;
        FailpointPause("tsa-walk-", components.back());  // tests rename it here
        const struct timespec before = TsaListedDirectories::Now();
        if (::fstatat(top.dir->get(), components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return PassOver(s.resource, components, true, top.dir, sequence);
        }
        if (!S_ISDIR(st.st_mode)) continue;
        s.pending = !s.shallow;
        s.pending_components = components;
        s.pending_st = st;
        s.pending_before = before;
        if (!Selected(s, components, st)) continue;
        FillEntry(s.resource, components, st, top.dir, sequence);
        return 0;
      }
      s.stack.pop_back();
    }
  }

  // Whether the file `name` in `directory` came into being after the walk
  // began at `began` (read on the fine clock). A file system stamps a new
  // file with a time no later than its making (the clock's last tick, or a
  // finer time it has already handed out, cut to its own grain), so a file
  // made before the walk always has a birth time before `began`; one whose
  // birth time cannot be told from it is taken for one made before, whose
  // move into a listed directory the end of the walk reports (false also
  // when the file system does not tell).
  static bool BornDuringWalk(int directory, const std::string& name, const struct timespec& began) {
    struct statx sx = {};
    if (::statx(directory, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 ||
        (sx.stx_mask & STATX_BTIME) == 0) {
      return false;
    }
    const int64_t born = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return born > static_cast<int64_t>(began.tv_sec) * 1000000000 + began.tv_nsec;
  }

  // The end of a walk: the directories it listed that changed since, each
  // holding a name the walk did not return as it is now, are named one
  // after the other (kTsaScanDirectoryChanged); then the scan ends.
  uint32_t EndOfWalk(uint32_t* sequence) {
    Scan& s = *scan;
    if (!s.ended) {
      s.ended = true;
      Fd parent;
      std::string leaf;
      if (s.listed.size() > 0 && OpenParent(s.resource, s.base_components, &parent, &leaf) == 0) {
        s.changed = s.listed.Changed(
            parent.get(), leaf, s.base_components,
            [this, &s](const std::vector<std::string>& components, const struct stat& st, int directory) {
              const TsaIdentity* seen = scanned.Find(FullName(s.resource, components));
              if (seen != nullptr && seen->inode == static_cast<uint64_t>(st.st_ino)) {
                // What the walk returned: a directory is looked into in
                // its turn, and a file changed since its read is the next
                // backup's, as any file changed after it was taken.
                return false;
              }
              if (S_ISDIR(st.st_mode)) return !s.no_dirs;
              // The service's own temporaries are no data sets.
              if (TsaTemporaryOf(directory, components.back()) != TsaTemporaryState::kNotOurs) return false;
              // A file made during the walk in the place of one it
              // returned is a new version of that one; a file that was
              // there before under another name was moved in.
              if (seen != nullptr && BornDuringWalk(directory, components.back(), s.began)) {
                return false;
              }
              // Missed unless this scan would not have returned it (a
              // pattern, a modified-only walk) or the caller would not have
              // taken it (its own selection).
              if (!Selected(s, components, st)) return false;
              if (missed_filter == nullptr) return true;
              std::vector<uint8_t> missed_info, missed_names;
              Describe(s.resource, components, st, &missed_info, &missed_names);
              return missed_filter(missed_argument, missed_info.data(), missed_names.data());
            });
      }
    }
    if (s.next_changed < s.changed.size()) {
      const TsaListedDirectories::Missed& missed = s.changed[s.next_changed++];
      const uint32_t rc =
          PassOver(s.resource, missed.components, true, SharedFd(), sequence, kTsaScanDirectoryChanged);
      PutLe32(&info[kScanInfoValueAt + 12], missed.data_sets);
      return rc;
    }
    return kSmsNoMoreDataSets;
  }

  OpenDataSet* Handle(uint32_t handle) {
    auto it = open.find(handle);
    return it == open.end() ? nullptr : it->second.get();
  }

  uint32_t NewHandle(std::unique_ptr<OpenDataSet> data_set, uint32_t* handle) {
    uint32_t h = next_handle++;
    if (next_handle == 0) next_handle = 1;
    open[h] = std::move(data_set);
    *handle = h;
    return 0;
  }

  // Fills the backup queue with the next piece of the stream.
  uint32_t Produce(OpenDataSet& d) {
    d.queue.clear();
    d.queue_pos = 0;
    while (d.data && !d.shrank && d.cursor < d.limit) {
      // The data region found last is read to its end before the next one
      // is looked for.
      off_t start = static_cast<off_t>(d.cursor);
      if (d.cursor >= d.data_end) {
        start = ::lseek(d.file.get(), static_cast<off_t>(d.cursor), SEEK_DATA);
        if (start < 0) {
          if (errno == ENXIO) break;
          return ErrnoResult(errno);
        }
        if (static_cast<uint64_t>(start) >= d.limit) break;
        off_t hole = ::lseek(d.file.get(), start, SEEK_HOLE);
        if (hole < 0) return ErrnoResult(errno);
        d.data_end = std::min<uint64_t>(static_cast<uint64_t>(hole), d.limit);
      }
      const uint64_t end = d.data_end;
      size_t piece = static_cast<size_t>(std::min<uint64_t>(end - static_cast<uint64_t>(start), kStreamExtentPiece));
      // The piece's bytes go from the file straight to the reader (Read).
      StreamAppendExtentHead(&d.queue, static_cast<uint64_t>(start), piece);
      d.cursor = static_cast<uint64_t>(start);
      d.piece_left = piece;
      return 0;
    }
    d.data = false;
    StreamAppendEnd(&d.queue);
    d.finished = true;
    // The data came from the file itself (a copy read ahead is the file as
    // its identity at the open says): the file must still be what the open
    // found, else what was read mixes two states of it.
    struct stat now;
    if (d.file.valid() && !d.was_read_ahead && S_ISREG(d.meta.mode) &&
        (::fstat(d.file.get(), &now) != 0 || !(TsaIdentityOf(now) == d.identity))) {
      d.changed = true;
      // Only its change time moved and its name holds another file or none:
      // it was renamed or moved, its data as read.
      TsaIdentity data = TsaIdentityOf(now);
      data.ctime = d.identity.ctime;
      data.ctime_ns = d.identity.ctime_ns;
      struct stat named;
      d.renamed = data == d.identity && d.parent != nullptr &&
                  (StatAt(d.parent->get(), d.leaf, &named) != 0 || named.st_ino != now.st_ino);
    }
    return 0;
  }

  // Mode 0 reads a file under a read lock, refused while another process
  // holds a write lock.
  static uint32_t ReadLock(int fd) {
    const int error = TsaTakeReadLock(fd);
    if (error == 0) return 0;
    return (error == EAGAIN || error == EACCES) ? kTsaInUse : ErrnoResult(error);
  }

  // The opened file or directory with its state `st`: what is to be read of
  // it (its extended attributes are read with the head of its stream).
  static void ReadOpened(OpenDataSet* d, const struct stat& st) {
    d->data = S_ISREG(st.st_mode);
    d->limit = static_cast<uint64_t>(st.st_size);
    if (d->data && TsaDense(st)) d->data_end = d->limit;
  }

  uint32_t OpenForBackup(uint32_t sequence, uint32_t mode, uint32_t* handle) {
    if (!target_connected) return kTsaNotConnected;
    auto it = entries.find(sequence);
    if (it == entries.end()) return kTsaBadHandle;
    Entry& entry = it->second;
    if (mode == 0 && !entry.components.empty()) {
      FailpointPause("tsa-open-", entry.components.back());  // tests remove it here
    }
    auto d = std::make_unique<OpenDataSet>();
    d->kind = OpenKind::kBackup;
    d->resource = entry.resource;
    d->components = entry.components;
    d->scanned = TsaIdentityOf(entry.st);
    if (entry.parent != nullptr && entry.parent->valid()) {
      // A root moved away is noticed at the first data set each scan opens
      // from a directory; one path walk per data set would cost more than
      // the data set's own work.
      if (entry.parent->root_checked_in != entry.scan) {
        if (!RootPresent(entry.resource)) return kSmsResourceGone;
        entry.parent->root_checked_in = entry.scan;
      }
      d->parent = entry.parent;
      if (!entry.components.empty()) d->leaf = entry.components.back();
    } else {
      Fd parent;
      if (uint32_t rc = OpenParent(entry.resource, entry.components, &parent, &d->leaf); rc != 0) return rc;
      d->parent = std::make_shared<HeldDir>(std::move(parent));
    }
    const int parent = d->parent->get();
    struct stat st;
    StreamMeta& meta = d->meta;
    meta.posix = true;
    // A file the scan found regular is opened at once; it is read only when
    // it still is one. Anything else is looked at before it is opened.
    bool opened = false;
    std::unique_ptr<TsaAhead> ahead = std::move(entry.ahead);
    // A file opened ahead serves while its name still holds it unchanged:
    // the caller may have acted on it since the scan returned it.
    if (ahead != nullptr && mode == 0 && !d->leaf.empty() && StatAt(parent, d->leaf, &st) == 0 &&
        TsaIdentityOf(st) == TsaIdentityOf(ahead->st)) {
      d->file = Fd(std::exchange(ahead->fd, -1));
      st = ahead->st;
      if (ahead->whole) {
        d->meta.xattrs = std::move(ahead->xattrs);
        d->was_read_ahead = true;
        d->ahead = std::move(ahead->data);
      }
      opened = true;
    } else if (ahead != nullptr) {
      read_ahead.CloseLater(std::exchange(ahead->fd, -1));
    }
    if (!opened && S_ISREG(entry.st.st_mode) && !d->leaf.empty()) {
      // Opened without waiting and read blocking (OpenRegularAt): what is
      // no longer a regular file is looked at below instead.
      int fd = OpenRegularAt(parent, d->leaf.c_str(), O_RDONLY | O_NOFOLLOW);
      if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != kNotRegularFileErrno) {
        return ErrnoResult(errno);
      }
      if (fd >= 0) {
        Fd file(fd);
        if (mode == 0) {
          if (uint32_t rc = ReadLock(fd); rc != 0) return rc;
        }
        if (::fstat(fd, &st) != 0) return ErrnoResult(errno);
        d->file = std::move(file);
        opened = true;
      }
    }
    if (opened) {
      ReadOpened(d.get(), st);
    } else {
      if (StatAt(parent, d->leaf, &st) != 0) return ErrnoResult(errno);
      if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        const char* leaf = d->leaf.empty() ? "." : d->leaf.c_str();
        int fd = S_ISDIR(st.st_mode) ? ::openat(parent, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY)
                                     : OpenRegularAt(parent, leaf, O_RDONLY | O_NOFOLLOW);
        if (fd < 0) return ErrnoResult(errno);
        d->file = Fd(fd);
        if (S_ISREG(st.st_mode) && mode == 0) {
          if (uint32_t rc = ReadLock(fd); rc != 0) return rc;
        }
        if (::fstat(fd, &st) != 0) return ErrnoResult(errno);
        ReadOpened(d.get(), st);
      } else if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1 > 4097 ? static_cast<size_t>(st.st_size) + 1 : 4097);
        ssize_t n = ::readlinkat(parent, d->leaf.c_str(), target.data(), target.size());
        if (n < 0) return ErrnoResult(errno);
        meta.has_link = true;
        meta.link_target.assign(target.data(), static_cast<size_t>(n));
      }
    }
    d->identity = TsaIdentityOf(st);
    meta.modified = st.st_mtim.tv_sec;
    meta.mode = st.st_mode;
    meta.owner = st.st_uid;
    meta.group = st.st_gid;
    meta.access = {st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec)};
    meta.modify = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
    meta.change = {st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec)};
    meta.size = static_cast<uint64_t>(st.st_size);
    // The head of the stream is made when the data set is first read: an
    // open for a mark only needs the state above.
    d->head_pending = true;
    return NewHandle(std::move(d), handle);
  }

  void MakeHead(OpenDataSet& d) {
    d.head_pending = false;
    if (d.file.valid() && !d.was_read_ahead) TsaReadXattrs(d.file.get(), &d.meta.xattrs);
    std::vector<uint8_t> name;
    TsaAppendName(&name, {kTsaNameSpaceType, 0, FullName(d.resource, d.components), {}, {}});
    StreamAppendHead(&d.queue, name.data(), d.meta);
  }

  // Reads at the cursor, from the copy read ahead when there is one: all
  // `take` bytes unless the file ends first (a file system's short counts
  // are read on).
  static ssize_t ReadAt(OpenDataSet& d, uint8_t* buffer, size_t take) {
    if (d.was_read_ahead) {
      const uint64_t size = d.ahead.size();
      const size_t n = d.cursor >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(take, size - d.cursor));
      if (n > 0) std::memcpy(buffer, d.ahead.data() + d.cursor, n);
      return static_cast<ssize_t>(n);
    }
    return ReadRegularAt(d.file.get(), buffer, take, d.cursor);
  }

  uint32_t Read(uint32_t handle, uint32_t wanted, uint32_t* read, uint8_t* buffer) {
    if (read == nullptr || (buffer == nullptr && wanted > 0)) return kTsaBadArgument;
    *read = 0;
    OpenDataSet* d = Handle(handle);
    if (d == nullptr || d->kind != OpenKind::kBackup) return kTsaBadHandle;
    if (d->head_pending) MakeHead(*d);
    while (*read < wanted) {
      if (d->queue_pos == d->queue.size() && d->piece_left > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted - *read, d->piece_left));
        ssize_t n = ReadAt(*d, buffer + *read, take);
        if (n < 0) return ErrnoResult(errno);
        // A file that shrank while it was read (its end came before the
        // extent's): the extent announced is completed with zeros, which a
        // restore writes as its missing part. Its data ends with that extent.
        if (static_cast<size_t>(n) < take) {
          std::memset(buffer + *read + n, 0, take - static_cast<size_t>(n));
          d->shrank = true;
          d->changed = true;
        }
        d->cursor += take;
        d->piece_left -= take;
        *read += static_cast<uint32_t>(take);
        if (!d->paused) {
          d->paused = true;
          FailpointPause("tsa-read-", d->leaf);  // tests change the file here
        }
        continue;
      }
      if (d->queue_pos == d->queue.size()) {
        if (d->finished) break;
        if (uint32_t rc = Produce(*d); rc != 0) return rc;
        continue;
      }
      size_t take = std::min<size_t>(wanted - *read, d->queue.size() - d->queue_pos);
      std::memcpy(buffer + *read, d->queue.data() + d->queue_pos, take);
      d->queue_pos += take;
      *read += static_cast<uint32_t>(take);
    }
    return 0;
  }

  uint32_t Mark(uint32_t handle, uint16_t value, uint32_t when) {
    OpenDataSet* d = Handle(handle);
    if (d == nullptr || d->kind != OpenKind::kBackup) return kTsaBadHandle;
    if ((value & 1) == 0) return 0;
    if (d->changed) return kTsaChanged;
    struct stat st;
    if (StatAt(d->parent->get(), d->leaf, &st) != 0) return ErrnoResult(errno);
    TsaIdentity now = TsaIdentityOf(st);
    if (!(now == d->identity)) return kTsaChanged;
    // A data set opened only to be marked (its stream not read through) is
    // marked as the scan that returned it found it, which is what the caller
    // compared with its own read: one that changed since is not marked.
    if (!d->finished && !(d->identity == d->scanned)) return kTsaChanged;
    if (!MarksPlaceUsable()) return kTsaMarksNotStored;
    d->resource->marks[Relative(d->components)] = TsaMark{now, when};
    d->resource->dirty = true;
    return 0;
  }

  uint32_t OpenForRestore(uint32_t parent, const uint8_t* name_buffer, uint32_t mode, uint32_t* handle) {
    if (!target_connected) return kTsaNotConnected;
    ForgetBegun();
    if (parent != 0 || name_buffer == nullptr || handle == nullptr) return kTsaBadArgument;
    std::vector<TsaName> list;
    if (!TsaReadNames(name_buffer, TsaNameBufferSize(name_buffer), &list) || list.empty()) return kTsaBadName;
    const TsaName* chosen = &list[0];
    for (const TsaName& n : list) {
      if (n.name_space == kTsaNameSpaceType) chosen = &n;
    }
    ParsedName parsed;
    if (!ParseFullName(chosen->text, &parsed)) return kTsaBadName;
    Resource* r = FindResource(parsed.resource);
    if (r == nullptr) return kTsaResourceNotFound;
    auto d = std::make_unique<OpenDataSet>();
    d->kind = OpenKind::kRestore;
    d->resource = r;
    d->components = parsed.components;
    Fd parent_dir;
    if (uint32_t rc = OpenParent(r, parsed.components, &parent_dir, &d->leaf); rc != 0) return rc;
    d->parent = std::make_shared<HeldDir>(std::move(parent_dir));
    struct stat st;
    if (StatAt(d->parent->get(), d->leaf, &st) == 0) {
      SeenAsBefore(&st);
      d->existed = true;
      d->exists_is_dir = S_ISDIR(st.st_mode);
      d->existing = TsaIdentityOf(st);
      if (!d->exists_is_dir) {
        const TsaIdentity* seen = scanned.Find(FullName(r, parsed.components));
        if (seen == nullptr || !(*seen == d->existing)) return kTsaChanged;
      }
    } else if (errno != ENOENT) {
      return ErrnoResult(errno);
    }
    OpenDataSet* raw = d.get();
    StreamParser::Sink sink;
    sink.head = [this, raw](const StreamMeta& meta) { return Begin(*raw, meta); };
    sink.extent = [raw](uint64_t offset, const uint8_t* data, size_t length) {
      if (!raw->out.valid()) return false;
      size_t done = 0;
      while (done < length) {
        ssize_t n = ::pwrite(raw->out.fd(), data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    };
    d->parser = std::make_unique<StreamParser>(std::move(sink));
    return NewHandle(std::move(d), handle);
  }

  // The head of a restored stream: makes the temporary file (or directory).
  bool Begin(OpenDataSet& d, const StreamMeta& meta) {
    d.meta = meta;
    d.head = true;
    uint32_t type = meta.posix ? (meta.mode & 0170000) : 0100000;
    if (type == 0040000) {
      if (d.existed) return d.exists_is_dir;
      if (d.leaf.empty()) return false;
      return ::mkdirat(d.parent->get(), d.leaf.c_str(), 0700) == 0;
    }
    if (d.existed && d.exists_is_dir) return false;
    if (d.leaf.empty()) return false;
    if (type == 0120000) return meta.has_link;
    if (type != 0100000) return false;
    return d.out.Create(d.parent->get(), d.leaf) == 0;
  }

  uint32_t Write(uint32_t handle, uint32_t count, const uint8_t* buffer) {
    OpenDataSet* d = Handle(handle);
    if (d == nullptr || d->kind != OpenKind::kRestore) return kTsaBadHandle;
    if (count > 0 && buffer == nullptr) return kTsaBadArgument;
    if (d->failed || !d->parser->Feed(buffer, count)) {
      d->failed = true;
      return kTsaBadStream;
    }
    return 0;
  }

  // Puts the restored data set in place: attributes first, then one rename,
  // and only over what is still the data set the scan returned.
  uint32_t FinishRestore(OpenDataSet& d) {
    if (d.failed || !d.parser->Complete() || !d.head) return kTsaBadStream;
    const StreamMeta& m = d.meta;
    uint32_t type = m.posix ? (m.mode & 0170000) : 0100000;
    int parent = d.parent->get();
    if (type == 0040000) {
      int fd = d.leaf.empty() ? ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : ::openat(parent, d.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return ErrnoResult(errno);
      Fd dir(fd);
      ApplyAttributes(dir.get(), m);
      return 0;
    }
    struct stat st;
    bool exists_now = StatAt(parent, d.leaf, &st) == 0;
    if (exists_now) SeenAsBefore(&st);
    if (exists_now != d.existed || (exists_now && !(TsaIdentityOf(st) == d.existing))) return kTsaChanged;
    const bool stub = type == 0100000 && !m.posix;
    // A stub takes the place of a file; where there is none, there is
    // nothing to replace.
    if (stub && !d.existed) return kTsaDataSetGone;
    std::string temporary;
    if (type == 0120000) {
      for (int attempt = 0; attempt < 100; ++attempt) {
        d.link_temporary = TsaNewTemporaryName(d.leaf);
        if (::symlinkat(m.link_target.c_str(), parent, d.link_temporary.c_str()) == 0) break;
        if (errno != EEXIST) {
          d.link_temporary.clear();
          return ErrnoResult(errno);
        }
        d.link_temporary.clear();
      }
      if (d.link_temporary.empty()) return kTsaNamesTaken;
      struct timespec times[2] = {{m.access.seconds, m.access.nanoseconds}, {m.modify.seconds, m.modify.nanoseconds}};
      ::utimensat(parent, d.link_temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
      if (::geteuid() == 0) ::fchownat(parent, d.link_temporary.c_str(), m.owner, m.group, AT_SYMLINK_NOFOLLOW);
      temporary = d.link_temporary;
    } else {
      FailpointReach("tsa-restore-written");
      // Named (and marked as the service's) before its attributes may take
      // the right to mark it away.
      if (int error = d.out.Name(stub ? TsaOwnKind::kStub : TsaOwnKind::kTemporary); error != 0) {
        return error == EEXIST ? kTsaNamesTaken : ErrnoResult(error);
      }
      const int fd = d.out.fd();
      if (m.posix) {
        if (::ftruncate(fd, static_cast<off_t>(m.size)) != 0) return ErrnoResult(errno);
        ApplyAttributes(fd, m);
      } else if (uint32_t rc = StubAttributes(fd, st, m.modified); rc != 0) {
        return rc;
      }
      if (::fsync(fd) != 0) return ErrnoResult(errno);
      FailpointReach("tsa-restore-synced");
      temporary = d.out.name();
    }
    // What is replaced is held against writers up to the rename.
    TsaWriterHold hold;
    struct stat held = {};
    if (d.existed) {
      if (uint32_t rc = HoldAgainstWriters(parent, d.leaf, d.existing, &hold, &held); rc != 0) return rc;
    }
    // Once the temporary took the name, its own name is not its own any
    // more (it may be the replaced file's).
    auto placed = [&] {
      if (type == 0120000) {
        d.link_temporary.clear();
      } else {
        d.out.Placed();
      }
    };
    if (d.existed && hold.fd() >= 0) {
      const uint32_t rc = RemoveHeld(&hold, parent, d.leaf, temporary, type == 0120000 ? -1 : d.out.fd());
      if (rc == 0 || !hold.aside_name().empty()) placed();
      if (rc != 0) return rc;
      if (stub) {
        NoteOwnRemoval(hold, held);
        NoteRemovedFrom(d.resource, d.components, held);
        // The file went. The name is a stub now only while it holds the
        // stub just as it was written: a program may have saved a new
        // version over it or into it right after the trade.
        FailpointPause("tsa-stubbed-", d.leaf);  // tests save a new version over the name here
        struct stat stub_st, there;
        const bool read = ::fstat(d.out.fd(), &stub_st) == 0;
        const bool written = read && (stub_st.st_size != 0 || stub_st.st_mtim.tv_sec != m.modified ||
                                      stub_st.st_mtim.tv_nsec != 0);
        // A stub a program wrote into is that program's file now: no walk
        // may take it for the service's.
        if (written) (void)::fremovexattr(d.out.fd(), kTsaOwnMark);
        if (!read || written || StatAt(parent, d.leaf, &there) != 0 || there.st_ino != stub_st.st_ino ||
            there.st_dev != stub_st.st_dev) {
          return kTsaStubTakenOver;
        }
        return 0;
      }
    } else {
      unsigned flags = d.existed ? 0 : RENAME_NOREPLACE;
      if (::renameat2(parent, temporary.c_str(), parent, d.leaf.c_str(), flags) != 0) {
        uint32_t rc = errno == EEXIST ? kTsaChanged : ErrnoResult(errno);
        return rc;
      }
      placed();
    }
    if (d.existed) NoteOwnRemoval(hold, held);
    return 0;
  }

  // A stub keeps the owner, group, mode and access time of the file it
  // replaces (`st`); its modification time is the stub's stamp. A stub
  // that cannot keep them is not written: the file stays as it is.
  static uint32_t StubAttributes(int fd, const struct stat& st, int64_t stamp) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) return ErrnoResult(errno);
    if (::fchmod(fd, st.st_mode & 07777) != 0) return ErrnoResult(errno);
    struct timespec times[2] = {st.st_atim, {stamp, 0}};
    if (::futimens(fd, times) != 0) return ErrnoResult(errno);
    return 0;
  }

  static void ApplyAttributes(int fd, const StreamMeta& m) {
    for (const auto& [name, value] : m.xattrs) {
      // The service's own mark belongs to the file it was given to.
      if (name == kTsaOwnMark) continue;
      ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    }
    if (::geteuid() == 0) ::fchown(fd, m.owner, m.group);
    ::fchmod(fd, m.mode & 07777);
    struct timespec times[2] = {{m.access.seconds, m.access.nanoseconds}, {m.modify.seconds, m.modify.nanoseconds}};
    ::futimens(fd, times);
  }

  uint32_t Close(uint32_t* handle) {
    if (handle == nullptr) return kTsaBadArgument;
    auto it = open.find(*handle);
    if (it == open.end()) return kTsaBadHandle;
    std::unique_ptr<OpenDataSet> d = std::move(it->second);
    open.erase(it);
    uint32_t rc = 0;
    if (d->kind == OpenKind::kRestore) {
      rc = FinishRestore(*d);
      d->out.Discard();
      if (!d->link_temporary.empty()) ::unlinkat(d->parent->get(), d->link_temporary.c_str(), 0);
    } else {
      // Closing a file that holds a lock costs the kernel a look at its
      // locks: done off the caller's thread.
      read_ahead.CloseLater(d->file.release());
      if (d->changed) rc = d->renamed ? kTsaRenamedWhileRead : kTsaChangedWhileRead;
    }
    *handle = 0;
    return rc;
  }

  uint32_t ScanBegin(const uint8_t* base, const uint8_t* control, const uint8_t* selection,
                     uint32_t* sequence, uint8_t** info_out, uint8_t** names_out) {
    if (!target_connected) return kTsaNotConnected;
    if (base == nullptr || sequence == nullptr || info_out == nullptr || names_out == nullptr) return kTsaBadArgument;
    std::vector<TsaName> list;
    if (!TsaReadNames(base, TsaNameBufferSize(base), &list) || list.empty()) return kTsaBadName;
    ParsedName parsed;
    if (!ParseFullName(list[0].text, &parsed)) return kTsaBadName;
    Resource* r = FindResource(parsed.resource);
    if (r == nullptr) return kTsaResourceNotFound;
    auto s = std::make_unique<Scan>();
    s->id = ++scans_begun;
    s->resource = r;
    if (control != nullptr) {
      uint32_t type = GetLe32(control + kScanControlTypeAt);
      s->shallow = (type & kScanTypeShallow) != 0;
      s->modified_only = (type & kScanTypeModifiedOnly) != 0;
      s->no_dirs = control[kScanControlNoDirectoriesAt] == 1;
    }
    if (selection != nullptr) {
      std::vector<TsaName> selections;
      if (!TsaReadNames(selection, TsaNameBufferSize(selection), &selections)) return kTsaBadName;
      for (const TsaName& n : selections) {
        if (n.selection != kSelectionPattern) continue;
        size_t cut = n.text.find_last_of(":/");
        s->patterns.push_back(cut == std::string::npos ? n.text : n.text.substr(cut + 1));
      }
    }
    std::vector<std::string> directory = parsed.components;
    std::string leaf;
    if (!directory.empty()) {
      leaf = directory.back();
      directory.pop_back();
    }
    SharedFd parent;
    ::clock_gettime(CLOCK_REALTIME, &s->began);
    s->base_before = TsaListedDirectories::Now();
    // (Opening what it returns checks that the root is still in place.)
    if (began_parent != nullptr && began_resource == r && began_directory == directory &&
        StatAt(began_parent->get(), leaf, &s->base_st) == 0) {
      parent = began_parent;
    } else {
      // Walked afresh, also when the kept directory no longer holds the name.
      Fd opened;
      uint32_t rc = OpenParent(r, parsed.components, &opened, &leaf);
      if (rc == kTsaDataSetGone) return kSmsNothingToScan;
      if (rc != 0) return rc;
      if (StatAt(opened.get(), leaf, &s->base_st) != 0) return errno == ENOENT ? kSmsNothingToScan : ErrnoResult(errno);
      parent = std::make_shared<HeldDir>(std::move(opened));
      began_resource = r;
      began_directory = std::move(directory);
      began_parent = parent;
    }
    s->base_is_dir = S_ISDIR(s->base_st.st_mode);
    s->has_media = ::stat(VtlMediaDirectory().c_str(), &s->media) == 0 && S_ISDIR(s->media.st_mode);
    struct stat holder;
    if (!s->base_is_dir && !leaf.empty() && ::fstat(parent->get(), &holder) == 0 && s->IsMedia(holder)) {
      return kSmsNothingToScan;
    }
    s->base_components = parsed.components;
    if (S_ISREG(s->base_st.st_mode) && !leaf.empty()) {
      s->base_ahead = OpenedAhead(parent, leaf);
    } else {
      AbandonReadAhead();
    }
    s->base_parent = std::move(parent);
    scan = std::move(s);
    entries.clear();
    uint32_t rc = Advance(sequence);
    if (rc != 0) {
      scan.reset();
      entries.clear();
      return rc == kSmsNoMoreDataSets ? kSmsNothingToScan : rc;
    }
    *info_out = info.data();
    *names_out = names.data();
    return 0;
  }

  uint32_t ScanNext(uint32_t* sequence, uint8_t** info_out, uint8_t** names_out) {
    if (scan == nullptr) return kTsaBadHandle;
    if (sequence == nullptr || info_out == nullptr || names_out == nullptr) return kTsaBadArgument;
    // The entry stays usable until the next one replaces it.
    uint32_t previous = *sequence;
    uint32_t rc = Advance(sequence);
    if (rc != 0 && rc != kTsaScanPassedOver && rc != kTsaScanDirectoryChanged && rc != kTsaScanAsidePutBack &&
        rc != kTsaScanAsideLeft) {
      return rc;
    }
    entries.erase(previous);
    *info_out = info.data();
    *names_out = names.data();
    return rc;
  }

  uint32_t ReturnToParent(uint32_t* sequence) {
    if (scan == nullptr || sequence == nullptr) return kTsaBadHandle;
    auto it = entries.find(*sequence);
    if (it == entries.end()) return kTsaBadHandle;
    if (scan->pending && scan->pending_components == it->second.components) scan->pending = false;
    return 0;
  }
};

TsaRequester* ToObject(Requester* r) { return &r->object; }
Requester* Self(TsaRequester* object) {
  return object == nullptr ? nullptr : static_cast<RequesterObject*>(object)->self;
}

uint32_t OpBuildResourceList(TsaRequester* o) {
  Requester* r = Self(o);
  if (r == nullptr) return kTsaBadHandle;
  if (!r->target_connected) return kTsaNotConnected;
  r->list_built = true;
  return 0;
}

uint32_t OpCloseDataSet(TsaRequester* o, uint32_t* handle) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->Close(handle);
}

uint32_t OpConnectTargetService(TsaRequester** field, const char* target, const char* user,
                                const uint8_t* password) {
  Requester* r = field == nullptr ? nullptr : Self(*field);
  if (r == nullptr) return kTsaBadHandle;
  if (target == nullptr || user == nullptr || password == nullptr) return kTsaBadArgument;
  if (!TsaSameName(target, r->tsa.target)) return kTsaResourceNotFound;
  uint16_t length = static_cast<uint16_t>(password[0] | (password[1] << 8));
  std::string offered(reinterpret_cast<const char*>(password + 2), length);
  for (const TsaLogin& login : r->tsa.logins) {
    // A login of this computer's own accounts also answers to its name
    // qualified by the computer or its account domain ("DEMO\backup" for
    // "backup"), as the administration program completes a service account.
    if (!SameAccount(login.user, user) || r->reader == nullptr) continue;
    char clear[kTsaScrambledSize] = {};
    if (r->reader(login.scrambled.data(), clear) == nullptr) continue;
    bool same = offered.size() == std::strlen(clear) && offered == clear;
    std::memset(clear, 0, sizeof clear);
    if (same) {
      r->target_connected = true;
      return 0;
    }
  }
  return kTsaLoginRefused;
}

uint32_t OpErrorText(TsaRequester* o, uint32_t result, char* text) {
  if (text == nullptr) return kTsaBadArgument;
  const Requester* r = Self(o);
  if (result == kSmsResourceGone && r != nullptr && !r->root_failure.empty()) {
    // Where the resource's root was looked for on this computer.
    std::snprintf(text, kTsaErrorTextSize, "The root directory of the resource cannot be opened: %s",
                  r->root_failure.c_str());
    return 0;
  }
  if (result == kTsaScanAsideLeft && r != nullptr && !r->aside_why.empty()) {
    std::snprintf(text, kTsaErrorTextSize, "%s", r->aside_why.c_str());
    return 0;
  }
  if (result == kTsaLeftAside && r != nullptr && !r->left_aside.empty()) {
    std::snprintf(text, kTsaErrorTextSize, "%s", r->left_aside.c_str());
    return 0;
  }
  if (result == kTsaMarksNotStored && r != nullptr && !r->marks_failure.empty()) {
    // Where, and what is wrong there.
    std::snprintf(text, kTsaErrorTextSize, "%s", r->marks_failure.c_str());
    return 0;
  }
  std::snprintf(text, kTsaErrorTextSize, "%s", TsaResultText(result));
  return 0;
}

uint32_t OpDeleteDataSet(TsaRequester* o, uint32_t sequence) {
  Requester* r = Self(o);
  if (r == nullptr) return kTsaBadHandle;
  auto it = r->entries.find(sequence);
  if (it == r->entries.end()) return kTsaBadHandle;
  r->ForgetBegun();
  Fd parent;
  std::string leaf;
  if (uint32_t rc = r->OpenParent(it->second.resource, it->second.components, &parent, &leaf); rc != 0) return rc;
  if (leaf.empty()) return kTsaBadName;
  // Held against writers from the check to the removal: a file a process
  // writes stays.
  TsaWriterHold hold;
  struct stat st;
  if (uint32_t rc = r->HoldAgainstWriters(parent.get(), leaf, TsaIdentityOf(it->second.st), &hold, &st); rc != 0) {
    return rc;
  }
  if (hold.fd() < 0) {
    // Nothing a process writes through an open.
    if (::unlinkat(parent.get(), leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return ErrnoResult(errno);
    return 0;
  }
  if (uint32_t rc = r->RemoveHeld(&hold, parent.get(), leaf, ""); rc != 0) return rc;
  r->NoteOwnRemoval(hold, st);
  r->NoteRemovedFrom(it->second.resource, it->second.components, st);
  return 0;
}

uint32_t OpListResources(TsaRequester* o, SmNameList** names) {
  Requester* r = Self(o);
  if (r == nullptr || names == nullptr) return kTsaBadArgument;
  if (!r->target_connected) return kTsaNotConnected;
  *names = nullptr;
  SmNameList** tail = names;
  for (const TsaResource& resource : r->tsa.resources) {
    auto* node = static_cast<SmNameList*>(std::calloc(1, sizeof(SmNameList)));
    if (node == nullptr) return kTsaIo;
    node->name = ::strdup(resource.name.c_str());
    *tail = node;
    tail = &node->next;
  }
  return 0;
}

uint8_t* CountedString(const char* text) {
  size_t n = std::strlen(text);
  auto* out = static_cast<uint8_t*>(std::malloc(n + 3));
  if (out == nullptr) return nullptr;
  out[0] = static_cast<uint8_t>(n);
  out[1] = static_cast<uint8_t>(n >> 8);
  std::memcpy(out + 2, text, n + 1);
  return out;
}

uint32_t OpNameSpaceTypeInfo(TsaRequester* o, int32_t type, uint16_t* reverse, uint8_t** s1, uint8_t** s2) {
  if (Self(o) == nullptr || reverse == nullptr || s1 == nullptr || s2 == nullptr) return kTsaBadArgument;
  if (type != kTsaNameSpaceType) return kTsaUnsupported;
  *reverse = 0;
  *s1 = CountedString(":");
  *s2 = CountedString("/");
  return 0;
}

uint32_t OpOpenForBackup(TsaRequester* o, uint32_t sequence, uint32_t mode, uint32_t* handle) {
  Requester* r = Self(o);
  if (r == nullptr || handle == nullptr) return kTsaBadArgument;
  return r->OpenForBackup(sequence, mode, handle);
}

uint32_t OpOpenForRestore(TsaRequester* o, uint32_t parent, const uint8_t* name, uint32_t mode, uint32_t* handle) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->OpenForRestore(parent, name, mode, handle);
}

uint32_t OpRead(TsaRequester* o, uint32_t handle, uint32_t wanted, uint32_t* read, uint8_t* buffer) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->Read(handle, wanted, read, buffer);
}

uint32_t OpReleaseTargetService(TsaRequester** field) {
  Requester* r = field == nullptr ? nullptr : Self(*field);
  if (r == nullptr) return kTsaBadHandle;
  r->scan.reset();
  r->entries.clear();
  r->open.clear();
  r->ForgetBegun();
  r->read_ahead.CloseNow();
  const bool saved = r->SaveMarks();
  r->target_connected = false;
  r->list_built = false;
  return saved ? 0 : kTsaMarksNotStored;
}

uint32_t OpReturnToParent(TsaRequester* o, uint32_t* sequence) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->ReturnToParent(sequence);
}

uint32_t OpScanBegin(TsaRequester* o, const uint8_t* base, const uint8_t* control, const uint8_t* selection,
                     uint32_t* sequence, uint8_t** info, uint8_t** names) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->ScanBegin(base, control, selection, sequence, info, names);
}

uint32_t OpScanEnd(TsaRequester* o, uint32_t* sequence, uint8_t** info, uint8_t** names) {
  Requester* r = Self(o);
  if (r == nullptr) return kTsaBadHandle;
  r->scan.reset();
  r->entries.clear();
  // The files of a walk's directory are let go; those opened ahead for scans
  // begun at a file serve the next such scan. The data sets closed are let
  // go of before the scan ends.
  if (r->ahead_whole) r->AbandonReadAhead();
  r->read_ahead.CloseNow();
  if (sequence != nullptr) *sequence = 0;
  if (info != nullptr) *info = nullptr;
  if (names != nullptr) *names = nullptr;
  return 0;
}

uint32_t OpScanNameSpaces(TsaRequester* o, uint32_t* sequence, const char* resource, int32_t* type, char* name) {
  Requester* r = Self(o);
  if (r == nullptr || sequence == nullptr || resource == nullptr || type == nullptr || name == nullptr) {
    return kTsaBadArgument;
  }
  if (r->FindResource(resource) == nullptr) return kTsaResourceNotFound;
  if (*sequence == 1) return kSmsNoMoreNameSpaces;
  *sequence = 1;
  *type = kTsaNameSpaceType;
  std::snprintf(name, kTsaNameSpaceNameSize, "%s", kTsaNameSpaceName);
  return 0;
}

uint32_t OpScanNext(TsaRequester* o, uint32_t* sequence, uint8_t** info, uint8_t** names) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->ScanNext(sequence, info, names);
}

uint32_t OpMark(TsaRequester* o, uint32_t handle, uint16_t value, uint32_t when) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->Mark(handle, value, when);
}

uint32_t OpResourceInfo(TsaRequester* o, const char* resource, uint16_t* block_size, uint32_t* total,
                        uint32_t* free_blocks, uint8_t* removable, uint32_t* purgeable,
                        uint32_t* not_yet_purgeable, uint32_t* more1, uint32_t* more2, uint32_t* more3) {
  Requester* r = Self(o);
  if (r == nullptr || resource == nullptr || block_size == nullptr || total == nullptr ||
      free_blocks == nullptr || removable == nullptr || purgeable == nullptr ||
      not_yet_purgeable == nullptr || more1 == nullptr || more2 == nullptr || more3 == nullptr) {
    return kTsaBadArgument;
  }
  Resource* res = r->FindResource(resource);
  if (res == nullptr) return kTsaResourceNotFound;
  struct statvfs vfs;
  if (::statvfs(res->definition.directory.c_str(), &vfs) != 0) return kSmsResourceGone;
  uint64_t size = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // Out of what users can hold, what is free to them, as df shows it: the
  // blocks kept for the super-user are neither.
  const uint64_t used = vfs.f_blocks >= vfs.f_bfree ? vfs.f_blocks - vfs.f_bfree : 0;
  uint64_t available = vfs.f_bavail;
  uint64_t blocks = used + available;
  // Larger blocks until the counts fit 32 bits.
  while (blocks > 0xFFFFFFFFull) {
    size *= 2;
    blocks /= 2;
    available /= 2;
  }
  *block_size = size >= 65536 ? 0 : static_cast<uint16_t>(size);
  *total = static_cast<uint32_t>(blocks);
  *free_blocks = static_cast<uint32_t>(available);
  *removable = 0;
  *purgeable = *not_yet_purgeable = *more1 = *more2 = *more3 = 0;
  return 0;
}

uint32_t OpSetOption(TsaRequester* o, uint32_t position, char* text, uint32_t* v1, uint32_t* v2) {
  if (Self(o) == nullptr || text == nullptr) return kTsaBadArgument;
  text[0] = '\0';
  if (v1 != nullptr) *v1 = 0;
  if (v2 != nullptr) *v2 = 0;
  if (position == 1) std::snprintf(text, kTsaOptionTextSize, "%s", "Modified data sets only");
  return 0;
}

uint32_t OpServiceType(TsaRequester* o, const char* target, char* type, char* version) {
  if (Self(o) == nullptr || target == nullptr || type == nullptr || version == nullptr) return kTsaBadArgument;
  std::snprintf(type, kTsaServiceTextSize, "%s", "LINUX");
  std::snprintf(version, kTsaServiceTextSize, "%s", "1.0");
  return 0;
}

uint32_t OpUnsupportedOptions(TsaRequester* o, uint32_t* backup, uint32_t* restore) {
  Requester* r = Self(o);
  if (r == nullptr || backup == nullptr || restore == nullptr) return kTsaBadArgument;
  *backup = r->tsa.unsupported_backup;
  *restore = r->tsa.unsupported_restore;
  return 0;
}

uint32_t OpWrite(TsaRequester* o, uint32_t handle, uint32_t count, const uint8_t* buffer) {
  Requester* r = Self(o);
  return r == nullptr ? kTsaBadHandle : r->Write(handle, count, buffer);
}

const TsaRequesterOps kOps = [] {
  TsaRequesterOps ops = {};
  ops.build_resource_list = OpBuildResourceList;
  ops.close_data_set = OpCloseDataSet;
  ops.connect_to_target_service = OpConnectTargetService;
  ops.error_text = OpErrorText;
  ops.delete_data_set = OpDeleteDataSet;
  ops.list_resources = OpListResources;
  ops.name_space_type_info = OpNameSpaceTypeInfo;
  ops.open_for_backup = OpOpenForBackup;
  ops.open_for_restore = OpOpenForRestore;
  ops.read_data_set = OpRead;
  ops.release_target_service = OpReleaseTargetService;
  ops.return_to_parent = OpReturnToParent;
  ops.scan_begin = OpScanBegin;
  ops.scan_end = OpScanEnd;
  ops.scan_name_spaces = OpScanNameSpaces;
  ops.scan_next = OpScanNext;
  ops.mark_backed_up = OpMark;
  ops.resource_info = OpResourceInfo;
  ops.set_option = OpSetOption;
  ops.service_type = OpServiceType;
  ops.unsupported_options = OpUnsupportedOptions;
  ops.write_data_set = OpWrite;
  return ops;
}();

Requester::Requester(const TsaDefinition& definition, std::string directory, TsaPasswordReader password_reader)
    : tsa(definition), state_directory(std::move(directory)), reader(password_reader) {
  object.ops = &kOps;
  object.self = this;
  for (const TsaResource& resource : tsa.resources) {
    auto r = std::make_unique<Resource>();
    r->definition = resource;
    resources[UpperText(resource.name)] = std::move(r);
  }
}

}  // namespace

TsaRequester* TsaNewRequester(const TsaDefinition& tsa, const std::string& state_directory,
                              TsaPasswordReader reader) {
  return ToObject(new Requester(tsa, state_directory, reader));
}

void TsaDeleteRequester(TsaRequester* requester) { delete Self(requester); }

uint32_t TsaSetMissedFilter(TsaRequester* requester, TsaMissedFilter filter, void* argument) {
  // Only a requester of this target service keeps the test.
  if (requester == nullptr || requester->ops != &kOps) return kTsaUnsupported;
  Requester* r = Self(requester);
  r->missed_filter = filter;
  r->missed_argument = filter != nullptr ? argument : nullptr;
  return 0;
}

const char* TsaResultText(uint32_t result) {
  switch (result) {
    case 0: return "";
    case kTsaDataSetGone: return "The data set no longer exists: it was renamed, moved or removed.";
    case kSmsAccessDenied: return "Access to the data set was denied.";
    case kSmsResourceGone: return "The root directory of the resource cannot be opened.";
    case kSmsNothingToScan: return "The scan's base data set does not exist.";
    case kTsaInUse: return "Another process holds a write lock on the data set.";
    case kTsaChanged: return "The data set changed since it was scanned or opened.";
    case kTsaBadName: return "The name is not valid beneath the resource.";
    case kTsaIo: return "Reading or writing the data set failed.";
    case kTsaBadStream: return "The data stream is incomplete or malformed.";
    case kTsaBadHandle: return "The handle or sequence is not valid.";
    case kTsaLoginRefused: return "The login was refused.";
    case kTsaNoSpace: return "The file system is full.";
    case kTsaBadArgument: return "An argument is missing or not valid.";
    case kTsaNotConnected: return "The target service is not connected.";
    case kTsaUnsupported: return "The target service does not support this.";
    case kTsaResourceNotFound: return "The target service or resource is unknown.";
    case kTsaScanPassedOver:
      return "It was renamed or removed while the walk ran, or could not be read; the walk went on "
             "without it.";
    case kTsaChangedWhileRead:
      return "The data set changed while it was read; its stream kept the length it announced.";
    case kTsaRenamedWhileRead:
      return "The data set was renamed or moved while it was read; its name no longer holds it.";
    case kTsaOpenForWriting:
      return "A program holds the data set open for writing: what it writes after a removal would be lost.";
    case kTsaWritersUnknown:
      return "Whether a program holds the data set open for writing cannot be told: this process may not "
             "take a lease on it (it is neither its owner nor holds CAP_LEASE), or the file system gives none.";
    case kTsaNamesTaken:
      return "Every name the target service drew for its file beside the data set was taken; the data set "
             "was left as it is.";
    case kTsaScanAsidePutBack:
      return "A file the target service had set aside in the instant it took a data set's name (its worker "
             "ended there) was given its own name back.";
    case kTsaScanAsideLeft:
      return "A file the target service had set aside in the instant it took a data set's name (its worker "
             "ended there) was left under that name.";
    case kTsaLeftAside:
      return "The file is kept whole beside its name, under the target service's aside name.";
    case kTsaStubTakenOver:
      return "The file was removed as a stub took its place, but right after the name no longer held the stub "
             "as it was written (a new version was saved over it or into it, or the stub was moved or removed).";
    case kTsaCannotTrade:
      return "The file system cannot trade two names, or rename a file without replacing another: the data set "
             "cannot be taken from its name in a way that can be undone when a program writes or saves it in "
             "that instant, and it was left as it is.";
    case kTsaMarksNotStored:
      return "The place of the \"backed up\" marks is not a directory of this user's own.";
    case kTsaScanDirectoryChanged:
      return "The directory changed while the walk ran: data sets that entered it after it was listed "
             "are not among those the walk returned.";
    default: return "";
  }
}

bool TsaWildcardMatch(const char* name, const char* pattern, bool nocase) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    char p = *pattern, n = *name;
    if (nocase) {
      p = Upper(p);
      n = Upper(n);
    }
    if (*pattern == '*') {
      star = ++pattern;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || p == n)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace orv::platform
