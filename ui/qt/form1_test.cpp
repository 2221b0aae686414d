// Drives the window the way a user does: real folders, real clicks, the real
// message boxes.
#include "ui/qt/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/test_blocks.h"

namespace {

using strings::testing::Block;
using strings::testing::Names;

// The summary line of a block that starts a file.
std::string FirstBlockSummary(std::string_view region) {
  const int length = static_cast<int>(region.size() + 1);
  return " 12 " + QStringLiteral("%1").arg(length, 8, 16, QChar('0')).toUpper().toStdString() +
         " " + std::to_string(length) + " \r\n";
}

// A fresh temporary folder that is the working directory while it lives.
class WorkFolder {
 public:
  WorkFolder() : previous_(QDir::currentPath()) {
    QVERIFY2(dir_.isValid(), "no temporary folder");
    QVERIFY(QDir::setCurrent(dir_.path()));
  }
  ~WorkFolder() { QDir::setCurrent(previous_); }

  void Write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    QVERIFY2(out.good(), name.c_str());
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string Path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

 private:
  QTemporaryDir dir_;
  QString previous_;
};

// A modal dialog as it came up: a message box, or the dialog that asks where
// to save the report.
struct SeenBox {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons standardButtons;
  qsizetype buttonCount = 0;
  QStringList buttons;  // their texts, without '&'
  bool modal = false;
  int width = 0;
  bool fileDialog = false;
  QString suggestedFile;  // a file dialog's file when it came up
};

// A window manager leaves out the title of a box narrower than this.
constexpr int kTitledBoxWidth = 160;

// Answers every modal dialog that comes up while it lives, and remembers it.
// answers are taken in turn, one per dialog: for a message box the text of
// the button to press, for a file dialog the file to save as; an empty or
// missing answer presses OK (or closes the box), or cancels the file dialog.
// It polls: a one-shot timer could fire before the dialog exists. Each poll
// sets the next one first, so that polls go on in a dialog that answering
// opens (a repeating timer would not fire again before its poll returns).
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QStringList answers = {}) : answers_(std::move(answers)) { Poll(); }
  const std::vector<SeenBox>& seen() const { return seen_; }

 private:
  void Poll() {
    QTimer::singleShot(kPollMs, this, &BoxAnswerer::Poll);
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == answered_) return;
    answered_ = modal;
    const QString answer = answers_.value(next_++);
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      SeenBox seen;
      seen.title = dialog->windowTitle();
      seen.modal = dialog->isModal();
      seen.fileDialog = true;
      seen.suggestedFile = dialog->selectedFiles().value(0);
      seen_.push_back(seen);
      // As a user does: types the name into the box that has the focus, then
      // presses Save at once, before the dialog's list can select another file.
      QDialog* asDialog = dialog;  // where accept() is public
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (answer.isEmpty() || name == nullptr) {
        asDialog->reject();
      } else {
        name->setText(answer);
        asDialog->accept();
      }
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return;
    QStringList buttons;
    QAbstractButton* press = answer.isEmpty() ? box->button(QMessageBox::Ok) : nullptr;
    for (QAbstractButton* button : box->buttons()) {
      buttons.append(button->text().remove('&'));
      if (!answer.isEmpty() && buttons.last() == answer) press = button;
    }
    seen_.push_back({box->text(),
                     box->windowTitle(),
                     box->icon(),
                     box->standardButtons(),
                     box->buttons().size(),
                     buttons,
                     box->isModal(),
                     box->width(),
                     false,
                     {}});
    if (press != nullptr) {
      press->click();
    } else {
      box->done(0);
    }
  }

  static constexpr int kPollMs = 10;

  QStringList answers_;
  qsizetype next_ = 0;
  QPointer<QWidget> answered_;
  std::vector<SeenBox> seen_;
};

// Records the text that a widget shows each time it is painted while no
// modal box is up: those paints happen inside the run itself.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QLineEdit* box) : box_(box) { box_->installEventFilter(this); }
  ~PaintRecorder() override { box_->removeEventFilter(this); }
  const QStringList& painted() const { return painted_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && event->type() == QEvent::Paint &&
        QApplication::activeModalWidget() == nullptr) {
      painted_.append(box_->text());
    }
    return false;
  }

 private:
  QLineEdit* box_;
  QStringList painted_;
};

