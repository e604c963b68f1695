/*
 * Keeps topic handlers in the order they were added; dispatch runs only the first route whose
 * topic equals the incoming one exactly, so a duplicate topic is listed by topics() but its later
 * handler never runs.
 */
#include "agents/cloud_routes.h"

void TCloudRoutes::add(const QString& topic, THandler handler) { FRoutes.append({topic, std::move(handler)}); }

QStringList TCloudRoutes::topics() const {
    QStringList all;
    for (const auto& route : FRoutes) all << route.first;
    return all;
}

bool TCloudRoutes::dispatch(const QString& topic, const QString& payload) const {
    for (const auto& route : FRoutes) {
        if (route.first != topic) continue;
        route.second(payload);
        return true;
    }
    return false;
}
