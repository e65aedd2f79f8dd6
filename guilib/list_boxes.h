// List boxes of the dialogs and pages: one that selects items by typing the
// beginning of their text, and one that adds Insert and Delete as commands
// to add and remove entries.
#pragma once

#include <string>

#include "platform/gui/list_box.h"

namespace orv {

class CTypeAheadListBox : public gui::CListBox {
 public:
  const std::string& prefix() const { return prefix_; }

 protected:
  void OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags);
  void OnKeyDown(gui::UINT key, gui::UINT repeat, gui::UINT flags);
  bool OwnerDrawn() const {
    return (GetStyle() & (gui::LBS_OWNERDRAWFIXED | gui::LBS_OWNERDRAWVARIABLE)) != 0;
  }

 private:
  std::string prefix_;
  int found_ = 0;
  DECLARE_MESSAGE_MAP()
};

class CAddRemoveListBox : public CTypeAheadListBox {
 public:
  // Hooks of the derived lists; nothing here.
  virtual void AddEntry() {}
  virtual void RemoveEntry() {}

 protected:
  void OnKeyDown(gui::UINT key, gui::UINT repeat, gui::UINT flags);

 private:
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
