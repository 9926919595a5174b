#pragma once

// The screen's rules for a browser: one request names what the person did (left the group
// code, opened a lookup, marked branches, ...) and carries the choice and the selection state as
// the page holds them; the answer is the state the rules leave, or the refusal with the field to
// correct. Nothing of a request is kept for the next, so any web process can answer any of them.

#include <QJsonObject>

#include <memory>

class dtmDBGeral;

namespace rules {
class RelPratoEquiModel;
}

namespace web {

struct ScreenAnswer {
    int status = 200;  // 422: refused by the screen's rules
    QJsonObject body;  // "escolha", "estado"; a lookup's "lista"; a refusal's "erro", "campo"
};

// The screen's model of one web process: its components are made once, on first use, and the
// model is opened for each action with the request's choice and state, as the desktop screen's
// one model serves each of its handlers. Every action loads afresh what it answers with.
class ScreenRules {
public:
    // The dish statements run on `database`.
    explicit ScreenRules(dtmDBGeral& database);
    ScreenRules(const ScreenRules&) = delete;
    ScreenRules& operator=(const ScreenRules&) = delete;
    ~ScreenRules();

    // Runs `request` ("acao", "escolha", "estado" and the action's own values) through the
    // model. Throws what the link or the database throw.
    ScreenAnswer act(const QJsonObject& request);

private:
    dtmDBGeral& m_database;
    std::unique_ptr<rules::RelPratoEquiModel> m_model;
};

}  // namespace web
