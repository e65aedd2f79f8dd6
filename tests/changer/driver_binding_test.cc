// The changer driver's exports and the consumers' binder.
#include "changer/bind/driver_binding.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "changer/ald.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// The binder is given only the directory, while the symbol test opens the library file itself and
// needs the whole path.
const std::string kDriverPath = std::string(ORV_ALDRV_DIR) + "/liborvaldrv.so";

// Copies a T out of the file image, or returns false if it does not fit. The offset is compared
// first, so the subtraction cannot wrap: with 100 bytes and offset 90, 10 are left and a T of 24
// is refused. The copy also avoids reading at an unaligned address.
template <class T>
bool ReadAt(const std::vector<uint8_t>& file, uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

// The names the ELF file's dynamic symbol table defines (global or weak).
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which the header check below reports.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  Elf64_Ehdr header;
  if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    // ADD_FAILURE records the failure without returning, as this function has to return a set.
    ADD_FAILURE() << "not a 64-bit ELF file";
    return names;
  }
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    // Section headers are stepped by the size the file states, and the index is widened so that
    // the product is computed in 64 bits.
    if (!ReadAt(file, header.e_shoff + uint64_t{i} * header.e_shentsize, &section)) break;
    if (section.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strings;
    // For a symbol table, sh_link is the index of the section that holds its names.
    if (!ReadAt(file, header.e_shoff + uint64_t{section.sh_link} * header.e_shentsize, &strings)) {
      break;
    }
    for (uint64_t k = 0; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym symbol;
      if (!ReadAt(file, section.sh_offset + k * sizeof(Elf64_Sym), &symbol)) break;
      const unsigned bind = ELF64_ST_BIND(symbol.st_info);
      // Undefined symbols are the library's imports and local ones cannot be linked against, so
      // neither counts as an export.
      if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (symbol.st_name >= strings.sh_size) continue;
      const char* name =
          reinterpret_cast<const char*>(file.data() + strings.sh_offset + symbol.st_name);
      // strnlen ends the name at the end of the string table even if its NUL is missing.
      names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
  }
  return names;
}

TEST(ChangerDriverLibrary, ExportsExactlyItsTwentyNineFunctions) {
  std::set<std::string> expected;
  // Ordinals have gaps, for which ALD_ExportName gives null.
  for (uint16_t ordinal = 1; ordinal <= kAldHighestOrdinal; ++ordinal) {
    if (const char* name = ALD_ExportName(ordinal)) expected.insert(name);
  }
  // Guards the expected set itself: a name returned for two ordinals would fall together in the
  // set and lower the count.
  ASSERT_EQ(expected.size(), 29u);
  // Comparing whole sets fails on a missing function and on an additional export alike.
  EXPECT_EQ(DefinedDynamicSymbols(kDriverPath), expected);
}

TEST(ChangerDriverBinding, TheJobControllersNineteenAndTheMoversOne) {
  AldDriverTable table;
  ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kJobControllerOrdinals, &table).ok());
  EXPECT_NE(table.library, nullptr);
  int bound = 0;
  // The table is indexed by ordinal, and entries that were not asked for stay null.
  for (void* entry : table.entry) bound += entry != nullptr ? 1 : 0;
  EXPECT_EQ(bound, 19);
  // The entry must be the very function this program is linked with, which shows that the ordinal
  // leads to the right name.
  EXPECT_EQ(AldEntry<decltype(&ALD_LoadMedia)>(table, 11), &ALD_LoadMedia);
  EXPECT_EQ(AldEntry<decltype(&ALD_CleanDevice)>(table, 1), &ALD_CleanDevice);
  EXPECT_EQ(AldEntry<decltype(&MALD_SetLabel)>(table, 64), &MALD_SetLabel);
  EXPECT_EQ(table.entry[2], nullptr);  // ALD_Delete is not the controller's
  auto supported = AldEntry<decltype(&VLX_c_SupportedChangers)>(table, 40);
  EXPECT_STREQ(supported()[0].vendor, "ADIC");
  ALD_UnbindDriver(&table);
  EXPECT_EQ(table.library, nullptr);

  ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kDataMoverOrdinals, &table).ok());
  EXPECT_EQ(AldEntry<decltype(&MALD_InDevice)>(table, 61), &MALD_InDevice);
  ALD_UnbindDriver(&table);
}

TEST(ChangerDriverBinding, AMissingLibraryOrNameFails) {
  test::ScratchDir scratch;
  AldDriverTable table;
  Status status = ALD_BindDriver(scratch.path(), kDataMoverOrdinals, &table);
  // A library that is not there gives this code; one that is there but lacks a name gives 0x88007F
  // below.
  EXPECT_EQ(status.code(), 0x88007Eu);
  EXPECT_EQ(table.library, nullptr);
  // Never along the search path: the program's own directory has none.
  EXPECT_EQ(ALD_BindDriver("", kDataMoverOrdinals, &table).code(), 0x88007Eu);

  // A library of that name with ALD_CleanDevice (ordinal 1) only.
  status = ALD_BindDriver(ORV_INCOMPLETE_DRIVER_DIR, kJobControllerOrdinals, &table);
  EXPECT_EQ(status.code(), 0x88007Fu);
  EXPECT_EQ(table.library, nullptr);
  // Binding is all or nothing: ordinal 1 is among the controller's and does exist in this library,
  // yet its entry is null after the failure.
  for (void* entry : table.entry) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(ALD_BindDriver(ORV_INCOMPLETE_DRIVER_DIR, kDataMoverOrdinals, &table).code(),
            0x88007Fu);
  const uint16_t only_first[] = {1};
  // The same library binds when only ordinal 1 is asked for, so the failures above came from the
  // missing names.
  ASSERT_TRUE(ALD_BindDriver(ORV_INCOMPLETE_DRIVER_DIR, only_first, &table).ok());
  EXPECT_NE(table.entry[1], nullptr);
  ALD_UnbindDriver(&table);
}

}  // namespace
}  // namespace orv