// The offscreen platform warns each time a dialog sets its size limits; it
// says nothing about the program. Everything else goes to Qt Test's handler.
QtMessageHandler testHandler = nullptr;
void DropOffscreenNoise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && QGuiApplication::platformName() == QStringLiteral("offscreen") &&
      text == QStringLiteral("This plugin does not support propagateSizeHints()")) {
    return;
  }
  testHandler(type, context, text);
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void windowLayout();
  void windowHasTheProgramIcon();
  void installedIconComesFirst();
  void controlLayout_data();
  void controlLayout();

  void runShowsNamesAndDone();
  void liveBoxShowsNamesAsFileNamesDecode_data();
  void liveBoxShowsNamesAsFileNamesDecode();
  void textKeptWhenNoNameReported_data();
  void textKeptWhenNoNameReported();
  void reportErrorWarns_data();
  void reportErrorWarns();
  void reportSavedElsewhere();
  void saveDialogSuggestsAFileForTheFolder_data();
  void saveDialogSuggestsAFileForTheFolder();
  void writeFailureElsewhereWarns();
  void manyNamesRepaintAtDisplayPace();
  void closeDuringRunStopsTheRun();
  void inputDuringRunIsDropped();
  void folderGivenIsTheOneReported_data();
  void folderGivenIsTheOneReported();

 private:
  // Clicks Report of form (the test's own window by default) and answers
  // the dialogs that come up, as BoxAnswerer does.
  std::vector<SeenBox> ClickReport(const QStringList& answers = {}, strings::Form1* form = nullptr);

  std::unique_ptr<strings::Form1> form_;
  QPushButton* report_ = nullptr;
  QLineEdit* txtFiles_ = nullptr;
};

void Form1Test::initTestCase() { testHandler = qInstallMessageHandler(DropOffscreenNoise); }

void Form1Test::init() {
  form_ = std::make_unique<strings::Form1>();
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  report_ = form_->findChild<QPushButton*>(QStringLiteral("Report"));
  txtFiles_ = form_->findChild<QLineEdit*>(QStringLiteral("TxtFiles"));
  QVERIFY(report_ != nullptr);
  QVERIFY(txtFiles_ != nullptr);
}

void Form1Test::cleanup() { form_.reset(); }

std::vector<SeenBox> Form1Test::ClickReport(const QStringList& answers, strings::Form1* form) {
  QPushButton* report =
      form == nullptr ? report_ : form->findChild<QPushButton*>(QStringLiteral("Report"));
  BoxAnswerer answerer(answers);
  QTest::mouseClick(report, Qt::LeftButton);
  return answerer.seen();
}

void Form1Test::windowLayout() {
  QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
  QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
  QVERIFY(form_->isWindow());
  // 4680 x 3090 twips of client area.
  QCOMPARE(form_->size(), QSize(312, 206));
  // The system chooses where the window goes.
  QVERIFY(!form_->testAttribute(Qt::WA_Moved));
  QCOMPARE(report_->text(), QStringLiteral("Report"));
  QVERIFY(txtFiles_->text().isEmpty());
  QVERIFY(!txtFiles_->isReadOnly());
}

// With no icon installed, as here, the one compiled in: drawn at the sizes
// asked for, a rounded square with the corners left clear.
void Form1Test::windowHasTheProgramIcon() {
  const QIcon icon = form_->windowIcon();
  QVERIFY(!icon.isNull());
  for (const int size : {16, 32, 64}) {
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(size / 2, size / 2).alpha(), 255);
  }
}

// The desktop's theme holds the icon the package installs; it comes first.
void Form1Test::installedIconComesFirst() {
  QTemporaryDir themes;
  QVERIFY(themes.isValid());
  const QDir hicolor(themes.filePath(QStringLiteral("hicolor")));
  QVERIFY(hicolor.mkpath(QStringLiteral("32x32/apps")));
  QFile index(hicolor.filePath(QStringLiteral("index.theme")));
  QVERIFY(index.open(QIODevice::WriteOnly));
  index.write(
      "[Icon Theme]\nName=hicolor\nDirectories=32x32/apps\n\n"
      "[32x32/apps]\nSize=32\nType=Fixed\n");
  index.close();
  QImage installed(32, 32, QImage::Format_ARGB32);
  installed.fill(Qt::red);
  QVERIFY(installed.save(hicolor.filePath(QStringLiteral("32x32/apps/3do-strings.png"))));

  const QStringList searchPaths = QIcon::themeSearchPaths();
  const QString themeName = QIcon::themeName();
  QIcon::setThemeSearchPaths({themes.path()});
  QIcon::setThemeName(QStringLiteral("hicolor"));
  const QImage shown = strings::Form1().windowIcon().pixmap(QSize(32, 32)).toImage();
  QIcon::setThemeSearchPaths(searchPaths);
  QIcon::setThemeName(themeName);
  QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::red));
  QCOMPARE(shown.pixelColor(16, 16), QColor(Qt::red));
}

