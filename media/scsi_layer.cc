/*
 * Answers device and changer requests by reading the virtual tape library's topology and state; a
 * ScsiDevice or ScsiChanger holds little more than an address, some copied layout and an index
 * into that topology. A changer operation usually goes through Load, which resets the last error
 * and reads the topology afresh, then turns the element address into a record index and works on
 * that record inside VtlTransact. Two kinds of result travel separately: the lambda's return value
 * is a library error, while the captured `code` carries the changer's own refusal. Fail and
 * FailLibrary put both into the changer, where SD_LastErrorText and SD_LastLibraryError find them
 * until the next operation.
 */
#include "media/scsi_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "media/scsi_models.h"
#include "media/vtl_access.h"
#include "platform/vtl.h"

namespace orv {
namespace {

using platform::VtlElement;
using platform::VtlState;
using platform::VtlTopology;

// Cuts text to fit and pads the rest of the field with zeros, so the result has a NUL at the end
// even when cut: with width 5, "ABCDEF" becomes "ABCD". The width must be at least 1, since width
// - 1 is unsigned and would wrap at 0.
void CopyText(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// The braces zero the fields that are not set here, so a new device starts with trace mode 0 and
// no callback. `index` must be the position of `d` in topology.devices, because
// SD_RequestsCleaning later finds the drive's state through it. Answers null when memory runs out;
// otherwise the caller owns the object.
ScsiDevice* MakeDevice(const platform::VtlDevice& d, int32_t index) {
  auto* device = new (std::nothrow) ScsiDevice{};
  if (device == nullptr) return nullptr;
  device->adapter = d.adapter;
  device->target = d.target;
  device->lun = d.lun;
  device->is_changer = d.kind == platform::kVtlKindChanger;
  device->is_drive = d.kind == platform::kVtlKindDrive;
  CopyText(device->vendor, sizeof device->vendor, d.vendor);
  CopyText(device->product, sizeof device->product, d.product);
  CopyText(device->revision, sizeof device->revision, d.revision);
  CopyText(device->type, sizeof device->type, d.type);
  device->library_index = index;
  return device;
}

// The changer's library view for one operation.
struct ChangerView {
  VtlTopology topology;
  // Points into this view's own `topology`, so it is valid only as long as the view lives and its
  // changer list is not altered. A copied view would still point into the original.
  const platform::VtlChanger* record = nullptr;
};

// Hands the code back so that a caller can record the text and return in one statement. Text
// beyond 127 characters is cut to fit last_error.
uint32_t Fail(ScsiChanger* changer, uint32_t code, const std::string& text) {
  CopyText(changer->last_error, sizeof changer->last_error, text);
  changer->library_error = 0;
  return code;
}

// The library's files failed with `error`: kSdLibraryError, keeping the
// error so that the caller can name the file and the system's reason.
uint32_t FailLibrary(ScsiChanger* changer, uint32_t error) {
  // Fail sets library_error to 0, so the number has to be stored after this call, not before it.
  Fail(changer, kSdLibraryError, VtlErrorText(error));
  changer->library_error = error;
  return kSdLibraryError;
}

void Trace(ScsiChanger* changer, const std::string& text) {
  std::string line = "changer " + std::to_string(changer->adapter.number) + "," +
                     std::to_string(changer->target) + " " + text;
  if (changer->trace_mode != 0 && changer->trace != nullptr) {
    // The line is a local string: a callback that wants to keep the text must copy it before
    // returning.
    changer->trace(changer->trace_context, line.c_str());
  }
  VtlTrace(line);
}

// Loads the topology and the changer's record; a library that cannot be
// read answers SD 0x100005 with its reason.
uint32_t Load(ScsiChanger* changer, ChangerView* view) {
  // Clearing both error fields first is what lets SD_LastErrorText answer null after a success; an
  // operation that skips Load would leave the previous failure standing.
  changer->last_error[0] = '\0';
  changer->library_error = 0;
  uint32_t error = platform::VtlReadTopology(VtlLibraryDirectory(), &view->topology);
  if (error != 0) return FailLibrary(changer, error);
  // The index was taken when the changer object was made, while the topology has just been read
  // again and may now list fewer changers.
  if (changer->library_index < 0 ||
      static_cast<size_t>(changer->library_index) >= view->topology.changers.size()) {
    return Fail(changer, kSdNoDevice, "the changer is no longer in the library");
  }
  view->record = &view->topology.changers[changer->library_index];
  return 0;
}

// Runs one locked state transaction for the changer's element.
uint32_t WithElement(
    ScsiChanger* changer, const char* command, int32_t element, bool write,
    const std::function<uint32_t(ChangerView&, VtlState&, VtlElement&, bool)>& body) {
  // Traced before the library is read, so the command shows up in the trace even when it then
  // fails.
  Trace(changer, std::string(command) + " " + std::to_string(element));
  ChangerView view;
  if (uint32_t code = Load(changer, &view); code != 0) return code;
  bool is_drive = false;
  // The result is a position in one of two lists: state.drives when is_drive comes back true,
  // state.elements otherwise. The same number means different elements in the two, so the pair
  // must stay together.
  int32_t record =
      platform::VtlElementRecord(view.topology, changer->library_index, element, &is_drive);
  if (record < 0) return Fail(changer, kMcBadElement, "no element " + std::to_string(element));
  uint32_t code = 0;
  uint32_t error = platform::VtlTransact(VtlLibraryDirectory(), [&](VtlState& state, bool* dirty) {
    auto& list = is_drive ? state.drives : state.elements;
    // The topology knows the element but the state has no record for it. The two disagree, which
    // is reported as a damaged library rather than as a bad element address.
    if (static_cast<size_t>(record) >= list.size()) return platform::kVtlDamaged;
    // The body's code is kept outside the transaction, because a non-zero return from the lambda
    // would be taken for a library error. The dirty flag follows `write` alone, so a body that
    // refuses still leaves the state marked when `write` is true.
    code = body(view, state, list[record], is_drive);
    *dirty = write;
    return 0u;
  });
  if (error != 0) return FailLibrary(changer, error);
  return code;
}

// Finds the changer at the address and copies its element layout into a new object.
// SD_IsDriveElement and SD_IsSlotElement answer from that copy without reading the library, while
// the operations read the topology again. Null stands for four cases alike: library unreadable, no
// changer at the address, wrong model, or no memory.
ScsiChanger* NewChanger(ScsiChangerModel model, uint8_t target, uint8_t lun, uint8_t adapter,
                        ScsiDevice* drive) {
  VtlTopology topology;
  if (platform::VtlReadTopology(VtlLibraryDirectory(), &topology) != 0) return nullptr;
  for (size_t c = 0; c < topology.changers.size(); ++c) {
    const platform::VtlChanger& record = topology.changers[c];
    const platform::VtlDevice& d = topology.devices[record.device];
    if (d.adapter != adapter || d.target != target || d.lun != lun) continue;
    // The address has been matched, so a device of another model ends the search; later changers
    // are not tried.
    if (!ScsiModelAccepts(model, d.vendor.c_str(), d.product.c_str())) return nullptr;
    auto* changer = new (std::nothrow) ScsiChanger{};
    if (changer == nullptr) return nullptr;
    changer->target = target;
    changer->lun = lun;
    changer->adapter.number = adapter;
    changer->first_slot = record.first_slot;
    changer->import_export = record.import_export;
    changer->first_drive = record.first_drive;
    changer->slot_count = record.slots;
    // An import_export below 0 means there is no such element. The separate flag spares the
    // readers a comparison with the address.
    changer->has_import_export = record.import_export >= 0 ? 1 : 0;
    changer->drive_count = record.drives;
    changer->model = static_cast<uint32_t>(model);
    changer->library_index = static_cast<int32_t>(c);
    changer->drive = drive;
    return changer;
  }
  return nullptr;
}

// A fault scripted for this command and element fires now: its code, with
// its text as the last error.
uint32_t Fault(ScsiChanger* changer, VtlState& state, const char* command, int32_t element,
               bool* dirty) {
  std::string text;
  uint32_t code = VtlTakeFault(state, command, element, -1, dirty, &text);
  // With no fault due, the error fields stay as Load left them, and the caller carries on.
  if (code != 0) Fail(changer, code, text);
  return code;
}

// Lists the changer's element addresses in rising order, which SD_WalkElements relies on. The sort
// is needed because the ranges may lie in any order: import/export 20, two drives from 1 and two
// slots from 3 are gathered as 20, 1, 2, 3, 4 and come out as 1, 2, 3, 4, 20.
std::vector<int32_t> Elements(const platform::VtlChanger& c) {
  std::vector<int32_t> all;
  if (c.import_export >= 0) all.push_back(c.import_export);
  for (uint32_t i = 0; i < c.drives; ++i) all.push_back(c.first_drive + static_cast<int32_t>(i));
  for (uint32_t i = 0; i < c.slots; ++i) all.push_back(c.first_slot + static_cast<int32_t>(i));
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace

// ---- Devices
// ---------------------------------------------------------------------

ScsiDevice* SD_NewDevice(uint8_t target, uint8_t lun, uint8_t adapter) {
  VtlTopology topology;
  // An unreadable library and an empty address both give null here; SD_ScanDevices is the call
  // that tells them apart through its error number.
  if (platform::VtlReadTopology(VtlLibraryDirectory(), &topology) != 0) return nullptr;
  for (size_t i = 0; i < topology.devices.size(); ++i) {
    const auto& d = topology.devices[i];
    if (d.adapter == adapter && d.target == target && d.lun == lun) {
      return MakeDevice(d, static_cast<int32_t>(i));
    }
  }
  return nullptr;
}

std::vector<ScsiDevice*> SD_ScanDevices(uint32_t* error) {
  std::vector<ScsiDevice*> list;
  VtlTopology topology;
  *error = platform::VtlReadTopology(VtlLibraryDirectory(), &topology);
  if (*error != 0) return list;
  for (size_t i = 0; i < topology.devices.size(); ++i) {
    // The object carries its topology index with it, so a caller may reorder or filter the list
    // without losing the link to the library.
    if (ScsiDevice* device = MakeDevice(topology.devices[i], static_cast<int32_t>(i))) {
      list.push_back(device);
    }
  }
  return list;
}

// Null is accepted. A changer that was given this device keeps the bare pointer, which dangles
// once the device is deleted.
void SD_DeleteDevice(ScsiDevice* device) { delete device; }

// Null answers false, so callers may pass an empty place in a table.
bool SD_DeviceIsAt(const ScsiDevice* device, uint8_t target, uint8_t lun, uint8_t adapter) {
  return device != nullptr && device->target == target && device->lun == lun &&
         device->adapter == adapter;
}

bool SD_Probe(const ScsiDevice* device) { return device != nullptr && device->is_drive != 0; }

const char* SD_DeviceType(const ScsiDevice* device) { return device->type; }

uint32_t SD_RequestsCleaning(const ScsiDevice* device, uint32_t* requests) {
  *requests = 0;
  platform::VtlState state;
  uint32_t error = platform::VtlReadState(VtlLibraryDirectory(), &state);
  if (error != 0) return kSdLibraryError;
  // State is kept per drive, not per device, so the device's topology index must first be turned
  // into a drive record. A negative record means there is no drive state to look at and gives
  // kSdNoDevice, with *requests left at 0.
  int32_t record = VtlDriveRecordOfDevice(device->library_index);
  if (record < 0 || static_cast<size_t>(record) >= state.drives.size()) return kSdNoDevice;
  *requests = (state.drives[record].drive_flags & platform::kVtlNeedsCleaning) != 0 ? 1 : 0;
  return 0;
}

char* SD_VendorId(const ScsiDevice* device, char* buffer) {
  // Copies the whole fixed field, NUL included, so the buffer must hold the full kScsiVendorSize
  // bytes however short the text is.
  std::memcpy(buffer, device->vendor, kScsiVendorSize);
  return buffer;
}
char* SD_ProductId(const ScsiDevice* device, char* buffer) {
  std::memcpy(buffer, device->product, kScsiProductSize);
  return buffer;
}
char* SD_Revision(const ScsiDevice* device, char* buffer) {
  std::memcpy(buffer, device->revision, kScsiRevisionSize);
  return buffer;
}

namespace {
// The changer's own device record, read again for its texts.
const char* ChangerText(const ScsiChanger* changer, int which, char* buffer, size_t size) {
  // Emptied first, so that the early returns below give "" instead of leaving the caller's old
  // bytes. The changer is const here, so a failed read leaves no trace in its last error.
  buffer[0] = '\0';
  VtlTopology topology;
  if (platform::VtlReadTopology(VtlLibraryDirectory(), &topology) != 0) return buffer;
  if (changer->library_index < 0 ||
      static_cast<size_t>(changer->library_index) >= topology.changers.size()) {
    return buffer;
  }
  const auto& d = topology.devices[topology.changers[changer->library_index].device];
  // 0 selects the vendor, 1 the product and other values the revision. `size` must match the
  // buffer chosen by the caller.
  CopyText(buffer, size, which == 0 ? d.vendor : which == 1 ? d.product : d.revision);
  return buffer;
}
}  // namespace

char* SD_VendorId(const ScsiChanger* changer, char* buffer) {
  // The helper's return value is the same buffer, so it can be dropped; a library that cannot be
  // read shows up as an empty text.
  ChangerText(changer, 0, buffer, kScsiVendorSize);
  return buffer;
}
char* SD_ProductId(const ScsiChanger* changer, char* buffer) {
  ChangerText(changer, 1, buffer, kScsiProductSize);
  return buffer;
}
char* SD_Revision(const ScsiChanger* changer, char* buffer) {
  ChangerText(changer, 2, buffer, kScsiRevisionSize);
  return buffer;
}

void SD_SetTrace(ScsiDevice* device, uint32_t mode, uint32_t, ScsiTraceCallback callback,
                 void* context) {
  device->trace_mode = mode;
  device->trace = callback;
  device->trace_context = context;
}
void SD_SetTrace(ScsiChanger* changer, uint32_t mode, uint32_t, ScsiTraceCallback callback,
                 void* context) {
  // Trace calls back only with a non-zero mode and a callback that is set. The context pointer is
  // stored as it is, so what it points to must outlive the tracing.
  changer->trace_mode = mode;
  changer->trace = callback;
  changer->trace_context = context;
}

// ---- Constructors
// -------------------------------------------------------------

ScsiChanger* SD_NewAdicDatChanger(uint8_t t, uint8_t l, uint8_t a, ScsiDevice* drive) {
  // The constructors differ in the model passed to NewChanger and in whether they take a drive.
  // Those without a drive parameter pass nullptr, so changer->drive is null for them.
  return NewChanger(ScsiChangerModel::kAdicDat, t, l, a, drive);
}
ScsiChanger* SD_NewAdicVlsChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kAdicVls, t, l, a, nullptr);
}
ScsiChanger* SD_NewAiwaChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kAiwa, t, l, a, nullptr);
}
ScsiChanger* SD_NewArchiveChanger(uint8_t t, uint8_t l, uint8_t a, ScsiDevice* drive) {
  return NewChanger(ScsiChangerModel::kArchive, t, l, a, drive);
}
ScsiChanger* SD_NewAtlChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kAtl, t, l, a, nullptr);
}
ScsiChanger* SD_NewExabyte120Changer(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kExabyte120, t, l, a, nullptr);
}
ScsiChanger* SD_NewTzChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kTz, t, l, a, nullptr);
}
ScsiChanger* SD_NewDilogChanger(uint8_t t, uint8_t l, uint8_t a, ScsiDevice* drive) {
  return NewChanger(ScsiChangerModel::kDilog, t, l, a, drive);
}
ScsiChanger* SD_NewExabyte10Changer(uint8_t t, uint8_t l, uint8_t a, ScsiDevice* drive) {
  return NewChanger(ScsiChangerModel::kExabyte10, t, l, a, drive);
}
ScsiChanger* SD_NewExabyte210Changer(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kExabyte210, t, l, a, nullptr);
}
ScsiChanger* SD_NewHpC11Changer(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kHpC11, t, l, a, nullptr);
}
ScsiChanger* SD_NewHpC1553Changer(uint8_t t, uint8_t l, uint8_t a, ScsiDevice* drive) {
  return NewChanger(ScsiChangerModel::kHpC1553, t, l, a, drive);
}
ScsiChanger* SD_NewIdeChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kIde, t, l, a, nullptr);
}
ScsiChanger* SD_NewLagoChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kLago, t, l, a, nullptr);
}
ScsiChanger* SD_NewNkkChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kNkk, t, l, a, nullptr);
}
ScsiChanger* SD_NewSonyOslChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kSonyOsl, t, l, a, nullptr);
}
ScsiChanger* SD_NewSpectraChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kSpectra, t, l, a, nullptr);
}
ScsiChanger* SD_NewTapeworksChanger(uint8_t t, uint8_t l, uint8_t a, ScsiDevice* drive) {
  return NewChanger(ScsiChangerModel::kTapeworks, t, l, a, drive);
}
ScsiChanger* SD_NewWangDatChanger(uint8_t t, uint8_t l, uint8_t a) {
  return NewChanger(ScsiChangerModel::kWangDat, t, l, a, nullptr);
}

