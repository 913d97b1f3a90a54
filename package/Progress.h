#pragma once

#include "platform/work/Progress.h"

namespace velmora::package {

using Progress = work::Progress;
using ScanProgress = work::Progress;
using PackProgress = work::Progress;
using NoProgress = work::NoProgress;

}  // namespace velmora::package
