#pragma once

#include "module.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace server {

// One request line in, its answer out. Knows the wire contract; the transport knows only lines.
class Dispatcher {
public:
    using Handler = std::function<CallResult(const QString& method, const QStringList& params)>;

    struct Outcome {
        QByteArray reply;  // the answer line(s); empty when nothing is owed
        bool closeAfter = false;
        QString method;   // for the log, "-" when the line named none
        QString outcome;  // for the log: "ok", "error CODE"
    };

    // A non-empty `secret` must come in every request's "secret" member.
    Dispatcher(Handler handler, const QByteArray& secret);

    Outcome dispatch(const QByteArray& line) const;

private:
    bool secretMatches(const QJsonValue& given) const;

    Handler handler_;
    QByteArray secretHash_;
};

}  // namespace server
