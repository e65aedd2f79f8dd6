// The network user-interface library: the computer browser that the
// administration program loads by name from its own directory.
//
// The browser is a small modal window listing the servers of the network
// (the browsing stand-in's tree, see platform/network_browse.h); the one
// chosen is returned as "\\NAME". A script may name the pick beforehand in
// $ORV_BROWSE_COMPUTER: then no window shows and the pick must be a server
// of the network.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii_name.h"
#include "platform/env_var.h"
#include "platform/network_browse.h"

namespace {

constexpr uint32_t kErrorBadNetPath = 53;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorCancelled = 1223;
constexpr size_t kPortion = 64;

// Searches the network below `parent` for the server "\\NAME".
bool FindServer(const orv::platform::NetResource* parent, const std::string& wanted, int depth,
                std::string* found) {
  if (depth > 8) return false;
  orv::platform::NetEnumeration* enumeration = nullptr;
  if (orv::platform::OpenNetEnumeration(parent, &enumeration) != 0) return false;
  bool hit = false;
  std::vector<orv::platform::NetResource> portion;
  while (!hit && orv::platform::ReadNetEnumeration(enumeration, kPortion, &portion) == 0) {
    for (const orv::platform::NetResource& resource : portion) {
      if (resource.display_type == orv::platform::kDisplayServer && orv::platform::AsciiSameName(resource.remote_name, wanted)) {
        *found = resource.remote_name;
        hit = true;
        break;
      }
      if (resource.display_type != orv::platform::kDisplayServer &&
          (resource.usage & orv::platform::kUsageContainer) != 0 &&
          FindServer(&resource, wanted, depth + 1, found)) {
        hit = true;
        break;
      }
    }
  }
  orv::platform::CloseNetEnumeration(enumeration);
  return hit;
}

// Every server of the network below `parent`, in the order met.
void ListServers(const orv::platform::NetResource* parent, int depth, std::vector<std::string>* servers) {
  if (depth > 8) return;
  orv::platform::NetEnumeration* enumeration = nullptr;
  if (orv::platform::OpenNetEnumeration(parent, &enumeration) != 0) return;
  std::vector<orv::platform::NetResource> portion;
  while (orv::platform::ReadNetEnumeration(enumeration, kPortion, &portion) == 0) {
    for (const orv::platform::NetResource& resource : portion) {
      if (resource.display_type == orv::platform::kDisplayServer) {
        if (std::find(servers->begin(), servers->end(), resource.remote_name) == servers->end()) {
          servers->push_back(resource.remote_name);
        }
      } else if ((resource.usage & orv::platform::kUsageContainer) != 0) {
        ListServers(&resource, depth + 1, servers);
      }
    }
  }
  orv::platform::CloseNetEnumeration(enumeration);
}

// The browser window: the network's computers, one to choose. 0 with the
// chosen "\\NAME" in *found, or the cancelled error.
uint32_t ChooseComputer(std::string* found) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return kErrorCancelled;
  std::vector<std::string> servers;
  ListServers(nullptr, 0, &servers);
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName("orv_computer_browser");
  dialog.setWindowTitle("Select Computer");
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(servers.empty() ? "No computer was found in the network." : "&Computers of the network:",
                           &dialog);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* list = new QListWidget(&dialog);
  label->setBuddy(list);
  for (const std::string& server : servers) {
    list->addItem(QString::fromLatin1(server.c_str() + (server.rfind("\\\\", 0) == 0 ? 2 : 0)));
  }
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  QObject::connect(list, &QListWidget::currentRowChanged, ok, [ok](int row) { ok->setEnabled(row >= 0); });
  QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (!servers.empty()) list->setCurrentRow(0);
  list->setFocus();
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return kErrorCancelled;
  *found = servers[size_t(list->currentRow())];
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t OrvBrowseComputer(void* owner, char* buffer,
                                                                             uint32_t size, uint32_t flags) {
  const auto pick = orv::platform::GetEnvironment("ORV_BROWSE_COMPUTER");
  std::string found;
  if (!pick || pick->empty()) {
    if (const uint32_t error = ChooseComputer(&found); error != 0) return error;
  } else {
    std::string name = *pick;
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (!FindServer(nullptr, "\\\\" + name, 0, &found)) return kErrorBadNetPath;
  }
  if (buffer == nullptr || found.size() + 1 > size) return kErrorInsufficientBuffer;
  std::memcpy(buffer, found.c_str(), found.size() + 1);
  return 0;
}
