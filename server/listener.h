#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

class QSocketNotifier;

namespace server {

// The listening socket, accepted from by hand: out of descriptors (EMFILE, ENFILE) it stops
// watching the socket until told to try again, where QTcpServer would poll it hot.
class Listener : public QObject {
public:
    // `onAccepted` takes each accepted descriptor (and closing it) over.
    Listener(std::function<void(qintptr)> onAccepted, QObject* parent = nullptr);
    ~Listener() override;

    bool listen(const QHostAddress& address, quint16 port, QString* why);
    void close();
    // Takes every connection the system has completed and not yet handed over (before a stop:
    // their clients have connected, and may have sent requests).
    void acceptWaiting();
    // A descriptor may have freed: accept again.
    void resume();

    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }

private:
    void acceptAll();
    void pause(const char* why);

    std::function<void(qintptr)> m_onAccepted;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_retry;
    bool m_paused = false;
    QHostAddress m_address;
    quint16 m_port = 0;
};

}  // namespace server
