// The access modes of a directory tree, looked at and set without following
// symbolic links.
//
// The tree is walked by descriptors: every directory is opened below the
// one that holds it, never through a link, and a mode is set on the very
// entry that was looked at. Someone who may write in the tree and puts a
// link in an entry's place meanwhile cannot turn the walk, or a mode it
// sets, onto anything outside the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// One entry of the tree as the walk finds it.
struct TreeEntry {
  std::string path;  // relative to the root, '/'-separated; "" for the root
  bool directory = false;
  uint32_t mode = 0;   // the permission bits (07777)
  uint32_t owner = 0;  // the owning user's id
  uint64_t links = 1;  // the number of names the entry has (its hard links)
  // What an entry that is neither a file nor a directory is ("symbolic
  // link", "FIFO", "socket", "device"); "" for a file or a directory.
  std::string special;
};

// A mode the walk set, or could not set.
struct TreeModeChange {
  std::string path;  // relative to the root, as in TreeEntry
  uint32_t was = 0;
  uint32_t now = 0;  // the mode asked for
  int error = 0;     // 0 when set, else the host errno of the failure
  // A directory the walk was to descend into but could not open or list
  // (`error` says why): what it holds was not looked at. `was` and `now`
  // are its mode then.
  bool unread = false;
};

// What the walk is to do with an entry.
struct TreeVisit {
  std::optional<uint32_t> mode;  // the mode it is to have; nullopt: leave it
  bool descend = false;          // for a directory: walk what it holds
};

// Walks the tree at the host path `root`: the root, then the entries of
// each directory `wanted` descends into (a directory before what it
// holds). Symbolic links and entries that are neither files nor
// directories are shown to `wanted` (with `special` set) but never changed
// nor followed. An entry whose mode differs from the one
// `wanted` gives is given that mode: the very file or directory that was
// looked at, even when its name is given to another meanwhile. Every
// change, every failure to make one and every directory that could not be
// looked into is returned in the order of the walk. False when the root
// cannot be opened as a directory (errno set).
bool MendTreeModes(const std::string& root,
                   const std::function<TreeVisit(const TreeEntry&)>& wanted,
                   std::vector<TreeModeChange>* changes);

}  // namespace orv::platform