// Frees the changer alone. The device in changer->drive belongs to whoever made it and has to be
// deleted separately.
void SD_DeleteChanger(ScsiChanger* changer) { delete changer; }

// ---- Element questions
// --------------------------------------------------------------

bool SD_IsDriveElement(const ScsiChanger* changer, int32_t element) {
  // The range is half open: with first_drive 1 and drive_count 2, elements 1 and 2 are drives and
  // 3 is not. A count of 0 makes the answer false for each address.
  return element >= changer->first_drive &&
         element < changer->first_drive + static_cast<int32_t>(changer->drive_count);
}

bool SD_IsSlotElement(const ScsiChanger* changer, int32_t element) {
  return element >= changer->first_slot &&
         element < changer->first_slot + static_cast<int32_t>(changer->slot_count);
}

bool SD_ElementLabelCleared(const ScsiChanger* changer, int32_t element) {
  // Without the flag test, a changer that has no import/export element would match element -1, the
  // value its import_export may hold.
  return changer->has_import_export != 0 && element == changer->import_export;
}

// Takes a list of the addresses before the first visit, and holds no transaction open while the
// callback runs, so the callback may itself call changer operations. To go on after a stop, the
// caller must raise *element by one, since the walk includes its start. With elements 1, 2, 3 and
// 20, a walk to the end from 2 leaves 21, and one started at 30 leaves 30.
int SD_WalkElements(ScsiChanger* changer, ScsiElementVisit callback, void* context,
                    int32_t* element) {
  ChangerView view;
  // A failed load also returns 0, like a walk that reached the end, but leaves *element unchanged
  // and a text in last_error.
  if (Load(changer, &view) != 0) return 0;
  std::vector<int32_t> all = Elements(*view.record);
  int32_t start = *element;
  for (int32_t address : all) {
    if (address < start) continue;
    if (callback(changer, address, context) != 0) {
      *element = address;
      return 1;
    }
  }
  *element = all.empty() ? start : std::max(start, all.back() + 1);
  return 0;
}

