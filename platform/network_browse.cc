/*
 * Turns an indented text file into a tree of network resources and hands out the children of one
 * node in portions. Each open reads the file anew and finds the parent by name and display type,
 * so a caller may pass a resource copied from an earlier enumeration that is already closed. The
 * entries are copied at open, and reading moves a position through them until none are left. The
 * caller must close what it opened.
 */
#include "platform/network_browse.h"

#include <fstream>
#include <memory>
#include <string_view>

#include "platform/env_var.h"
#include "platform/user_config.h"

namespace orv::platform {
namespace {

// Children are held by pointer so that a node keeps its address while the list around it grows;
// ReadTree's stack relies on this.
struct Node {
  NetResource resource;
  std::vector<std::unique_ptr<Node>> children;
};

bool KindOf(std::string_view kind, NetResource* r) {
  r->scope = 2;  // the whole network
  if (kind == "network" || kind == "domain") {
    r->type = 0;
    r->display_type = kind == "domain" ? kDisplayDomain : kDisplayGeneric;
    r->usage = kUsageContainer;
  } else if (kind == "server") {
    r->type = 0;
    r->display_type = kDisplayServer;
    r->usage = kUsageContainer;
  } else if (kind == "share" || kind == "printer") {
    r->type = kind == "share" ? kResourceTypeDisk : kResourceTypePrint;
    r->display_type = kDisplayShare;
    r->usage = kUsageConnectable;
  } else {
    return false;
  }
  return true;
}

// The tree of the configuration file, read at every top-level open so that
// a changed file is seen by the next walk.
std::unique_ptr<Node> ReadTree() {
  auto root = std::make_unique<Node>();
  const std::string file = NetworkFile();
  if (file.empty()) return root;
  std::ifstream in(file);
  // The path from the root to the node added last, with the level of each. The root has level 0
  // and is never removed.
  std::vector<std::pair<size_t, Node*>> stack{{0, root.get()}};
  std::string line;
  size_t skip_below = std::string::npos;  // indentation of a skipped kind
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    // Two spaces make one level, counted from 1: indents 0, 2 and 4 give levels 1, 2 and 3, and an
    // odd indent of 3 rounds down to level 2.
    const size_t level = indent / 2 + 1;
    if (skip_below != std::string::npos) {
      // Whatever lies beneath a skipped line goes with it, as it would otherwise be attached to
      // the wrong parent. The first line at the same level or further out ends the skipping.
      if (level > skip_below) continue;
      skip_below = std::string::npos;
    }
    const std::string_view rest = std::string_view(line).substr(indent);
    const size_t blank = rest.find(' ');
    const std::string_view kind = rest.substr(0, blank);
    std::string_view name = blank == std::string_view::npos ? "" : rest.substr(blank + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    auto node = std::make_unique<Node>();
    if (name.empty() || !KindOf(kind, &node->resource)) {
      skip_below = level;
      continue;
    }
    while (stack.size() > 1 && stack.back().first >= level) stack.pop_back();
    Node* parent = stack.back().second;
    NetResource& r = node->resource;
    if (r.display_type == kDisplayServer) {
      r.remote_name = "\\\\" + std::string(name);
    } else if (r.display_type == kDisplayShare) {
      // Built on the parent's full name: a share "data" under server "alpha" becomes \\alpha\data.
      r.remote_name = parent->resource.remote_name + "\\" + std::string(name);
    } else {
      r.remote_name = std::string(name);
    }
    r.provider = "Kestrali Network";
    // Taken before the move below empties the unique_ptr.
    Node* added = node.get();
    parent->children.push_back(std::move(node));
    stack.emplace_back(level, added);
  }
  return root;
}

// Searches depth first and returns the first match; the name must agree exactly, including case.
const Node* Find(const Node* node, const NetResource& wanted) {
  for (const auto& child : node->children) {
    if (child->resource.remote_name == wanted.remote_name &&
        child->resource.display_type == wanted.display_type) {
      return child.get();
    }
    if (const Node* found = Find(child.get(), wanted)) return found;
  }
  return nullptr;
}

}  // namespace

struct NetEnumeration {
  std::unique_ptr<Node> tree;
  std::vector<NetResource> entries;
  size_t next = 0;
};

// A null parent means the top level. A parent that the file no longer contains is answered like
// one that is no container, while an empty container opens normally and ends at the first read.
uint32_t OpenNetEnumeration(const NetResource* parent, NetEnumeration** out) {
  auto enumeration = std::make_unique<NetEnumeration>();
  enumeration->tree = ReadTree();
  const Node* node = enumeration->tree.get();
  if (parent != nullptr) {
    node = (parent->usage & kUsageContainer) != 0 ? Find(node, *parent) : nullptr;
    if (node == nullptr) return kWinNotContainer;
  }
  for (const auto& child : node->children) enumeration->entries.push_back(child->resource);
  *out = enumeration.release();
  return 0;
}

// With 100 entries and portions of 64, the calls give 64, then 36, then kNoMoreItems; a short
// portion is therefore still a success.
uint32_t ReadNetEnumeration(NetEnumeration* enumeration, size_t most,
                            std::vector<NetResource>* entries) {
  entries->clear();
  while (enumeration->next < enumeration->entries.size() && entries->size() < most) {
    entries->push_back(enumeration->entries[enumeration->next++]);
  }
  return entries->empty() ? kNoMoreItems : 0;
}

void CloseNetEnumeration(NetEnumeration* enumeration) { delete enumeration; }

}  // namespace orv::platform
