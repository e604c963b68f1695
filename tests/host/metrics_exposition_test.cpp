// The text a scraper reads, checked against the format's rules and by Prometheus's own checker.
#include "host/metrics_exposition.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <array>

namespace {

// Builds one scrape with a counter of two labelled samples, an unlabelled gauge and a three-bucket
// histogram, so both format tests read the same families. Each family() call opens the family that
// the samples after it belong to.
QByteArray SampleScrape(TMetricsExposition::TFormat format) {
    using T = TMetricsExposition::TType;
    TMetricsExposition text(format);
    text.family("meltrix_lines_received_total", T::Counter, "Lines received from the machine.");
    text.sample(1'000'000, {{"serial", "A1"}, {"name", "Lathe \"big\"\\2\nnorth"}});
    text.sample(0.5, {{"serial", "B2"}, {"name", "Mill"}});
    text.family("meltrix_broker_connected", T::Gauge, "Whether the broker link is up (1) or not (0).");
    text.sample(1);
    const std::array<double, 3> bounds{0.001, 0.01, 0.1};
    // Counts are cumulative per bound: 5 up to 0.001, and 7 up to both 0.01 and 0.1. The total of
    // 8 becomes the +Inf bucket and _count, and 0.25 becomes _sum.
    const std::array<quint64, 3> counts{5, 7, 7};
    text.family("meltrix_event_loop_lag_seconds", T::Histogram, "How late the event loop ran a timer.");
    text.histogram(bounds, counts, 8, 0.25);
    return text.finish();
}

TEST(TMetricsExposition, PrometheusTextNamesCountersWithTotalAndEscapesLabels) {
    EXPECT_EQ(
        SampleScrape(TMetricsExposition::TFormat::Prometheus).toStdString(),
        std::string("# HELP meltrix_lines_received_total Lines received from the machine.\n"
                    "# TYPE meltrix_lines_received_total counter\n"
                    "meltrix_lines_received_total{serial=\"A1\",name=\"Lathe \\\"big\\\"\\\\2\\nnorth\"} 1000000\n"
                    "meltrix_lines_received_total{serial=\"B2\",name=\"Mill\"} 0.5\n"
                    "# HELP meltrix_broker_connected Whether the broker link is up (1) or not (0).\n"
                    "# TYPE meltrix_broker_connected gauge\n"
                    "meltrix_broker_connected 1\n"
                    "# HELP meltrix_event_loop_lag_seconds How late the event loop ran a timer.\n"
                    "# TYPE meltrix_event_loop_lag_seconds histogram\n"
                    "meltrix_event_loop_lag_seconds_bucket{le=\"0.001\"} 5\n"
                    "meltrix_event_loop_lag_seconds_bucket{le=\"0.01\"} 7\n"
                    "meltrix_event_loop_lag_seconds_bucket{le=\"0.1\"} 7\n"
                    "meltrix_event_loop_lag_seconds_bucket{le=\"+Inf\"} 8\n"
                    "meltrix_event_loop_lag_seconds_sum 0.25\n"
                    "meltrix_event_loop_lag_seconds_count 8\n"));
}

TEST(TMetricsExposition, OpenMetricsIsAskedForByAcceptAndNamesCounterFamiliesWithoutTotal) {
    using F = TMetricsExposition::TFormat;
    // FormatFor reads an Accept header. An empty header, or one naming only text/plain, gives the
    // Prometheus format; one listing openmetrics-text first gives OpenMetrics.
    EXPECT_EQ(TMetricsExposition::FormatFor(""), F::Prometheus);
    EXPECT_EQ(TMetricsExposition::FormatFor("text/plain;version=0.0.4;q=0.3,*/*;q=0.1"), F::Prometheus);
    EXPECT_EQ(TMetricsExposition::FormatFor("application/openmetrics-text;version=1.0.0,text/plain;q=0.5"),
              F::OpenMetrics);
    const QByteArray text = SampleScrape(F::OpenMetrics);
    // OpenMetrics names the counter family without _total but keeps the suffix on its samples, and
    // ends the text with # EOF.
    EXPECT_TRUE(
        text.startsWith("# HELP meltrix_lines_received Lines received from the machine.\n"
                        "# TYPE meltrix_lines_received counter\n"
                        "meltrix_lines_received_total{"));
    EXPECT_TRUE(text.endsWith("meltrix_event_loop_lag_seconds_count 8\n# EOF\n"));
}

// promtool comes from Debian's prometheus package (the test setup puts it in build/tools); it
// reads the Prometheus text format only.
TEST(TMetricsExposition, PrometheusOwnCheckerAcceptsTheText) {
    // promtool is looked up on PATH first, then in MELTRIX_TOOLS_DIR. Without it the test is
    // skipped rather than failed.
    QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty()) promtool = QStandardPaths::findExecutable("promtool", {MELTRIX_TOOLS_DIR});
    if (promtool.isEmpty()) GTEST_SKIP() << "no promtool: scripts/setup.sh fetches it into build/tools";
    QProcess check;
    check.start(promtool, {"check", "metrics"});
    check.write(SampleScrape(TMetricsExposition::TFormat::Prometheus));
    // The text goes in on standard input. Closing the write channel gives promtool its end of
    // input, without which it would not finish.
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30'000));
    // On failure, promtool's output and errors are printed beside the exit code.
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().constData()
                                   << check.readAllStandardError().constData();
}

}  // namespace
