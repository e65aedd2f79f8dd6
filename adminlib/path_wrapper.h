// Owning wrappers of a PathName, so that paths can be members and locals of
// the administration program's classes. Every method reaches the path
// through GetPathName and applies one path operation to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adminlib/path_additions.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv {

// Holds no path itself: a derived class owns the PathName and hands it out through GetPathName,
// and the methods here work on whatever that returns. The virtual destructor lets a derived path
// be deleted through this base.
class CPathObject {
 public:
  // The component LastComponentDiffers compares with.
  static constexpr const char* kFixedComponent = ".";

  virtual ~CPathObject() = default;
  // Const, yet it returns a pointer that can be written through, because the const methods pass it
  // on to the PATH_ functions. Constness of the wrapper therefore does not by itself protect the
  // path.
  virtual PathName* GetPathName() const = 0;
  PathName* GetPath() const { return GetPathName(); }

  int Append(const char* text) { return PATH_Append(GetPath(), text); }
  void SetMaxComponentLength(uint8_t n) { PATH_SetMaxComponentLength(GetPath(), n); }
  void SetSeparatorCheck(int on) { PATH_SetSeparatorCheck(GetPath(), on); }
  void SetValidator(PathValidator validator, void* value) {
    PATH_SetValidator(GetPath(), validator, value);
  }
  int Compare(const CPathObject& other) const {
    return PATH_CompareFull(GetPath(), other.GetPath());
  }
  // Without these two operators, == between two wrappers would convert both to const char* and
  // compare addresses. Comparing a wrapper with a plain C string still does that, so use
  // CompareText there.
  bool operator==(const CPathObject& other) const { return Compare(other) == 0; }
  bool operator!=(const CPathObject& other) const { return Compare(other) != 0; }

  int PopAll() { return PATH_PopAll(GetPath()); }
  const char* Pop(char* out, size_t size) { return PATH_Pop(GetPath(), out, size); }
  const char* PopAndForget(char* out, size_t size) {
    return PATH_PopAndForget(GetPath(), out, size);
  }
  int RemoveComponents(int n) { return PATH_RemoveComponents(GetPath(), n); }
  int Up(int n) { return PATH_Up(GetPath(), n); }
  int Redo(int n) { return PATH_Redo(GetPath(), n); }
  const char* RedoOne() { return PATH_RedoOne(GetPath()); }
  void ForgetRedo() { PATH_ForgetRedo(GetPath()); }

  int SetPrefix(const char* text, size_t length) { return PATH_SetPrefix(GetPath(), text, length); }
  int GetPrefix(char* buffer, size_t size) const { return PATH_GetPrefix(GetPath(), buffer, size); }
  const char* GetText() const { return PATH_Text(GetPath()); }
  operator const char*() const { return GetText(); }

  int JoinComponents() { return PATH_JoinComponents(GetPath()); }
  int ToComponentList(uint8_t* buffer, size_t size) {
    return PATH_ToComponentList(GetPath(), buffer, size);
  }
  const char* LastComponent() const { return PATH_LastComponent(GetPath()); }
  int ComponentCount() const { return PATH_ComponentCount(GetPath()); }
  bool IsAbsolute() const { return PATH_IsAbsolute(GetPath()); }
  int MakeAbsolute() { return PATH_MakeAbsolute(GetPath()); }
  void SetRoot() { PATH_SetRoot(GetPath()); }
  int SetText(const char* text) { return PATH_Set(GetPath(), text); }
  int ParseFullName(const char* text) { return PATH_ParseFullName(GetPath(), text); }
  void SetNameSpace(int32_t id) { PATH_SetNameSpace(GetPath(), id); }
  int PrependDirectory(const char* directory);

  int ReplaceLast(const char* text, char* old, size_t old_size) {
    return PATH_ReplaceLast(GetPath(), text, old, old_size);
  }
  int CompareText(const char* text) const { return PATH_CompareText(GetPath(), text); }
  bool Contains(const CPathObject& other, bool anywhere) const {
    return PATH_Contains(GetPath(), other.GetPath(), anywhere);
  }
  bool MatchText(const char* text, bool anywhere) const {
    return PATH_MatchText(GetPath(), text, anywhere);
  }