// ---- Changer operations
// ----------------------------------------------------------

uint32_t SD_ElementUsable(ScsiChanger* changer, int32_t element, uint32_t* usable) {
  *usable = 0;
  // The body has nothing to check: WithElement reaches it only when the element has a record in
  // both the topology and the state, and that is what makes it usable. Nothing changes, so `write`
  // is false.
  return WithElement(changer, "usable", element, false,
                     [&](ChangerView&, VtlState&, VtlElement&, bool) {
                       *usable = 1;
                       return 0u;
                     });
}

uint32_t SD_IsFull(ScsiChanger* changer, int32_t element, uint32_t* full) {
  *full = 0;
  // `write` is true although this is a question, because Fault works on the state and reports
  // through a dirty flag. That flag is a local variable in the body and goes no further, so
  // WithElement's argument has to mark the state instead.
  return WithElement(changer, "full", element, true,
                     [&](ChangerView&, VtlState& state, VtlElement& e, bool) -> uint32_t {
                       bool dirty = false;
                       if (uint32_t f = Fault(changer, state, "full", element, &dirty)) return f;
                       *full = e.medium != 0 ? 1 : 0;
                       return 0u;
                     });
}

uint32_t SD_GetLabel(ScsiChanger* changer, int32_t element, char* buffer48, uint16_t* kind,
                     uint32_t side) {
  // Any non-zero side counts as side 1, which keeps the index within the two labels.
  uint32_t index = side != 0 ? 1 : 0;
  return WithElement(changer, "get label", element, true,
                     [&](ChangerView&, VtlState& state, VtlElement& e, bool) -> uint32_t {
                       bool dirty = false;
                       // The fault is looked up under "getlabel", while the trace line says "get
                       // label"; the two spellings are separate keys.
                       if (uint32_t f = Fault(changer, state, "getlabel", element, &dirty))
                         return f;
                       const auto& label = e.labels[index];
                       // Tested before the stored flag, so a label with both flags set is reported
                       // as unreadable and not handed out.
                       if ((label.flags & platform::kVtlLabelUnreadable) != 0) {
                         return Fail(changer, kMcLabelUnreadable, "the label could not be read");
                       }
                       // Returned without Fail, so the last error text stays empty: a missing
                       // label is an ordinary answer. The buffer and *kind are left untouched, as
                       // with the other failures.
                       if ((label.flags & platform::kVtlLabelStored) == 0) return kMcNoLabel;
                       CopyText(buffer48, kScsiLabelSize, label.text);
                       *kind = label.kind;
                       return 0u;
                     });
}

