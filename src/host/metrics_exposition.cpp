/*
 * Builds one scrape's body in order: family writes the HELP and TYPE lines and remembers the name;
 * sample and histogram then append lines under it through line, which joins name, suffix, labels
 * and number; finish adds # EOF for OpenMetrics and returns the text. Every sample line takes the
 * name of the family opened last.
 */
#include "host/metrics_exposition.h"

#include <charconv>
#include <cmath>

namespace {

constexpr std::string_view CounterSuffix = "_total";
// Below this bound the qint64 cast is exact; larger whole numbers go through to_chars.
constexpr double ExactIntegers = 9007199254740992.0;  // 2^53: every integer below is a double

void AppendNumber(QByteArray& text, double value) {
    if (std::isnan(value)) {
        text += "NaN";
    } else if (std::isinf(value)) {
        text += value > 0 ? "+Inf" : "-Inf";
    } else if (std::trunc(value) == value && std::abs(value) < ExactIntegers) {
        text += QByteArray::number(qint64(value));  // counts read as counts, not 1e+06
    } else {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;  // shortest exact form
        text.append(digits, end - digits);
    }
}

// Backslash and newline are always escaped; a double quote only inside label values (quotes true),
// not in HELP text.
void AppendEscaped(QByteArray& text, const QByteArray& value, bool quotes) {
    for (const char c : value) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else if (c == '"' && quotes)
            text += "\\\"";
        else
            text += c;
    }
}

void AppendView(QByteArray& text, std::string_view view) { text.append(view.data(), qsizetype(view.size())); }

const char* TypeName(TMetricsExposition::TType type) {
    switch (type) {
        case TMetricsExposition::TType::Counter: return "counter";
        case TMetricsExposition::TType::Gauge: return "gauge";
        case TMetricsExposition::TType::Histogram: return "histogram";
    }
    return "untyped";
}

}  // namespace

TMetricsExposition::TFormat TMetricsExposition::FormatFor(const QByteArray& accept) {
    // A plain substring test, so an Accept that names the OpenMetrics type anywhere, with or
    // without parameters, picks it.
    return accept.contains("application/openmetrics-text") ? TFormat::OpenMetrics : TFormat::Prometheus;
}

QByteArray TMetricsExposition::ContentType(TFormat format) {
    return format == TFormat::OpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                          : "text/plain; version=0.0.4; charset=utf-8";
}

void TMetricsExposition::family(std::string_view name, TType type, std::string_view help) {
    // Only a view is kept: the name passed must outlive the samples that follow.
    FName = name;
    std::string_view familyName = name;
    // meltrix_process_cpu_seconds_total is announced as meltrix_process_cpu_seconds in
    // OpenMetrics, while its samples, built from FName, keep _total.
    if (type == TType::Counter && FFormat == TFormat::OpenMetrics && familyName.ends_with(CounterSuffix))
        familyName.remove_suffix(CounterSuffix.size());
    FText += "# HELP ";
    AppendView(FText, familyName);
    FText += ' ';
    AppendEscaped(FText, QByteArray(help.data(), qsizetype(help.size())), false);
    FText += "\n# TYPE ";
    AppendView(FText, familyName);
    FText += ' ';
    FText += TypeName(type);
    FText += '\n';
}

void TMetricsExposition::sample(double value, TLabels labels) { line({}, labels, {}, value); }

void TMetricsExposition::histogram(std::span<const double> upperBounds, std::span<const quint64> cumulativeCounts,
                                   quint64 count, double sum, TLabels labels) {
    // Pairs stop at the shorter span; the +Inf bucket then follows with count, last as the format
    // wants.
    for (size_t i = 0; i < upperBounds.size() && i < cumulativeCounts.size(); ++i) {
        QByteArray bound;
        AppendNumber(bound, upperBounds[i]);
        // A bound of 1.0 is written le="1" and 0.25 le="0.25", through AppendNumber.
        line("_bucket", labels, {"le", bound}, double(cumulativeCounts[i]));
    }
    line("_bucket", labels, {"le", "+Inf"}, double(count));
    line("_sum", labels, {}, sum);
    line("_count", labels, {}, double(count));
}

QByteArray TMetricsExposition::finish() {
    if (FFormat == TFormat::OpenMetrics) FText += "# EOF\n";
    return std::move(FText);
}

void TMetricsExposition::line(std::string_view suffix, TLabels labels, std::pair<std::string_view, QByteArray> extra,
                              double value) {
    AppendView(FText, FName);
    AppendView(FText, suffix);
    const bool hasExtra = !extra.first.empty();
    // With no labels and no le pair the line is just name and value, e.g. meltrix_agents_running
    // 3.
    if (labels.size() > 0 || hasExtra) {
        char separator = '{';
        const auto label = [&](std::string_view name, const QByteArray& text) {
            FText += separator;
            AppendView(FText, name);
            FText += "=\"";
            AppendEscaped(FText, text, true);
            FText += '"';
            separator = ',';
        };
        for (const auto& [name, text] : labels) label(name, text.toUtf8());
        if (hasExtra) label(extra.first, extra.second);
        FText += '}';
    }
    FText += ' ';
    AppendNumber(FText, value);
    FText += '\n';
}