void Form1Test::controlLayout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  // Left 840, top 720, width 3015, height 495 twips.
  QTest::newRow("Report") << QStringLiteral("Report") << QRect(56, 48, 201, 33);
  // Left 840, top 1680, width 3015, height 375 twips.
  QTest::newRow("TxtFiles") << QStringLiteral("TxtFiles") << QRect(56, 112, 201, 25);
}

void Form1Test::controlLayout() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QWidget* control = form_->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  QCOMPARE(control->parentWidget(), form_.get());
  QCOMPARE(control->geometry(), geometry);
  QVERIFY(control->isVisible());
}

void Form1Test::runShowsNamesAndDone() {
  WorkFolder folder;
  const std::string region = Names({"a", "tex", "caf\xE9"});
  folder.Write("a.3do", Block(region));
  folder.Write("tex.mip", "m");
  folder.Write("tex.srb", "s");

  PaintRecorder recorder(txtFiles_);
  const std::vector<SeenBox> seen = ClickReport();

  QCOMPARE(folder.Read("strings.txt"),
           "\r\n***a.3do***\r\n"
           "a:3do\r\n"
           "tex:mip:srb\r\n"
           "caf\xE9===> No matching files found!\r\n" +
               FirstBlockSummary(region));
  // The last name; its byte that does not decode as UTF-8 shows as U+FFFD.
  QCOMPARE(txtFiles_->text(), QStringLiteral(u"caf\ufffd"));
  // The first name shows at once, painted inside the run.
  QVERIFY(!recorder.painted().isEmpty());
  QCOMPARE(recorder.painted().first(), QStringLiteral("a"));

  QCOMPARE(seen.size(), size_t{1});
  const SeenBox& box = seen.front();
  QCOMPARE(box.text, QStringLiteral("Done"));
  QCOMPARE(box.title, QStringLiteral("Ready"));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.buttonCount, 1);
  QVERIFY(box.modal);
  // Its text alone would make it about 100 pixels wide, too narrow for the title.
  QVERIFY2(box.width >= kTitledBoxWidth, qPrintable(QString::number(box.width)));

  // A second run starts afresh and still ends with the box.
  folder.Write("a.3do", Block(Names({"second"})));
  QCOMPARE(ClickReport().size(), size_t{1});
  QCOMPARE(txtFiles_->text(), QStringLiteral("second"));
}

void Form1Test::liveBoxShowsNamesAsFileNamesDecode_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QString>("shown");
  QTest::newRow("UTF-8") << QByteArray(
                                "r\xC3\xA4"
                                "der")
                         << QStringLiteral(u"r\u00e4der");
  QTest::newRow("three bytes") << QByteArray(
                                      "\xE2\x82\xAC"
                                      "5")
                               << QStringLiteral(u"\u20ac5");
  QTest::newRow("a byte that is no UTF-8")
      << QByteArray("caf\xE9!") << QStringLiteral(u"caf\ufffd!");
  QTest::newRow("a sequence cut short") << QByteArray("ab\xC3") << QStringLiteral(u"ab\ufffd");
  QTest::newRow("a character spelled long")
      << QByteArray("x\xC0\xAFy") << QStringLiteral(u"x\ufffd\ufffdy");
}

// The box shows a name as the system decodes file names, as the terminal
// and the file manager show it; the report keeps its bytes.
void Form1Test::liveBoxShowsNamesAsFileNamesDecode() {
  QFETCH(QByteArray, name);
  QFETCH(QString, shown);
  WorkFolder folder;
  const std::string bytes = name.toStdString();
  folder.Write("a.3do", Block(Names({bytes})));

  PaintRecorder recorder(txtFiles_);
  const std::vector<SeenBox> seen = ClickReport();

  // Painted so inside the run, and left so.
  QCOMPARE(recorder.painted().value(0), shown);
  QCOMPARE(txtFiles_->text(), shown);
  QVERIFY(folder.Read("strings.txt").find("\r\n" + bytes + "===> No matching files found!\r\n") !=
          std::string::npos);
  QCOMPARE(seen.size(), size_t{1});
}

