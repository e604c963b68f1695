#pragma once

#include "rules/tag_mtconnect.h"

class IAgentPublisher;
class TRegra;

// A rule's publications, shared by the data process and the spokesman. Each publication goes
// out QoS 0, not retained, in the order the rule gives them. The caller holds the rules mutex.
namespace rule_publication {

// What the rule may publish now (minimum interval, repeated values, heartbeat); a rule that
// published is marked as sent. Nothing while the publisher is not connected.
void PublishRegra(TRegra& regra, IAgentPublisher& publisher, const TTagMTConnectDict& tagTable, bool isAResend);

// Everything the rule would publish, whatever its constraints; the rule is not marked as sent.
void PublishRegraUnconstrained(const TRegra& regra, IAgentPublisher& publisher, const TTagMTConnectDict& tagTable);

}  // namespace rule_publication
