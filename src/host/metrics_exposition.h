#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

// One scrape's text in the Prometheus text format (0.0.4), or in OpenMetrics 1.0 when the
// scraper asks for it. The two differ in how a counter's family is named (OpenMetrics names
// it without "_total") and in the closing "# EOF"; samples are written the same way.
class TMetricsExposition {
public:
    enum class TFormat { Prometheus, OpenMetrics };
    enum class TType { Counter, Gauge, Histogram };
    using TLabels = std::initializer_list<std::pair<std::string_view, QString>>;

    // OpenMetrics only when the Accept header names it.
    static TFormat FormatFor(const QByteArray& accept);
    static QByteArray ContentType(TFormat format);

    explicit TMetricsExposition(TFormat format) : FFormat(format) {}

    // Opens a family; a counter's name ends in "_total", as its samples are written.
    void family(std::string_view name, TType type, std::string_view help);
    void sample(double value, TLabels labels = {});
    // Cumulative counts, one per upper bound, then the "+Inf" bucket holding count.
    void histogram(std::span<const double> upperBounds, std::span<const quint64> cumulativeCounts, quint64 count,
                   double sum, TLabels labels = {});
    QByteArray finish();

private:
    void line(std::string_view suffix, TLabels labels, std::pair<std::string_view, QByteArray> extra, double value);

    TFormat FFormat;
    QByteArray FText;
    std::string_view FName;
};
