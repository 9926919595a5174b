/*
 * Answers the remote calls of one module by checking their text arguments, running the matching
 * operation on a BranchStore and packing the outcome as JSON. call() resolves the method, checks
 * the argument count and dispatches; three methods fill a Packet row by row, while creating and
 * deleting a list return a plain value. Arguments are checked before the store is touched, and a
 * refusal leaves as a CallError, which is also what a StoreError becomes. Results hand the
 * arguments back unchanged. answersWithoutStore() repeats the early checks of call(), so the two
 * must change together.
 */
#include "module.h"

#include "branchstore.h"
#include "protocol/contract.h"
#include "protocol/datapacket.h"
#include "protocol/jsonrpc.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace server {

namespace contract = protocol::contract;
using contract::Method;

namespace {

[[noreturn]] void wrongArguments(const QString& why) {
    throw CallError(protocol::errc::InvalidParams, why);
}

// Lengths count UTF-16 units and a value of exactly `size` passes: with size 4, "0001" is accepted
// and "00012" refused. The message quotes at most size + 8 characters, here 12, so a huge argument
// does not come back whole in the error.
void expectFits(const QString& what, QStringView value, qsizetype size) {
    if (value.size() > size) {
        wrongArguments(QCoreApplication::translate("server", "%1 \"%2\" tem mais de %3 caracteres")
                           .arg(what, value.left(size + 8))
                           .arg(size));
    }
}

void expectCodesFit(const QString& what, const CodeChoice& choice, qsizetype size) {
    for (const QString& code : choice.codes) {
        expectFits(what, code, size);
    }
}

// The method's packet, written as rows come; a value longer than its field is refused, never cut.
// As it grows it asks `mayGrow` whether the server has the memory for it.
class Packet {
public:
    Packet(Method method, const std::function<bool(qint64)>& mayGrow)
        : m_method(method),
          m_fields(contract::packetFields(method)),
          m_writer(m_fields),
          m_mayGrow(mayGrow) {}
    void add(std::initializer_list<QStringView> values) {
        // addRow() gives the column of a value that does not fit its field, or a negative number
        // when the row is in order. The same index picks the field and the value, so the refusal
        // names the field and its limit.
        const int column = m_writer.addRow(values);
        if (column >= 0) {
            expectFits(m_fields[column].name, values.begin()[column], m_fields[column].size);
        }
        // Asked at rows 4096, 8192 and so on, which keeps the cost per row low; an answer of fewer
        // than 4096 rows is never put to the question. The throw abandons the packet, so the
        // client gets an error and no partial rows.
        if (++m_rows % kRowsBetweenChecks == 0 && m_mayGrow && !m_mayGrow(m_writer.bytes())) {
            throw CallError(protocol::errc::ApplicationError,
                            QCoreApplication::translate(
                                "server",
                                "o servidor está sem memória para a resposta de %1 (%2 MiB até "
                                "aqui); tente de novo mais tarde")
                                .arg(contract::methodName(m_method))
                                .arg(m_writer.bytes() >> 20));
        }
    }
    // The read starts over: what was written goes.
    void restart() {
        // The fresh writer starts from no rows, and the row count goes back with it so that the
        // next memory check again comes 4096 rows later.
        m_writer = protocol::PacketWriter(m_fields);
        m_rows = 0;
    }
    CallResult result(QStringList params) {
        return CallResult::encoded(m_writer.finish(), std::move(params));
    }

private:
    static constexpr qint64 kRowsBetweenChecks = 4096;

    Method m_method;
    QList<protocol::PacketField> m_fields;
    protocol::PacketWriter m_writer;
    // Held by reference: the function must outlive the packet. The module's methods pass their own
    // member, which does.
    const std::function<bool(qint64)>& m_mayGrow;
    qint64 m_rows = 0;
};

// Fills the first column of the rows that getFilial() and insFiliLista() return; the store does
// not supply it.
const QString kUnmarked = QStringLiteral(" ");

// The list a deletion names; 0 for anything that names none (empty, not a number, not positive).
qint64 listToDelete(const QString& argument) {
    bool ok = false;
    // toLongLong() clears `ok` for text that is no number and for one beyond 64 bits. So " 42 "
    // gives 42, while "", "abc", "-3" and "0" all give 0, which both callers take as nothing to
    // delete.
    const qint64 number = argument.trimmed().toLongLong(&ok);
    return ok && number > 0 ? number : 0;
}

}  // namespace

CallResult::CallResult(const QJsonValue& value, QStringList handedBack)
    : valueJson(protocol::encodeJson(value)), params(std::move(handedBack)) {}

CallResult CallResult::encoded(QByteArray json, QStringList handedBack) {
    // The text is stored as it stands. Going through the public constructor would mean building a
    // QJsonValue and encoding it again.
    CallResult result;
    result.valueJson = std::move(json);
    result.params = std::move(handedBack);
    return result;
}

const protocol::contract::MethodSpec& methodOf(const QString& qualified) {
    QString module;
    QString name;
    if (!protocol::splitMethod(qualified, &module, &name) || module != contract::moduleName()) {
        throw CallError(protocol::errc::MethodNotFound,
                        QCoreApplication::translate("server", "nenhum módulo atende o método %1")
                            .arg(qualified.left(200)));
    }
    const contract::MethodSpec* spec = contract::find(name);
    if (!spec) {
        throw CallError(protocol::errc::MethodNotFound,
                        QCoreApplication::translate("server", "%1 não tem o método %2")
                            .arg(contract::moduleName(), name.left(200)));
    }
    return *spec;
}

