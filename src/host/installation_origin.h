#pragma once

#include <QLatin1String>
#include <QString>

// The origin a failure of one of the installation's handlers is logged with:
// "[TFormPrincipal.<handler>]", as the window is the installation's screen.
inline QString InstallationOrigin(const char* handler) {
    return QStringLiteral("[TFormPrincipal.%1]").arg(QLatin1String(handler));
}
