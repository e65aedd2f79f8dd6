// The configuration documents a started administration program has open.
#pragma once

#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "platform/gui/document.h"

namespace orv::test {

inline std::vector<CConfigDocument*> OpenDocuments(const CAdminApp& app) {
  std::vector<CConfigDocument*> documents;
  gui::CMultiDocTemplate* doc_template = app.GetDocTemplate();
  gui::POSITION position = doc_template->GetFirstDocPosition();
  while (position != 0) documents.push_back(dynamic_cast<CConfigDocument*>(doc_template->GetNextDoc(position)));
  return documents;
}

}  // namespace orv::test