void Form1Test::textKeptWhenNoNameReported_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("no input file") << QStringLiteral("notes.txt") << QByteArray("NRTS");
  QTest::newRow("every name excluded")
      << QStringLiteral("car.3do")
      << QByteArray::fromStdString(Block(Names({"mirror", "car", "\x7Fhidden", ""})));
  QTest::newRow("empty input file") << QStringLiteral("empty.3do") << QByteArray();
  QTest::newRow("no string block") << QStringLiteral("plain.3do") << QByteArray("no blocks here");
}

void Form1Test::textKeptWhenNoNameReported() {
  QFETCH(QString, fileName);
  QFETCH(QByteArray, bytes);
  WorkFolder folder;
  folder.Write(fileName.toStdString(), std::string_view(bytes.constData(), bytes.size()));
  QTest::keyClicks(txtFiles_, QStringLiteral("typed by hand"));

  const std::vector<SeenBox> seen = ClickReport();

  QCOMPARE(txtFiles_->text(), QStringLiteral("typed by hand"));
  QVERIFY(!folder.Read("strings.txt").empty());
  QCOMPARE(seen.size(), size_t{1});
  QCOMPARE(seen.front().text, QStringLiteral("Done"));
}

// The report strings.txt cannot be replaced: a folder of that name, with
// something in it, cannot be deleted (whoever runs the test, root too).
void MakeReportUndeletable(const WorkFolder& folder) {
  QVERIFY(QDir(QString::fromStdString(folder.Path(""))).mkdir(QStringLiteral("strings.txt")));
  folder.Write("strings.txt/keep", "x");
}

// The warning for a report that cannot be made: it names the report and the
// reason, and offers to save the report elsewhere.
void CheckOffersElsewhere(const SeenBox& box, const QString& report, const QString& reason) {
  QVERIFY(!box.fileDialog);
  QCOMPARE(box.title, QStringLiteral("Report failed"));
  QCOMPARE(box.icon, QMessageBox::Warning);
  QVERIFY2(box.text.startsWith(QStringLiteral("The report %1 could not be made.").arg(report)),
           qPrintable(box.text));
  QVERIFY2(box.text.contains(reason), qPrintable(box.text));
  QVERIFY2(box.text.endsWith(QStringLiteral("Save the report elsewhere?")), qPrintable(box.text));
  QCOMPARE(box.buttons,
           QStringList({QStringLiteral("Save elsewhere..."), QStringLiteral("Cancel")}));
  QVERIFY(box.modal);
  QVERIFY2(box.width >= kTitledBoxWidth, qPrintable(QString::number(box.width)));
}

void Form1Test::reportErrorWarns_data() {
  QTest::addColumn<QStringList>("answers");
  QTest::addColumn<int>("dialogs");
  QTest::newRow("cancelled in the box") << QStringList{QStringLiteral("Cancel")} << 1;
  QTest::newRow("box closed") << QStringList{QStringLiteral("no such button")} << 1;
  QTest::newRow("cancelled in the save dialog")
      << QStringList{QStringLiteral("Save elsewhere..."), QString()} << 2;
}

// Cancel, in the box or in the save dialog, ends the run as it stands: no
// "Done", nothing written anywhere.
void Form1Test::reportErrorWarns() {
  QFETCH(QStringList, answers);
  QFETCH(int, dialogs);
  WorkFolder folder;
  folder.Write("a.3do", Block(Names({"name"})));
  MakeReportUndeletable(folder);
  if (QTest::currentTestFailed()) return;
  txtFiles_->setText(QStringLiteral("before"));

  const std::vector<SeenBox> seen = ClickReport(answers);

  QCOMPARE(seen.size(), size_t(dialogs));
  CheckOffersElsewhere(seen.front(), QStringLiteral("strings.txt"),
                       QStringLiteral("cannot delete strings.txt: Is a directory"));
  if (dialogs > 1) {
    const SeenBox& dialog = seen[1];
    QVERIFY(dialog.fileDialog);
    QCOMPARE(dialog.title, QStringLiteral("Save the report as"));
    QVERIFY(dialog.modal);
    // A file named for the folder, in a folder of the user's that exists.
    const QFileInfo suggested(dialog.suggestedFile);
    QCOMPARE(suggested.fileName(),
             "strings-" + QDir(QString::fromStdString(folder.Path(""))).dirName() + ".txt");
    QVERIFY2(suggested.isAbsolute() && suggested.dir().exists(), qPrintable(dialog.suggestedFile));
  }
  // No input is read before the report exists, so nothing was shown.
  QCOMPARE(txtFiles_->text(), QStringLiteral("before"));
  QCOMPARE(folder.Read("strings.txt/keep"), "x");
  QCOMPARE(QDir(QString::fromStdString(folder.Path("")))
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
           QStringList({QStringLiteral("a.3do"), QStringLiteral("strings.txt")}));
}

