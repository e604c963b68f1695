#pragma once

#include "rules/regra.h"

#include <QStringView>

#include <cstddef>
#include <memory>
#include <vector>

// The rules of one set, owned and found by name. Every value of every line looks its rule up:
// a flat table finds it in one probe, where a map's nodes cost a cache miss each with many
// machines. A slot is one cache line holding the name itself when it is short (tags nearly
// always are); the table is at most half full, so a probe always ends at an empty slot.
class TRegraIndex {
public:
    static constexpr std::size_t InlineKeyLength = 20;
    using TRules = std::vector<std::unique_ptr<TRegra>>;

    // Adds a rule under its name. Throws MeltrixError when a rule of that name is there
    // already; the index is then unchanged.
    TRegra& add(std::unique_ptr<TRegra> regra);
    // The rule of this name (exact match), or nullptr.
    TRegra* find(QStringView nome) const;

    bool empty() const { return FRules.empty(); }
    std::size_t size() const { return FRules.size(); }
    // In the order they were added.
    const TRules& rules() const { return FRules; }

private:
    struct alignas(64) TSlot {
        std::size_t hash = 0;
        TRegra* regra = nullptr;
        qsizetype length = 0;
        char16_t key[InlineKeyLength] = {};
        bool holds(std::size_t otherHash, QStringView nome) const;
    };

    static std::vector<TSlot> TableOf(const TRules& rules, std::size_t capacity);
    static void Put(std::vector<TSlot>& table, TRegra& regra);

    TRules FRules;
    std::vector<TSlot> FTable;
};
