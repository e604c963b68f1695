/*
 * Checks that topics() lists the added topics in the order they were added, and that dispatch
 * calls only the handler whose topic matches exactly, returning false for any other topic.
 */
#include "agents/cloud_routes.h"

#include <gtest/gtest.h>

TEST(TCloudRoutes, SubscriptionsAreTheTopicsAndEachMessageReachesItsHandlerOnly) {
    TCloudRoutes routes;
    QStringList handled;
    routes.add("/IoT/SN1/RESUMOACK", [&](const QString& payload) { handled << "ack:" + payload; });
    routes.add("/MODELO/7/REGRAS", [&](const QString& payload) { handled << "rules:" + payload; });
    EXPECT_EQ(routes.topics(), QStringList({"/IoT/SN1/RESUMOACK", "/MODELO/7/REGRAS"}));

    EXPECT_TRUE(routes.dispatch("/MODELO/7/REGRAS", "{}"));
    EXPECT_TRUE(routes.dispatch("/IoT/SN1/RESUMOACK", "abc"));
    // The same leaf under another serial does not match, and neither does a topic that was never
    // added; neither calls a handler, so handled keeps only the two calls above.
    EXPECT_FALSE(routes.dispatch("/IoT/SN2/RESUMOACK", "other machine"));
    EXPECT_FALSE(routes.dispatch("/IoT/SN1/LAST_VALUES/GET", ""));
    EXPECT_EQ(handled, QStringList({"rules:{}", "ack:abc"}));
}
