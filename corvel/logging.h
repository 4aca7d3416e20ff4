#pragma once
// The logging category "corvel", on which entry points called by Qt report the errors they catch.

#include <QLoggingCategory>

namespace corvel {
Q_DECLARE_LOGGING_CATEGORY(lcCorvel)
} // namespace corvel
