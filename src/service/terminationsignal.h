#pragma once

#include <QObject>

class QSocketNotifier;

namespace service {

// Turns SIGTERM and SIGINT into received(), and SIGHUP into reloadRequested(), through a self-pipe,
// so the handler itself does nothing but write one byte. One at a time in a process: the services
// make it once, around their event loop.
class TerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

Q_SIGNALS:
    void received();
    void reloadRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace service
