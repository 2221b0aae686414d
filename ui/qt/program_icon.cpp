#include "ui/qt/program_icon.h"

#include <QDirIterator>
#include <QString>

namespace strings {

QIcon ProgramIcon() {
  QIcon compiledIn;
  // One image per size; the icon reads each one's size from the image.
  QDirIterator images(QStringLiteral(":/icons/3do-strings"), QDir::Files);
  while (images.hasNext()) compiledIn.addFile(images.next());
  return QIcon::fromTheme(QStringLiteral("3do-strings"), compiledIn);
}

}  // namespace strings
