// The dialogs of the window program's start, answered as a user would.
#include "ui/qt/start.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <optional>
#include <string>

#include "ui/qt/form1.h"

namespace {

// Hands the first visible modal dialog of type Dialog to answer, which must
// close it. It polls: a one-shot timer could fire before the dialog exists.
template <typename Dialog>
class Answerer {
 public:
  explicit Answerer(std::function<void(Dialog*)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }
  int answered() const { return answered_; }

 private:
  void Poll() {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    ++answered_;
    answer_(dialog);
  }

  std::function<void(Dialog*)> answer_;
  QTimer timer_;
  int answered_ = 0;
};

}  // namespace

class StartTest : public QObject {
  Q_OBJECT

 private slots:
  void askForFolderGivesTheChosenFolderAsBytes();
  void askForFolderCancelledGivesNothing();
  void form1OnTheChosenFolderEndsItsRunWithDone();
  void commandLineErrorIsAnErrorBox();
};

// The dialog opens where the program was started, not at home: started from
// a terminal in the mods folder, the user picks it, or one beside it, at once.
void StartTest::askForFolderGivesTheChosenFolderAsBytes() {
  QTemporaryDir root;
  QVERIFY(root.isValid());
  // Names beyond ASCII, as the file system holds them: UTF-8 bytes.
  const std::string base = QFile::encodeName(root.path()).toStdString();
  const std::string working = base + "/mods \xc3\xa4";
  const std::string want = base + "/models \xc3\xa4";
  QVERIFY(QDir().mkdir(QFile::decodeName(working.c_str())));
  QVERIFY(QDir().mkdir(QFile::decodeName(want.c_str())));
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(QFile::decodeName(working.c_str())));

  QString openedIn;
  Answerer<QFileDialog> answerer([&](QFileDialog* dialog) {
    openedIn = dialog->directory().absolutePath();
    dialog->setDirectory(QFile::decodeName(want.c_str()));
    // As the dialog's Choose button does.
    static_cast<QDialog*>(dialog)->accept();
  });
  const std::optional<std::string> chosen = strings::AskForFolder();
  QDir::setCurrent(previous);
  QCOMPARE(answerer.answered(), 1);
  QCOMPARE(QFile::encodeName(openedIn).toStdString(), working);
  QVERIFY(chosen.has_value());
  QCOMPARE(*chosen, want);
}

void StartTest::askForFolderCancelledGivesNothing() {
  Answerer<QFileDialog> answerer([](QFileDialog* dialog) { dialog->reject(); });
  const std::optional<std::string> chosen = strings::AskForFolder();
  QCOMPARE(answerer.answered(), 1);
  QVERIFY(!chosen.has_value());
}

// The menu's start as the program makes it: the dialog, then Form1 on the
// folder chosen, whose run ends with the "Done" box as always.
void StartTest::form1OnTheChosenFolderEndsItsRunWithDone() {
  QTemporaryDir home;
  QVERIFY(home.isValid());
  const std::string models = QFile::encodeName(home.path()).toStdString() + "/models";
  QVERIFY(QDir().mkdir(QFile::decodeName(models.c_str())));
  std::optional<std::string> chosen;
  {
    Answerer<QFileDialog> answerer([&](QFileDialog* dialog) {
      dialog->setDirectory(QFile::decodeName(models.c_str()));
      static_cast<QDialog*>(dialog)->accept();
    });
    chosen = strings::AskForFolder();
  }
  QVERIFY(chosen.has_value());

  strings::Form1 form(*chosen);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QStringList boxes;
  Answerer<QMessageBox> answerer([&](QMessageBox* box) {
    boxes.append(box->windowTitle() + ": " + box->text());
    box->button(QMessageBox::Ok)->click();
  });
  QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Report")), Qt::LeftButton);
  QCOMPARE(boxes, QStringList{QStringLiteral("Ready: Done")});
  QVERIFY(QFile::exists(QFile::decodeName((models + "/strings.txt").c_str())));
}

// Started from a file manager on a folder that is gone, the user reads a
// sentence and the line of usage, not the terminal's help.
void StartTest::commandLineErrorIsAnErrorBox() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const std::string gone = QFile::encodeName(folder.filePath(QStringLiteral("gone"))).toStdString();
  const char* argv[] = {"3do-strings", gone.c_str()};
  const strings::FolderCommandLine line = strings::ParseFolderCommandLine(2, argv);
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  qsizetype buttons = 0;
  Answerer<QMessageBox> answerer([&](QMessageBox* box) {
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    buttons = box->buttons().size();
    box->button(QMessageBox::Ok)->click();
  });
  strings::ShowCommandLineError(line);
  QCOMPARE(answerer.answered(), 1);
  QCOMPARE(text, QString::fromStdString("The folder '" + gone +
                                        "' cannot be opened: No such file or directory.\n\n"
                                        "Usage: 3do-strings [--ask-folder] [DIR]"));
  QCOMPARE(title, QStringLiteral("3do-strings"));
  QCOMPARE(icon, QMessageBox::Critical);
  QCOMPARE(buttons, 1);
}

QTEST_MAIN(StartTest)
#include "start_test.moc"