uint32_t SD_SetLabel(ScsiChanger* changer, int32_t element, const char* text, uint16_t kind,
                     uint32_t side) {
  uint32_t index = side != 0 ? 1 : 0;
  // Traced here in addition to WithElement's own line, because that line has neither the side nor
  // the text.
  Trace(changer, "label " + std::to_string(element) + "/" + std::to_string(index) + " \"" +
                     (text != nullptr ? text : "") + "\"");
  return WithElement(
      changer, "set label", element, true, [&](ChangerView&, VtlState&, VtlElement& e, bool) {
        auto& label = e.labels[index];
        // Null resets the whole label, including its keep flag; an empty string instead stores a
        // label with no characters. The element's medium is not looked at, so an empty element
        // accepts a label too.
        if (text == nullptr) {
          label = platform::VtlLabel{};
        } else {
          // Stops at 47 characters, so that SD_GetLabel can return the stored text whole in its
          // 48-byte buffer.
          label.text.assign(text, strnlen(text, kScsiLabelSize - 1));
          label.kind = kind;
          // Keep is the one old flag that survives. A label marked keep and unreadable becomes
          // keep and stored, so writing a new label also ends the unreadable condition.
          label.flags = static_cast<uint16_t>((label.flags & platform::kVtlLabelKeep) |
                                              platform::kVtlLabelStored);
        }
        return 0u;
      });
}

