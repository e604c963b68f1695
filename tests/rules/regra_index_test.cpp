#include "rules/regra_index.h"

#include "util/error.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<TRegra> Rule(const QString& nome) { return std::make_unique<TRegra>(nome); }

const QString Inline20 = QStringLiteral("ABCDEFGHIJKLMNOPQRST");  // exactly the inline length
const QString Long21 = Inline20 + u'U';                           // one past it
const QString LongOther = Inline20 + u'V';                        // differs only past it
const QString Long40 = Inline20 + QStringLiteral("_SPINDLE_LOAD_AXIS_Z");

}  // namespace

// Each name finds its own rule, whether it is held in the slot or compared through the rule;
// names that agree on their first 20 units, or are a prefix of another, are told apart.
TEST(TRegraIndex, EachNameFindsItsOwnRule) {
    const QStringList names = {"T", "EXECUTION", QString::fromUtf8("PRESSÃO"), Inline20, Long21, LongOther, Long40};
    TRegraIndex index;
    std::vector<const TRegra*> added;
    for (const QString& nome : names) added.push_back(&index.add(Rule(nome)));
    ASSERT_EQ(index.size(), static_cast<std::size_t>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(index.find(names[i]), added[static_cast<std::size_t>(i)]);
    }
    for (const QString& missing :
         {QStringLiteral("E"), Inline20.chopped(1), Inline20 + u'X', Long40 + u'0', QStringLiteral("execution")})
        EXPECT_EQ(index.find(missing), nullptr) << missing.toStdString();
}

// The table grows many times over; every rule stays found and the order of addition is kept.
TEST(TRegraIndex, ManyRulesStayFoundAsTheTableGrows) {
    TRegraIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(u"T0"), nullptr);
    constexpr int Count = 1000;
    for (int i = 0; i < Count; ++i) index.add(Rule(i % 2 ? QString("T%1").arg(i) : Long40 + QString::number(i)));
    ASSERT_EQ(index.size(), static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const QString nome = i % 2 ? QString("T%1").arg(i) : Long40 + QString::number(i);
        const TRegra* found = index.find(nome);
        ASSERT_NE(found, nullptr) << nome.toStdString();
        EXPECT_EQ(found->Nome(), nome);
        EXPECT_EQ(index.rules()[static_cast<std::size_t>(i)].get(), found);
    }
}

// A second rule of a name is refused and the first stays, short name or long.
TEST(TRegraIndex, ASecondRuleOfANameIsRefused) {
    for (const QString& nome : {QStringLiteral("H1"), Long40}) {
        SCOPED_TRACE(nome.toStdString());
        TRegraIndex index;
        const TRegra& first = index.add(Rule(nome));
        EXPECT_THROW(index.add(Rule(nome)), MeltrixError);
        EXPECT_EQ(index.size(), 1u);
        EXPECT_EQ(index.find(nome), &first);
    }
}
