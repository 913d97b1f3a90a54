#pragma once

#include <functional>

#include "platform/ui/WorkDialog.h"
#include "platform/work/Progress.h"

namespace velmora::ui {

// Runs `work` on a thread of its own while this thread keeps the event loop turning and shows
// on `dialog` how far the work has come; "Отмена" reaches the work through its progress. What
// the work throws, WorkCancelled included, is thrown here once it has ended. The work must
// touch no widget and no connection of this thread.
void RunInBackground(WorkDialog& dialog, const std::function<void(work::Progress&)>& work);

}  // namespace velmora::ui