uint32_t SD_KeepElementLabel(ScsiChanger* changer, int32_t element) {
  return WithElement(changer, "keep label", element, true,
                     [&](ChangerView&, VtlState&, VtlElement& e, bool) {
                       for (auto& label : e.labels) {
                         // A side with no stored label is passed over, so it does not gain a keep
                         // flag that a later SD_SetLabel would carry on. The call succeeds even
                         // when neither side has a label.
                         if ((label.flags & platform::kVtlLabelStored) != 0)
                           label.flags |= platform::kVtlLabelKeep;
                       }
                       return 0u;
                     });
}

uint32_t SD_ForgetAllLabels(ScsiChanger* changer) {
  ChangerView view;
  if (uint32_t code = Load(changer, &view); code != 0) return code;
  Trace(changer, "forget all labels");
  std::vector<int32_t> all = Elements(*view.record);
  // One transaction covers the whole changer, and the state is marked dirty only after the loop,
  // so a damaged record found halfway returns before the labels already cleared are marked for
  // writing.
  uint32_t error = platform::VtlTransact(VtlLibraryDirectory(), [&](VtlState& state, bool* dirty) {
    for (int32_t address : all) {
      bool is_drive = false;
      int32_t r =
          platform::VtlElementRecord(view.topology, changer->library_index, address, &is_drive);
      auto& list = is_drive ? state.drives : state.elements;
      // The addresses come from the same topology as the lookup, so a missing record is damage
      // here and not a caller's bad address.
      if (r < 0 || static_cast<size_t>(r) >= list.size()) return platform::kVtlDamaged;
      // Labels marked with SD_KeepElementLabel are cleared as well.
      for (auto& label : list[r].labels) label = platform::VtlLabel{};
    }
    *dirty = true;
    return 0u;
  });
  return error != 0 ? FailLibrary(changer, error) : 0;
}

