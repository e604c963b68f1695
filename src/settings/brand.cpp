/*
 * Chooses the broker host, user and password by the application title: the client's set when the
 * upper-cased title equals ClientTitle, otherwise the default set.
 */
#include "settings/brand.h"

#include "util/app_paths.h"

namespace brand {

bool IsClientBrand() { return app_paths::Title().toUpper() == QStringView(ClientTitle); }

TBrokerDefaults BrokerDefaults() {
    if (IsClientBrand())
        return {QString::fromUtf16(ClientHost), QString::fromUtf16(ClientUser), QString::fromUtf16(ClientPassword)};
    return {QString::fromUtf16(DefaultHost), QString::fromUtf16(DefaultUser), QString::fromUtf16(DefaultPassword)};
}

}  // namespace brand