bool RelListPraEquiModule::answersWithoutStore(const QString& qualified,
                                               const QStringList& params) {
    QString module;
    QString name;
    if (!protocol::splitMethod(qualified, &module, &name) || module != contract::moduleName()) {
        return true;
    }
    const contract::MethodSpec* spec = contract::find(name);
    // The order matters: the arity test must come before params[0] is read. True is a promise that
    // no statement runs, but false promises nothing: a group code of 11 characters gives false
    // here, although getFilial() refuses it before reaching the store. A new early refusal in
    // call() may be left out here, but a method that starts using the store sooner may not.
    return spec == nullptr || params.size() != spec->arity ||
           (spec->method == Method::ProDelLista && listToDelete(params[0]) == 0);
}

CallResult RelListPraEquiModule::call(const QString& qualified, const QStringList& params) {
    const contract::MethodSpec* spec = &methodOf(qualified);
    const QString name = contract::methodName(spec->method);
    // The methods below index `params` without looking at its size; this check is what makes that
    // valid, so they must be reached through call().
    if (params.size() != spec->arity) {
        wrongArguments(QCoreApplication::translate("server", "%1 recebe %2 argumentos, não %3")
                           .arg(name)
                           .arg(spec->arity)
                           .arg(params.size()));
    }
    // Store failures are turned into CallErrors here, once for all five methods, so none of them
    // needs its own handler. CallErrors thrown by the methods themselves, such as a code that is
    // too long, pass through unchanged.
    try {
        switch (spec->method) {
            case Method::GetGrupFili:
                return getGrupFili(params);
            case Method::getFilial:
                return getFilial(params);
            case Method::InsFiliLista:
                return insFiliLista(params);
            case Method::InsFiliServLista:
                return insFiliServLista(params);
            case Method::ProDelLista:
                return proDelLista(params);
        }
    } catch (const StoreError& error) {
        throw CallError(protocol::errc::ApplicationError,
                        QCoreApplication::translate("server", "erro do banco de dados: %1")
                            .arg(QString::fromUtf8(error.what())));
    }
    std::abort();  // the switch covers every method
}

CallResult RelListPraEquiModule::getGrupFili(const QStringList& params) {
    Packet packet(Method::GetGrupFili, m_answerMayGrow);
    // The first callback is for a read that has to start over: without it the rows of the
    // abandoned attempt would stay in the packet and appear twice.
    m_store.groups([&packet] { packet.restart(); },
                   [&packet](const QString& code, const QString& name) {
                       packet.add({code, name});
                   });
    return packet.result(params);
}

CallResult RelListPraEquiModule::getFilial(const QStringList& params) {
    const QString& group = params[0];
    expectFits(QCoreApplication::translate("server", "o código do agrupamento"), group, 10);
    Packet packet(Method::getFilial, m_answerMayGrow);
    m_store.branches(
        group, [&packet] { packet.restart(); },
        [&packet](const QString& code, const QString& name) {
            packet.add({kUnmarked, code, name});
        });
    return packet.result(params);
}

CallResult RelListPraEquiModule::insFiliLista(const QStringList& params) {
    const QString& group = params[1];
    expectFits(QCoreApplication::translate("server", "o código do agrupamento"), group, 10);
    const CodeChoice branches = CodeChoice::parse(params[0]);
    expectCodesFit(QCoreApplication::translate("server", "o código da filial"), branches, 4);
    Packet packet(Method::InsFiliLista, m_answerMayGrow);
    // An empty choice of branches goes to the store as it is, whereas insFiliServLista() refuses
    // one. The group travels second in the request but is checked first, so its error wins when
    // both are too long.
    for (const ServiceRow& s : m_store.services(branches, group)) {
        packet.add({kUnmarked, s.branchName, s.key, s.branch, s.service, s.name});
    }
    return packet.result(params);
}

CallResult RelListPraEquiModule::insFiliServLista(const QStringList& params) {
    const QString& operatorCode = params[2];
    const QString& group = params[3];
    expectFits(QCoreApplication::translate("server", "o código do agrupamento"), group, 10);
    expectFits(QCoreApplication::translate("server", "o código do operador"), operatorCode, 20);
    const CodeChoice branches = CodeChoice::parse(params[0]);
    const CodeChoice services = CodeChoice::parse(params[1]);
    const QString name = contract::methodName(Method::InsFiliServLista);
    // A list needs both choices, so an empty one is refused before anything is created. Either
    // `all` or at least one code satisfies the test; the lengths of the codes are checked only
    // after that.
    if (!branches.all && branches.codes.isEmpty()) {
        wrongArguments(
            QCoreApplication::translate("server", "%1 precisa das filiais ou de \"T\"").arg(name));
    }
    if (!services.all && services.codes.isEmpty()) {
        wrongArguments(
            QCoreApplication::translate("server", "%1 precisa dos serviços ou de \"T\"").arg(name));
    }
    expectCodesFit(QCoreApplication::translate("server", "o código da filial"), branches, 4);
    expectCodesFit(QCoreApplication::translate("server", "a chave do serviço"), services, 9);
    // `m_stillWanted` goes along so that the store can ask, right before it commits, whether the
    // client is still there. The new list's number is returned as JSON text, not as a JSON number.
    const qint64 number =
        m_store.createList(branches, services, operatorCode, group, m_stillWanted);
    return {QString::number(number), params};
}

CallResult RelListPraEquiModule::proDelLista(const QStringList& params) {
    // Anything that names no list (empty, unknown, deleted) leaves nothing to do.
    if (const qint64 number = listToDelete(params[0]); number > 0) {
        m_store.deleteList(number, m_caller ? m_caller() : QString());
    }
    // The answer is null whether or not a deletion was asked for, so a client cannot tell the two
    // apart from it. A store failure still surfaces as an error through call().
    return {QJsonValue(QJsonValue::Null), params};
}

}  // namespace server
