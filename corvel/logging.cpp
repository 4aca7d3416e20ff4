#include "corvel/logging.h"

namespace corvel {
Q_LOGGING_CATEGORY(lcCorvel, "corvel")
} // namespace corvel
