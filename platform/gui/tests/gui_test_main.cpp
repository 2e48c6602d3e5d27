// The window tests run with a Qt widget application on the main thread, as a process that holds
// widgets of its own; off the main thread they stand for callers on another thread than Qt's.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