uint32_t SD_ReadBarCode(ScsiChanger* changer, int32_t element, char* buffer33) {
  buffer33[0] = '\0';
  // Refused before the library state is touched and before a command is traced; the buffer already
  // holds "".
  if (!SD_HasBarCodeReader(changer)) return Fail(changer, kMcNoBarCodeReader, "no bar-code reader");
  return WithElement(changer, "read bar code", element, true,
                     [&](ChangerView&, VtlState& state, VtlElement& e, bool) -> uint32_t {
                       bool dirty = false;
                       if (uint32_t f = Fault(changer, state, "barcode", element, &dirty)) return f;
                       // The medium decides, not the stored code: an empty element gives "" with
                       // result 0. Codes longer than 32 characters are cut.
                       CopyText(buffer33, kScsiBarCodeSize, e.medium != 0 ? e.bar_code : "");
                       return 0u;
                     });
}

bool SD_HasBarCodeReader(const ScsiChanger* changer) {
  // The changer object holds no copy of these flags, so they are asked for by its index on each
  // call.
  return (VtlChangerFlags(changer->library_index) & platform::kVtlBarCodeReader) != 0;
}

bool SD_DrivesMustEject(const ScsiChanger* changer) {
  return (VtlChangerFlags(changer->library_index) & platform::kVtlDrivesMustEject) != 0;
}

