/*
 * Owns rules in the order they were added and finds them by name through an open-addressing table
 * whose size is a power of two. The table is rebuilt whole before it would pass half full. add
 * checks for a duplicate and makes every allocation before it changes anything. find and Put probe
 * linearly from the hash's low bits, and a slot compares hash, then length, then the name, which
 * is kept inline when it is short.
 */
#include "rules/regra_index.h"

#include "util/error.h"

#include <QHashFunctions>

#include <algorithm>

TRegra& TRegraIndex::add(std::unique_ptr<TRegra> regra) {
    if (find(regra->Nome())) throw MeltrixError(QStringLiteral("Regra duplicada: %1").arg(regra->Nome()));
    // Everything that may fail comes before the first change.
    std::vector<TSlot> grown;
    // The table is rebuilt when the new count would pass half the slots: the first add makes 16
    // slots, and with 8 rules in 16 slots the ninth gives 18 > 16 and a table of 32.
    if ((FRules.size() + 1) * 2 > FTable.size()) grown = TableOf(FRules, FRules.size() + 1);
    // With room reserved first, push_back cannot throw after the swap.
    FRules.reserve(FRules.size() + 1);
    if (!grown.empty()) FTable.swap(grown);
    FRules.push_back(std::move(regra));
    Put(FTable, *FRules.back());
    return *FRules.back();
}

TRegra* TRegraIndex::find(QStringView nome) const {
    if (FTable.empty()) return nullptr;
    const std::size_t hash = qHash(nome);
    const std::size_t mask = FTable.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const TSlot& slot = FTable[i];
        if (!slot.regra) return nullptr;
        if (slot.holds(hash, nome)) return slot.regra;
    }
}

std::vector<TRegraIndex::TSlot> TRegraIndex::TableOf(const TRules& rules, std::size_t capacity) {
    std::size_t size = 16;
    while (size < capacity * 2) size *= 2;
    std::vector<TSlot> table(size);
    for (const std::unique_ptr<TRegra>& regra : rules) Put(table, *regra);
    return table;
}

// Linear probing; allocates nothing.
void TRegraIndex::Put(std::vector<TSlot>& table, TRegra& regra) {
    const std::size_t hash = qHash(QStringView(regra.Nome()));
    const std::size_t mask = table.size() - 1;
    std::size_t i = hash & mask;
    while (table[i].regra) i = (i + 1) & mask;
    TSlot& slot = table[i];
    slot.hash = hash;
    slot.regra = &regra;
    slot.length = regra.Nome().size();
    if (static_cast<std::size_t>(slot.length) <= InlineKeyLength)
        std::copy_n(QStringView(regra.Nome()).utf16(), slot.length, slot.key);
}

bool TRegraIndex::TSlot::holds(std::size_t otherHash, QStringView nome) const {
    if (hash != otherHash || length != nome.size()) return false;
    if (static_cast<std::size_t>(length) > InlineKeyLength) return regra->Nome() == nome;
    return std::equal(key, key + length, nome.utf16());
}
