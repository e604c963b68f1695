#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// The cloud link's dispatch: one table from topic to handler. The subscriptions are the
// table's topics, so that what the agent listens to and what it handles never drift apart.
class TCloudRoutes {
public:
    using THandler = std::function<void(const QString& payload)>;

    void add(const QString& topic, THandler handler);
    // Every topic, in the order the routes were added.
    QStringList topics() const;
    // Runs the handler of the topic; false when no route has it.
    bool dispatch(const QString& topic, const QString& payload) const;

private:
    QList<QPair<QString, THandler>> FRoutes;
};
