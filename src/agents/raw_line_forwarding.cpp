/*
 * Keeps the switch state: setParam sets it from a payload, forward publishes blocks while it is
 * on, and summarySent clears it once its deadline has passed.
 */
#include "agents/raw_line_forwarding.h"

#include "messaging/payloads.h"
#include "publishing/topics.h"
#include "util/clock.h"

#include <optional>

TRawLineForwarding::TRawLineForwarding(IAgentPublisher& publisher, QString serial)
    : FPublisher(publisher), FSerial(std::move(serial)) {}

void TRawLineForwarding::setParam(const QString& payload) {
    const std::optional<bool> on = payloads::LogTelnetSwitch(payload);
    // A payload that gives no value leaves the switch as it was.
    if (!on) return;
    FOn = *on;
    if (FOn) FShutdownAt = Clock::now().addSecs(OnMinutes * 60);
}

QString TRawLineForwarding::forward(const QString& block) {
    if (!FOn || !FPublisher.IsConnected()) return block;
    const QString topic = topics::Telnet(FSerial);
    const QString padded = payloads::TelnetPayload(topic, block);
    FPublisher.Publish(topic, padded, TmqttQoS::AtMostOnce, false);
    return padded;
}

void TRawLineForwarding::summarySent() {
    if (FOn && Clock::now() >= FShutdownAt) FOn = false;
}