bool SD_IsTwoSided(const ScsiChanger* changer) {
  return (VtlChangerFlags(changer->library_index) & platform::kVtlTwoSided) != 0;
}

uint32_t SD_DriveAddress(ScsiChanger* changer, int32_t drive_element, uint8_t* target) {
  ChangerView view;
  if (uint32_t code = Load(changer, &view); code != 0) return code;
  // Must come before the lookup below, which uses the distance from first_drive as an index; a
  // slot address would fall outside the drives.
  if (!SD_IsDriveElement(changer, drive_element)) {
    return Fail(changer, kMcNotDrive, "element " + std::to_string(drive_element) + " is no drive");
  }
  // With first_drive 1, element 2 is drive 1 and reads drive_devices[1]. The entry is itself an
  // index into topology.devices, where the target id is found.
  uint8_t device = view.record->drive_devices[drive_element - changer->first_drive];
  *target = view.topology.devices[device].target;
  return 0;
}

uint32_t SD_SourceOfDrive(ScsiChanger* changer, int32_t drive_element, int32_t* element) {
  *element = -1;
  // Checked first so that a slot address gets kMcNotDrive. SD_MoveMedium writes source -1 for
  // elements other than drives, so without this test a full slot would look like an empty drive.
  if (!SD_IsDriveElement(changer, drive_element)) {
    return Fail(changer, kMcNotDrive, "element " + std::to_string(drive_element) + " is no drive");
  }
  return WithElement(changer, "source of drive", drive_element, false,
                     [&](ChangerView&, VtlState&, VtlElement& e, bool) -> uint32_t {
                       // A medium with no recorded origin is answered like an empty drive, and
                       // *element stays -1.
                       if (e.medium == 0 || e.source < 0) {
                         return Fail(changer, kMcSourceEmpty, "the drive holds no medium");
                       }
                       *element = e.source;
                       return 0u;
                     });
}

