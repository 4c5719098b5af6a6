// Compiled as if it were in core/: the folder below may be included, the
// folder above may not, and the compiler must say so (see CMakeLists.txt).
#include "core/settings.h"
#include "platform/platform.h"
#include "transfer/transfer.h"
