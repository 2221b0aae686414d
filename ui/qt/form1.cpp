#include "ui/qt/form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QRect>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <string_view>
#include <utility>

#include "ui/qt/program_icon.h"
#include "ui/shared/report_name.h"

namespace strings {

namespace {

// The layout is kept in twips, as designed; 15 twips make one logical pixel.
constexpr int kTwipsPerPixel = 15;

struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};

constexpr int kClientWidthTwips = 4680;
constexpr int kClientHeightTwips = 3090;
constexpr TwipsRect kReportTwips{840, 720, 3015, 495};
constexpr TwipsRect kTxtFilesTwips{840, 1680, 3015, 375};

constexpr int Pixels(int twips) { return twips / kTwipsPerPixel; }

QRect Pixels(const TwipsRect& twips) {
  return QRect(Pixels(twips.left), Pixels(twips.top), Pixels(twips.width), Pixels(twips.height));
}

// A message box sizes itself to its text, but a window manager draws the
// title beside its own icon and buttons, and shows no title at all when the
// box is too narrow for both. These leave room for the title.
constexpr int kMinBoxWidth = 160;
constexpr int kTitleBarControlsWidth = 120;

// Widens box, which must be a plain message box with its title set, so
// that a window manager's title bar has room for the title.
void LeaveRoomForTitle(QMessageBox& box) {
  QFont titleFont = box.font();
  titleFont.setBold(true);
  const int width =
      std::max(kMinBoxWidth, QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) +
                                 kTitleBarControlsWidth);
  // The box fixes its size from its layout's minimum each time it is shown,
  // so the room goes into the layout: an empty row as wide as needed.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  const QMargins margins = grid->contentsMargins();
  grid->addItem(new QSpacerItem(width - margins.left() - margins.right(), 0, QSizePolicy::Fixed,
                                QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// name, bytes, as the system decodes file names: UTF-8 on Linux, each byte
// that does not decode as U+FFFD.
QString DecodedName(std::string_view name) {
  return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// Where the save dialog starts for the report of folder: in the user's
// documents, or at home when there are none, a file named after the folder
// (SuggestedReportName).
QString DefaultSavePath(const std::string& folder) {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty() || !QDir(documents).exists()) documents = QDir::homePath();
  // A relative folder is taken from the working directory, as the run takes it.
  const QString absolute = QDir::cleanPath(
      QDir(QFile::decodeName(QByteArray(folder.data(), static_cast<qsizetype>(folder.size()))))
          .absolutePath());
  // The root has no name of its own.
  const QByteArray folderName = QFile::encodeName(QFileInfo(absolute).fileName());
  const std::string name = SuggestedReportName(
      std::string_view(folderName.data(), static_cast<size_t>(folderName.size())));
  return QDir(documents).filePath(
      QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size()))));
}

// Whether events of type are the user's input: keys, the mouse, touch,
// tablets, gestures, drags, and the pointer's coming and going.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::GestureOverride:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// While it lives, the application drops the user's input as it comes; all
// else, a close request of the window system among it, is delivered.
// Qt's own exclusion of user input cannot serve: it holds back the window
// manager's close request (WM_DELETE_WINDOW) with the input.
class UserInputDropped final : public QObject {
 public:
  UserInputDropped() { QCoreApplication::instance()->installEventFilter(this); }
  ~UserInputDropped() override { QCoreApplication::instance()->removeEventFilter(this); }
  UserInputDropped(const UserInputDropped&) = delete;
  UserInputDropped& operator=(const UserInputDropped&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return IsUserInput(event->type()); }
};

}  // namespace

Form1::Form1(std::string folder, QWidget* parent)
    : QWidget(parent),
      click_(std::move(folder)),
      report_(new QPushButton(tr("Report"), this)),
      txtFiles_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(tr("Form1"));
  setWindowIcon(ProgramIcon());
  // The client area; where the window goes is left to the system.
  resize(Pixels(kClientWidthTwips), Pixels(kClientHeightTwips));

  report_->setObjectName(QStringLiteral("Report"));
  report_->setGeometry(Pixels(kReportTwips));
  txtFiles_->setObjectName(QStringLiteral("TxtFiles"));
  txtFiles_->setGeometry(Pixels(kTxtFilesTwips));

  connect(report_, &QPushButton::clicked, this, &Form1::RunReportClicked);
}

void Form1::RunReportClicked() {
  // A click that a run lets through starts nothing.
  if (click_.busy()) return;
  if (click_.Run(*this) == ReportClick::End::kCloseRequested) close();
}

void Form1::closeEvent(QCloseEvent* event) {
  if (click_.busy()) {
    // The run stops and unwinds; RunReportClicked closes the window then.
    click_.RequestClose();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void Form1::ShowName(std::string_view name) {
  txtFiles_->setText(DecodedName(name));
  // The run holds the event loop, so the box must paint now to be seen.
  txtFiles_->repaint();
}

void Form1::AnswerDesktop() {
  const UserInputDropped dropped;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool Form1::ShowOutcome(const RunOutcome& outcome) {
  const bool done = outcome.kind() == RunOutcome::Kind::kDone;
  QMessageBox box(done ? QMessageBox::NoIcon : QMessageBox::Warning,
                  QString::fromLatin1(outcome.title()), DecodedName(outcome.text()),
                  QMessageBox::NoButton, this);
  QPushButton* elsewhere = nullptr;
  if (outcome.offersElsewhere()) {
    elsewhere = box.addButton(tr("Save elsewhere..."), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(elsewhere);
  } else {
    box.addButton(QMessageBox::Ok);
  }
  LeaveRoomForTitle(box);
  box.exec();
  return elsewhere != nullptr && box.clickedButton() == elsewhere;
}

std::optional<SaveChoice> Form1::AskWhereToSave(bool first) {
  if (first) savePath_ = DefaultSavePath(click_.folder());
  const QString chosen = QFileDialog::getSaveFileName(this, tr("Save the report as"), savePath_,
                                                      tr("Text files (*.txt);;All files (*)"));
  if (chosen.isEmpty()) return std::nullopt;
  savePath_ = chosen;
  // The dialog names files as text; the system takes the bytes that Qt made
  // that text from.
  return SaveChoice{QFile::encodeName(chosen).toStdString(), {}};
}

}  // namespace strings
