/*
 * Loads a packet into the in-memory rows by way of a map from each declared field to a packet
 * column. The rvalue loadPacket moves the rows in when that map is the identity and otherwise
 * hands over to the copying overload, which rebuilds each row in field order. The map is complete
 * before setRows runs, so a missing column throws with the old rows still in place.
 */
#include "host/data/clientdataset.h"

#include "host/data/errors.h"

#include <QCoreApplication>

#include <utility>
#include <vector>

std::vector<qsizetype> TClientDataSet::columnsOf(const protocol::DataPacket& packet) {
    // Fields adopted here stay declared after the load, so the next packet is matched against them
    // by name.
    if (fields().empty()) {
        for (const protocol::PacketField& f : packet.fields) {
            addField({f.name, f.size});
        }
    }
    // Column of the packet for each declared field; names compare as field names do.
    std::vector<qsizetype> columns;
    columns.reserve(fields().size());
    for (const TField* field : fields()) {
        qsizetype found = -1;
        for (qsizetype c = 0; c < packet.fields.size(); ++c) {
            if (packet.fields[c].name.compare(field->fieldName(), Qt::CaseInsensitive) == 0) {
                found = c;
                break;
            }
        }
        if (found < 0) {
            const QString name = objectName().isEmpty()
                                     ? QCoreApplication::translate("host", "O conjunto de dados")
                                     : objectName();
            throw HostError(
                QCoreApplication::translate("host", "%1: o pacote de dados não tem a coluna %2.")
                    .arg(name, field->fieldName()));
        }
        columns.push_back(found);
    }
    return columns;
}

void TClientDataSet::loadPacket(protocol::DataPacket&& packet) {
    const std::vector<qsizetype> columns = columnsOf(packet);
    // Fields A, B against columns A, B map to 0, 1 and pass; columns B, A map to 1, 0 and fail,
    // and a third column fails the size test.
    bool inOrder = qsizetype(columns.size()) == packet.fields.size();
    for (size_t i = 0; inOrder && i < columns.size(); ++i) {
        inOrder = columns[i] == qsizetype(i);
    }
    if (!inOrder) {
        loadPacket(std::as_const(packet));
        return;
    }
    setRows(std::move(packet.rows));
}

void TClientDataSet::loadPacket(const protocol::DataPacket& packet) {
    const std::vector<qsizetype> columns = columnsOf(packet);
    QList<QStringList> rows;
    rows.reserve(packet.rows.size());
    for (const QStringList& source : packet.rows) {
        QStringList row;
        row.reserve(static_cast<qsizetype>(columns.size()));
        for (qsizetype c : columns) {
            // A row too short for the column gives a null string instead of a read past its end.
            row.append(c < source.size() ? source[c] : QString());
        }
        rows.append(std::move(row));
    }
    setRows(std::move(rows));
}
