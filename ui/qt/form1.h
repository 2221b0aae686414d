// The program's only window: a button that runs the report over one folder,
// and a box that shows the name the run reported last.
#ifndef STRINGS_UI_QT_FORM1_H_
#define STRINGS_UI_QT_FORM1_H_

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "ui/shared/report_click.h"

class QCloseEvent;
class QLineEdit;
class QPushButton;

namespace strings {

// It draws and asks; what a click runs and says is ReportClick's.
class Form1 : public QWidget, private ReportWindow {
  Q_OBJECT

 public:
  // Every run works on folder, named as the user gave it: relative names are
  // taken from the working directory at the time of the run.
  explicit Form1(std::string folder = ".", QWidget* parent = nullptr);

 protected:
  // During a click the request stops the run (ReportClick::RequestClose);
  // the window closes once the run has returned.
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs the report on this thread (ReportClick::Run). While the run goes on
  // the window drops the user's input, but it paints and answers the window
  // system once a frame, a close request among it.
  void RunReportClicked();

  // ReportWindow. Names and texts are shown as the system decodes file
  // names (QFile::decodeName): bytes that do not decode show as U+FFFD.
  void ShowName(std::string_view name) override;
  void AnswerDesktop() override;
  bool ShowOutcome(const RunOutcome& outcome) override;
  std::optional<SaveChoice> AskWhereToSave(bool first) override;

  ReportClick click_;
  QPushButton* report_;
  // Never cleared by the program: it keeps the last name of the last run.
  QLineEdit* txtFiles_;
  // Where the save dialog starts next within a click.
  QString savePath_;
};

}  // namespace strings

#endif  // STRINGS_UI_QT_FORM1_H_
