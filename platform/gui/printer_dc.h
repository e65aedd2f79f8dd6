// The printer context: pages drawn through Qt's print support into a PDF
// file, or to a printer Qt finds by name.
//
// The context also keeps a list of every piece of text it drew (the text,
// where, on which page, in which font), so what a report printed can be
// read back without reading the PDF.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/dc.h"

class QPrinter;

namespace orv::gui {

inline constexpr int SP_ERROR = -1;

struct DOCINFO {
  const char* lpszDocName = nullptr;
  const char* lpszOutput = nullptr;  // a PDF file instead of the context's own output
};

// One piece of text the printer context drew.
struct PrintRecord {
  std::string text;
  int x = 0;
  int y = 0;
  int page = 0;  // 1 for the first page of the document
  std::string face;
  int height = 0;  // the font's LOGFONT height
  int weight = 0;
  bool italic = false;
  bool underline = false;
  int escapement = 0;
};

class CPrinterDC : public CDC {
 public:
  CPrinterDC();
  ~CPrinterDC() override;

  // Prints into the PDF file `path` (A4, 300 dots per inch).
  BOOL CreatePdf(const std::string& path);
  // Prints on the printer Qt knows by `name`; FALSE when there is none.
  BOOL CreatePrinter(const std::string& name);

  // A positive number when the document started; SP_ERROR when the output
  // cannot be opened.
  int StartDoc(const DOCINFO* info);
  virtual int StartPage();
  virtual int EndPage();
  int EndDoc();
  // Ends the document without keeping it: a PDF file is removed.
  int AbortDoc();

  const std::vector<PrintRecord>& records() const { return records_; }
  int pages() const { return page_; }
  const std::string& output_path() const { return output_; }

 protected:
  void OnTextDrawn(int x, int y, std::string_view text) override;

 private:
  std::unique_ptr<QPrinter> printer_;
  std::string output_;
  bool in_doc_ = false;
  bool in_page_ = false;
  int page_ = 0;
  std::vector<PrintRecord> records_;
};

}  // namespace orv::gui
