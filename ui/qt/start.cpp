#include "ui/qt/start.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include "ui/shared/command_line.h"

namespace strings {

std::optional<std::string> AskForFolder() {
  // Where the program was started: from a terminal, the folder the user is
  // in; from the menu, wherever the desktop starts programs.
  QFileDialog dialog(nullptr, QFileDialog::tr("Choose the folder of models"), QDir::currentPath());
  dialog.setObjectName(QStringLiteral("AskFolder"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // The dialog names files in text; encodeName gives back the bytes that the
  // file system listed, for every name that decodes in the locale.
  const QByteArray folder = QFile::encodeName(dialog.selectedFiles().constFirst());
  return std::string(folder.constData(), static_cast<size_t>(folder.size()));
}

void ShowCommandLineError(const FolderCommandLine& line) {
  const std::string text = WindowUsageMessage(line);
  QMessageBox box(QMessageBox::Critical, QStringLiteral("3do-strings"),
                  QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok);
  box.setObjectName(QStringLiteral("CommandLineError"));
  box.exec();
}

}  // namespace strings