void Form1Test::saveDialogSuggestsAFileForTheFolder_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<bool>("documents");
  QTest::addColumn<QString>("suggested");
  QTest::newRow("a folder in the working folder")
      << QStringLiteral("models") << true << QStringLiteral("Documents/strings-models.txt");
  QTest::newRow("with a slash") << QStringLiteral("models/") << true
                                << QStringLiteral("Documents/strings-models.txt");
  QTest::newRow("another folder") << QStringLiteral("work/../other mods") << true
                                  << QStringLiteral("Documents/strings-other mods.txt");
  QTest::newRow("the working folder")
      << QStringLiteral(".") << true << QStringLiteral("Documents/strings-work.txt");
  QTest::newRow("no documents folder")
      << QStringLiteral("models") << false << QStringLiteral("strings-models.txt");
  QTest::newRow("a name too long for a file")
      << QString(250, 'm') << true << QStringLiteral("Documents/strings.txt");
}

// The dialog that saves a report elsewhere starts at a file named for the
// folder, in the user's documents (at home when there are none): the report
// of one read-only folder is not offered the place of another's.
void Form1Test::saveDialogSuggestsAFileForTheFolder() {
  QFETCH(QString, folder);
  QFETCH(bool, documents);
  QFETCH(QString, suggested);
  QTemporaryDir home;
  QVERIFY(home.isValid());
  const QDir homeDir(home.path());
  QVERIFY(homeDir.mkpath(QStringLiteral("work/") + folder));
  QVERIFY(homeDir.mkpath(QStringLiteral("other mods")));
  if (documents) QVERIFY(homeDir.mkdir(QStringLiteral("Documents")));
  // The documents folder is HOME/Documents when the user names none.
  const QByteArray oldHome = qgetenv("HOME");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(homeDir.filePath(QStringLiteral("config"))));
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(homeDir.filePath(QStringLiteral("work"))));
  // The report cannot be made in the folder, whose strings.txt is a folder.
  QVERIFY(QDir(folder).mkpath(QStringLiteral("strings.txt/keep")));

  strings::Form1 form(folder.toStdString());
  form.show();
  const bool exposed = QTest::qWaitForWindowExposed(&form);
  const std::vector<SeenBox> seen = ClickReport({QStringLiteral("Save elsewhere...")}, &form);
  QDir::setCurrent(previous);
  qputenv("HOME", oldHome);
  if (oldConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }
  QVERIFY(exposed);
  QCOMPARE(seen.size(), size_t{2});
  QVERIFY(seen[1].fileDialog);
  QCOMPARE(seen[1].suggestedFile, homeDir.filePath(suggested));
}

