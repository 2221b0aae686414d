// The program's only window: a button that runs the report over one folder,
// and a box that shows the name the run reported last.
#ifndef STRINGS_UI_FORM1_H_
#define STRINGS_UI_FORM1_H_

#include <QWidget>
#include <string>

class QLineEdit;
class QPushButton;

namespace strings {

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Every run works on folder, named as the user gave it: relative names are
  // taken from the working directory at the time of the run.
  explicit Form1(std::string folder = ".", QWidget* parent = nullptr);

 private:
  // Runs the report on this thread, then says in a modal box how it ended.
  void RunReportClicked();

  const std::string folder_;
  QPushButton* report_;
  // Never cleared by the program: it keeps the last name of the last run.
  QLineEdit* txtFiles_;
};

}  // namespace strings

#endif  // STRINGS_UI_FORM1_H_
