// The program's only window, in plain Win32: a button that runs the report
// over one folder, and a box that shows the name the run reported last.
#ifndef STRINGS_UI_WIN32_FORM1_H_
#define STRINGS_UI_WIN32_FORM1_H_

#include <windows.h>

#include <string>

namespace strings::win32 {

// The window class and caption of Form1; the controls are the stock
// "Button" and "Edit" classes, told apart by their control IDs.
inline constexpr char kForm1ClassName[] = "Form1";
inline constexpr char kForm1Caption[] = "Form1";
// Clear of IDOK and IDCANCEL, which the dialog keys send.
inline constexpr int kReportId = 100;
inline constexpr int kTxtFilesId = 101;
// The title of the dialog that asks where to save a report that cannot be
// made in its folder.
#define STRINGS_SAVE_DIALOG_TITLE "Save the report as"
inline constexpr char kSaveDialogTitle[] = STRINGS_SAVE_DIALOG_TITLE;

// The layout, in twips as designed: positions inside the client area.
struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};
inline constexpr int kClientWidthTwips = 4680;
inline constexpr int kClientHeightTwips = 3090;
inline constexpr TwipsRect kReportTwips{840, 720, 3015, 495};
inline constexpr TwipsRect kTxtFilesTwips{840, 1680, 3015, 375};

// Twips to pixels at dpi, rounded to the nearest pixel.
inline int TwipsToPixels(int twips, UINT dpi) { return MulDiv(twips, static_cast<int>(dpi), 1440); }

// A control's rectangle in pixels at dpi. Both edges are rounded, so that
// neighbouring controls never overlap or part by a pixel.
inline RECT PixelRect(const TwipsRect& twips, UINT dpi) {
  return RECT{TwipsToPixels(twips.left, dpi), TwipsToPixels(twips.top, dpi),
              TwipsToPixels(twips.left + twips.width, dpi),
              TwipsToPixels(twips.top + twips.height, dpi)};
}

// Registers Form1's window class. Returns false when the system refuses.
bool RegisterForm1(HINSTANCE instance);

// Creates Form1, not yet shown, at the system's default position with the
// designed client size at the DPI of the monitor it lands on. Its Report
// button runs the report over folder. Returns nullptr on failure.
HWND CreateForm1(HINSTANCE instance, const std::string& folder);

}  // namespace strings::win32

#endif  // STRINGS_UI_WIN32_FORM1_H_