// The report saved elsewhere is the report the folder would have had. A file
// that cannot be created either, or that is an input file of the run, gets
// the offer again, from where the user chose last.
void Form1Test::reportSavedElsewhere() {
  WorkFolder folder;
  const std::string region = Names({"name", "tex"});
  folder.Write("a.3do", Block(region));
  folder.Write("tex.mip", "m");
  MakeReportUndeletable(folder);
  if (QTest::currentTestFailed()) return;
  QTemporaryDir elsewhere;
  QVERIFY(elsewhere.isValid());
  // A link into a folder that is not there: the dialog takes it as a new
  // file, which cannot be created.
  const QString missing = elsewhere.filePath(QStringLiteral("link.txt"));
  QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("missing/report.txt")), missing));
  const QString chosen = elsewhere.filePath(QStringLiteral("report.txt"));
  const QString input = QString::fromStdString(folder.Path("a.3do"));

  // The dialog asks before it takes a file that exists: the user says yes.
  const std::vector<SeenBox> seen =
      ClickReport({QStringLiteral("Save elsewhere..."), input, QStringLiteral("Yes"),
                   QStringLiteral("Save elsewhere..."), missing,
                   QStringLiteral("Save elsewhere..."), chosen, QStringLiteral("OK")});

  QCOMPARE(seen.size(), size_t{8});
  CheckOffersElsewhere(seen[0], QStringLiteral("strings.txt"), QStringLiteral("Is a directory"));
  QVERIFY(seen[1].fileDialog);
  CheckOffersElsewhere(
      seen[3], input,
      QStringLiteral("cannot create %1: the report would overwrite an input file of the run")
          .arg(input));
  QVERIFY(seen[4].fileDialog);
  CheckOffersElsewhere(seen[5], missing,
                       QStringLiteral("cannot create %1: No such file or directory").arg(missing));
  QVERIFY(seen[6].fileDialog);
  // It starts from the last choice.
  QCOMPARE(seen[6].suggestedFile, missing);
  QCOMPARE(seen[7].text, QStringLiteral("Done"));
  QCOMPARE(seen[7].title, QStringLiteral("Ready"));
  QCOMPARE(seen[7].icon, QMessageBox::NoIcon);
  QCOMPARE(seen[7].buttonCount, 1);
  QCOMPARE(folder.Read("a.3do"), Block(region));

  QFile report(chosen);
  QVERIFY(report.open(QIODevice::ReadOnly));
  QCOMPARE(report.readAll().toStdString(),
           "\r\n***a.3do***\r\n"
           "name===> No matching files found!\r\n"
           "tex:mip\r\n" +
               FirstBlockSummary(region));
  QCOMPARE(txtFiles_->text(), QStringLiteral("tex"));
  QCOMPARE(folder.Read("strings.txt/keep"), "x");
  QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("missing"))));
}

// A file elsewhere that takes the report but fails while it is written is
// the plain warning: what was written is incomplete, and no offer comes.
void Form1Test::writeFailureElsewhereWarns() {
  const QString full = QStringLiteral("/dev/full");
  if (!QFileInfo(full).exists()) QSKIP("no /dev/full here");
  WorkFolder folder;
  folder.Write("a.3do", Block(Names({"name"})));
  MakeReportUndeletable(folder);
  if (QTest::currentTestFailed()) return;

  // The save dialog asks whether to replace the file there.
  const std::vector<SeenBox> seen = ClickReport(
      {QStringLiteral("Save elsewhere..."), full, QStringLiteral("Yes"), QStringLiteral("OK")});

  QCOMPARE(seen.size(), size_t{4});
  QVERIFY(seen[1].fileDialog);
  QVERIFY2(seen[2].text.contains(QStringLiteral("replace")), qPrintable(seen[2].text));
  const SeenBox& box = seen[3];
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.text,
           QStringLiteral("The report /dev/full could not be finished; what it holds is "
                          "incomplete.\n\ncannot write /dev/full: No space left on device"));
  QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
  // The run got as far as the names.
  QCOMPARE(txtFiles_->text(), QStringLiteral("name"));
}

void Form1Test::manyNamesRepaintAtDisplayPace() {
  constexpr int kFiles = 4;
  constexpr int kNamesPerFile = 50000;
  WorkFolder folder;
  for (int f = 0; f < kFiles; ++f) {
    std::string region;
    for (int n = 0; n < kNamesPerFile; ++n) {
      region += QStringLiteral("n%1").arg(f * kNamesPerFile + n, 7, 10, QChar('0')).toStdString();
      region.push_back('\0');
    }
    folder.Write(QStringLiteral("f%1.3do").arg(f).toStdString(), Block(region));
  }

  PaintRecorder recorder(txtFiles_);
  const std::vector<SeenBox> seen = ClickReport();

  QCOMPARE(seen.size(), size_t{1});
  QCOMPARE(seen.front().text, QStringLiteral("Done"));
  // Whichever file the listing yields last, its last name ends the run; no
  // name has companions.
  const std::string report = folder.Read("strings.txt");
  const size_t lastNameEnd = report.rfind("===>");
  QVERIFY(lastNameEnd != std::string::npos);
  const size_t lastNameStart = report.rfind("\r\n", lastNameEnd) + 2;
  QCOMPARE(txtFiles_->text().toStdString(),
           report.substr(lastNameStart, lastNameEnd - lastNameStart));

  // Repainted inside the run, yet far less often than once per name: at
  // most once per clock check, once per file and once at the end.
  const QStringList& painted = recorder.painted();
  QVERIFY(!painted.isEmpty());
  QVERIFY2(painted.size() <= kFiles * kNamesPerFile / 64 + kFiles + 1,
           qPrintable(QString::number(painted.size())));
  for (const QString& text : painted) {
    QVERIFY2(text.size() == 8 && text.startsWith('n'), qPrintable(text));
  }
  QCOMPARE(painted.last(), txtFiles_->text());
}

