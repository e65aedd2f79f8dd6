/*
 * Translates 16-bit operation codes into short words and display names, and words back into codes.
 * Two constant tables drive this, one giving message identifiers and one giving words, and both
 * are searched linearly. A display name goes from code to identifier to message text, with a
 * numeric fallback when no text can be had. The tables are independent, so a code may appear in
 * just one of them.
 */
#include "foundation/operation_codes.h"

#include <cstdio>

#include "foundation/message_text.h"
#include "runtime/text_compare.h"

namespace orv {
namespace {

struct CodeName {
  uint16_t code;
  uint32_t message;
};

// Identifiers are not unique: 0x1205, 0x1207 and 0x1208 share 0x22001E, and 0x1310 and 0x1311
// share 0x240032, so an identifier cannot be mapped back to one code.
constexpr CodeName kCodes[] = {
    {0x0004, 0x21000F}, {0x0005, 0x210013}, {0x0006, 0x210015}, {0x0007, 0x210018},
    {0x0008, 0x210010}, {0x0009, 0x210012}, {0x000A, 0x210017}, {0x000B, 0x21000E},
    {0x000C, 0x210014}, {0x000E, 0x21001A}, {0x0012, 0x210011}, {0x0013, 0x210016},
    {0x0014, 0x210019}, {0x0016, 0x21001B}, {0x0037, 0x21000B}, {0x0065, 0x21000C},
    {0x0069, 0x21000D}, {0x1101, 0x210040}, {0x1102, 0x210041}, {0x1103, 0x210044},
    {0x1104, 0x210042}, {0x1105, 0x210045}, {0x1106, 0x210043}, {0x1107, 0x210047},
    {0x1108, 0x210048}, {0x1109, 0x210046}, {0x110A, 0x21004B}, {0x110B, 0x210049},
    {0x110C, 0x21004A}, {0x110D, 0x21004C}, {0x110E, 0x21004D}, {0x1201, 0x22001A},
    {0x1202, 0x22001B}, {0x1203, 0x22001C}, {0x1204, 0x22001D}, {0x1205, 0x22001E},
    {0x1206, 0x220023}, {0x1207, 0x22001E}, {0x1208, 0x22001E}, {0x1209, 0x220030},
    {0x120A, 0x220031}, {0x120B, 0x220032}, {0x120C, 0x22003F}, {0x1301, 0x240010},
    {0x1302, 0x240011}, {0x1303, 0x240012}, {0x1304, 0x240013}, {0x1305, 0x240014},
    {0x1306, 0x240015}, {0x1307, 0x240016}, {0x1308, 0x240017}, {0x1309, 0x240019},
    {0x130A, 0x24001A}, {0x130B, 0x24001B}, {0x130C, 0x24001C}, {0x130D, 0x24001D},
    {0x130E, 0x240030}, {0x130F, 0x240031}, {0x1310, 0x240032}, {0x1311, 0x240032},
    {0x1601, 0x5C0061}, {0x1602, 0x5C0062}, {0x1603, 0x5C0063}, {0x1701, 0x4D0017},
};

struct CodeWord {
  uint16_t code;
  const char* word;
  bool parsed;  // false: written only
};

// RN, MD and ME are written for their codes but refused as input. Codes such as 0x110A and 0x130D
// have a display name but no word, so OPCODE_Word returns an empty text for them.
constexpr CodeWord kWords[] = {
    {0x1101, "CC", true},   {0x1102, "AA", true},   {0x1103, "AL", true},
    {0x1104, "MA", true},   {0x1105, "ML", true},   {0x1106, "BF", true},
    {0x1107, "BI", true},   {0x1108, "BD", true},   {0x1109, "BL", true},
    {0x110D, "DM", true},   {0x110E, "DV", true},   {0x1201, "RC", true},
    {0x1202, "RH", true},   {0x1203, "RN", false},  {0x1204, "RD", true},
    {0x1205, "RF", true},   {0x1206, "RR", true},   {0x1207, "RO", true},
    {0x1208, "RQ", true},   {0x1209, "RRA", true},  {0x120A, "RRD", true},
    {0x120B, "RRF", true},  {0x120C, "RL", true},   {0x1301, "MC", true},
    {0x1302, "MJ", true},   {0x1303, "MT", true},   {0x1304, "MF", true},
    {0x1305, "MD", false},  {0x1306, "ME", false},  {0x1307, "MS", true},
    {0x1308, "MV", true},   {0x1309, "LU", true},   {0x130A, "LL", true},
    {0x130B, "LE", true},   {0x130C, "LI", true},   {0x130E, "DST", true},
    {0x130F, "DLT", true},  {0x1310, "DMT", true},  {0x1311, "DLM", true},
    {0x1601, "HM", true},   {0x1602, "HP", true},   {0x1603, "HPM", true},
    {0x1701, "XH", true},   {0xFFFF, "H", true},
};

}  // namespace

const char* OPCODE_Word(uint16_t code) {
  for (const CodeWord& entry : kWords) {
    if (entry.code == code) return entry.word;
  }
  return "";
}

bool OPCODE_FromWord(std::string_view word, uint16_t* code) {
  for (const CodeWord& entry : kWords) {
    if (entry.parsed && MBS_CompareNames(word, entry.word, false) == 0) {
      *code = entry.code;
      return true;
    }
  }
  // The caller's code is left untouched when nothing matches.
  return false;
}

uint32_t OPCODE_MessageId(uint16_t code) {
  for (const CodeName& entry : kCodes) {
    if (entry.code == code) return entry.message;
  }
  return kOpcodeUnknownMessage;
}

std::string OPCODE_Name(uint16_t code) {
  const uint32_t id = OPCODE_MessageId(code);
  if (auto text = RSC_Text(1, id)) return *text;
  // The longest result takes 43 characters: five digits for the code and seven for the identifier.
  // Code 1 without a text gives "Unknown (Op Code = 1, Rsc Id = 2162716)".
  char buffer[60];
  std::snprintf(buffer, sizeof(buffer), "Unknown (Op Code = %d, Rsc Id = %d)", code,
                static_cast<int>(id));
  return buffer;
}

}  // namespace orv
