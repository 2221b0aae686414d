// The program's only window: a button that runs the report over one folder,
// and a box that shows the name the run reported last.
#ifndef STRINGS_UI_QT_FORM1_H_
#define STRINGS_UI_QT_FORM1_H_

#include <QString>
#include <QWidget>
#include <string>

#include "report/run.h"

class QCloseEvent;
class QLineEdit;
class QPushButton;

namespace strings {

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Every run works on folder, named as the user gave it: relative names are
  // taken from the working directory at the time of the run.
  explicit Form1(std::string folder = ".", QWidget* parent = nullptr);

 protected:
  // During a run the window stays open; it closes once the run returns.
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs the report on this thread, then says in a modal box how it ended.
  // When the report cannot be made at all, offers to save it elsewhere and
  // runs it again into the file the user chooses, as often as the user asks.
  // While the run goes on the window takes no input, but it paints and
  // answers the window system once a frame.
  void RunReportClicked();
  enum class RunEnd {
    kDone,
    kFailed,         // the user was told why
    kSaveElsewhere,  // the report could not be made, and the user wants it elsewhere
    kClosed,         // the window was asked to close during the run; nothing was shown
  };
  // Runs the report into destination, named reportName in messages, showing
  // names in TxtFiles; on failure says why in a modal box.
  RunEnd RunInto(const ReportDestination& destination, const QString& reportName);
  // Asks for a file to save the report in, starting from startPath. Returns
  // an empty string when the user cancels.
  QString AskWhereToSave(const QString& startPath);

  const std::string folder_;
  QPushButton* report_;
  // Never cleared by the program: it keeps the last name of the last run.
  QLineEdit* txtFiles_;
  bool running_ = false;
  bool closeRequested_ = false;
};

}  // namespace strings

#endif  // STRINGS_UI_QT_FORM1_H_
