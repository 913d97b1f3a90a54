/*
 * Rethrows the exception being handled to learn its type, so call it only while handling one.
 */
#include "platform/ui/Guarded.h"

#include <QString>

namespace velmora::ui {

void ShowCurrentException() {
  try {
    throw;
  } catch (const std::exception& error) {
    CurrentPrompts().Error(QString::fromUtf8(error.what()));
  } catch (...) {
    CurrentPrompts().Error(QString());
  }
}

}  // namespace velmora::ui
