#pragma once

#include "pla90100data_export.h"

#include "host/data/dataset.h"
#include "protocol/datapacket.h"

#include <vector>

// A dataset loaded whole from a data packet of the application server. The packet supplies the
// declared fields by name (in any order; extra columns are ignored). A dataset without declared
// fields takes the packet's fields.
class PLA90100DATA_EXPORT TClientDataSet : public TMemDataSet {
    Q_OBJECT
public:
    using TMemDataSet::TMemDataSet;

    // Replaces every row with the packet's. Throws HostError, leaving the dataset unchanged, when
    // a declared field is missing from the packet.
    void loadPacket(const protocol::DataPacket& packet);
    // The same; the packet's rows become the dataset's own when its columns are the declared
    // fields in order (as the application server sends them), with no copy.
    void loadPacket(protocol::DataPacket&& packet);

private:
    // The packet's column of each declared field, declaring the packet's fields when none are.
    std::vector<qsizetype> columnsOf(const protocol::DataPacket& packet);
};
