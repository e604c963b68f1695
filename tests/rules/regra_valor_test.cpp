/*
 * Checks for TRegraValor, which holds a raw current value, the last posted value and a last-seen
 * cache, and translates them through the function given when it is built. When built with true, it
 * also counts whole seconds from a reference timestamp. set_ records a value, post() turns it into
 * the previous one, and getTempoAcumulado both measures time and, after a change, moves the
 * reference.
 */
#include "rules/regra_valor.h"

#include <gtest/gtest.h>

namespace {
// Wrapping in angle brackets makes translated output easy to tell apart from raw values.
QString Bracketed(const QString& v) { return u'<' + v + u'>'; }
QDateTime At(int h, int m, int s, int ms) { return QDateTime(QDate(2024, 6, 24), QTime(h, m, s, ms)); }
}  // namespace

// With counting on, the first getTempoAcumulado sets the reference and returns 0. Without
// counting, the timestamp is left invalid.
TEST(TRegraValor, FreshObject) {
    TRegraValor counting(true, Bracketed);
    EXPECT_EQ(counting.atual(), "<>");
    EXPECT_FALSE(counting.alterou());
    EXPECT_FALSE(counting.alterouCache());
    EXPECT_EQ(counting.getTempoAcumulado(At(10, 0, 0, 0)), 0);
    EXPECT_EQ(counting.timestamp(), At(10, 0, 0, 0));

    TRegraValor notCounting(false, Bracketed);
    EXPECT_EQ(notCounting.getTempoAcumulado(At(10, 0, 0, 0)), 0);
    EXPECT_FALSE(notCounting.timestamp().isValid());
}

// alterou compares against the posted value and alterouCache against the previous set_. Going back
// to the posted value clears alterou but keeps alterouCache set.
TEST(TRegraValor, ChangeFlagsFollowSetAndPost) {
    TRegraValor valor(false, Bracketed);
    valor.set_("A");
    EXPECT_TRUE(valor.alterou());
    EXPECT_TRUE(valor.alterouCache());
    valor.set_("A");
    EXPECT_TRUE(valor.alterou());
    EXPECT_FALSE(valor.alterouCache());
    valor.post();
    EXPECT_FALSE(valor.alterou());
    EXPECT_FALSE(valor.alterouCache());
    EXPECT_EQ(valor.anteriorBruto(), "A");
    EXPECT_EQ(valor.anterior(), "<A>");

    valor.set_("B");
    valor.set_("A");  // back to the posted value
    EXPECT_FALSE(valor.alterou());
    EXPECT_TRUE(valor.alterouCache());
    EXPECT_EQ(valor.cachedBruto(), "A");
}

// Whole-second boundaries crossed are counted: 10:00:00.900 to 10:00:01.100 counts 1 though only
// 200 ms pass, and 0.100 to 0.900 counts 0. A time before the reference counts the gap the other
// way.
TEST(TRegraValor, AccumulatedTimeCountsWholeSecondBoundaries) {
    struct Case {
        QDateTime from, to;
        qint64 seconds;
    };
    const Case cases[] = {
        {At(10, 0, 0, 900), At(10, 0, 1, 100), 1},
        {At(10, 0, 0, 100), At(10, 0, 0, 900), 0},
        {At(10, 0, 5, 0), At(10, 0, 0, 0), 5},  // never negative
    };
    for (const auto& [from, to, seconds] : cases) {
        TRegraValor valor(true, Bracketed);
        valor.getTempoAcumulado(from);
        EXPECT_EQ(valor.getTempoAcumulado(to), seconds);
    }
}

TEST(TRegraValor, ReferenceMovesOnlyWhenTheValueChanged) {
    TRegraValor valor(true, Bracketed);
    valor.getTempoAcumulado(At(10, 0, 0, 700));
    valor.set_("RUN");
    EXPECT_EQ(valor.getTempoAcumulado(At(10, 5, 0, 200)), 300);
    EXPECT_EQ(valor.timestamp(), At(10, 5, 0, 200));
    valor.post();
    EXPECT_EQ(valor.getTempoAcumulado(At(10, 5, 30, 0)), 30);
    EXPECT_EQ(valor.timestamp(), At(10, 5, 0, 200));
}

// setGerarNovoRegistro returns a new object with the given flag and translation. It carries the
// current and previous values, alterou and the counting reference, but starts with an empty cache
// and an invalid timestampUltimoGet.
TEST(TRegraValor, SetGerarNovoRegistroCarriesStateButNotTheLastSeenValue) {
    TRegraValor valor(false, Bracketed);
    valor.set_("A");
    valor.post();
    valor.set_("B");
    valor.timestampUltimoGet = At(9, 0, 0, 0);
    auto counting = std::make_unique<TRegraValor>(true, Bracketed);
    counting->getTempoAcumulado(At(8, 0, 0, 0));
    auto copy = counting->setGerarNovoRegistro(false, [](const QString& v) { return v + v; });
    EXPECT_EQ(copy->timestamp(), At(8, 0, 0, 0));

    auto moved = valor.setGerarNovoRegistro(true, [](const QString& v) { return v + v; });
    EXPECT_TRUE(moved->gerarRegistro());
    EXPECT_EQ(moved->atualBruto(), "B");
    EXPECT_EQ(moved->atual(), "BB");
    EXPECT_EQ(moved->anteriorBruto(), "A");
    EXPECT_TRUE(moved->alterou());
    EXPECT_EQ(moved->cachedBruto(), "");
    EXPECT_FALSE(moved->alterouCache());
    EXPECT_FALSE(moved->timestampUltimoGet.isValid());
}
