// The font and print dialogs. Each runs the test hook first when one is set
// (message_box.h: caption "Font" or "Print", with the dialog's fields to
// fill); otherwise Qt's own dialog asks the user.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/gdi.h"
#include "platform/gui/printer_dc.h"

namespace orv::gui {

// Font dialog flags.
inline constexpr uint32_t CF_SCREENFONTS = 0x00000001;
inline constexpr uint32_t CF_PRINTERFONTS = 0x00000002;
inline constexpr uint32_t CF_BOTH = CF_SCREENFONTS | CF_PRINTERFONTS;
inline constexpr uint32_t CF_INITTOLOGFONTSTRUCT = 0x00000040;
inline constexpr uint32_t CF_EFFECTS = 0x00000100;

struct CHOOSEFONT {
  LOGFONT* lpLogFont = nullptr;  // in: the font shown first; out: the choice
  int iPointSize = 0;            // out: tenths of a point
  uint32_t Flags = CF_SCREENFONTS;
  COLORREF rgbColors = 0;
};
// TRUE when the user chose a font (OK).
BOOL ChooseFont(CHOOSEFONT* choose);

class CFontDialog {
 public:
  explicit CFontDialog(const LOGFONT* initial = nullptr, uint32_t flags = CF_EFFECTS | CF_SCREENFONTS,
                       CDC* printer = nullptr, CWnd* parent = nullptr);
  // IDOK or IDCANCEL.
  int DoModal();
  void GetCurrentFont(LOGFONT* font) const { *font = m_lf; }
  std::string GetFaceName() const { return m_lf.lfFaceName; }
  int GetSize() const { return m_cf.iPointSize; }
  int GetWeight() const { return m_lf.lfWeight; }
  BOOL IsBold() const { return m_lf.lfWeight >= FW_BOLD; }

  LOGFONT m_lf{};
  CHOOSEFONT m_cf;
};

// Print dialog flags.
inline constexpr uint32_t PD_ALLPAGES = 0x00000000;
inline constexpr uint32_t PD_SELECTION = 0x00000001;
inline constexpr uint32_t PD_PAGENUMS = 0x00000002;
inline constexpr uint32_t PD_NOSELECTION = 0x00000004;
inline constexpr uint32_t PD_NOPAGENUMS = 0x00000008;
inline constexpr uint32_t PD_PRINTTOFILE = 0x00000020;
inline constexpr uint32_t PD_RETURNDC = 0x00000100;

struct PRINTDLG {
  uint32_t Flags = PD_ALLPAGES;
  uint16_t nFromPage = 0;
  uint16_t nToPage = 0;
  uint16_t nMinPage = 1;
  uint16_t nMaxPage = 0xFFFF;
  uint16_t nCopies = 1;
  // The chosen printer: a printer Qt knows by name, or, when empty (or
  // with PD_PRINTTOFILE), the PDF file `output_file`.
  std::string printer;
  std::string output_file;
};
// TRUE when the user chose to print (OK).
BOOL PrintDlg(PRINTDLG* print);

class CPrintDialog {
 public:
  explicit CPrintDialog(BOOL print_setup, uint32_t flags = PD_ALLPAGES, CWnd* parent = nullptr);
  int DoModal();
  int GetFromPage() const;
  int GetToPage() const;
  BOOL PrintAll() const { return (m_pd.Flags & (PD_PAGENUMS | PD_SELECTION)) == 0; }
  BOOL PrintRange() const { return (m_pd.Flags & PD_PAGENUMS) != 0; }
  std::string GetDeviceName() const { return m_pd.printer.empty() ? m_pd.output_file : m_pd.printer; }
  // The context of the chosen printer; null when it cannot be made.
  std::unique_ptr<CPrinterDC> CreatePrinterDC() const;

  PRINTDLG m_pd;
};

// What a report's page loop works with.
struct CPrintInfo {
  CPrintInfo();
  std::unique_ptr<CPrintDialog> m_pPD;
  BOOL m_bContinuePrinting = TRUE;
  UINT m_nCurPage = 0;
  RECT m_rectDraw{};
  UINT GetMinPage() const { return m_pPD->m_pd.nMinPage; }
  UINT GetMaxPage() const { return m_pPD->m_pd.nMaxPage; }
  void SetMinPage(UINT page) { m_pPD->m_pd.nMinPage = uint16_t(page); }
  void SetMaxPage(UINT page) { m_pPD->m_pd.nMaxPage = uint16_t(page); }
  UINT GetFromPage() const { return UINT(m_pPD->GetFromPage()); }
  UINT GetToPage() const { return UINT(m_pPD->GetToPage()); }
};

}  // namespace orv::gui
