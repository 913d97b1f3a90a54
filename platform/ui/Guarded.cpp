#include "platform/ui/Guarded.h"

#include <QString>

#include "platform/engine/EngineError.h"
#include "platform/work/Progress.h"

namespace velmora::ui {

void ShowCurrentException() {
  try {
    throw;
  } catch (const work::WorkCancelled&) {
    // The user stopped it; nothing to tell.
  } catch (const db::EngineError& error) {
    // The engine's own words and the statement are for whoever looks into it, not the message.
    CurrentPrompts().Error(QString::fromStdString(error.Summary()),
                           QString::fromStdString(error.Detail()));
  } catch (const std::exception& error) {
    CurrentPrompts().Error(QString::fromUtf8(error.what()));
  } catch (...) {
    CurrentPrompts().Error(QString());
  }
}

}  // namespace velmora::ui
