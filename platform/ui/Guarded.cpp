#include "platform/ui/Guarded.h"

#include <QString>

#include "platform/work/Progress.h"

namespace velmora::ui {

void ShowCurrentException() {
  try {
    throw;
  } catch (const work::WorkCancelled&) {
    // The user stopped it; nothing to tell.
  } catch (const std::exception& error) {
    CurrentPrompts().Error(QString::fromUtf8(error.what()));
  } catch (...) {
    CurrentPrompts().Error(QString());
  }
}

}  // namespace velmora::ui
