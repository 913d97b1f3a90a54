#include <gtest/gtest.h>

#include <QApplication>

// Window tests run the real widgets, so they need the application object before any test.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