  int SetLocation(const NetLocation* location) { return LOC_StoreInPath(GetPath(), location); }
  void GetLocation(NetLocation* location) const { LOC_FromPath(GetPath(), location); }
  int SetLocationText(const char* text) { return PATH_SetFromLocationText(GetPath(), text); }
  int CompareLocation(const NetLocation* location) const {
    return PATH_CompareLocation(GetPath(), location);
  }
  int ComparePrefix(const char* text) const { return PATH_ComparePrefix(GetPath(), text); }
  void NormalizeLocation() { LOC_NormalizePath(GetPath()); }

  // Copies the other path into this one (nothing when both are the same).
  int Assign(const CPathObject& other) { return Assign(other.GetPath()); }
  // PATH_Copy takes the source first and the destination second, the reverse of this method's
  // reading order. The same PathName on both sides returns 0 without a copy.
  int Assign(const PathName* other) {
    return other == GetPath() ? 0 : PATH_Copy(other, GetPath());
  }

  // Start and end are offsets into one buffer. The path text begins at the fixed offset
  // kPathPrefixArea and the prefix lies directly before it. With start 3 below that offset and end
  // 10 above it, PrefixLength is 3, PathLength 10 and FullLength 13.
  int FullLength() const { return GetPath()->end - GetPath()->start; }
  int PathLength() const { return GetPath()->end - kPathPrefixArea; }
  int PrefixLength() const { return kPathPrefixArea - GetPath()->start; }
  int RoomLeft() const { return GetPath()->buffer_size - GetPath()->end; }
  uint16_t GetEnd() const { return GetPath()->end; }
  // An empty prefix means start stands exactly at kPathPrefixArea, and an empty path means end
  // does. The tests look at offsets only, never at the buffer's bytes.
  bool HasPrefix() const { return GetPath()->start != kPathPrefixArea; }
  bool HasText() const { return GetPath()->end != kPathPrefixArea; }
  bool IsFullName() const { return HasPrefix() && HasText(); }
  bool IsParentReference() const;
  bool LastComponentDiffers() const;
  int32_t GetNameSpace() const { return GetPath()->name_space; }
  char GetSeparator() const { return GetPath()->separator; }
  // Moves only the start offset, so the path text after the prefix area stays where it is.
  void ClearPrefix() { GetPath()->start = kPathPrefixArea; }
  void Clear() {
    ClearPrefix();
    ClearText();
  }
  // Truncates at the start of the path text through PATH_Truncate instead of setting end directly;
  // the prefix offset is not touched here.
  void ClearText() { PATH_Truncate(GetPath(), kPathPrefixArea); }
};

// A path held inside the object, of the default capacity (1024).
class CLocalPath : public CPathObject {
 public:
  CLocalPath() { PATH_Init(&path_, kPathDefaultCapacity); }
  // Delegates to the default constructor first, since Assign needs an initialised path_ to copy
  // into. The virtual GetPathName call inside Assign already reaches this class's version at this
  // point.
  CLocalPath(const CLocalPath& other) : CLocalPath() { Assign(other); }
  // Copies without the identity test of Assign, as a path_ just being constructed is not a source
  // the caller already holds.
  explicit CLocalPath(const PathName* other) : CLocalPath() { PATH_Copy(other, &path_); }
  CLocalPath& operator=(const CLocalPath& other) {
    Assign(other);
    return *this;
  }
  ~CLocalPath() override { PATH_ReleaseBuffers(&path_); }
  PathName* GetPathName() const override { return &path_; }

 private:
  // Mutable so that the const GetPathName can return a pointer the path functions may write
  // through.
  mutable PathName path_;
};

// A path of a given capacity on the heap.
class CHeapPath : public CPathObject {
 public:
  explicit CHeapPath(uint16_t capacity = kPathDefaultCapacity) : path_(PATH_New(capacity)) {}
  // A path of the other's buffer size as capacity, holding the other's contents.
  CHeapPath(const CHeapPath& other)
      : path_(PATH_New(other.path_->buffer_size < kPathMaxCapacity ? other.path_->buffer_size
                                                                   : kPathMaxCapacity)) {
    // Copies contents into a buffer of this object's own. Sharing the other's pointer would make
    // both destructors delete the same path.
    Assign(other);
  }
  // Only the contents are assigned: path_ keeps pointing to the PathName made in the constructor,
  // so each object still deletes its own.
  CHeapPath& operator=(const CHeapPath& other) {
    Assign(other);
    return *this;
  }
  ~CHeapPath() override { PATH_Delete(path_); }
  PathName* GetPathName() const override { return path_; }

 private:
  // Owned by this object, set once in a constructor and deleted in the destructor.
  PathName* path_;
};

}  // namespace orv
