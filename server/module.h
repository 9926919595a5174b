#pragma once

#include "protocol/contract.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace server {

class BranchStore;

// A failed call as the client sees it: a JSON-RPC error code and a text a person can read.
class CallError : public std::runtime_error {
public:
    CallError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message) {}
    int code() const { return m_code; }
    const QString& message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

struct CallResult {
    CallResult(const QJsonValue& value, QStringList handedBack);
    // A value already written as JSON text (a data packet from protocol::PacketWriter).
    static CallResult encoded(QByteArray json, QStringList handedBack);

    QByteArray valueJson;
    QStringList params;  // every argument's text on return

private:
    CallResult() = default;
};

// The method of the module that `qualified` ("Module.Name.method") names; else throws CallError
// -32601.
const protocol::contract::MethodSpec& methodOf(const QString& qualified);

// The remote module "Pla90100.rdmRelListPraEquiSubsAut": its five methods over a BranchStore.
class RelListPraEquiModule {
public:
    // `stillWanted`, asked right before a list is committed, says whether its client is still
    // there; empty = always. `caller` tells who asks (the client's address and port), for the
    // store's deletion log. `answerMayGrow`, asked as a packet grows with its size in bytes so
    // far, says whether the server has the memory for it; empty = always.
    explicit RelListPraEquiModule(BranchStore& store, std::function<bool()> stillWanted = {},
                                  std::function<QString()> caller = {},
                                  std::function<bool(qint64)> answerMayGrow = {})
        : m_store(store),
          m_stillWanted(std::move(stillWanted)),
          m_caller(std::move(caller)),
          m_answerMayGrow(std::move(answerMayGrow)) {}

    // `qualified` is "Module.Name.method". Throws CallError.
    CallResult call(const QString& qualified, const QStringList& params);
    // True when call() answers this without the store (a refusal, or a deletion that names no
    // list): it then runs no statement, and so cannot wait for one.
    static bool answersWithoutStore(const QString& qualified, const QStringList& params);

private:
    CallResult getGrupFili(const QStringList& params);
    CallResult getFilial(const QStringList& params);
    CallResult insFiliLista(const QStringList& params);
    CallResult insFiliServLista(const QStringList& params);
    CallResult proDelLista(const QStringList& params);

    BranchStore& m_store;
    std::function<bool()> m_stillWanted;
    std::function<QString()> m_caller;
    std::function<bool(qint64)> m_answerMayGrow;
};

}  // namespace server
