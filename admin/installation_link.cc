#include "admin/installation_link.h"

namespace orv {

CInstallationLink::CInstallationLink() : job_queue_(JOBQ_New()) {}
CInstallationLink::~CInstallationLink() { JOBQ_Delete(job_queue_); }
Status CInstallationLink::Open() { return 0; }
Status CInstallationLink::Close() { return 0; }
Status CInstallationLink::NotifySaved() { return 0; }
Status CInstallationLink::Connect() { return 0; }
Status CInstallationLink::Disconnect() { return 0; }

}  // namespace orv
