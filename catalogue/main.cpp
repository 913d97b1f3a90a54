#include <QApplication>

#include "catalogue/TForm1.h"
#include "platform/ui/Guarded.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
  velmora::ui::RunGuarded([] {
    TForm1 catalogue;
    catalogue.show();
    QApplication::exec();
  });
  return 0;
}
