// The program: its one window, until the user closes it.
#include <QApplication>

#include "ui/form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  strings::Form1 form;
  form.show();
  return app.exec();
}
