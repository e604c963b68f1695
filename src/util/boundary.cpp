/*
 * Turns a failure into one log line, falling back to Qt's warning stream, and turns the exception
 * in flight into text; both swallow their own failures, so they can run inside a catch block.
 */
#include "util/boundary.h"

#include "util/error.h"

#include <QtGlobal>

namespace boundary {

void Report(const QString& origin, const QString& message, const TProcRegLog3& log) noexcept {
    try {
        const QString line = origin + u' ' + message;
        if (log) {
            log(line, true);
            return;
        }
        qWarning("%s", qUtf8Printable(line));
    } catch (...) {
        qWarning("%s: a failure could not be logged", qUtf8Printable(origin));
    }
}

QString CurrentErrorMessage() noexcept {
    try {
        // Rethrows the exception being handled so that its type can be matched; outside a catch
        // handler there is none, and std::terminate is called.
        throw;
    } catch (const std::exception& error) {
        return ErrorMessage(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace boundary
