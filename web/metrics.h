#pragma once

// Counters of the service in the Prometheus text format (version 0.0.4).

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>

namespace web {

class Metrics {
public:
    // One answered request: its route (a fixed name, so the series stay few), method and status.
    void recordRequest(const QByteArray& route, const QByteArray& method, int status,
                       double seconds);
    void recordSignInFailure() { ++m_signInFailures; }
    // Reports running and waiting for their turn, set by whoever runs them.
    void setReports(int running, int queued) {
        m_reportsRunning = running;
        m_reportsQueued = queued;
    }

    QByteArray text() const;

    static constexpr std::array<double, 11> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                     0.5,   1,    2.5,   5,    10};

private:
    struct Histogram {
        std::array<quint64, kBuckets.size()> counts{};  // each bucket counts what is <= its bound
        quint64 count = 0;
        double sum = 0;
    };
    QHash<QByteArray, quint64> m_requests;  // key: route \t method \t status
    QHash<QByteArray, Histogram> m_durations;
    quint64 m_signInFailures = 0;
    int m_reportsRunning = 0;
    int m_reportsQueued = 0;
};

}  // namespace web