// Checks what the topology alone can decide, then does the rest in one transaction: fault,
// refusals, and the move itself. Source and destination may be the same element, which turns the
// medium over where it lies.
uint32_t SD_MoveMedium(ScsiChanger* changer, int32_t destination, int32_t source, uint32_t turn) {
  ChangerView view;
  if (uint32_t code = Load(changer, &view); code != 0) return code;
  Trace(changer, "move " + std::to_string(source) + " -> " + std::to_string(destination) +
                     (turn != 0 ? " turned" : ""));
  bool source_drive = false;
  bool destination_drive = false;
  int32_t from =
      platform::VtlElementRecord(view.topology, changer->library_index, source, &source_drive);
  int32_t to = platform::VtlElementRecord(view.topology, changer->library_index, destination,
                                          &destination_drive);
  if (from < 0) return Fail(changer, kMcBadElement, "no element " + std::to_string(source));
  if (to < 0) return Fail(changer, kMcBadElement, "no element " + std::to_string(destination));
  if (turn != 0 && (view.record->flags & platform::kVtlTwoSided) == 0) {
    return Fail(changer, kMcCannotTurn, "the changer cannot turn media over");
  }
  uint32_t code = 0;
  uint32_t error = platform::VtlTransact(VtlLibraryDirectory(), [&](VtlState& state, bool* dirty) {
    auto& from_list = source_drive ? state.drives : state.elements;
    auto& to_list = destination_drive ? state.drives : state.elements;
    if (static_cast<size_t>(from) >= from_list.size() ||
        static_cast<size_t>(to) >= to_list.size()) {
      return platform::kVtlDamaged;
    }
    VtlElement& a = from_list[from];
    VtlElement& b = to_list[to];
    // A fault is looked up under one element, preferring a drive: slot 5 to drive 1 and drive 1 to
    // slot 5 both use 1, slot 5 to slot 6 uses 5, and drive 1 to drive 2 uses 2.
    int32_t fault_element = destination_drive ? destination : source;
    // The lambda returns 0 with `code` set, here and in the refusals below, so that a refused move
    // is not reported as a library error. The transaction's own dirty flag is passed on, letting
    // Fault mark the state although nothing moved.
    if ((code = Fault(changer, state, "move", fault_element, dirty)) != 0) return 0u;
    if (a.medium == 0) {
      code = Fail(changer, kMcSourceEmpty, "element " + std::to_string(source) + " is empty");
      return 0u;
    }
    // In a turn on the spot the destination is the source and therefore full, so it is exempt from
    // this test, and from the eject test below.
    if (source != destination && b.medium != 0) {
      code =
          Fail(changer, kMcDestinationFull, "element " + std::to_string(destination) + " is full");
      return 0u;
    }
    if (source_drive && source != destination &&
        (view.record->flags & platform::kVtlDrivesMustEject) != 0 &&
        (a.drive_flags & platform::kVtlEjected) == 0) {
      code = Fail(changer, kMcDriveNotEjected, "the drive has not ejected its medium");
      return 0u;
    }
    // A copy is needed because the source is cleared before the destination is filled, and because
    // `a` and `b` are the same record in a turn on the spot.
    VtlElement moved = a;
    if (turn != 0) {
      // Labels belong to a side, so they change places when the medium is turned. The flag is
      // toggled rather than set: a second turn restores the first position.
      std::swap(moved.labels[0], moved.labels[1]);
      moved.flags ^= platform::kVtlTurned;
    }
    // Remembers the medium's home across drives. From slot 5 to drive 1 the origin is 5; on from
    // drive 1 to drive 2 it is taken from a.source and is still 5, which SD_SourceOfDrive then
    // reports.
    int32_t origin = source_drive ? a.source : source;
    if (source != destination) {
      a.medium = 0;
      a.flags = 0;
      a.source = -1;
      a.bar_code.clear();
      a.labels[0] = platform::VtlLabel{};
      a.labels[1] = platform::VtlLabel{};
      // The eject belonged to the medium that has just left; left set, it would let the next one
      // be taken out without ejecting.
      a.drive_flags &= ~platform::kVtlEjected;
    }
    b.medium = moved.medium;
    b.flags = moved.flags;
    b.bar_code = moved.bar_code;
    b.labels[0] = moved.labels[0];
    b.labels[1] = moved.labels[1];
    if (destination_drive) {
      b.source = origin;
      // Also counts a turn on the spot in a drive as a load.
      b.load_count++;
      b.drive_flags &= ~platform::kVtlEjected;
      // A cleaning medium does its work by being loaded: the drive's clean count goes up and its
      // request is dropped, so SD_RequestsCleaning answers 0 from then on.
      if (VtlMediumCondition(b.medium) == platform::kVtlCleaning) {
        b.clean_count++;
        b.drive_flags &= ~platform::kVtlNeedsCleaning;
      }
    } else {
      // Outside a drive no origin is kept, since the next move from here uses this element's own
      // address.
      b.source = -1;
    }
    *dirty = true;
    return 0u;
  });
  // A library error takes precedence over `code` and replaces a refusal text that Fail may have
  // stored during the transaction.
  if (error != 0) return FailLibrary(changer, error);
  return code;
}

const char* SD_LastErrorText(const ScsiChanger* changer) {
  // The pointer leads into the changer itself: the next operation overwrites the text, and
  // deleting the changer ends it. Callers who need it longer must copy it.
  return changer->last_error[0] != '\0' ? changer->last_error : nullptr;
}

// Has to be read before the next operation, because Load and Fail both set the number back to 0.
uint32_t SD_LastLibraryError(const ScsiChanger* changer) { return changer->library_error; }

}  // namespace orv
