// Descriptions of candidates for the operator: identities, state, location,
// mark, slot and media-type texts, and the 166-byte prompt entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "changer/bind/driver_binding.h"
#include "database/messages/message_table.h"
#include "jobctl/media_candidate_list.h"
#include "jobctl/media_descriptions.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/monitor_prompts.h"
#include "service/channel_messages.h"
#include "service/monitor_server.h"
#include "service/transport_manager.h"
#include "tests/jobctl/media_fixture.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// The entry's bytes from position 22 on, as the message carries them.
Bytes Body(const PromptListItem& item) {
  // The first 22 bytes are the message's own header and are left out, since an entry built
  // directly need not agree there with one that was sent. The rest is read as raw memory, so a
  // changed field position or padding shows up as a difference.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&item);
  return Bytes(p + 22, p + sizeof item);
}

// An entry body written out field by field at its positions.
struct Entry {
  // Positions are those in the whole 166-byte message, hence the 22 taken off in each setter.
  // Bytes that a test does not set stay zero and are compared as zero.
  Bytes bytes = Bytes(166 - 22, 0);
  Entry& U8(size_t at, uint8_t v) {
    bytes[at - 22] = v;
    return *this;
  }
  Entry& U16(size_t at, uint16_t v) {
    // The low byte comes first, whatever the host's own order; index at - 21 is the position after
    // at.
    bytes[at - 22] = static_cast<uint8_t>(v);
    bytes[at - 21] = static_cast<uint8_t>(v >> 8);
    return *this;
  }
  Entry& U32(size_t at, uint32_t v) {
    // For example U32(32, 0x2D0041) writes 41 00 2D 00 to positions 32 to 35.
    for (int i = 0; i < 4; ++i) bytes[at - 22 + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  Entry& Text(size_t at, const std::string& text) {
    // The terminator is not copied, because the zero fill already ends the text. The text must fit
    // before position 166.
    std::memcpy(&bytes[at - 22], text.data(), text.size());
    return *this;
  }
};

using MediaDescriptions = test::MediaChangerTest;

TEST_F(MediaDescriptions, GoldenPromptEntriesOfATwoSidedChanger) {
  Build(platform::kVtlTwoSided);
  Insert(12, platform::kVtlBlank, "", "BAR00003");      // slot 3
  StoreLabel(12, 1, kAldBlankLabel, platform::kVtlLabelStored);
  Insert(13, platform::kVtlFormatted, "", "");          // slot 4: its label unreadable
  // The changer still holds an old text for this slot but marks it unreadable. LEFTOVER must
  // therefore appear nowhere: the candidate is tagged unknown instead.
  StoreLabel(13, 1, "LEFTOVER", platform::kVtlLabelStored | platform::kVtlLabelUnreadable);
  MediaCandidate blank = AtSlot(2, 1);
  EXPECT_STREQ(blank.identity.tag, kTagBlankLabel);
  // The flags are set by hand because the test checks how an entry is built from them, not how
  // they are worked out.
  blank.flags = kCandBlankLabel;
  MediaCandidate unknown = AtSlot(3, 1);
  EXPECT_EQ(unknown.element.label_read_failed, 1u);
  EXPECT_STREQ(unknown.identity.tag, kTagUnknown);
  unknown.flags = kCandNotCandidate;
  // The order of insertion decides the entries' numbers, 0 and 1, which the bodies below carry.
  ASSERT_TRUE(MUM_InsertCandidate(&manager_, blank).ok());
  ASSERT_TRUE(MUM_InsertCandidate(&manager_, unknown).ok());

  Entry first;
  // The zero fields are written out too, to show the full layout once; the second entry relies on
  // the zero fill. Text 126 is the location: slot 3, side A.
  first.U8(22, 0).U8(23, 0).U8(24, 0).U8(25, 1).U32(26, 0).U16(30, 0).U32(32, 0x2D0041)
      .U32(36, 0x2D0046).U32(40, 0).U32(44, 0).Text(48, "{Blank}").Text(93, "BAR00003")
      .Text(126, "3A");
  EXPECT_EQ(Body(Item(0)), first.bytes);

  Entry second;
  // This medium has no bar code, so position 93 stays zero, and its other state text follows from
  // the other flag.
  second.U8(22, 1).U8(25, 1).U32(26, 1).U32(32, 0x2D0043).U32(36, 0x2D0046)
      .Text(48, "{Unknown}").Text(126, "4A");
  EXPECT_EQ(Body(Item(1)), second.bytes);

  // The other side of slot 3.
  MediaCandidate side_b = AtSlot(2, 0);
  // Side 1 is written as A and side 0 as B, so the same slot read with side 0 gives 3B.
  char text[64];
  MUM_LocationText(side_b, text, sizeof text);
  EXPECT_STREQ(text, "Slot 3B");
}

// The monitor server's prompt callbacks: show sends the manager's listed
// candidates between the prompt's header and trailer, end closes it.
TEST_F(MediaDescriptions, AttachedCallbacksSendTheCandidatesAsAMediaPrompt) {
  Build(platform::kVtlTwoSided);
  Insert(12, platform::kVtlBlank, "", "BAR00003");
  StoreLabel(12, 1, kAldBlankLabel, platform::kVtlLabelStored);
  MediaCandidate blank = AtSlot(2, 1);
  blank.flags = kCandBlankLabel;
  ASSERT_TRUE(MUM_InsertCandidate(&manager_, blank).ok());
  // The second candidate is the other side of the same medium, so the prompt has to carry two
  // entries for one slot.
  ASSERT_TRUE(MUM_InsertCandidate(&manager_, AtSlot(2, 0)).ok());

  // The variable is set before the listener is made and removed at the end, so that later tests in
  // the process do not inherit it.
  setenv("ORV_PROTOCOLS", "TCP/IP", 1);
  TransportManager* listener = NETIPC_New();
  ASSERT_TRUE(NETIPC_ListenAll(listener, 1).ok());
  JobMonitorServer* server = MON_NewServer(listener, nullptr);
  ASSERT_TRUE(MON_StartServer(server).ok());
  // The callbacks are put into the manager without being handed the server, so a started server
  // must exist by now.
  MON_AttachPromptCallbacks(&manager_);
  ASSERT_NE(manager_.prompt_show, nullptr);
  manager_.prompt_show(&manager_);
  std::vector<uint32_t> types;
  for (const KeptRecord& record : server->prompt_list) types.push_back(MSG_Type(record.data()));
  // One header (203), one entry (204) for each of the two candidates, and the trailer (205).
  EXPECT_EQ(types, (std::vector<uint32_t>{203, 204, 204, 205}));
  EXPECT_EQ(server->prompt_list[0][26], manager_.changer_present != 0 ? 1 : 0);
  // The kept record is viewed as a prompt entry and must equal the one built directly from the
  // list, apart from the header that Body skips.
  EXPECT_EQ(Body(*reinterpret_cast<const PromptListItem*>(server->prompt_list[1].data())),
            Body(Item(0)));
  // The prompt stays pending until prompt_end, so a monitor can still be told of it.
  EXPECT_EQ(server->prompt_pending, 1u);
  manager_.prompt_end();
  EXPECT_EQ(server->prompt_pending, 0u);
  // The server was built on the listener, so it goes first.
  MON_DeleteServer(server);
  NETIPC_Delete(listener);
  unsetenv("ORV_PROTOCOLS");
}

TEST_F(MediaDescriptions, LocationsOfDrivesSlotsAndTheMailSlot) {
  Build(platform::kVtlTwoSided);
  MediaCandidate in_drive{};
  // Any non-null address will do, as the text comes from drive_name and the device itself is not
  // consulted.
  in_drive.drive = reinterpret_cast<MediaDevice*>(1);
  std::strcpy(in_drive.drive_name, "DA");
  in_drive.changer = ald_;
  // The candidate has an element as well as a drive; the drive's name wins over a slot text.
  in_drive.has_element = 1;
  in_drive.element.changer = ald_->changer;
  in_drive.element.element = 1;
  in_drive.element.side = 0;
  char text[64];
  MUM_LocationText(in_drive, text, sizeof text);
  // Side 0 is marked by angle brackets and side 1 by two trailing blanks. With the name padded to
  // eight characters both texts are ten long, so lists stay aligned.
  EXPECT_STREQ(text, "<DA      >");
  in_drive.element.side = 1;
  MUM_LocationText(in_drive, text, sizeof text);
  EXPECT_STREQ(text, "DA        ");

  MediaCandidate mail{};
  mail.changer = ald_;
  mail.has_element = 1;
  mail.element.changer = ald_->changer;
  mail.element.element = 0;
  MUM_LocationText(mail, text, sizeof text);
  EXPECT_STREQ(text, "Mail slot");
  StatusCode id = 0;
  // For the mail slot the field version hands back a message number and leaves the text empty, so
  // the words can be looked up by whoever shows them.
  MUM_LocationField(&manager_, mail, text, sizeof text, &id);
  EXPECT_EQ(id, kMumPlaceMailSlot);
  EXPECT_STREQ(text, "");

  // With neither drive nor element there is no location to tell, and the text is empty rather than
  // an error.
  MediaCandidate nowhere{};
  MUM_LocationText(nowhere, text, sizeof text);
  EXPECT_STREQ(text, "");
}

using CandidateTexts = test::DbTest;

TEST_F(CandidateTexts, StatesMediaTypesAndPlaceholders) {
  // Several flags yield one state. A missing drive outweighs a blank label, and a refusal has its
  // own state only while it stands alone: joined with a missing drive it becomes not usable.
  struct {
    uint32_t flags;
    StatusCode state;
  } states[] = {
      {0, kMumStateReady},
      {kCandBlankLabel, kMumStateReady},
      {kCandLittleSpace, kMumStateUsable},
      {kCandNoDrive, kMumStateNoDrive},
      {kCandNoDrive | kCandBlankLabel, kMumStateNoDrive},
      {kCandRefused, kMumStateRefused},
      {kCandRefused | kCandNoDrive, kMumStateNotUsable},
      {kCandFull, kMumStateNotUsable},
  };
  for (const auto& s : states) {
    MediaCandidate c{};
    c.flags = s.flags;
    EXPECT_EQ(MUM_CandidateStateId(c), s.state) << std::hex << s.flags;
  }
  MessageTable* table = RSC_NewTable(test::SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
  // Type texts are looked up in the current message table, so it has to be set before the first
  // text is asked for.
  RSC_SetCurrent(table);
  MediaCandidate c{};
  char text[64];
  MUM_MediaTypeText(c, text, sizeof text);
  EXPECT_STREQ(text, "Unknown");
  // A type without a text falls back to its number in decimal: 0x7FF0 is 32752.
  c.media_type = 0x7FF0;  // no text
  MUM_MediaTypeText(c, text, sizeof text);
  EXPECT_STREQ(text, "Unknown(ID = 32752)");
  // A placeholder for a named medium has no name yet and shows (any) instead; for a blank label
  // the tag says enough.
  c.placeholder = 1;
  std::memcpy(c.identity.tag, kTagNamed, 7);
  MUM_CandidateText(c, text, sizeof text);
  EXPECT_STREQ(text, "{Named}(any)");
  std::memcpy(c.identity.tag, kTagBlankLabel, 7);
  MUM_CandidateText(c, text, sizeof text);
  EXPECT_STREQ(text, "{Blank}");
  // The table is withdrawn as the current one before it is deleted, so no lookup can reach freed
  // memory.
  RSC_SetCurrent(nullptr);
  RSC_DeleteTable(table);
}

// For blank and cleaning media the tag alone decides, since their names tell nothing apart.
// Otherwise the tag must agree exactly and the name may differ in case.
TEST_F(CandidateTexts, SameIdentity) {
  auto id = [](const char* tag, const char* name) {
    MediaIdentity i{};
    std::memcpy(i.tag, tag, 7);
    std::strncpy(i.name, name, sizeof i.name - 1);
    return i;
  };
  EXPECT_TRUE(MUM_SameIdentity(id("{SIDBL}", "A"), id("{SIDBL}", "B")));
  EXPECT_TRUE(MUM_SameIdentity(id("{CLEAN}", ""), id("{CLEAN}", "X")));
  EXPECT_TRUE(MUM_SameIdentity(id("{SIDNA}", "Monday"), id("{SIDNA}", "MONDAY")));
  EXPECT_FALSE(MUM_SameIdentity(id("{SIDNA}", "Monday"), id("{SIDDP}", "Monday")));
  EXPECT_FALSE(MUM_SameIdentity(id("{SIDNA}", "Monday"), id("{SIDNA}", "Tuesday")));
}

}  // namespace
}  // namespace orv
