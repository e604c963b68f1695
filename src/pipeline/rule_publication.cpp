/*
 * Turns a rule's publish instructions into publisher calls. Each instruction's head and body go
 * out as one joined payload on its topic.
 */
#include "pipeline/rule_publication.h"

#include "publishing/agent_publisher.h"
#include "rules/regra.h"

namespace rule_publication {

namespace {

// Each payload is handed over in the parts it was built in.
void PublishAll(const TRegraPublishInstructions& instructions, IAgentPublisher& publisher) {
    for (const TRegraPublishInstruction& instruction : instructions)
        publisher.PublishJoined(instruction.topic, instruction.head, instruction.body, TmqttQoS::AtMostOnce, false);
}

}  // namespace

void PublishRegra(TRegra& regra, IAgentPublisher& publisher, const TTagMTConnectDict& tagTable, bool isAResend) {
    // While disconnected, the rule is neither asked for instructions nor marked as sent, so its
    // pending publication stays pending.
    if (!publisher.IsConnected()) return;
    const TRegraPublishInstructions instructions = regra.getPublishInstructions(tagTable, false, isAResend);
    PublishAll(instructions, publisher);
    // A rule is marked sent only when it produced at least one instruction.
    if (!instructions.isEmpty()) regra.sended();
}

void PublishRegraUnconstrained(const TRegra& regra, IAgentPublisher& publisher, const TTagMTConnectDict& tagTable) {
    // The true argument asks for instructions without the rule's constraints. Nothing is marked as
    // sent, so regular publishing is unaffected.
    PublishAll(regra.getPublishInstructions(tagTable, true, false), publisher);
}

}  // namespace rule_publication
