/*
 * Forwards an agent's publications and hold and release calls to the MQTT client it was given. A
 * publication made while the client is disconnected is dropped and returns 0.
 */
#include "agents/dm_agent_mqtt.h"

#include "messaging/mqtt_client.h"

TDMAgentMqtt::TDMAgentMqtt(TMqttClient& mqtt) : mqtt(mqtt) {}

quint16 TDMAgentMqtt::Publish(const QString& ATopic, const QString& APayload, TmqttQoS AQos, bool ARetain) {
    if (!mqtt.IsConnected()) return 0;
    return mqtt.Publish(ATopic, APayload, AQos, ARetain);
}

// Head and body go to the client's two-part overload rather than being joined here.
quint16 TDMAgentMqtt::PublishJoined(const QString& ATopic, const QString& AHead, const QString& ABody, TmqttQoS AQos,
                                    bool ARetain) {
    if (!mqtt.IsConnected()) return 0;
    return mqtt.Publish(ATopic, AHead, ABody, AQos, ARetain);
}

bool TDMAgentMqtt::IsConnected() const { return mqtt.IsConnected(); }

void TDMAgentMqtt::HoldPublications() { mqtt.HoldPublications(); }

void TDMAgentMqtt::ReleasePublications() { mqtt.ReleasePublications(); }