// The window system's close request, which comes while the run holds the
// event loop, is answered during the run: the run stops, leaves no report
// and no temporary file, no box comes up, and the window closes, which ends
// the program's event loop. A request the run did not answer would leave the
// "Done" box first. (close_test.py closes the real program through a window
// manager.)
void Form1Test::closeDuringRunStopsTheRun() {
  WorkFolder folder;
  folder.Write("a.3do", Block(Names({"a", "b"})));
  folder.Write("strings.txt", "an old report");
  txtFiles_->setText(QStringLiteral("before"));
  auto answerer = std::make_unique<BoxAnswerer>();
  QTimer::singleShot(0, form_.get(), [this] {
    QCoreApplication::postEvent(form_->windowHandle(), new QCloseEvent);
    QTest::mouseClick(report_, Qt::LeftButton);
  });
  // Should the program not end, the test does.
  QTimer giveUp;
  giveUp.setSingleShot(true);
  connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  giveUp.start(20000);

  QCOMPARE(QApplication::exec(), 0);

  QCOMPARE(answerer->seen().size(), size_t{0});
  answerer.reset();
  QVERIFY(!form_->isVisible());
  QCOMPARE(txtFiles_->text(), QStringLiteral("before"));
  QCOMPARE(QDir(QString::fromStdString(folder.Path("")))
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList{QStringLiteral("a.3do")});
  // Shown again, the window runs as before.
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QCOMPARE(ClickReport().size(), size_t{1});
  QVERIFY(form_->isVisible());
  QCOMPARE(txtFiles_->text(), QStringLiteral("b"));
}

// What the user types or clicks while the run goes on is dropped: it
// neither changes TxtFiles, which the run leaves alone (every name is
// excluded), nor starts a second run.
void Form1Test::inputDuringRunIsDropped() {
  WorkFolder folder;
  folder.Write("a.3do", Block(Names({"\x7Fhidden", "mirror"})));
  txtFiles_->setText(QStringLiteral("before"));
  bool sent = false;
  // Fires in the run's first answer to the window system.
  QTimer::singleShot(0, form_.get(), [&] {
    sent = true;
    QTest::keyClicks(txtFiles_, QStringLiteral("typed"));
    QTest::mouseClick(report_, Qt::LeftButton);
  });
  const std::vector<SeenBox> seen = ClickReport();
  QVERIFY(sent);
  QCOMPARE(seen.size(), size_t{1});
  QCOMPARE(seen.front().text, QStringLiteral("Done"));
  QCOMPARE(txtFiles_->text(), QStringLiteral("before"));
}

void Form1Test::folderGivenIsTheOneReported_data() {
  QTest::addColumn<bool>("relative");
  QTest::newRow("absolute") << false;
  QTest::newRow("relative to the working folder") << true;
}

void Form1Test::folderGivenIsTheOneReported() {
  QFETCH(bool, relative);
  WorkFolder working;
  working.Write("here.3do", Block(Names({"here"})));
  QTemporaryDir elsewhere;
  QVERIFY(elsewhere.isValid());
  const QString target = relative ? QStringLiteral("models") : elsewhere.path();
  QVERIFY(QDir().mkpath(target));
  const std::string region = Names({"there", "tex"});
  const QByteArray block = QByteArray::fromStdString(Block(region));
  for (const char* name : {"there.3do", "tex.mip"}) {
    QFile file(target + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(block), block.size());
  }
  const QStringList workingBefore = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

  strings::Form1 form(target.toStdString());
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const std::vector<SeenBox> seen = ClickReport({}, &form);

  QCOMPARE(seen.size(), size_t{1});
  QCOMPARE(seen.front().text, QStringLiteral("Done"));
  QFile report(target + "/strings.txt");
  QVERIFY(report.open(QIODevice::ReadOnly));
  QCOMPARE(report.readAll().toStdString(),
           "\r\n***there.3do***\r\n"
           "there:3do\r\n"
           "tex:mip\r\n" +
               FirstBlockSummary(region));
  QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("TxtFiles"))->text(), QStringLiteral("tex"));
  // Nothing was written in the working folder.
  QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), workingBefore);
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
