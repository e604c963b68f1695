#pragma once

#include "host/installation_link.h"
#include "settings/machine_table.h"
#include "settings/settings.h"
#include "support/event_loop.h"
#include "support/mqtt_observer.h"
#include "support/mqtt_test_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

inline QStringList Payloads(const QList<MqttObserver::Message>& messages) {
    QStringList payloads;
    for (const MqttObserver::Message& message : messages) payloads << message.payload;
    return payloads;
}

// An installation link on a test broker, with settings of its own and an empty machine table.
// Each connection routes the link's own questions, then whatever the test adds to routing.
class InstallationLinkTest : public MqttTimingTest {
protected:
    void SetUp() override {
        MqttTimingTest::SetUp();
        ASSERT_TRUE(brokerStarted) << broker.log().toStdString();
        ASSERT_TRUE(observer.waitUntilSubscribed());
        Describe(QStringLiteral("INST1"));
    }

    void Describe(const QString& description) {
        TServerConfig local;
        local.Padrao = false;
        local.Host = QStringLiteral("127.0.0.1");
        local.Port = QString::number(broker.port());
        local.Description = description;
        settings.Save(local);
    }

    // Connects under the settings' description; the announcement follows the subscriptions.
    void Connect() {
        const QString presence = "iot/agents/" + settings.Description();
        const qsizetype before = observer.messagesOn(presence).size();
        link.connectToBroker();
        ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn(presence).size() > before; }));
    }

    // Everything published before it has been handled once the answer is back.
    void WaitUntilHandled() {
        const QString question = "/IoT/" + settings.Description() + "/ISLIVE";
        const qsizetype before = observer.messagesOn(question + "/RESPONSE").size();
        ASSERT_TRUE(observer.publish(question, "marker"));
        ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn(question + "/RESPONSE").size() > before; }));
    }

    MosquittoBroker broker;
    const bool brokerStarted = broker.start();
    MqttObserver observer{broker};
    QTemporaryDir folder;
    TSettings settings{folder.filePath(QStringLiteral("settings.ini"))};
    TMachineTable machines;
    QStringList logged;
    TInstallationLink::TRouting routing;
    TInstallationLink link{settings, machines,
                           [this](TCloudRoutes& routes, const QString& description) {
                               link.routeQuestions(routes, description);
                               if (routing) routing(routes, description);
                           },
                           [this](const QString& message, bool danger) {
                               logged << message + (danger ? QStringLiteral(" (danger)") : QString());
                           }};
};
