// One run through the window, as a user makes it: shows Form1 over a folder,
// clicks Report, and answers the "Done" box. For timing beside the headless
// run; draw offscreen with QT_QPA_PLATFORM=offscreen.
//
//   form1_bench DIR
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "ui/qt/form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2 || !QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  strings::Form1 form;
  form.show();
  auto* report = form.findChild<QPushButton*>(QStringLiteral("Report"));
  if (report == nullptr) {
    std::fprintf(stderr, "no Report button\n");
    return 1;
  }

  QString answered;
  // It fires during the run too, which answers the window system; only the
  // closing box is answered.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    answered = box->text();
    box->done(QMessageBox::Ok);
    QTimer::singleShot(0, &app, &QApplication::quit);
  });
  answer.start(5);
  QTimer::singleShot(0, report, &QPushButton::click);
  app.exec();

  if (answered != QStringLiteral("Done")) {
    std::fprintf(stderr, "the run ended with \"%s\"\n", qPrintable(answered));
    return 1;
  }
  return 0;
}
