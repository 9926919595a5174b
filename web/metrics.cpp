/*
 * Keeps the service's counters in memory and writes them out as one text for a scraper. Each
 * answered request adds to a counter by route, method and status and to its route's histogram of
 * durations, while sign-in failures and the report gauges are plain numbers. text() reads all of
 * them without resetting any, so counters grow for as long as the object lives.
 */
#include "metrics.h"

#include <QList>

#include <algorithm>

namespace web {

void Metrics::recordRequest(const QByteArray& route, const QByteArray& method, int status,
                            double seconds) {
    // A missing key starts at zero. text() splits the key at its tabs, so neither route nor method
    // may contain one.
    ++m_requests[route + '\t' + method + '\t' + QByteArray::number(status)];
    Histogram& histogram = m_durations[route];
    // Buckets are cumulative: 0.03 s adds one to each bound from 0.05 to 10, eight of the eleven.
    // A request of 12 s adds to none and shows only in count.
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) {
            ++histogram.counts[i];
        }
    }
    ++histogram.count;
    histogram.sum += seconds;
}

QByteArray Metrics::text() const {
    QByteArray out;
    out +=
        "# HELP pla90100_web_requests_total HTTP requests answered.\n"
        "# TYPE pla90100_web_requests_total counter\n";
    QList<QByteArray> keys = m_requests.keys();
    // A QHash has no fixed order; sorting keeps the series in the same order from one scrape to
    // the next.
    std::sort(keys.begin(), keys.end());
    for (const QByteArray& key : keys) {
        const QList<QByteArray> parts = key.split('\t');
        out += "pla90100_web_requests_total{route=\"" + parts[0] + "\",method=\"" + parts[1] +
               "\",status=\"" + parts[2] + "\"} " + QByteArray::number(m_requests.value(key)) +
               '\n';
    }
    out +=
        "# HELP pla90100_web_request_duration_seconds Time from a request read to its answer.\n"
        "# TYPE pla90100_web_request_duration_seconds histogram\n";
    QList<QByteArray> routes = m_durations.keys();
    std::sort(routes.begin(), routes.end());
    for (const QByteArray& route : routes) {
        const Histogram& h = m_durations[route];
        const QByteArray label = "route=\"" + route + '"';
        for (size_t i = 0; i < kBuckets.size(); ++i) {
            out += "pla90100_web_request_duration_seconds_bucket{" + label + ",le=\"" +
                   QByteArray::number(kBuckets[i]) + "\"} " + QByteArray::number(h.counts[i]) +
                   '\n';
        }
        // The +Inf bucket holds every request, so it equals count.
        out += "pla90100_web_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
               QByteArray::number(h.count) + '\n';
        // Nine significant digits: with the default six, a sum of 123456.789 would print as 123457
        // and short requests would vanish from it.
        out += "pla90100_web_request_duration_seconds_sum{" + label + "} " +
               QByteArray::number(h.sum, 'g', 9) + '\n';
        out += "pla90100_web_request_duration_seconds_count{" + label + "} " +
               QByteArray::number(h.count) + '\n';
    }
    out +=
        "# HELP pla90100_web_sign_in_failures_total Sign-ins refused for a wrong code or "
        "password.\n# TYPE pla90100_web_sign_in_failures_total counter\n"
        "pla90100_web_sign_in_failures_total " +
        QByteArray::number(m_signInFailures) + '\n';
    out +=
        "# HELP pla90100_web_reports_running Report runs in progress.\n"
        "# TYPE pla90100_web_reports_running gauge\npla90100_web_reports_running " +
        QByteArray::number(m_reportsRunning) + '\n';
    out +=
        "# HELP pla90100_web_reports_queued Report runs waiting for their turn.\n"
        "# TYPE pla90100_web_reports_queued gauge\npla90100_web_reports_queued " +
        QByteArray::number(m_reportsQueued) + '\n';
    return out;
}

}  // namespace web
