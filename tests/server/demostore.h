#pragma once

#include "branchstore.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace servertest {

// The demo rows in a SQLite file of the test's own: `name` names the file (name.sqlite) and the
// store's connection.
class DemoStore {
public:
    explicit DemoStore(const QString& name) {
        server::DatabaseAddress address;
        address.file = m_dir.filePath(name + QStringLiteral(".sqlite"));
        address.create = true;
        m_store = std::make_unique<server::BranchStore>(address, name);
        m_store->prepare(true);
    }
    server::BranchStore& store() { return *m_store; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<server::BranchStore> m_store;
};

}  // namespace servertest
