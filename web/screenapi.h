#pragma once

// The screen's rules for a browser: one request names what the person did (left the group
// code, opened a lookup, marked branches, ...) and carries the choice and the selection state as
// the page holds them; the answer is the state the rules leave, or the refusal with the field to
// correct. Nothing is kept between requests, so any web process can answer any of them.

#include <QJsonObject>

class dtmDBGeral;

namespace web {

struct ScreenAnswer {
    int status = 200;  // 422: refused by the screen's rules
    QJsonObject body;  // "escolha", "estado"; a lookup's "lista"; a refusal's "erro", "campo"
};

// Runs `request` ("acao", "escolha", "estado" and the action's own values) through the screen's
// model, whose dish statements run on `database`. Throws what the link or the database throw.
ScreenAnswer screenAction(dtmDBGeral& database, const QJsonObject& request);

}  // namespace web
