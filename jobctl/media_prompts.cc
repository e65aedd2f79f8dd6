#include "jobctl/media_prompts.h"

#include <cstring>
#include <string>

#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_changer_ops.h"
#include "jobctl/media_descriptions.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_selector.h"
#include "platform/clock.h"
#include "runtime/dyn_array.h"
#include "service/job_status_display.h"
#include "service/reporter.h"

namespace orv {

namespace {

constexpr StatusCode kMumPutMediumToRead = MakeStatusCode(kModuleMum, 4);
constexpr StatusCode kMumNoUsableMedium = MakeStatusCode(kModuleMum, 43);
constexpr StatusCode kMumChangerFailed = MakeStatusCode(kModuleMum, 71);
constexpr StatusCode kAnswersNotQualified = MakeStatusCode(kModuleMum, 83);
constexpr uint16_t kRestoreAny = 0x1201;
constexpr uint32_t kPollMs = 100;
constexpr uint16_t kAnswerUse = 4;

uint16_t Ask(StatusObject* question, StatusCode answers) {
  StatusReporter* reporter = STATUS_GetReporter();
  return reporter != nullptr ? EHMGR_Report(reporter, question, answers) : 0;
}

bool Located(const MediaCandidate& c) { return MUM_InDrive(c) || MUM_InChanger(c); }

// Before the operator is asked: an attempt made while the job waited for
// other jobs holds its steps back from the monitors; a question is no
// passing step, so the monitors get the line as it is now.
void ShowBeforeAsking(MediaManager* manager) {
  if (manager->display != nullptr) SPUI_ResumePublishing(manager->display, true);
}

// Asks the reporter's question; its answer becomes the state: 1 stops the
// job (AP-6), 0 and 3 mean no medium can be had (MUM-84), both with the
// question's statuses; any other answer drops them.
Status AnswerQuestion(Status question, StatusCode answers, uint32_t* state) {
  const uint16_t answer = Ask(question.get(), answers);
  if (answer == 1 || answer == 0 || answer == 3) {
    *state = answer == 1 ? 1 : kStateNoMedium;
    STATUS_Append(question.get(),
                  STATUS_New(answer == 1 ? kApOperatorStopped : kMumNoMedium, nullptr, ""));
    return question;
  }
  *state = answer;
  return Status();
}

bool Attended(const MediaManager* manager) {
  return MUM_OperatorPresent(manager) && manager->prompt_show != nullptr &&
         manager->prompt_poll != nullptr;
}

// The check before the prompt, with the place of a candidate it searched.
Status PrePromptCheckAt(MediaManager* manager, MediaCandidate* candidate, uint32_t* settled,
                        uint32_t* place) {
  *settled = 0;
  Status question;
  StatusCode answers = 0;
  if (candidate->identity.tag[0] == '\0') {
    if (!MUM_BestCleanCandidate(manager, candidate, place)) {
      *candidate = MediaCandidate{};
      question = STATUS_New(manager->operation_override == kRestoreAny ? kMumPutMediumToRead
                                                                        : kMumNoUsableMedium,
                            nullptr, "");
      answers = kAnswersNotQualified;
    } else if (MUM_OperatorPresent(manager) &&
               (manager->single_drive == 0 || manager->changer_present != 0)) {
      return Status();  // the caller shows the prompt
    } else {
      question = MUM_CandidateQuestion(*candidate, &answers);
    }
  } else if (MUM_IsQualified(candidate->flags) && Located(*candidate) &&
             MUM_IsClean(candidate->flags)) {
    *settled = 1;
    return Status();
  } else {
    question = MUM_CandidateQuestion(*candidate, &answers);
  }
  if (!question) {  // nothing speaks against it
    *settled = 1;
    return Status();
  }
  const uint16_t answer = Ask(question.get(), answers);
  question.reset();
  if (answer == 0 || answer == 1) return STATUS_New(kApOperatorStopped, nullptr, "");
  if (answer == 3) return STATUS_New(kMumNoMedium, nullptr, "");
  if (answer == kAnswerUse) *settled = 1;
  return Status();
}

void EndPrompt(MediaManager* manager) {
  if (manager->prompt_end != nullptr) manager->prompt_end();
}

void SetAnswer(MediaManager* manager, Status status) {
  STATUS_Free(manager->prompt.answer);
  manager->prompt.answer = status.release();
}

// The candidate at the answered place for a changer key; a failure is
// reported (MUM-71) and leaves the prompt open.
bool ChangerKeyCandidate(MediaManager* manager, uint32_t place, bool past_end_empty,
                         MediaCandidate* candidate) {
  *candidate = MediaCandidate{};
  const uint32_t count = manager->candidates != nullptr ? manager->candidates->count : 0;
  if (past_end_empty && place >= count) return true;
  Status read = manager->candidates != nullptr ? CL_Get(manager->candidates, place, candidate)
                                               : STATUS_New(kClOutOfRange, nullptr, "");
  if (!read) return true;
  STATUS_Append(read.get(), STATUS_New(kMumChangerFailed, nullptr, ""));
  EH_ReportStatus(STATUS_GetReporter(), std::move(read));
  return false;
}

// A medium in another job's drive as the job's status names it: its text
// and the drive. A blank goes by its class alone: the label it would get
// from this job is not the one that job may give it.
std::string AwaitedMediumText(const MediaCandidate& held) {
  char text[kCandidateTextSize];
  if (std::strncmp(held.identity.tag, kTagBlankLabel, kMediaTagSize - 1) == 0) {
    MUM_TagText(held.identity.tag, text, sizeof text);
  } else {
    MUM_CandidateText(held, text, sizeof text);
  }
  const std::string drive(held.drive_name, strnlen(held.drive_name, sizeof held.drive_name));
  return drive.empty() ? text : std::string(text) + " in " + drive;
}

}  // namespace

Status MUM_AskForMedium(MediaManager* manager, uint32_t* state) {
  if (manager->candidates == nullptr || manager->candidates->count == 0) {
    return STATUS_New(kClOutOfRange, nullptr, "");
  }
  MediaCandidate head{};
  Status status = CL_Get(manager->candidates, 0, &head);
  if (status) return status;
  status = MUM_CheckDrivesFor(manager, head);
  if (status) {
    *state = kStateNoMedium;
    return status;
  }
  // The medium the job may write is in another job's drive: the job waits
  // for it as it waits for a drive (MUM-86), attended or not, and says which.
  if (MediaCandidate held{}; MUM_MediumHeldElsewhere(manager, &held)) {
    manager->awaited_medium = AwaitedMediumText(held);
    *state = kStateNoMedium;
    return STATUS_New(kMumNoDriveReserved, nullptr, "");
  }
  if (Attended(manager)) {
    *state = kStateAsk;
    return Status();
  }
  // No medium the job may write is to be had: that is said first, then what
  // the best of them lacks.
  StatusCode answers = 0;
  Status question = STATUS_New(kMumNoUsableMedium, nullptr, "");
  STATUS_Chain(&question, MUM_CandidateQuestion(head, &answers));
  ShowBeforeAsking(manager);
  return AnswerQuestion(std::move(question), answers, state);
}

Status MUM_AskForCandidate(MediaManager* manager, const MediaCandidate& candidate,
                           uint32_t* state) {
  *state = kStateUse;
  StatusCode answers = 0;
  Status question = MUM_CandidateQuestion(candidate, &answers);
  if (!question) return Status();
  if (Attended(manager)) {
    *state = kStateAsk;
    return Status();
  }
  ShowBeforeAsking(manager);
  return AnswerQuestion(std::move(question), answers, state);
}

Status MUM_CheckCandidate(MediaManager* manager, const MediaCandidate& candidate,
                          uint32_t* state) {
  Status status = MUM_AskForCandidate(manager, candidate, state);
  if (!status && *state == kStateAsk &&
      (candidate.flags | manager->accepted_flags) == manager->accepted_flags) {
    *state = kStateUse;
  }
  return status;
}

Status MUM_PrePromptCheck(MediaManager* manager, MediaCandidate* candidate, uint32_t* settled) {
  uint32_t place = 0;
  return PrePromptCheckAt(manager, candidate, settled, &place);
}

bool MUM_HandleAnswer(MediaManager* manager, uint32_t place, uint16_t key) {
  MediaPromptState& prompt = manager->prompt;
  switch (key) {
    case kKeyEnter: {
      MediaCandidate chosen{};
      Status read = manager->candidates != nullptr
                        ? CL_Get(manager->candidates, place, &chosen)
                        : STATUS_New(kClOutOfRange, nullptr, "");
      EndPrompt(manager);
      if (read) {
        SetAnswer(manager, std::move(read));
        return true;
      }
      uint32_t settled = 0;
      Status check = PrePromptCheckAt(manager, &chosen, &settled, &place);
      if (!check && settled == 0) {
        // Not this one: the prompt stays open.
        if (manager->prompt_show != nullptr) manager->prompt_show(manager);
        return true;
      }
      if (prompt.chosen != nullptr) *prompt.chosen = chosen;
      prompt.place = place;
      SetAnswer(manager, std::move(check));
      prompt.done = settled;
      return true;
    }
    case kKeyEscape:
      EndPrompt(manager);
      SetAnswer(manager, STATUS_New(kApOperatorStopped, nullptr, ""));
      prompt.done = 1;
      return true;
    case 'S':
    case 's':
      EndPrompt(manager);
      prompt.done = 1;
      return true;
    case 'C':
    case 'c':
    case 'I':
    case 'i': {
      MediaCandidate c{};
      if (manager->changer_present == 0 || !ChangerKeyCandidate(manager, place, true, &c)) {
        return true;
      }
      EndPrompt(manager);
      MUM_ChangerAction(manager, &c, static_cast<char>(key));
      prompt.done = 1;
      return true;
    }
    case 'E':
    case 'e':
    case 'L':
    case 'l':
    case 'U':
    case 'u': {
      MediaCandidate c{};
      if (manager->changer_present == 0 || !ChangerKeyCandidate(manager, place, false, &c) ||
          !MUM_InChanger(c)) {
        return true;
      }
      EndPrompt(manager);
      MUM_ChangerAction(manager, &c, static_cast<char>(key));
      prompt.done = 1;
      return true;
    }
    default:
      return false;
  }
}

Status MUM_PromptOperator(MediaManager* manager, MediaCandidate* candidate) {
  *candidate = MediaCandidate{};
  uint32_t place = 0;
  if (!MUM_BestCleanCandidate(manager, candidate, &place)) *candidate = MediaCandidate{};
  uint32_t settled = 0;
  Status status = PrePromptCheckAt(manager, candidate, &settled, &place);
  if (status) return status;
  if (settled != 0) {
    manager->prompt.place = place;
    return Status();
  }
  if (!Attended(manager)) return STATUS_New(kMumNoMedium, nullptr, "");
  MediaPromptState& prompt = manager->prompt;
  SetAnswer(manager, Status());
  prompt.done = 0;
  *candidate = MediaCandidate{};
  prompt.chosen = candidate;
  ShowBeforeAsking(manager);
  manager->prompt_show(manager);
  while (prompt.answer == nullptr && prompt.done == 0) {
    uint32_t answered = 0, keyed = 0, key = 0;
    uint16_t answer = 0;
    manager->prompt_poll(&answered, &answer, &keyed, &key);
    if (manager->display != nullptr) {
      if (Status cancel = SPUI_CheckCancel(manager->display)) {
        EndPrompt(manager);
        SetAnswer(manager, std::move(cancel));
        break;
      }
    }
    if ((answered != 0 || keyed != 0) &&
        MUM_HandleAnswer(manager, answer, answered != 0 ? kKeyEnter : static_cast<uint16_t>(key))) {
      continue;
    }
    platform::CurrentClock().SleepMillis(kPollMs);
  }
  prompt.chosen = nullptr;
  Status answer_status(prompt.answer);
  prompt.answer = nullptr;
  return answer_status;
}

Status MUM_PromptStep(MediaManager* manager, MediaCandidate* candidate, uint32_t* place,
                      uint32_t* state) {
  *state = kStateTryAgain;
  MediaCandidate answer{};
  Status status = MUM_PromptOperator(manager, &answer);
  if (status) return status;
  if (Located(answer)) {
    *candidate = answer;
    *place = manager->prompt.place;
    *state = kStateUse;
    return Status();
  }
  status = manager->ops->prepare_drives(manager);
  if (!status) status = manager->ops->refresh_drives(manager);
  if (status || answer.identity.tag[0] == '\0') return status;
  // The operator has put the answered medium somewhere: found by its
  // identity among the located candidates.
  answer.present = 0;
  for (uint32_t i = 0; i < manager->candidates->count; ++i) {
    MediaCandidate c{};
    if (!CL_Get(manager->candidates, i, &c).ok() || !Located(c)) continue;
    if (MUM_IdentityMatches(answer, c.identity)) {
      *candidate = c;
      *place = i;
      *state = kStateUse;
      break;
    }
  }
  return Status();
}

}  // namespace orv
