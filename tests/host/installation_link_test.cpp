#include "host/installation_link_fixture.h"

#include "support/qt_printers.h"
#include "util/error.h"

// Each connection listens to the routes made for its own description, and to nothing else; a
// route that fails is logged with its topic.
TEST_F(InstallationLinkTest, EachConnectionListensToTheRoutesOfItsDescription) {
    QStringList heard;
    routing = [&](TCloudRoutes& routes, const QString& description) {
        routes.add("/IoT/" + description + "/TEST", [&heard, description](const QString& payload) {
            if (payload == "fail") throw MeltrixError("boom");
            heard << description + ':' + payload;
        });
    };
    Connect();
    ASSERT_TRUE(observer.publish("/IoT/INST1/TEST", "one"));
    ASSERT_TRUE(observer.publish("/IoT/INST1/TEST", "fail"));
    WaitUntilHandled();
    EXPECT_EQ(heard, QStringList({"INST1:one"}));
    EXPECT_TRUE(logged.contains("[TFormPrincipal.MQTTPublishReceived] /IoT/INST1/TEST Erro: boom (danger)"));

    Describe("INST2");
    link.disconnectFromBroker();
    Connect();
    ASSERT_TRUE(observer.publish("/IoT/INST1/TEST", "old"));
    ASSERT_TRUE(observer.publish("/IoT/INST2/TEST", "two"));
    WaitUntilHandled();
    EXPECT_EQ(heard, QStringList({"INST1:one", "INST2:two"}));
    EXPECT_EQ(Payloads(observer.messagesOn("iot/agents/INST1")), QStringList({"ONLINE", ""}));
}

// The answer to a question of the installation is heard once; its topic is left then.
TEST_F(InstallationLinkTest, AnAwaitedAnswerIsHeardOnce) {
    Connect();
    QStringList answers;
    link.awaitAnswer("/IoT/ANSWER/K1", [&](const QString& payload) { answers << payload; });
    link.publish("/IoT/ASKED", "K1");
    ASSERT_TRUE(observer.waitForMessageOn("/IoT/ASKED"));  // sent after the subscription
    ASSERT_TRUE(observer.publish("/IoT/ANSWER/K1", "first"));
    ASSERT_TRUE(observer.publish("/IoT/ANSWER/K1", "second"));
    WaitUntilHandled();
    EXPECT_EQ(answers, QStringList({"first"}));
}
