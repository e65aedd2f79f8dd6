/*
 * Holds the out-of-line methods of the path wrapper, each applying one operation or text test to
 * the path that GetPath returns.
 */
#include "adminlib/path_wrapper.h"

#include <cstring>

#include "foundation/fs_helpers.h"

namespace orv {

int CPathObject::PrependDirectory(const char* directory) {
  return OVCLIB_PrependDirectory(GetPath(), directory);
}

bool CPathObject::IsParentReference() const {
  const char* text = GetText();
  return text[0] == '.' && text[1] == '.';
}

bool CPathObject::LastComponentDiffers() const {
  return std::strcmp(LastComponent(), kFixedComponent) != 0;
}

}  // namespace orv
